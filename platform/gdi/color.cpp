// The system colour table, hue/luminance/saturation on the 0..240 scale and MulDiv.
#include <array>
#include <cstdlib>

#include "platform/gdi/internal.h"

namespace {

// Valid indices run from 0 to 30. The filler at slot 25 keeps the later entries at the positions
// of their COLOR_ constants.
constexpr int kColors = 31;

// Returns the live table by reference, so callers hold Lock() while they read or write it.
std::array<COLORREF, kColors>& Table() {
  // The classic light scheme; button face 0xF0F0F0, window white, window text black.
  static std::array<COLORREF, kColors> t = {
      RGB(200, 200, 200),  // COLOR_SCROLLBAR
      RGB(0, 0, 0),        // COLOR_BACKGROUND
      RGB(153, 180, 209),  // COLOR_ACTIVECAPTION
      RGB(191, 205, 219),  // COLOR_INACTIVECAPTION
      RGB(240, 240, 240),  // COLOR_MENU
      RGB(255, 255, 255),  // COLOR_WINDOW
      RGB(100, 100, 100),  // COLOR_WINDOWFRAME
      RGB(0, 0, 0),        // COLOR_MENUTEXT
      RGB(0, 0, 0),        // COLOR_WINDOWTEXT
      RGB(0, 0, 0),        // COLOR_CAPTIONTEXT
      RGB(180, 180, 180),  // COLOR_ACTIVEBORDER
      RGB(244, 247, 252),  // COLOR_INACTIVEBORDER
      RGB(171, 171, 171),  // COLOR_APPWORKSPACE
      RGB(51, 153, 255),   // COLOR_HIGHLIGHT
      RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
      RGB(240, 240, 240),  // COLOR_BTNFACE
      RGB(160, 160, 160),  // COLOR_BTNSHADOW
      RGB(109, 109, 109),  // COLOR_GRAYTEXT
      RGB(0, 0, 0),        // COLOR_BTNTEXT
      RGB(67, 78, 84),     // COLOR_INACTIVECAPTIONTEXT
      RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
      RGB(105, 105, 105),  // COLOR_3DDKSHADOW
      RGB(227, 227, 227),  // COLOR_3DLIGHT
      RGB(0, 0, 0),        // COLOR_INFOTEXT
      RGB(255, 255, 225),  // COLOR_INFOBK
      RGB(0, 0, 0),        // 25: unused
      RGB(0, 102, 204),    // COLOR_HOTLIGHT
      RGB(185, 209, 234),  // COLOR_GRADIENTACTIVECAPTION
      RGB(215, 228, 242),  // COLOR_GRADIENTINACTIVECAPTION
      RGB(51, 153, 255),   // COLOR_MENUHILIGHT
      RGB(240, 240, 240),  // COLOR_MENUBAR
  };
  return t;
}

constexpr int kMax = 240;  // the scale of hue, luminance and saturation
constexpr int kRgbMax = 255;
constexpr int kUndefinedHue = kMax * 2 / 3;  // the hue of greys

// Gives one channel on the 0..240 scale, between the low value n1 and the high value n2. It rises
// over hues 0..40, stays at n2 up to 120, falls until 160 and is n1 beyond. Adding kMax / 12, half
// the divisor, rounds the ramps: n1 = 0, n2 = 240, hue = 20 gives 4820 / 40 = 120.
int HueToRgb(int n1, int n2, int hue) {
  if (hue < 0) hue += kMax;
  if (hue > kMax) hue -= kMax;
  if (hue < kMax / 6) return n1 + (((n2 - n1) * hue + kMax / 12) / (kMax / 6));
  if (hue < kMax / 2) return n2;
  if (hue < kMax * 2 / 3) return n1 + (((n2 - n1) * (kMax * 2 / 3 - hue) + kMax / 12) / (kMax / 6));
  return n1;
}

}  // namespace

// An index outside the table gives 0, which can't be told from a black entry.
DWORD GetSysColor(int index) {
  plat::gdi::detail::Guard g(plat::gdi::detail::Lock());
  return index >= 0 && index < kColors ? Table()[index] : 0;
}

BOOL SetSysColors(int count, const int* indices, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (indices == nullptr || colors == nullptr))) return FALSE;
  plat::gdi::detail::Guard g(plat::gdi::detail::Lock());
  // Checking the whole list before the first write means that one bad index leaves the table
  // unchanged.
  for (int i = 0; i < count; ++i) {
    if (indices[i] < 0 || indices[i] >= kColors) return FALSE;
  }
  for (int i = 0; i < count; ++i) Table()[indices[i]] = colors[i] & 0xFFFFFF;
  return TRUE;
}

// Pure red shows the scale: l = 61455 / 510 = 120, s = 61327 / 255 = 240 and h = 40 - 40 = 0.
void ColorRGBToHLS(COLORREF rgb, WORD* hue, WORD* luminance, WORD* saturation) {
  int r = GetRValue(rgb), g = GetGValue(rgb), b = GetBValue(rgb);
  int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  int l = ((mx + mn) * kMax + kRgbMax) / (2 * kRgbMax);
  int h = kUndefinedHue, s = 0;
  if (mx != mn) {
    int sum = mx + mn, d = mx - mn;
    // With mx != mn, the sum lies in 1..509, so neither divisor can be zero.
    s = l <= kMax / 2 ? (d * kMax + sum / 2) / sum : (d * kMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
    int rd = ((mx - r) * (kMax / 6) + d / 2) / d;
    int gd = ((mx - g) * (kMax / 6) + d / 2) / d;
    int bd = ((mx - b) * (kMax / 6) + d / 2) / d;
    if (r == mx) {
      h = bd - gd;
    } else if (g == mx) {
      h = kMax / 3 + rd - bd;
    } else {
      h = kMax * 2 / 3 + gd - rd;
    }
    // A red maximum with more blue than green goes below zero: magenta (255, 0, 255) gives 0 - 40
    // = -40, which wraps to 200.
    if (h < 0) h += kMax;
    if (h >= kMax) h -= kMax;
  }
  if (hue != nullptr) *hue = static_cast<WORD>(h);
  if (luminance != nullptr) *luminance = static_cast<WORD>(l);
  if (saturation != nullptr) *saturation = static_cast<WORD>(s);
}

COLORREF ColorHLSToRGB(WORD hue, WORD luminance, WORD saturation) {
  int h = std::min<int>(hue, kMax), l = std::min<int>(luminance, kMax), s = std::min<int>(saturation, kMax);
  if (s == 0) {
    auto grey = static_cast<BYTE>(l * kRgbMax / kMax);
    return RGB(grey, grey, grey);
  }
  // m2 is the strongest channel and m1 the weakest, placed evenly about the luminance. For l = 120
  // and s = 240 they are 240 and 0.
  int m2 = l <= kMax / 2 ? (l * (kMax + s) + kMax / 2) / kMax : l + s - ((l * s) + kMax / 2) / kMax;
  int m1 = 2 * l - m2;
  auto channel = [&](int hh) {
    return static_cast<BYTE>(std::clamp((HueToRgb(m1, m2, hh) * kRgbMax + kMax / 2) / kMax, 0, kRgbMax));
  };
  // Red and blue are read a third of the circle either side of the hue. The arguments stay within
  // -80..320, so the single wrap in HueToRgb is enough.
  return RGB(channel(h + kMax / 3), channel(h), channel(h - kMax / 3));
}

// A scaled change is in thousandths of the distance left to white or black: from 120, 500 gives
// 180 and -500 gives 60. Unscaled, it is added directly. Zero returns early and so avoids the
// rounding of a round trip through HLS.
COLORREF ColorAdjustLuma(COLORREF rgb, int scale, BOOL scaled) {
  if (scale == 0) return rgb & 0xFFFFFF;
  WORD h, l, s;
  ColorRGBToHLS(rgb, &h, &l, &s);
  int lum = l;
  if (!scaled) {
    lum += scale;
  } else if (scale > 0) {
    lum += (kMax - lum) * scale / 1000;
  } else {
    lum += lum * scale / 1000;
  }
  // The clamp must come before the cast, since a negative luminance would become a large WORD.
  return ColorHLSToRGB(h, static_cast<WORD>(std::clamp(lum, 0, kMax)), s);
}

// Rounds halves away from zero: 5 * 1 / 2 gives 3 and -5 * 1 / 2 gives -3. The product is formed
// in 64 bits. The -1 for a zero divisor or an overflow is also a possible real result.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  bool negative = (p < 0) != (c < 0);
  long long ap = std::llabs(p), ac = std::llabs(static_cast<long long>(c));
  long long q = (ap + ac / 2) / ac;
  // A negative result may have a magnitude one larger, which lets INT_MIN through.
  if (q > INT32_MAX + static_cast<long long>(negative)) return -1;
  return static_cast<int>(negative ? -q : q);
}
