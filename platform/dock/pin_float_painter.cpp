// The kit's plain painter of floating panes, auto-hide bars and slid-out
// panes, and those parts' geometry.
#include "platform/dock/pin_float_painter.h"

#include <algorithm>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace plat::dock {

namespace {

// Holds at most 255 characters of the title; a null pane or a failed call leaves the zeroed buffer
// and so an empty string.
std::wstring TitleOf(HWND pane) {
  wchar_t title[256] = {};
  if (pane) GetWindowTextW(pane, title, 256);
  return title;
}

void Text(HDC dc, const std::wstring& text, RECT r, UINT align) {
  if (text.empty() || r.right <= r.left) return;
  // A stock font is not deleted; the old font goes back so that the caller's DC is as it was.
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
  SelectObject(dc, oldFont);
}

// Button-face fills with shadow lines; the titles in the dialog font.
class CPlainPinFloatPainter final : public IPinFloatPainter {
 public:
  int AutoHideBarThickness() override {
    // The larger of a text line and a small icon, with 4 pixels to spare: 13 and 16 give 20.
    return std::max(TextHeight(), GetSystemMetrics(SM_CXSMICON)) + 4;
  }

  int TabLength(HWND pane, bool) override {
    const std::wstring title = TitleOf(pane);
    // The 8 covers the 4 pixels before and 2 after the text in PaintAutoHideTab, with 2 to spare:
    // a title 60 wide gets a tab of 68 and a text box of 62. An untitled pane still has a tab of
    // 8.
    int length = 8;
    if (HDC screen = GetDC(nullptr)) {
      HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
      SIZE size{};
      if (!title.empty() && GetTextExtentPoint32W(screen, title.c_str(), static_cast<int>(title.size()), &size))
        length += static_cast<int>(size.cx);
      SelectObject(screen, old);
      ReleaseDC(nullptr, screen);
    }
    return length;
  }

  void PaintAutoHideBar(HDC dc, const RECT& bar, int) override {
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
  }

  void PaintAutoHideTab(HDC dc, const RECT& tab, int side, HWND pane, bool active) override {
    FillRect(dc, &tab, GetSysColorBrush(active ? COLOR_WINDOW : COLOR_BTNFACE));
    FrameRect(dc, &tab, GetSysColorBrush(COLOR_BTNSHADOW));
    if (IsLeftRightSide(side)) return;  // upright text does not fit across a side bar
    Text(dc, TitleOf(pane), RECT{tab.left + 4, tab.top, tab.right - 2, tab.bottom}, DT_LEFT);
  }

  void PaintSlidPane(HWND pane, HDC dc, const RECT& window, const SlidGeometry& parts, const CaptionButtons& buttons,
                     int) override {
    FrameRect(dc, &window, GetSysColorBrush(COLOR_BTNSHADOW));
    FillRect(dc, &parts.edge, GetSysColorBrush(COLOR_BTNFACE));
    Caption(pane, dc, parts, buttons);
  }

  int FloatingBorder() override { return GetSystemMetrics(SM_CXFRAME); }

  void PaintFloatingFrame(HWND pane, HDC dc, const RECT& window, const PaneGeometry& parts,
                          const CaptionButtons& buttons) override {
    // The fill goes first because the frame line and the caption are drawn over it.
    FillRect(dc, &window, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &window, GetSysColorBrush(COLOR_BTNSHADOW));
    Caption(pane, dc, parts, buttons);
  }

 private:
  static int TextHeight() {
    HDC screen = GetDC(nullptr);
    if (!screen) return 13;
    HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    const int height = GetTextMetricsW(screen, &tm) ? static_cast<int>(tm.tmHeight) : 13;
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return height;
  }

  // The caption as the docked pane's painter draws it, so the three kinds of pane look alike.
  static void Caption(HWND pane, HDC dc, const PaneGeometry& parts, const CaptionButtons& buttons) {
    // The docked pane's painter expects a frame around the caption. It gets a rectangle one pixel
    // larger on three sides, and the clip below cuts that pixel off, so only the caption itself is
    // changed.
    RECT outer = parts.caption;
    outer.left -= 1;
    outer.top -= 1;
    outer.right += 1;
    // Saves the clip region too, so RestoreDC undoes the narrowing for whatever the caller draws
    // next.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, parts.caption.left, parts.caption.top, parts.caption.right, parts.caption.bottom);
    Painter().PaintPaneFrame(pane, dc, outer, parts, buttons);
    RestoreDC(dc, saved);
  }
};

CPlainPinFloatPainter g_plain;
// Null means the plain painter. An installed one is used by pointer and must outlive its use here.
IPinFloatPainter* g_painter = nullptr;

}  // namespace

IPinFloatPainter& PinFloatPainter() { return g_painter ? *g_painter : g_plain; }
void SetPinFloatPainter(IPinFloatPainter* painter) { g_painter = painter; }

SlidGeometry SlidGeometryOf(int width, int height, int captionThickness, int side) {
  // Negative sizes count as 0, and the inner rectangle then collapses to an empty one at (1,1)
  // instead of turning inside out.
  const int w = std::max(width, 0);
  const int h = std::max(height, 0);
  // The resize edge faces the middle: right of a pane from the left bar, left from the right bar, below
  // one from the top bar, above one from the bottom bar.
  RECT inner{1, 1, std::max(1, w - 1), std::max(1, h - 1)};
  RECT edge{};
  switch (side) {
    case kSideLeft:
      // A pane 200 wide has its inside from 1 to 199, the edge from 194 to 199, and 1 to 194 left
      // for the caption and client. The max keeps the edge within a pane narrower than
      // kResizeEdge.
      edge = RECT{std::max(inner.left, inner.right - kResizeEdge), inner.top, inner.right, inner.bottom};
      inner.right = edge.left;
      break;
    case kSideRight:
      edge = RECT{inner.left, inner.top, std::min(inner.right, inner.left + kResizeEdge), inner.bottom};
      inner.left = edge.right;
      break;
    case kSideTop:
      edge = RECT{inner.left, std::max(inner.top, inner.bottom - kResizeEdge), inner.right, inner.bottom};
      inner.bottom = edge.top;
      break;
    default:
      edge = RECT{inner.left, inner.top, inner.right, std::min(inner.bottom, inner.top + kResizeEdge)};
      inner.top = edge.bottom;
      break;
  }
  // The caption and buttons within what the border and the edge leave, as a docked pane's.
  const int iw = static_cast<int>(inner.right - inner.left), ih = static_cast<int>(inner.bottom - inner.top);
  // PaneGeometryOf counts from a 1-pixel border of its own, so it is given 2 pixels more each way
  // and shift takes its 1 off again. For the right bar, where the inside begins at 6, a part at 1
  // lands on 6.
  const PaneGeometry in = PaneGeometryOf(iw + 2, ih + 2, captionThickness, true);
  auto shift = [&](RECT r) {
    return RECT{r.left - 1 + inner.left, r.top - 1 + inner.top, r.right - 1 + inner.left, r.bottom - 1 + inner.top};
  };
  SlidGeometry g{};
  g.caption = shift(in.caption);
  g.close = shift(in.close);
  g.pin = shift(in.pin);
  g.client = shift(in.client);
  g.edge = edge;
  return g;
}

PaneGeometry FloatingGeometryOf(int width, int height, int captionThickness, int border) {
  const int w = std::max(width, 0);
  const int h = std::max(height, 0);
  // At most half the shorter side, so the two borders cannot cross in a tiny window.
  const int b = std::clamp(border, 0, std::min(w, h) / 2);
  // The same trick with the resize border: 300 by 200 with a border of 4 asks for 294 by 194, and
  // shift moves a coordinate of 1 to 4.
  const PaneGeometry in = PaneGeometryOf(w - 2 * b + 2, h - 2 * b + 2, captionThickness, false);
  auto shift = [&](RECT r) { return RECT{r.left - 1 + b, r.top - 1 + b, r.right - 1 + b, r.bottom - 1 + b}; };
  PaneGeometry g{};
  g.caption = shift(in.caption);
  g.close = shift(in.close);
  // Empty, so no point can hit a pin on a floating pane.
  g.pin = RECT{};
  g.client = shift(in.client);
  return g;
}

}  // namespace plat::dock
