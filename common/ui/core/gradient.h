// Two-colour gradients and split fills of a rectangle, the bevel shades of a
// base colour, and the display text of a font.
#pragma once

#include <string>

#include "platform/base/logfont.h"
#include "platform/gdi/gdi.h"

// One gradient rectangle, the first colour at the top-left, the second at the
// bottom-right; mode GRADIENT_FILL_RECT_H or _V. GradientFill's answer.
BOOL FillTwoColorGradient(HDC dc, const RECT& rect, COLORREF first, COLORREF second, ULONG mode);
// The rectangle in the colour through an opaque text call of no text; nothing when the colour cannot be set.
void FillSolidRect(HDC dc, const RECT& rect, COLORREF color);
// The styles of GradientFillRect and DrawGradientRect along the mode's
// direction (GRADIENT_FILL_RECT_V: top to bottom, _H: left to right).
void StyledFill(HDC dc, const RECT& rect, COLORREF a, COLORREF b, int style, ULONG mode);
// Style 0 solid a, 1 a to b downwards, 2 b to a, 3 upper half b and lower
// half a, 4 upper half a and lower half b, any other n: split at n per cent
// of the height, a to b above and b to a below.
void GradientFillRect(HDC dc, const RECT& rect, COLORREF a, COLORREF b, int style);
// The soft gradient of a colour: GradientFillRect in the style from the colour
// lightened by 250 + 50 x level per mille to it darkened by 100 + 50 x level
// (BevelShades: ends that cannot move go both to the other side).
void FillSoftGradient(HDC dc, const RECT& rect, COLORREF color, int level, int style);
// The light and dark shades of a base colour (step: how far apart); when the base is already as light (dark) as
// it gets, both shades lie on the other side of it.
void BevelShades(COLORREF base, int step, COLORREF& light, COLORREF& dark);
// A light-to-dark gradient of the base colour's shades (step: how far); the dark shade.
COLORREF DrawBevelRect(HDC dc, const RECT& rect, COLORREF base, int step, int style);
// The same from left to right with the nearest shades (step 0); the dark shade.
COLORREF FillShadedGradientH(HDC dc, const RECT& rect, COLORREF base, int style);
// "<face>, <points>, <Bold|Regular>[ Italic][ Underline][ Strikeout]".
void DescribeFont(const LOGFONTW& lf, std::wstring& text);
