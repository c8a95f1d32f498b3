/*
 * Draws the rows of a drag picture into a back buffer over a bevelled, framed background, makes an
 * opaque copy of the result and puts that into a new image list as its one picture. Pen, brush and
 * font are selected only for their own step and put back, so the buffer can release its DC when
 * the function returns. The caller owns the list.
 */
#include "common/ui/core/drag_rows_image.h"

#include "common/ui/core/bmp_utils.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"

HIMAGELIST MakeRowsDragImage(HDC reference, HFONT font, int width, int rowHeight, int rows,
                             const DragRowPainter& paintRow) {
  if (width < 1 || rowHeight < 1 || rows < 1) return nullptr;
  const int height = rowHeight * rows;
  CBackBuffer buffer;
  if (!buffer.Create(reference, width, height)) return nullptr;
  HDC dc = buffer.GetMemDC();
  const RECT all{0, 0, width, height};
  const COLORREF dark = DrawBevelRect(dc, all, kDragImageBase, 2, 25);
  HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(DC_PEN));
  HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
  ::SetDCPenColor(dc, dark);
  ::Rectangle(dc, 0, 0, width, height);
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);
  HGDIOBJ oldFont = ::SelectObject(dc, font ? font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0, 0, 0));
  for (int i = 0; i < rows; ++i) paintRow(dc, i, RECT{2, i * rowHeight, width, (i + 1) * rowHeight});
  ::SelectObject(dc, oldFont);
  HBITMAP opaque = nullptr;
  BmpUtils::CAlphaProcessor alpha(255);
  if (!BmpUtils::ApplyProcessors(opaque, buffer.GetBitmap(), {&alpha})) return nullptr;
  HIMAGELIST list = ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, 1, 0);
  if (!list) list = ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 1, 0);
  // The list copies the pixels, so opaque is deleted below whether or not this succeeds; a failed
  // add returns -1.
  if (list && ImageList_AddMasked(list, opaque, kDragImageBase) < 0) {
    ImageList_Destroy(list);
    list = nullptr;
  }
  ::DeleteObject(opaque);
  return list;
}
