// An image list of one solid w x h picture, for the tests of drag images and drags.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/paint.h"

namespace q7test {

inline HIMAGELIST SolidImageList(int w, int h, COLORREF colour) {
  HIMAGELIST list = ImageList_Create(w, h, ILC_COLOR32, 1, 0);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, w, h};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  ImageList_Add(list, bitmap, nullptr);
  DeleteObject(bitmap);
  return list;
}

}  // namespace q7test
