/*
 * Paints rectangles in one colour, in two halves or as gradients, and writes a font out as text.
 * Calls run towards GDI: BevelShades derives a light and a dark shade from a base colour,
 * StyledFill picks the pattern from the style number, and FillTwoColorGradient or FillSolidRect
 * draws it. No state is kept between calls.
 */
#include "common/ui/core/gradient.h"

#include "common/ui/core/draw_utils.h"

namespace {

// GradientFill takes 16-bit channels with the 8-bit value in the high byte, so 0xFF becomes
// 0xFF00.
COLOR16 Channel(BYTE v) { return static_cast<COLOR16>(v << 8); }

}  // namespace

BOOL FillTwoColorGradient(HDC dc, const RECT& rect, COLORREF first, COLORREF second, ULONG mode) {
  TRIVERTEX v[2] = {
      {rect.left, rect.top, Channel(GetRValue(first)), Channel(GetGValue(first)), Channel(GetBValue(first)), 0},
      {rect.right, rect.bottom, Channel(GetRValue(second)), Channel(GetGValue(second)), Channel(GetBValue(second)), 0}};
  GRADIENT_RECT mesh{0, 1};
  return GradientFill(dc, v, 2, &mesh, 1, mode);
}

void FillSolidRect(HDC dc, const RECT& rect, COLORREF color) {
  // ETO_OPAQUE fills with the device context's background colour, so the colour is swapped in
  // there and the old one put back for later text output.
  const COLORREF old = SetBkColor(dc, color);
  if (old == CLR_INVALID) return;
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, L"", 0, nullptr);
  SetBkColor(dc, old);
}

void StyledFill(HDC dc, const RECT& rect, COLORREF a, COLORREF b, int style, ULONG mode) {
  const bool vertical = mode == GRADIENT_FILL_RECT_V;
  const int length = vertical ? rect.bottom - rect.top : rect.right - rect.left;
  // Styles 3 and 4 cut in the middle; from 5 on the number itself is the percentage. With top 10,
  // bottom 50 and style 25 the cut is 10 + 40 * 25 / 100 = 20. Styles 0 to 2 leave the cut unused.
  const LONG split = (vertical ? rect.top : rect.left) + length * (style == 3 || style == 4 ? 50 : style) / 100;
  RECT first = rect, second = rect;
  (vertical ? first.bottom : first.right) = split;
  (vertical ? second.top : second.left) = split;
  switch (style) {
    case 0:
      FillSolidRect(dc, rect, a);
      break;
    case 1:
      FillTwoColorGradient(dc, rect, a, b, mode);
      break;
    case 2:
      FillTwoColorGradient(dc, rect, b, a, mode);
      break;
    case 3:
    case 4:
      FillSolidRect(dc, first, style == 3 ? b : a);
      FillSolidRect(dc, second, style == 3 ? a : b);
      break;
    default:
      FillTwoColorGradient(dc, first, a, b, mode);
      FillTwoColorGradient(dc, second, b, a, mode);
      break;
  }
}

void GradientFillRect(HDC dc, const RECT& rect, COLORREF a, COLORREF b, int style) {
  StyledFill(dc, rect, a, b, style, GRADIENT_FILL_RECT_V);
}

void BevelShades(COLORREF base, int step, COLORREF& light, COLORREF& dark) {
  // In thousandths: step 0 gives 250 and -100, step 2 gives 350 and -200.
  const int lighter = 250 + 50 * step, darker = -100 - 50 * step;
  light = ColorAdjustLuma(base, lighter, TRUE);
  dark = ColorAdjustLuma(base, darker, TRUE);
  if (light == base) {  // it cannot get lighter: run from the dark shade to a darker one
    light = dark;
    dark = ColorAdjustLuma(dark, darker, TRUE);
  }
  if (dark == base) {  // it cannot get darker
    dark = light;
    light = ColorAdjustLuma(light, lighter, TRUE);
  }
}

COLORREF DrawBevelRect(HDC dc, const RECT& rect, COLORREF base, int step, int style) {
  COLORREF light = 0, dark = 0;
  BevelShades(base, step, light, dark);
  GradientFillRect(dc, rect, light, dark, style);
  return dark;
}

void FillSoftGradient(HDC dc, const RECT& rect, COLORREF color, int level, int style) {
  DrawBevelRect(dc, rect, color, level, style);
}

COLORREF FillShadedGradientH(HDC dc, const RECT& rect, COLORREF base, int style) {
  COLORREF light = 0, dark = 0;
  BevelShades(base, 0, light, dark);
  StyledFill(dc, rect, light, dark, style, GRADIENT_FILL_RECT_H);
  return dark;
}

void DescribeFont(const LOGFONTW& lf, std::wstring& text) {
  // The length is capped at LF_FACESIZE, so a name that fills the array without a terminator is
  // not read past its end.
  text.assign(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
  text += L", " + std::to_wstring(GetFontPointSize(lf)) + L", ";
  text += lf.lfWeight == FW_BOLD ? L"Bold" : L"Regular";
  if (lf.lfItalic) text += L" Italic";
  if (lf.lfUnderline) text += L" Underline";
  if (lf.lfStrikeOut) text += L" Strikeout";
}
