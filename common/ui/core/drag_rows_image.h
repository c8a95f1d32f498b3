// The picture a list-like control drags: its rows on the framework's bevel of RGB(78, 192, 216), framed in
// the bevel's darker tone, made opaque and keyed on the base colour so that only the rows' text and
// pictures keep their colours where the key shows through.
#pragma once

#include <functional>

#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"

// The base colour of drag pictures, also their transparent key.
inline constexpr COLORREF kDragImageBase = RGB(78, 192, 216);

// Draws one row (index from 0) into the picture's DC: transparent background, the font given, black text.
using DragRowPainter = std::function<void(HDC dc, int index, const RECT& cell)>;

// An image list of one width x (rowHeight x rows) picture, rows cells {2, i x h, width, (i + 1) x h}; the
// bitmap is made compatible with the reference DC. Null for a size below 1 or when nothing can be made.
HIMAGELIST MakeRowsDragImage(HDC reference, HFONT font, int width, int rowHeight, int rows,
                             const DragRowPainter& paintRow);
