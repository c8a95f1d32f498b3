// A holder of one bitmap (a picture loaded from a file, or a caller's bitmap
// handed over): it deletes the bitmap it holds when it is destroyed or given
// another, unless the bitmap was taken back with Detach first.
#pragma once

#include "platform/base/hresult.h"
#include "platform/gdi/gdi.h"

class CImage {
 public:
  CImage() = default;
  ~CImage() { Destroy(); }
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // A BMP, PNG, JPEG or GIF file at its own size as a 32-bit bitmap; E_INVALIDARG for no path, E_FAIL for a
  // missing or unreadable file or one that is no regular file (read without waiting on it). Either way the
  // holder's earlier bitmap is gone.
  HRESULT Load(const wchar_t* path);
  // Holds the bitmap from now on (deleting what it held before).
  void Attach(HBITMAP bitmap);
  // Hands the bitmap back undeleted; the holder is empty afterwards.
  HBITMAP Detach();
  void Destroy();

  bool IsNull() const { return m_bitmap == nullptr; }
  int GetWidth() const { return m_size.cx; }
  int GetHeight() const { return m_size.cy; }
  HBITMAP GetHandle() const { return m_bitmap; }
  operator HBITMAP() const { return m_bitmap; }

 private:
  HBITMAP m_bitmap = nullptr;
  SIZE m_size{0, 0};
};
