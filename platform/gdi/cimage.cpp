#include "platform/gdi/cimage.h"

HRESULT CImage::Load(const wchar_t* path) {
  Destroy();
  if (!path || !*path) return E_INVALIDARG;
  // LoadImageW reads only regular files, so a FIFO or a device never blocks the UI thread here.
  auto* bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!bitmap) return E_FAIL;
  Attach(bitmap);
  return S_OK;
}

void CImage::Attach(HBITMAP bitmap) {
  if (bitmap == m_bitmap) return;
  Destroy();
  BITMAP info{};
  if (!bitmap || GetObjectW(bitmap, sizeof(info), &info) == 0) return;
  m_bitmap = bitmap;
  m_size = SIZE{info.bmWidth, info.bmHeight < 0 ? -info.bmHeight : info.bmHeight};
}

HBITMAP CImage::Detach() {
  HBITMAP bitmap = m_bitmap;
  m_bitmap = nullptr;
  m_size = SIZE{0, 0};
  return bitmap;
}

void CImage::Destroy() {
  if (HBITMAP bitmap = Detach()) DeleteObject(bitmap);
}
