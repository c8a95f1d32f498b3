/*
 * Wraps GDI drawing so that whatever is selected into a DC is put back before it is deleted, and
 * adds colour arithmetic, a text form for fonts, clipboard clean-up and standard icons. Back
 * buffers and the off-screen DC each pair a bitmap with a memory DC and copy it to a target.
 * Colour changes go through the packed hue, luminance and saturation form and back. Standard icons
 * come from hidden state: a static map of tool bars, one for each picture set, filled on demand.
 */
#include "common/ui/core/draw_utils.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>

#include "common/app/app_context.h"
#include "common/app/language.h"
#include "common/ui/core/gradient.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/module.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/paint.h"

namespace {

HINSTANCE ProgramModule() { return plat::gdi::ModuleHandle(GetResourceModule()); }

}  // namespace

// ---- Back buffers ----

CBackBuffer::~CBackBuffer() { Release(); }

bool CBackBuffer::SelectInto(HDC reference) {
  // If no DC can be made, m_bitmap stays owned and Release still deletes it.
  m_dc = CreateCompatibleDC(reference);
  if (m_dc != nullptr) m_oldBitmap = SelectObject(m_dc, m_bitmap);
  return m_dc != nullptr;
}

bool CBackBuffer::Create(HDC reference, int width, int height) {
  if (width < 1 || height < 1) return false;
  int w = 0, h = 0;
  // Only the size is compared: a buffer made for another reference DC is kept too, with its old
  // picture, so callers repaint what they need.
  if (m_dc != nullptr && GetSize(w, h) && w == width && h == height) return true;
  Release();
  m_bitmap = CreateCompatibleBitmap(reference, width, height);
  if (m_bitmap != nullptr) SelectInto(reference);
  return m_dc != nullptr;
}

bool CBackBuffer::LoadResourceBitmap(HDC reference, UINT bitmapId) {
  Release();
  m_bitmap = LoadBitmapW(ProgramModule(), MakeIntResource(bitmapId & 0xFFFF));
  SelectInto(reference);
  return true;
}

bool CBackBuffer::AttachBitmap(HDC reference, HBITMAP bitmap) {
  // The bitmap held so far is deleted first, so the buffer's own bitmap must not be passed back
  // in.
  Release();
  m_bitmap = bitmap;
  SelectInto(reference);
  return true;
}

void CBackBuffer::Release() {
  if (m_dc != nullptr) {
    // A bitmap cannot be deleted properly while a DC holds it, so the original one goes back
    // first. The fields are cleared at the end, which makes a second Release, or the destructor
    // after it, do nothing.
    SelectObject(m_dc, m_oldBitmap);
    DeleteDC(m_dc);
  }
  if (m_bitmap != nullptr) DeleteObject(m_bitmap);
  m_dc = nullptr;
  m_bitmap = nullptr;
  m_oldBitmap = nullptr;
}

bool CBackBuffer::GetSize(int& width, int& height) const {
  BITMAP bm{};
  if (m_bitmap == nullptr || GetObjectW(m_bitmap, sizeof bm, &bm) == 0) return false;
  width = bm.bmWidth;
  height = bm.bmHeight;
  return true;
}

void CBackBuffer::BlitTo(HDC target, int x, int y, int sx, int sy) {
  int w = 0, h = 0;
  if (GetSize(w, h)) BitBlt(target, x, y, w, h, m_dc, sx, sy, SRCCOPY);
}

void CBackBuffer::BlitRect(HDC target, POINT dest, RECT source, bool transparent) {
  int w = 0, h = 0;
  if (!GetSize(w, h)) return;
  // The source is cut to the bitmap but dest stays where it is: with a source left of -10, column
  // 0 of the bitmap lands on dest.x.
  source.left = std::max<LONG>(source.left, 0);
  source.top = std::max<LONG>(source.top, 0);
  source.right = std::min<LONG>(source.right, w);
  source.bottom = std::min<LONG>(source.bottom, h);
  const int cw = source.right - source.left, ch = source.bottom - source.top;
  if (cw <= 0 || ch <= 0) return;
  if (transparent)
    TransparentBlt(target, dest.x, dest.y, cw, ch, m_dc, source.left, source.top, cw, ch, kTransparentCyan);
  else
    BitBlt(target, dest.x, dest.y, cw, ch, m_dc, source.left, source.top, SRCCOPY);
}

void CBackBuffer::TransparentBlitTo(HDC target, int x, int y) {
  int w = 0, h = 0;
  if (GetSize(w, h)) TransparentBlt(target, x, y, w, h, m_dc, 0, 0, w, h, kTransparentCyan);
}

void CAlphaBackBuffer::AlphaBlendTo(HDC target, int x, int y) {
  int w = 0, h = 0;
  if (!GetSize(w, h)) return;
  // The last field is 0, so alpha bytes in the pixels are ignored and only the constant counts:
  // 255 is opaque, 128 about half.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(m_alpha & 0xFF), 0};
  AlphaBlend(target, x, y, w, h, m_dc, 0, 0, w, h, blend);
}

// ---- Gradient ----

void DrawGradientRect(HDC dc, const RECT& rect, COLORREF a, COLORREF b, int style) {
  StyledFill(dc, rect, a, b, style, GRADIENT_FILL_RECT_H);
}

// ---- Colour ----

DWORD RgbToHls(COLORREF color) {
  const float r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  // The largest and smallest channel add up to at most 510, so l runs from 0 to 1. A grey has no
  // difference between them and skips the block, keeping hue and saturation 0.
  const float l = (mx + mn) / 510.0f;
  float h = 0.0f, s = 0.0f;
  if (mx != mn) {
    const float diff = mx - mn;
    s = l <= 0.5f ? diff / (mx + mn) : diff / (510.0f - mx - mn);
    const float rc = (mx - r) / diff, gc = (mx - g) / diff, bc = (mx - b) / diff;
    // When two channels share the maximum, the later test overwrites the earlier with the same
    // angle: for yellow, red gives 420, which would wrap to 60, and green gives 60.
    if (r == mx) h = 60.0f * (6.0f + bc - gc);
    if (g == mx) h = 60.0f * (2.0f + rc - bc);
    if (b == mx) h = 60.0f * (4.0f + gc - rc);
    if (h > 360.0f) h -= 360.0f;
  }
  // The full circle is squeezed into a byte: green at 120 degrees becomes 85, blue at 240 becomes
  // 170, and pure red, computed as 360, becomes 255 rather than 0.
  const DWORD hue = static_cast<DWORD>(static_cast<int>(h * 255.0f / 360.0f)) & 0xFF;
  const DWORD lum = static_cast<DWORD>(static_cast<int>(l * 255.0f)) & 0xFF;
  const DWORD sat = static_cast<DWORD>(static_cast<int>(s * 255.0f)) & 0xFF;
  return hue | lum << 8 | sat << 16;
}

namespace {

// One channel as a function of its angle: it rises from low to high over 0 to 60, stays high to
// 180, falls until 240 and is low for the rest. At 30 it is halfway. One turn of correction is
// enough because HlsToRgb passes angles from -120 to 480.
BYTE HlsChannel(float low, float high, float angle) {
  if (angle > 360.0f) angle -= 360.0f;
  if (angle < 0.0f) angle += 360.0f;
  float v;
  if (angle < 60.0f)
    v = low + (high - low) * angle / 60.0f;
  else if (angle < 180.0f)
    v = high;
  else if (angle < 240.0f)
    v = low + (high - low) * (240.0f - angle) / 60.0f;
  else
    v = low;
  return static_cast<BYTE>(static_cast<int>(v * 255.0f) & 0xFF);
}

// Towards 255 by percent of what is left, or towards 0 by percent of itself.
int Moved(int value, int percent) {
  // Percentages within -100 to 100 keep a byte in range: 100 moved by 20 gives 100 + 155 * 20 /
  // 100 = 131, and by -20 gives 100 * 80 / 100 = 80.
  if (percent > 0) return value + (255 - value) * percent / 100;
  if (percent < 0) return value * (percent + 100) / 100;
  return value;
}

}  // namespace

COLORREF HlsToRgb(DWORD hls) {
  const int hb = hls & 0xFF, lb = (hls >> 8) & 0xFF, sb = (hls >> 16) & 0xFF;
  const float s = sb / 255.0f;
  // Without saturation the hue has no meaning, and the luminance is the value of all three
  // channels.
  if (s == 0.0f) return RGB(lb, lb, lb);
  const float l = lb / 255.0f;
  // low and high lie equally far from l, on either side. The two formulas keep high from passing
  // 1: l = 0.75 with s = 1 gives high 1 and low 0.5.
  const float high = l <= 0.5f ? l + l * s : l + s - l * s;
  const float low = 2.0f * l - high;
  const float h = hb * 360.0f / 255.0f;
  // Red reads the curve a third of a turn ahead of green, blue a third behind.
  return RGB(HlsChannel(low, high, h + 120.0f), HlsChannel(low, high, h), HlsChannel(low, high, h - 120.0f));
}

COLORREF AdjustColor(COLORREF color, int luminancePercent, int saturationPercent) {
  const DWORD hls = RgbToHls(color);
  // The hue is left alone. A mid grey carries hue 0, so raising its saturation tints it red: 50
  // per cent turns saturation 0 into 127.
  const int l = Moved((hls >> 8) & 0xFF, luminancePercent);
  const int s = Moved((hls >> 16) & 0xFF, saturationPercent);
  return HlsToRgb((hls & 0xFF) | static_cast<DWORD>(l & 0xFF) << 8 | static_cast<DWORD>(s & 0xFF) << 16);
}

// ---- Scoped selectors ----

CSelectPen::CSelectPen(HDC dc, COLORREF color) : m_dc(dc) {
  m_pen = CreatePen(PS_SOLID, 1, color);
  m_old = SelectObject(m_dc, m_pen);
}

CSelectPen::~CSelectPen() {
  // Puts back what the DC held at construction. Selectors nested on one DC must therefore end in
  // reverse order, and before the DC itself does.
  SelectObject(m_dc, m_old);
  DeleteObject(m_pen);
}

void CSelectPen::SetColor(COLORREF color) {
  // The old pen is selected first so that m_pen is free to be deleted. m_old is not taken again
  // and still names the DC's original pen for the destructor.
  SelectObject(m_dc, m_old);
  DeleteObject(m_pen);
  m_pen = CreatePen(PS_SOLID, 1, color);
  SelectObject(m_dc, m_pen);
}

namespace {

HBRUSH BrushFor(COLORREF color) {
  return color == static_cast<COLORREF>(-1) ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)) : CreateSolidBrush(color);
}

}  // namespace

CSelectBrush::CSelectBrush(HDC dc, COLORREF color) : m_dc(dc) {
  m_brush = BrushFor(color);
  m_old = SelectObject(m_dc, m_brush);
}

CSelectBrush::~CSelectBrush() {
  SelectObject(m_dc, m_old);
  DeleteObject(m_brush);  // the stock null brush stays
}

void CSelectBrush::SetColor(COLORREF color) {
  SelectObject(m_dc, m_old);
  DeleteObject(m_brush);
  m_brush = BrushFor(color);
  SelectObject(m_dc, m_brush);
}

CSelectBoldFont::CSelectBoldFont(HDC dc, bool bold) : m_dc(dc) {
  LOGFONTW lf{};
  // Both early returns leave m_font null, which tells the destructor that there is nothing to put
  // back.
  if (GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof lf, &lf) == 0) return;
  // Only a weight of exactly 700 counts as bold: a font of 600 is left alone when normal is asked
  // for, and one of 800 becomes 700 when bold is.
  if ((lf.lfWeight == FW_BOLD) == bold) return;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  m_font = CreateFontIndirectW(&lf);
  if (m_font != nullptr) m_old = SelectObject(dc, m_font);
}

CSelectBoldFont::~CSelectBoldFont() {
  if (m_font == nullptr) return;
  SelectObject(m_dc, m_old);
  DeleteObject(m_font);
}

COLORREF GetPenColor(HPEN pen) {
  LOGPEN lp{};
  // The record starts zeroed, so a handle that cannot be read answers 0, which is black.
  GetObjectW(pen, sizeof lp, &lp);
  return lp.lopnColor;
}

COLORREF GetBrushColor(HBRUSH brush) {
  LOGBRUSH lb{};
  GetObjectW(brush, sizeof lb, &lb);
  return lb.lbColor;
}

// ---- Off-screen DC ----

COffscreenDC::COffscreenDC(HDC target, const RECT& rect) : m_target(target), m_rect(rect) {
  if (m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top) GetClipBox(target, &m_rect);
  m_dc = CreateCompatibleDC(target);
  // The bitmap reaches from the target's origin to the rectangle's far corner, so drawing needs no
  // shifted coordinates. For {100, 50, 300, 200} it is 300 x 200, of which 200 x 150 is copied
  // back. The target's present pixels are not copied in, so the drawing has to cover the whole
  // rectangle.
  m_bitmap = CreateCompatibleBitmap(target, m_rect.right, m_rect.bottom);
  // m_oldBitmap stays null here, and the destructor then copies nothing and only deletes what was
  // made.
  if (m_dc == nullptr || m_bitmap == nullptr) return;
  m_oldBitmap = SelectObject(m_dc, m_bitmap);
  // These two exclusions mask the strips above and to the left of the rectangle; the bitmap's own
  // edges bound the other sides.
  if (m_rect.top > 0) ExcludeClipRect(m_dc, 0, 0, m_rect.right, m_rect.top);
  if (m_rect.left > 0) ExcludeClipRect(m_dc, 0, m_rect.top, m_rect.left, m_rect.bottom);
}

COffscreenDC::~COffscreenDC() {
  if (m_dc != nullptr && m_oldBitmap != nullptr) {
    BitBlt(m_target, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, m_dc, m_rect.left,
           m_rect.top, SRCCOPY);
    SelectObject(m_dc, m_oldBitmap);
  }
  if (m_bitmap != nullptr) DeleteObject(m_bitmap);
  if (m_dc != nullptr) DeleteDC(m_dc);
}

// ---- Fonts ----

int GetFontPointSize(const LOGFONTW& lf) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 0;
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(screen, &tm);
  // Height without internal leading is the em height: 16 pixels at 96 pixels per inch are 16 * 72
  // / 96 = 12 points.
  const int points = MulDiv(tm.tmHeight - tm.tmInternalLeading, 72, GetDeviceCaps(screen, LOGPIXELSY));
  SelectObject(screen, old);
  DeleteObject(font);
  ReleaseDC(nullptr, screen);
  return points;
}

int GetFontTenthPoints(const LOGFONTW& lf) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 0;
  // Works from lfHeight alone, without creating the font: -16 at 96 pixels per inch gives 120
  // tenths.
  const int tenths = std::abs(MulDiv(lf.lfHeight, 720, GetDeviceCaps(screen, LOGPIXELSY)));
  ReleaseDC(nullptr, screen);
  return tenths;
}

bool LogFontToText(const LOGFONTW& lf, std::wstring& text) {
  text.clear();
  // The order of the fields must match the two arrays in LogFontFromText, and each number brings
  // the comma the reader expects after it.
  for (LONG v : {lf.lfHeight, lf.lfWidth, lf.lfEscapement, lf.lfOrientation, lf.lfWeight}) text += std::to_wstring(v) + L",";
  for (BYTE v : {lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet, lf.lfOutPrecision, lf.lfClipPrecision,
                 lf.lfQuality, lf.lfPitchAndFamily})
    text += std::to_wstring(unsigned{v}) + L",";
  text.append(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
  return true;
}

namespace {

// A decimal as scanf's %d reads it (blanks, a sign, digits), within [lo, hi]; p moves past it.
bool ReadNumber(const wchar_t*& p, long long lo, long long hi, long long& out) {
  while (std::iswspace(static_cast<wint_t>(*p))) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  if (*p < L'0' || *p > L'9') return false;
  long long v = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    v = v * 10 + (*p - L'0');
    // The span admits every magnitude the range can hold, and the exact test comes at the end: for
    // -128 to 255 the span is 383, so 300 passes here and fails below.
    if (v > hi - lo) return false;  // far beyond any field; also keeps v from overflowing
  }
  out = negative ? -v : v;
  return out >= lo && out <= hi;
}

}  // namespace

bool LogFontFromText(const wchar_t* text, LOGFONTW& lf) {
  if (text == nullptr) return false;
  constexpr long long kLongMin = std::numeric_limits<LONG>::min(), kLongMax = std::numeric_limits<LONG>::max();
  // Fields are collected here and copied to lf only after the last check, so a failure leaves the
  // caller's font unchanged. Starting from zero also gives a cut face name its terminator.
  LOGFONTW out{};
  LONG* longs[] = {&out.lfHeight, &out.lfWidth, &out.lfEscapement, &out.lfOrientation, &out.lfWeight};
  BYTE* bytes[] = {&out.lfItalic,        &out.lfUnderline,     &out.lfStrikeOut, &out.lfCharSet,
                   &out.lfOutPrecision,  &out.lfClipPrecision, &out.lfQuality,   &out.lfPitchAndFamily};
  const wchar_t* p = text;
  long long v = 0;
  for (LONG* field : longs) {
    // The comma must follow the digits directly; blanks are skipped only before a number.
    if (!ReadNumber(p, kLongMin, kLongMax, v) || *p++ != L',') return false;
    *field = static_cast<LONG>(v);
  }
  // Bytes as a signed or an unsigned char would hold them.
  for (BYTE* field : bytes) {
    // A negative value wraps into the byte, so -1 is stored as 255.
    if (!ReadNumber(p, -128, 255, v) || *p++ != L',') return false;
    *field = static_cast<BYTE>(v);
  }
  // A double quote ends the face name as the end of the text does.
  std::size_t n = 0;
  while (p[n] != 0 && p[n] != L'"') ++n;
  // An empty face is refused, so text that LogFontToText wrote for a font without a face name does
  // not read back.
  if (n == 0) return false;
  // The field holds 31 characters and the terminator: a longer face is cut.
  std::wmemcpy(out.lfFaceName, p, std::min<std::size_t>(n, LF_FACESIZE - 1));
  lf = out;
  return true;
}

// ---- Clipboard ----

void StripClipboardText() {
  if (!OpenClipboard(nullptr)) return;
  if (HGLOBAL source = GetClipboardData(CF_TEXT)) {
    if (const char* text = static_cast<const char*>(GlobalLock(source))) {
      // The block's size bounds the search in case the text has no terminator.
      const std::size_t n = strnlen(text, GlobalSize(source));
      HGLOBAL stripped = GlobalAlloc(GMEM_FIXED, n + 1);
      char* out = stripped != nullptr ? static_cast<char*>(GlobalLock(stripped)) : nullptr;
      if (out != nullptr) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]) >= 0x80 ? ' ' : text[i];
        out[n] = 0;
        GlobalUnlock(stripped);
      }
      // Emptying the clipboard frees the source, so the copy is finished and the source unlocked
      // before that. EmptyClipboard also drops the other formats. A block the clipboard accepts
      // belongs to the system, which is why GlobalFree is called only for a copy that could not be
      // filled.
      GlobalUnlock(source);
      if (out != nullptr) {
        EmptyClipboard();
        SetClipboardData(CF_TEXT, stripped);
      } else if (stripped != nullptr) {
        GlobalFree(stripped);
      }
    }
  }
  CloseClipboard();
}

// ---- Standard images ----

namespace {

HIMAGELIST GetToolbarImageList(HWND toolbar) {
  // The list belongs to the tool bar and must not be destroyed by the caller.
  return reinterpret_cast<HIMAGELIST>(SendMessageW(toolbar, TB_GETIMAGELIST, 0, 0));
}

}  // namespace

// With a child style the system takes menuOrId as the control's id, otherwise as a menu handle.
bool CreateToolbarWindow(HWND& out, HWND parent, const RECT* rect, const wchar_t* name, DWORD style, DWORD exStyle,
                         UINT menuOrId, void* param) {
  constexpr int kDefault = static_cast<int>(0x80000000u);  // CW_USEDEFAULT
  const RECT r = rect != nullptr ? *rect : RECT{kDefault, kDefault, kDefault, kDefault};
  const int w = rect != nullptr ? r.right - r.left : 0, h = rect != nullptr ? r.bottom - r.top : 0;
  out = CreateWindowExW(exStyle, TOOLBARCLASSNAMEW, name, style, r.left, r.top, w, h, parent,
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(menuOrId)), ProgramModule(), param);
  return out != nullptr;
}

HWND GetStdImageToolbar(UINT imageId) {
  static std::map<UINT, HWND> toolbars;
  const UINT set = imageId >> 16;
  HWND main = GetAppContext()->GetMainWnd();
  // IsWindow rejects a bar destroyed with its parent; the parent test also rejects a handle value
  // since reused for a window elsewhere.
  auto it = toolbars.find(set);
  // A bar that went with an earlier main window is made again under the present one.
  if (it != toolbars.end() && IsWindow(it->second) && GetParent(it->second) == main) return it->second;
  HWND bar = nullptr;
  if (main == nullptr ||
      !CreateToolbarWindow(bar, main, nullptr, nullptr,
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS |
                               CCS_NODIVIDER | CCS_NOPARENTALIGN | CCS_NORESIZE,
                           0, 0, nullptr))
    return nullptr;
  SendMessageW(bar, TB_LOADIMAGES, set, reinterpret_cast<LPARAM>(HINST_COMMCTRL));
  toolbars[set] = bar;
  return bar;
}

HICON GetStdImageIcon(UINT imageId) {
  HWND bar = GetStdImageToolbar(imageId);
  if (bar == nullptr) return nullptr;
  // For 0x00010004 this is picture 4 of set 1. The caller destroys the icon.
  return ImageList_GetIcon(GetToolbarImageList(bar), static_cast<int>(imageId & 0xFFFF), ILD_NORMAL);
}
