// The kit's plain painter and the geometry of a docked pane's parts.
#include <algorithm>
#include <string>

#include "platform/dock/dock.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

// Button face captions with a shadow border, black glyphs, a highlight-blue outline.
class CPlainPainter final : public IPainter {
 public:
  // The font is measured on first use: a text height of 13 gives a thickness of 16 for both
  // caption directions. If measuring fails, the height stays 0, the answer is 3 and the next call
  // tries again.
  int CaptionThickness(bool) override {
    if (m_textHeight == 0) Refresh();
    return m_textHeight + 3;
  }

  void PaintPaneFrame(HWND pane, HDC dc, const RECT& window, const PaneGeometry& parts,
                      const CaptionButtons& buttons) override {
    FrameRect(dc, &window, GetSysColorBrush(COLOR_BTNSHADOW));
    FillRect(dc, &parts.caption, GetSysColorBrush(COLOR_BTNFACE));
    wchar_t title[256] = {};
    GetWindowTextW(pane, title, 256);
    // The title ends 2 pixels before the pin, or before the close button when there is no pin. In
    // a vertical caption the buttons start 2 pixels from its left, so the right end falls short of
    // the left one and no title is drawn.
    RECT text{parts.caption.left + 4, parts.caption.top,
              (parts.pin.right > parts.pin.left ? parts.pin.left : parts.close.left) - 2, parts.caption.bottom};
    if (title[0] && text.right > text.left) {
      HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      DrawTextW(dc, title, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(dc, oldFont);
    }
    // The pressed flag goes to both buttons but shows only on the hot one, since PaintButton looks
    // at it only when hot is set.
    PaintButton(dc, parts.close, buttons.hot == HTCLOSE, buttons.pressed, true);
    if (buttons.pin && parts.pin.right > parts.pin.left)
      PaintButton(dc, parts.pin, buttons.hot == HTMAXBUTTON, buttons.pressed, false);
  }

  void PaintSplitter(HDC dc, const RECT& bar, bool) override { FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE)); }
  void PaintOutline(HDC dc, const RECT& rect) override { FillRect(dc, &rect, GetSysColorBrush(COLOR_HIGHLIGHT)); }
  BYTE OutlineAlpha() override { return 96; }

  // Without a screen DC or metrics the height measured before stays in use.
  void Refresh() override {
    HDC screen = GetDC(nullptr);
    if (!screen) return;
    HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    if (GetTextMetricsW(screen, &tm)) m_textHeight = static_cast<int>(tm.tmHeight);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
  }

 private:
  static void PaintButton(HDC dc, const RECT& r, bool hot, bool pressed, bool close) {
    if (r.right - r.left < 4 || r.bottom - r.top < 4) return;
    if (hot) DrawEdge(dc, const_cast<RECT*>(&r), pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    if (close) {
      // LineTo leaves out its end point, hence the uneven offsets. In a 12 by 12 button at 0, 0
      // the strokes run from 3, 3 to 8, 8 and from 3, 8 to 8, 3.
      MoveToEx(dc, r.left + 3, r.top + 3, nullptr);
      LineTo(dc, r.right - 3, r.bottom - 3);
      MoveToEx(dc, r.left + 3, r.bottom - 4, nullptr);
      LineTo(dc, r.right - 3, r.top + 2);
    } else {
      // A pin lying down: a head, a shaft and a cross bar.
      const int y = (r.top + r.bottom) / 2;
      Rectangle(dc, r.left + 5, y - 3, r.right - 3, y + 3);
      MoveToEx(dc, r.left + 2, y, nullptr);
      LineTo(dc, r.left + 5, y);
      MoveToEx(dc, r.left + 5, y - 4, nullptr);
      LineTo(dc, r.left + 5, y + 5);
    }
    // The old pen goes back first, because a pen must not be deleted while it is selected into a
    // DC.
    SelectObject(dc, old);
    DeleteObject(pen);
  }

  int m_textHeight = 0;
};

CPlainPainter g_plain;
IPainter* g_painter = nullptr;

}  // namespace

IPainter& Painter() { return g_painter ? *g_painter : g_plain; }
// Only the pointer is kept, so the painter must outlive its use here; null brings the plain
// painter back.
void SetPainter(IPainter* painter) { g_painter = painter; }

// Lays the parts out from the window's corner. For 200 by 100, thickness 16 and a pin, a
// horizontal caption is 1, 1, 199, 17, the close button 180, 3, 192, 15, the pin 166, 3, 178, 15
// and the client 1, 17, 199, 99. Without a pin its rectangle stays empty, which callers can test.
PaneGeometry PaneGeometryOf(int width, int height, int captionThickness, bool pin, bool vertical) {
  PaneGeometry g{};
  g.vertical = vertical;
  const int w = std::max(width, 0);
  const int h = std::max(height, 0);
  const int inner = std::min(1, std::min(w, h) / 2);  // the border, when there is room for it
  if (vertical) {
    g.caption = RECT{inner, inner, std::min(w - inner, inner + captionThickness), std::max(inner, h - inner)};
    g.caption.right = std::max(g.caption.right, g.caption.left);
    // Squares across the band as a horizontal caption's are: the 5 pixels the buttons keep from the
    // caption's end run along it, never across it.
    const int size = std::max(0, static_cast<int>(g.caption.right - g.caption.left) - 4);
    const int left = g.caption.left + 2;
    // Both buttons are cut off at the caption's bottom, so a short pane loses the pin first. At
    // height 10 and thickness 16 the close button ends at 9 instead of 15, and the pin's top and
    // bottom are both 9.
    g.close = RECT{left, std::min(g.caption.bottom, g.caption.top + 2), left + size,
                   std::min(g.caption.bottom, g.caption.top + 2 + size)};
    if (pin)
      g.pin = RECT{left, std::min(g.caption.bottom, g.close.bottom + 2), left + size,
                   std::min(g.caption.bottom, g.close.bottom + 2 + size)};
    g.client = RECT{g.caption.right, inner, std::max(g.caption.right, w - inner), std::max(inner, h - inner)};
    return g;
  }
  g.caption = RECT{inner, inner, std::max(inner, w - inner), std::min(h - inner, inner + captionThickness)};
  g.caption.bottom = std::max(g.caption.bottom, g.caption.top);
  const int size = std::max(0, static_cast<int>(g.caption.bottom - g.caption.top) - 4);
  const int right = g.caption.right - 5 - 2;
  // The sides stop at the caption's left edge. At width 12 and thickness 16 the close button
  // shrinks to 1 through 4 and the pin becomes empty instead of turning inside out.
  g.close = RECT{std::max(g.caption.left, right - size), g.caption.top + 2, std::max(g.caption.left, right),
                 g.caption.top + 2 + size};
  if (pin)
    g.pin = RECT{std::max(g.caption.left, g.close.left - 2 - size), g.close.top, std::max(g.caption.left, g.close.left - 2),
                 g.close.bottom};
  g.client = RECT{inner, g.caption.bottom, std::max(inner, w - inner), std::max(g.caption.bottom, h - inner)};
  return g;
}

// Answers where the pin is or would be: beside the close button, or below it in a vertical
// caption. A close button at 180, 3, 192, 15 without a pin gives 166, 3, 178, 15, as
// PaneGeometryOf does with one. This place is not cut to the caption, so in a small pane it can
// lie outside.
RECT PinPlace(const PaneGeometry& g) {
  if (g.pin.right > g.pin.left && g.pin.bottom > g.pin.top) return g.pin;
  if (g.vertical) {
    const LONG size = g.close.bottom - g.close.top;
    return RECT{g.close.left, g.close.bottom + 2, g.close.right, g.close.bottom + 2 + size};
  }
  const LONG size = g.close.right - g.close.left;
  return RECT{g.close.left - 2 - size, g.close.top, g.close.left - 2, g.close.bottom};
}

}  // namespace plat::dock
