// A bitmap of one colour for the picture tests (the caller deletes it).
#pragma once

#include "platform/gdi/gdi.h"

namespace richtest {

inline HBITMAP SolidBitmap(int w, int h, COLORREF color) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, w, h);
  HGDIOBJ old = SelectObject(dc, bmp);
  HBRUSH brush = CreateSolidBrush(color);
  RECT r{0, 0, w, h};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  return bmp;
}

}  // namespace richtest
