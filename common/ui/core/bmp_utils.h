// Image processors: pictures derived from a bitmap pixel by pixel (grey,
// lighter or darker, a constant alpha, an overlay laid over it), run as a
// chain over the bitmap's 32-bit pixels into a new bitmap. Cyan is the
// transparent colour of them all: the chain gives it to every processor and
// fills empty pixels with it.
#pragma once

#include <memory>
#include <vector>

#include "platform/gdi/gdi.h"

namespace BmpUtils {

// Top-down rows of width pixels, each blue, green, red, alpha.
using Pixel = RGBQUAD;

class CImageProcessor {
 public:
  CImageProcessor() = default;
  virtual ~CImageProcessor() = default;
  // Copies the source unchanged.
  virtual bool Process(const Pixel* source, SIZE size, Pixel* destination);
  void SetTransparentColor(COLORREF color);
  // A transparent colour is set and red, green and blue equal it (alpha is not compared).
  bool IsTransparentPixel(Pixel pixel) const;

 protected:
  int m_transparentSet = 0;
  int m_red = 0;
  int m_green = 0;
  int m_blue = 0;
};

class CGrayScaleProcessor : public CImageProcessor {
 public:
  bool Process(const Pixel* source, SIZE size, Pixel* destination) override;
};

// n in tenths of a per cent, as ColorAdjustLuma takes it.
class CLuminanceProcessor : public CImageProcessor {
 public:
  explicit CLuminanceProcessor(int n) : m_luminance(n) {}
  bool Process(const Pixel* source, SIZE size, Pixel* destination) override;

 private:
  int m_luminance;
};

// Every pixel gets the alpha, transparent or not.
class CAlphaProcessor : public CImageProcessor {
 public:
  explicit CAlphaProcessor(int alpha) : m_alpha(alpha) {}
  bool Process(const Pixel* source, SIZE size, Pixel* destination) override;

 private:
  int m_alpha;
};

// The overlay's pixels (not owned) wherever they are not transparent; false,
// the destination untouched, for an overlay of another size.
class COverlayProcessor : public CImageProcessor {
 public:
  explicit COverlayProcessor(HBITMAP overlay) : m_overlay(overlay) {}
  bool Process(const Pixel* source, SIZE size, Pixel* destination) override;

 private:
  HBITMAP m_overlay;
};

Pixel BlackPixel();
Pixel MakePixel(BYTE red, BYTE green, BYTE blue, BYTE alpha);
Pixel PixelFromColor(COLORREF color);  // alpha 255
// (3 red + 6 green + blue) / 10 in every channel, alpha 0.
Pixel GrayPixel(Pixel pixel);
Pixel LuminancePixel(Pixel pixel, int n);  // alpha 255
Pixel AlphaPixel(Pixel pixel, int alpha);
// The grey of every pixel, keeping each one's alpha.
bool GrayScaleKeepAlpha(const Pixel* source, SIZE size, Pixel* destination);

// The processors in order over the source's pixels; the result replaces (and
// deletes) what out held. False when the source cannot be read.
bool ApplyProcessors(HBITMAP& out, HBITMAP source, const std::vector<CImageProcessor*>& processors);
// Every pixel in the colour, by doubling copies; false for no buffer.
bool FillPixels(Pixel* pixels, SIZE size, COLORREF color);
// A 32-bit top-down header of the bitmap's size; its height, 0 when it is no bitmap.
int MakeHeader32(BITMAPINFOHEADER& header, HBITMAP bitmap);
// The bitmap's pixels, or null.
std::unique_ptr<Pixel[]> GetPixels32(HBITMAP bitmap);
// A monochrome bitmap, white where the bitmap has the colour; the caller owns it.
bool CreateMaskBitmap(HBITMAP bitmap, COLORREF color, HBITMAP& mask);

}  // namespace BmpUtils
