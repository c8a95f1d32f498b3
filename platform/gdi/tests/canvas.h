// A memory DC over a bitmap of its own, read back through GetDIBits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat::gdi::test {

// Tests draw through dc() and compare what Pixels or At reads back. The object owns its DC and
// bitmap, and a copy would release them twice, so copying is off.
class Canvas {
 public:
  // A compatible (32-bit) bitmap filled with the colour.
  Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    bmp_ = CreateCompatibleBitmap(nullptr, w, h);
    old_ = SelectObject(dc_, bmp_);
    Fill(fill);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() {
    // GDI does not delete a selected bitmap, so the old one is put back first.
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
  }
  void Fill(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    RECT r{0, 0, w_, h_};
    // Goes through the DC, so a clip region or a moved origin set by a test also limits this fill.
    FillRect(dc_, &r, b);
    DeleteObject(b);
  }
  HDC dc() const { return dc_; }
  int width() const { return w_; }
  HBITMAP bitmap() const { return bmp_; }
  // Pixels as COLORREFs, top row first.
  std::vector<COLORREF> Pixels() const { return Read(bmp_, dc_, w_, h_); }
  // Reads the whole bitmap on every call and does not check x and y, so loops over many pixels are
  // better off with one Pixels call.
  COLORREF At(int x, int y) const { return Pixels()[static_cast<std::size_t>(y) * w_ + x]; }

  static std::vector<COLORREF> Read(HBITMAP bmp, HDC dc, int w, int h) {
    BITMAPINFO bi{};
    // The negative height asks for the top row first.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * h);
    EXPECT_EQ(GetDIBits(dc, bmp, 0, static_cast<UINT>(h), words.data(), &bi, DIB_RGB_COLORS), h);
    std::vector<COLORREF> out;
    for (std::uint32_t v : words) out.push_back(RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v)));
    return out;
  }

 private:
  int w_, h_;
  HDC dc_;
  HBITMAP bmp_;
  HGDIOBJ old_;
};

}  // namespace plat::gdi::test
