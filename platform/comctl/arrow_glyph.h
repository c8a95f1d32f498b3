// The solid triangle the up-down's and the date picker's buttons show.
#pragma once

#include "platform/gdi/gdi.h"

namespace plat::comctl::detail {

enum class ArrowDirection { Up, Down, Left, Right };

// A triangle of up to 4 rows of pixels, its point towards direction, centred in r and moved by (dx, dy).
void DrawArrowGlyph(HDC dc, const RECT& r, ArrowDirection direction, COLORREF color, int dx = 0, int dy = 0);
// The button's arrow enabled (text colour, pushed one pixel down and right when pushed) or disabled (etched).
void DrawButtonArrow(HDC dc, const RECT& r, ArrowDirection direction, bool enabled, bool pushed);

}  // namespace plat::comctl::detail
