/*
 * Draws a button's arrow as a stack of one-pixel-thick filled rectangles, each two pixels longer
 * than the one before it. The button version picks colours and offsets and calls the glyph once,
 * or twice for the etched look.
 */
#include "platform/comctl/arrow_glyph.h"

#include <algorithm>

namespace plat::comctl::detail {

void DrawArrowGlyph(HDC dc, const RECT& r, ArrowDirection direction, COLORREF color, int dx, int dy) {
  const bool horizontal = direction == ArrowDirection::Left || direction == ArrowDirection::Right;
  const int w = r.right - r.left, h = r.bottom - r.top;
  // A side of 9 gives (9 - 4) / 2 = 2 rows; 17 gives 6, cut to 4; a tiny one still gets 1.
  const int rows = std::clamp(((horizontal ? h : w) - 4) / 2, 1, 4);
  const int cx = r.left + (w - 1) / 2 + dx, cy = r.top + (h - 1) / 2 + dy;
  HBRUSH brush = CreateSolidBrush(color);
  for (int i = 0; i < rows; ++i) {
    // i counts from the point; the point row is one pixel, each further row two wider.
    const bool pointFirst = direction == ArrowDirection::Up || direction == ArrowDirection::Left;
    // With 4 rows the offsets run from -2 to 1; for Down and Right the point, i = 0, lands on 1,
    // the far end.
    const int offset = (pointFirst ? i : rows - 1 - i) - rows / 2;
    RECT line = horizontal ? RECT{cx + offset, cy - i, cx + offset + 1, cy + i + 1}
                           : RECT{cx - i, cy + offset, cx + i + 1, cy + offset + 1};
    FillRect(dc, &line, brush);
  }
  DeleteObject(brush);
}

void DrawButtonArrow(HDC dc, const RECT& r, ArrowDirection direction, bool enabled, bool pushed) {
  if (enabled) {
    const int shift = pushed ? 1 : 0;
    DrawArrowGlyph(dc, r, direction, GetSysColor(COLOR_BTNTEXT), shift, shift);
    return;
  }
  // The highlight goes first, so that the grey arrow covers it except along the lower right edge.
  DrawArrowGlyph(dc, r, direction, GetSysColor(COLOR_BTNHIGHLIGHT), 1, 1);
  DrawArrowGlyph(dc, r, direction, GetSysColor(COLOR_GRAYTEXT));
}

}  // namespace plat::comctl::detail
