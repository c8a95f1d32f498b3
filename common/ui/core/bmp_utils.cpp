/*
 * Turns a bitmap into arrays of 32-bit pixels, lets a chain of processors rewrite them and puts
 * the result into a new screen-compatible bitmap. ApplyProcessors drives this with two buffers:
 * each processor reads one and writes the other, and the written one is copied back as the next
 * input. Pixels equal to the transparent colour pass through the grey and luminance steps
 * unchanged, so the colour survives to later steps. The per-pixel functions and the buffer helpers
 * keep no state and can be used without a chain.
 */
#include "common/ui/core/bmp_utils.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/ui/paint.h"

namespace BmpUtils {

namespace {

// A COLORREF holds red in its low byte, so this is red 0, green 255, blue 255.
constexpr COLORREF kCyan = 0xFFFF00;

// Each side is widened before multiplying, so the product is not computed in 32-bit LONG. A
// negative side would turn into a huge count.
std::size_t Count(SIZE size) { return static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy); }

// GetObjectW gives 0 for a handle that is no bitmap; size is then left as the caller set it.
bool BitmapSize(HBITMAP bitmap, SIZE& size) {
  BITMAP bm{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof bm, &bm) == 0) return false;
  size = SIZE{bm.bmWidth, bm.bmHeight};
  return true;
}

// A transparent pixel is copied whole, alpha included, and fn never sees it.
template <class Fn>
bool EachPixel(const CImageProcessor& p, const Pixel* source, SIZE size, Pixel* destination, Fn fn) {
  for (std::size_t i = 0, n = Count(size); i < n; ++i)
    destination[i] = p.IsTransparentPixel(source[i]) ? source[i] : fn(source[i]);
  return true;
}

// The screen's DC (the whole screen's, as GetWindowDC of no window gives it), released on leaving.
class ScreenWindowDC {
 public:
  ScreenWindowDC() : m_dc(GetWindowDC(nullptr)) {}
  ~ScreenWindowDC() {
    if (m_dc != nullptr) ReleaseDC(nullptr, m_dc);
  }
  // A copy would release the same DC a second time.
  ScreenWindowDC(const ScreenWindowDC&) = delete;
  ScreenWindowDC& operator=(const ScreenWindowDC&) = delete;
  HDC get() const { return m_dc; }

 private:
  HDC m_dc;
};

}  // namespace

bool CImageProcessor::Process(const Pixel* source, SIZE size, Pixel* destination) {
  std::memcpy(destination, source, Count(size) * sizeof(Pixel));
  return true;
}

void CImageProcessor::SetTransparentColor(COLORREF color) {
  m_transparentSet = 1;
  m_red = GetRValue(color);
  m_green = GetGValue(color);
  m_blue = GetBValue(color);
}

bool CImageProcessor::IsTransparentPixel(Pixel pixel) const {
  return m_transparentSet != 0 && pixel.rgbRed == m_red && pixel.rgbGreen == m_green && pixel.rgbBlue == m_blue;
}

bool CGrayScaleProcessor::Process(const Pixel* source, SIZE size, Pixel* destination) {
  return EachPixel(*this, source, size, destination, GrayPixel);
}

bool CLuminanceProcessor::Process(const Pixel* source, SIZE size, Pixel* destination) {
  return EachPixel(*this, source, size, destination, [this](Pixel p) { return LuminancePixel(p, m_luminance); });
}

bool CAlphaProcessor::Process(const Pixel* source, SIZE size, Pixel* destination) {
  for (std::size_t i = 0, n = Count(size); i < n; ++i) destination[i] = AlphaPixel(source[i], m_alpha);
  return true;
}

bool COverlayProcessor::Process(const Pixel* source, SIZE size, Pixel* destination) {
  SIZE own{};
  if (!BitmapSize(m_overlay, own) || own.cx != size.cx || own.cy != size.cy) return false;
  ScreenWindowDC screen;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // With no buffer and a bit count of 0, GetDIBits only fills in the header, which yields the
  // overlay's own size and row order for the second call.
  if (GetDIBits(screen.get(), m_overlay, 0, 0, nullptr, &info, DIB_RGB_COLORS) == 0) return false;
  // Whatever the overlay's own depth, it is read as four-byte pixels: GetDIBits converts it.
  BITMAPINFOHEADER& h = info.bmiHeader;
  h.biCompression = BI_RGB;
  // Rows of four-byte pixels need no padding to a DWORD boundary, so the buffer can be indexed as
  // row * width + x.
  h.biBitCount = 32;
  const int rows = std::abs(h.biHeight);
  h.biSizeImage = static_cast<DWORD>(h.biWidth) * 4 * static_cast<DWORD>(rows);
  std::unique_ptr<Pixel[]> overlay(new (std::nothrow) Pixel[Count(SIZE{h.biWidth, rows})]);
  if (overlay == nullptr) return false;
  if (GetDIBits(screen.get(), m_overlay, 0, static_cast<UINT>(rows), overlay.get(), &info, DIB_RGB_COLORS) == 0)
    return false;
  for (int y = 0; y < size.cy; ++y) {
    // A positive height means the bottom row comes first, while source and destination run
    // top-down. With 3 rows, y = 0 reads row 2 and y = 2 reads row 0.
    const int row = h.biHeight < 0 ? y : size.cy - 1 - y;
    for (int x = 0; x < size.cx; ++x) {
      const Pixel o = overlay[static_cast<std::size_t>(row) * size.cx + x];
      const std::size_t i = static_cast<std::size_t>(y) * size.cx + x;
      destination[i] = IsTransparentPixel(o) ? source[i] : o;
    }
  }
  return true;
}

Pixel BlackPixel() { return MakePixel(0, 0, 0, 255); }

Pixel MakePixel(BYTE red, BYTE green, BYTE blue, BYTE alpha) { return Pixel{blue, green, red, alpha}; }

Pixel PixelFromColor(COLORREF color) { return MakePixel(GetRValue(color), GetGValue(color), GetBValue(color), 255); }

Pixel GrayPixel(Pixel p) {
  // The weights add up to 10, so the result stays within a byte: 255 in all three gives 255, and
  // red 200, green 100, blue 50 gives 1250 / 10 = 125.
  const BYTE g = static_cast<BYTE>((3 * p.rgbRed + 6 * p.rgbGreen + p.rgbBlue) / 10);
  return MakePixel(g, g, g, 0);
}

Pixel LuminancePixel(Pixel p, int n) {
  // TRUE makes n a scaling of the present luminance, not an absolute amount added to it.
  const COLORREF c = ColorAdjustLuma(RGB(p.rgbRed, p.rgbGreen, p.rgbBlue), n, TRUE);
  return MakePixel(GetRValue(c), GetGValue(c), GetBValue(c), 255);
}

Pixel AlphaPixel(Pixel p, int alpha) {
  // Only the low eight bits count: 255 stays 255, 256 becomes 0.
  p.rgbReserved = static_cast<BYTE>(alpha & 0xFF);
  return p;
}

// Source and destination must be different buffers: GrayPixel sets alpha to 0, and the source's
// alpha is read only after the grey pixel has been written.
bool GrayScaleKeepAlpha(const Pixel* source, SIZE size, Pixel* destination) {
  for (std::size_t i = 0, n = Count(size); i < n; ++i) {
    destination[i] = GrayPixel(source[i]);
    destination[i].rgbReserved = source[i].rgbReserved;
  }
  return true;
}

// Fills the first row from one pixel, then the remaining rows from the first. Each memcpy takes
// the part already filled and writes just behind it, so the ranges never overlap. For a width of 5
// the copies are 1, 2 and then min(4, 1) = 1 pixels. An empty size succeeds without writing.
bool FillPixels(Pixel* pixels, SIZE size, COLORREF color) {
  if (pixels == nullptr) return false;
  if (size.cx <= 0 || size.cy <= 0) return true;
  const std::size_t width = static_cast<std::size_t>(size.cx), height = static_cast<std::size_t>(size.cy);
  pixels[0] = PixelFromColor(color);
  for (std::size_t done = 1; done < width; done *= 2)
    std::memcpy(pixels + done, pixels, std::min(done, width - done) * sizeof(Pixel));
  for (std::size_t done = 1; done < height; done *= 2)
    std::memcpy(pixels + done * width, pixels, std::min(done, height - done) * width * sizeof(Pixel));
  return true;
}

int MakeHeader32(BITMAPINFOHEADER& header, HBITMAP bitmap) {
  SIZE size{};
  if (!BitmapSize(bitmap, size)) return 0;
  header = BITMAPINFOHEADER{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = size.cx;
  // The negative height asks for top-down rows. A bitmap of 10 by 4 gets height -4 and an image
  // size of 10 * 4 * 4 = 160 bytes.
  header.biHeight = -size.cy;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(size.cx) * 4 * static_cast<DWORD>(size.cy);
  return size.cy;
}

std::unique_ptr<Pixel[]> GetPixels32(HBITMAP bitmap) {
  BITMAPINFO info{};
  const int height = MakeHeader32(info.bmiHeader, bitmap);
  if (height == 0) return nullptr;
  std::unique_ptr<Pixel[]> pixels(new (std::nothrow) Pixel[info.bmiHeader.biSizeImage / sizeof(Pixel)]);
  if (pixels == nullptr) return nullptr;
  ScreenWindowDC screen;
  if (GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(height), pixels.get(), &info, DIB_RGB_COLORS) == 0)
    return nullptr;
  return pixels;
}

// The source's pixels are read out before anything is deleted, so out may hold the source bitmap
// itself. Once the buffers exist the result is true, even when no new bitmap could be made and out
// keeps its old one.
bool ApplyProcessors(HBITMAP& out, HBITMAP source, const std::vector<CImageProcessor*>& processors) {
  SIZE size{};
  if (!BitmapSize(source, size)) return false;
  std::unique_ptr<Pixel[]> pixels = GetPixels32(source);
  if (pixels == nullptr) return false;
  std::unique_ptr<Pixel[]> work(new (std::nothrow) Pixel[Count(size)]);
  if (work == nullptr) return false;
  // Whatever a processor leaves unwritten stays cyan and so counts as transparent for the next
  // one. Process's result is not looked at, and an empty chain gives a wholly cyan picture.
  FillPixels(work.get(), size, kCyan);
  for (std::size_t i = 0; i < processors.size(); ++i) {
    if (i > 0) {
      // The previous result is the next input.
      std::memcpy(pixels.get(), work.get(), Count(size) * sizeof(Pixel));
      FillPixels(work.get(), size, kCyan);
    }
    // Replaces any transparent colour the caller had set on the processor, and stays set after the
    // chain.
    processors[i]->SetTransparentColor(kCyan);
    processors[i]->Process(pixels.get(), size, work.get());
  }
  ScreenWindowDC screen;
  HBITMAP made = CreateCompatibleBitmap(screen.get(), size.cx, size.cy);
  BITMAPINFO info{};
  if (made != nullptr && MakeHeader32(info.bmiHeader, made) != 0 &&
      SetDIBits(screen.get(), made, 0, static_cast<UINT>(size.cy), work.get(), &info, DIB_RGB_COLORS) != 0) {
    // The old bitmap goes only after the new one has received its pixels.
    if (out != nullptr && out != made) DeleteObject(out);
    out = made;
  } else if (made != nullptr) {
    DeleteObject(made);
  }
  return true;
}

bool CreateMaskBitmap(HBITMAP bitmap, COLORREF color, HBITMAP& mask) {
  SIZE size{};
  BitmapSize(bitmap, size);
  mask = CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
  HDC source = CreateCompatibleDC(nullptr);
  HDC target = CreateCompatibleDC(nullptr);
  HGDIOBJ oldSource = SelectObject(source, bitmap);
  HGDIOBJ oldTarget = SelectObject(target, mask);
  // When a colour bitmap is copied to a monochrome one, GDI turns pixels equal to the source DC's
  // background colour white and the others black, so the colour must be set on the source before
  // BitBlt.
  SetBkColor(source, color);
  BitBlt(target, 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
  // Both bitmaps are taken out of the DCs before these are deleted, which leaves them free to be
  // selected elsewhere.
  SelectObject(source, oldSource);
  SelectObject(target, oldTarget);
  DeleteDC(source);
  DeleteDC(target);
  return true;
}

}  // namespace BmpUtils
