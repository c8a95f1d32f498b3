// libFuzzer target: the BMP and ICO readers over arbitrary bytes. Whatever
// they accept must be a picture of a sane size whose pixels can all be read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/gdi/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  // PNG, JPEG and GIF go to their libraries; only our own readers are under test here.
  const bool library = size >= 3 && ((data[0] == 0x89 && data[1] == 'P') || (data[0] == 0xFF && data[1] == 0xD8) ||
                                     (data[0] == 'G' && data[1] == 'I' && data[2] == 'F'));
  if (!library) {
    if (HBITMAP b = plat::gdi::DecodeImage(bytes)) {
      BITMAP bm{};
      if (GetObjectW(b, sizeof bm, &bm) != sizeof bm || bm.bmWidth <= 0 || bm.bmHeight <= 0) std::abort();
      // Every pixel is there to read (the sanitizer sees any that is not).
      const auto* px = static_cast<const std::uint32_t*>(bm.bmBits);
      std::uint32_t sum = 0;
      for (long i = 0; i < static_cast<long>(bm.bmWidth) * bm.bmHeight; ++i) sum ^= px[i];
      if (sum == 0xFFFFFFFFu && bm.bmWidth < 0) std::abort();
      if (!DeleteObject(b)) std::abort();
    }
  }
  if (HICON icon = plat::gdi::DecodeIcon(bytes, 0, 0)) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) std::abort();
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    if (!DestroyIcon(icon)) std::abort();
  }
  if (plat::gdi::LiveCount(plat::gdi::Kind::Bitmap) != 0 || plat::gdi::LiveCount(plat::gdi::Kind::Icon) != 0) std::abort();
  return 0;
}
