/*
 * Checks the pixel processors from single-pixel arithmetic up to whole bitmaps drawn out of an
 * image list. Picture() draws a known scene, a processor's Process or ApplyProcessors changes it,
 * and Colors() reads it back as a row-by-row list in which pixel (x, y) is at y * width + x. Cyan
 * is the background and plays the transparent colour. The tests that make GDI objects share a
 * fixture that compares the live counts before and after, so each has to delete what it makes.
 */
#include "common/ui/core/bmp_utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/imagelist.h"
#include "platform/gdi/tests/canvas.h"

namespace {

using namespace BmpUtils;
using plat::gdi::test::Canvas;

constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

COLORREF ColorOf(Pixel p) { return RGB(p.rgbRed, p.rgbGreen, p.rgbBlue); }

// A 32-bit bitmap on cyan with a red square at (2, 2)-(6, 6) and a blue one at (8, 8)-(12, 12).
HBITMAP Picture(int w = 16, int h = 16) {
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, w, h);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  // The background comes first, or it would cover the squares. FillRect leaves out the right and
  // bottom edges, so red covers pixels 2 to 5; in an 8 by 8 picture the blue square falls wholly
  // outside.
  for (auto [r, c] : {std::pair{RECT{0, 0, w, h}, kCyan}, std::pair{RECT{2, 2, 6, 6}, kRed},
                      std::pair{RECT{8, 8, 12, 12}, kBlue}}) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return bmp;
}

std::vector<COLORREF> Colors(HBITMAP bmp) {
  std::unique_ptr<Pixel[]> px = GetPixels32(bmp);
  BITMAP bm{};
  GetObjectW(bmp, sizeof bm, &bm);
  std::vector<COLORREF> out;
  for (int i = 0; i < bm.bmWidth * bm.bmHeight; ++i) out.push_back(ColorOf(px[i]));
  return out;
}

// A test fails if it ends with more or fewer bitmaps or DCs alive than it began with, so a result
// that ApplyProcessors replaced without deleting would show here.
class BmpUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bitmaps_ = plat::gdi::LiveCount(plat::gdi::Kind::Bitmap);
    dcs_ = plat::gdi::LiveCount(plat::gdi::Kind::Dc);
  }
  void TearDown() override {
    EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Bitmap), bitmaps_);
    EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Dc), dcs_);
  }
  std::size_t bitmaps_ = 0, dcs_ = 0;
};

TEST(BmpPixels, GreyLuminanceAndAlpha) {
  struct Case {
    COLORREF color;
    int grey;
  };
  // The figures fit weights of 0.3, 0.6 and 0.1, cut to whole numbers: 0.3 * 255 = 76.5 gives 76.
  // White gives 255, not 76 + 153 + 25 = 254, so the sum is formed before the cut.
  for (const Case& c : {Case{kRed, 76}, Case{RGB(0, 255, 0), 153}, Case{kBlue, 25}, Case{RGB(255, 255, 255), 255},
                        Case{RGB(0, 0, 0), 0}}) {
    const Pixel g = GrayPixel(PixelFromColor(c.color));
    EXPECT_EQ(ColorOf(g), RGB(c.grey, c.grey, c.grey)) << std::hex << c.color;
    EXPECT_EQ(g.rgbReserved, 0);
  }
  const Pixel p = MakePixel(1, 2, 3, 4);
  EXPECT_EQ(p.rgbRed, 1);
  EXPECT_EQ(p.rgbBlue, 3);
  EXPECT_EQ(p.rgbReserved, 4);
  EXPECT_EQ(ColorOf(BlackPixel()), RGB(0, 0, 0));
  EXPECT_EQ(BlackPixel().rgbReserved, 255);
  EXPECT_EQ(PixelFromColor(kRed).rgbReserved, 255);
  const Pixel lum = LuminancePixel(MakePixel(76, 76, 76, 0), 600);
  EXPECT_EQ(ColorOf(lum), ColorAdjustLuma(RGB(76, 76, 76), 600, TRUE));
  EXPECT_EQ(lum.rgbReserved, 255);
  EXPECT_EQ(AlphaPixel(p, 0x180).rgbReserved, 0x80);
  EXPECT_EQ(ColorOf(AlphaPixel(p, 9)), ColorOf(p));
}

TEST(BmpPixels, ProcessorsLeaveTheTransparentColour) {
  const SIZE size{3, 1};
  // The third pixel is cyan with an alpha of 7: the comparison with the transparent colour ignores
  // the alpha, so it is skipped like the first.
  const Pixel in[3] = {PixelFromColor(kCyan), PixelFromColor(kRed), MakePixel(0, 255, 255, 7)};
  Pixel grey[3], light[3], alpha[3], kept[3];
  CGrayScaleProcessor g;
  CLuminanceProcessor l(600);
  CAlphaProcessor a(100);
  for (CImageProcessor* p : std::initializer_list<CImageProcessor*>{&g, &l, &a}) p->SetTransparentColor(kCyan);
  ASSERT_TRUE(g.Process(in, size, grey));
  // Reads the grey result, as a chain would. The grey step left cyan as it was, so this step
  // recognises it and skips it too.
  ASSERT_TRUE(l.Process(grey, size, light));
  ASSERT_TRUE(a.Process(in, size, alpha));
  EXPECT_EQ(ColorOf(grey[0]), kCyan);
  EXPECT_EQ(grey[2].rgbReserved, 7);  // transparent pixels are copied, alpha and all
  EXPECT_EQ(ColorOf(grey[1]), RGB(76, 76, 76));
  EXPECT_EQ(ColorOf(light[0]), kCyan);
  EXPECT_EQ(ColorOf(light[1]), ColorAdjustLuma(RGB(76, 76, 76), 600, TRUE));
  EXPECT_EQ(light[1].rgbReserved, 255);
  EXPECT_GT(light[1].rgbRed, 76);
  for (const Pixel& p : alpha) EXPECT_EQ(p.rgbReserved, 100);  // transparent or not
  // Without a transparent colour nothing is skipped; the base copies.
  CGrayScaleProcessor all;
  all.Process(in, size, kept);
  // Cyan is now turned grey like any other colour: 0.6 * 255 + 0.1 * 255 = 178.5, cut to 178.
  EXPECT_EQ(ColorOf(kept[0]), RGB(178, 178, 178));
  CImageProcessor copy;
  copy.Process(in, size, kept);
  EXPECT_EQ(std::memcmp(kept, in, sizeof in), 0);
  EXPECT_FALSE(copy.IsTransparentPixel(in[0]));
  ASSERT_TRUE(GrayScaleKeepAlpha(in, size, kept));
  EXPECT_EQ(kept[2].rgbReserved, 7);
  EXPECT_EQ(ColorOf(kept[1]), RGB(76, 76, 76));
  EXPECT_EQ(kept[1].rgbReserved, 255);
}

TEST(BmpPixels, FillPixelsReachesEveryPixel) {
  for (SIZE size : {SIZE{5, 3}, SIZE{1, 1}, SIZE{7, 9}, SIZE{16, 1}, SIZE{1, 13}, SIZE{33, 17}}) {
    const std::size_t n = static_cast<std::size_t>(size.cx) * size.cy;
    // One pixel more than the picture holds: it must keep its value of 1, which would show a write
    // past the end.
    std::vector<Pixel> px(n + 1, MakePixel(1, 1, 1, 1));
    ASSERT_TRUE(FillPixels(px.data(), size, kRed));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(ColorOf(px[i]), kRed) << size.cx << "x" << size.cy << " at " << i;
    EXPECT_EQ(px[n].rgbRed, 1) << "past the end";
  }
  EXPECT_FALSE(FillPixels(nullptr, SIZE{5, 3}, kRed));
}

TEST_F(BmpUtilsTest, HeadersPixelsAndMasks) {
  HBITMAP bmp = Picture(16, 12);
  BITMAPINFOHEADER h{};
  EXPECT_EQ(MakeHeader32(h, bmp), 12);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 16);
  // A negative height means rows stored from the top down, which the y * 16 + x indexing below
  // needs. The function itself returns the height as a positive number, 12, and 0 when there is no
  // bitmap.
  EXPECT_EQ(h.biHeight, -12);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biSizeImage, 16u * 4 * 12);
  EXPECT_EQ(h.biClrUsed, 0u);
  EXPECT_EQ(MakeHeader32(h, nullptr), 0);
  EXPECT_EQ(GetPixels32(nullptr), nullptr);
  const std::vector<COLORREF> c = Colors(bmp);
  EXPECT_EQ(c[0], kCyan);
  EXPECT_EQ(c[2 * 16 + 2], kRed);
  EXPECT_EQ(c[11 * 16 + 11], kBlue);

  HBITMAP mask = nullptr;
  ASSERT_TRUE(CreateMaskBitmap(bmp, kCyan, mask));
  BITMAP bm{};
  GetObjectW(mask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidth, 16);
  EXPECT_EQ(bm.bmHeight, 12);
  const std::vector<COLORREF> m = Colors(mask);
  EXPECT_EQ(m[0], RGB(255, 255, 255));
  EXPECT_EQ(m[2 * 16 + 2], RGB(0, 0, 0));
  EXPECT_EQ(m[11 * 16 + 11], RGB(0, 0, 0));
  DeleteObject(mask);
  DeleteObject(bmp);
}

TEST_F(BmpUtilsTest, DisabledPicturesKeepTheirBackground) {
  HBITMAP bmp = Picture();
  HBITMAP out = nullptr;
  CGrayScaleProcessor grey;
  CLuminanceProcessor light(600);
  // Neither processor was given a transparent colour here, yet cyan survives, so ApplyProcessors
  // sees to it. The second works on the first one's output: red becomes 76, 76, 76 and is then
  // lightened.
  ASSERT_TRUE(ApplyProcessors(out, bmp, {&grey, &light}));
  ASSERT_NE(out, nullptr);
  const std::vector<COLORREF> c = Colors(out);
  EXPECT_EQ(c[0], kCyan);
  EXPECT_EQ(c[2 * 16 + 2], ColorAdjustLuma(RGB(76, 76, 76), 600, TRUE));
  EXPECT_EQ(c[9 * 16 + 9], ColorAdjustLuma(RGB(25, 25, 25), 600, TRUE));

  // In an image list masked with cyan, drawn transparently: the background shows where cyan was.
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
  ASSERT_EQ(ImageList_AddMasked(list, out, kCyan), 0);
  Canvas canvas(16, 16, RGB(10, 20, 30));
  ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(canvas.At(0, 0), RGB(10, 20, 30));
  EXPECT_EQ(canvas.At(14, 1), RGB(10, 20, 30));
  EXPECT_EQ(canvas.At(3, 3), c[3 * 16 + 3]);
  ImageList_Destroy(list);

  // Applying again replaces (and deletes) the earlier result.
  CAlphaProcessor alpha(10);
  // The source is bmp again, not the earlier result, and red comes out unchanged because the alpha
  // step leaves colours alone. As the old bitmap is deleted in the call, a single DeleteObject
  // below is enough.
  ASSERT_TRUE(ApplyProcessors(out, bmp, {&alpha}));
  EXPECT_EQ(Colors(out)[2 * 16 + 2], kRed);
  DeleteObject(out);
  DeleteObject(bmp);
}

TEST_F(BmpUtilsTest, EmptyChainsAndMisfitOverlaysGiveCyan) {
  HBITMAP bmp = Picture();
  HBITMAP out = nullptr;
  // With no processor to write it, the result is not a copy of the source but cyan throughout.
  ASSERT_TRUE(ApplyProcessors(out, bmp, {}));
  for (COLORREF c : Colors(out)) ASSERT_EQ(c, kCyan);
  HBITMAP small = Picture(8, 8);
  COverlayProcessor misfit(small);
  const std::unique_ptr<Pixel[]> src = GetPixels32(bmp);
  std::vector<Pixel> dst(256, MakePixel(1, 2, 3, 4));
  // A size other than the overlay's is refused, and dst keeps the fill that was put there to show
  // it.
  EXPECT_FALSE(misfit.Process(src.get(), SIZE{16, 16}, dst.data()));
  EXPECT_EQ(ColorOf(dst[0]), RGB(1, 2, 3));
  COverlayProcessor none(nullptr);
  EXPECT_FALSE(none.Process(src.get(), SIZE{16, 16}, dst.data()));
  // The refusing processor does not make the whole call fail: it succeeds, and the result stays
  // cyan.
  ASSERT_TRUE(ApplyProcessors(out, bmp, {&misfit}));
  for (COLORREF c : Colors(out)) ASSERT_EQ(c, kCyan);
  HBITMAP kept = out;
  // A null source is refused with out untouched, so the earlier bitmap is still there to be
  // deleted.
  EXPECT_FALSE(ApplyProcessors(out, nullptr, {}));
  EXPECT_EQ(out, kept);
  DeleteObject(out);
  DeleteObject(small);
  DeleteObject(bmp);
}

TEST_F(BmpUtilsTest, OverlaysOfAnyDepthAndRowOrder) {
  HBITMAP base = Picture();
  const std::unique_ptr<Pixel[]> src = GetPixels32(base);
  const SIZE size{16, 16};

  // A 32-bit overlay: cyan is where the source shows through.
  HBITMAP top = CreateCompatibleBitmap(nullptr, 16, 16);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, top);
    HBRUSH cyan = CreateSolidBrush(kCyan), black = CreateSolidBrush(RGB(0, 0, 0));
    RECT all{0, 0, 16, 16}, dot{3, 3, 4, 4};
    FillRect(dc, &all, cyan);
    FillRect(dc, &dot, black);
    DeleteObject(cyan);
    DeleteObject(black);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  std::vector<Pixel> dst(256);
  COverlayProcessor overlay(top);
  overlay.SetTransparentColor(kCyan);
  ASSERT_TRUE(overlay.Process(src.get(), size, dst.data()));
  // Pixel (3, 3) is red in the source and black in the overlay, so black shows the overlay
  // winning; at (2, 2) the overlay is cyan and the red comes through.
  EXPECT_EQ(ColorOf(dst[3 * 16 + 3]), RGB(0, 0, 0));
  EXPECT_EQ(ColorOf(dst[2 * 16 + 2]), kRed);
  EXPECT_EQ(ColorOf(dst[0]), kCyan);

  // A monochrome overlay is read through the conversion: white and black, never cyan.
  HBITMAP mono = CreateBitmap(16, 16, 1, 1, nullptr);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, mono);
    RECT left{0, 0, 8, 16};
    FillRect(dc, &left, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  COverlayProcessor monoOverlay(mono);
  monoOverlay.SetTransparentColor(kCyan);
  ASSERT_TRUE(monoOverlay.Process(src.get(), size, dst.data()));
  EXPECT_EQ(ColorOf(dst[0]), RGB(255, 255, 255));
  EXPECT_EQ(ColorOf(dst[15]), RGB(0, 0, 0));

  // A bottom-up section: its first stored row is the picture's last.
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 16, 16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bottomUp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bottomUp, nullptr);
  auto* words = static_cast<std::uint32_t*>(bits);
  // A 32-bit BI_RGB word reads 0x00RRGGBB, the reverse of a COLORREF, so 0x0000FFFF has green and
  // blue full. words[0] begins the bottom row, which lands at 15 * 16 = 240 in dst.
  for (int i = 0; i < 256; ++i) words[i] = 0x0000FFFF;  // cyan
  words[0] = 0x00FF0000;                                // stored first: the bottom-left pixel, red
  COverlayProcessor flipped(bottomUp);
  flipped.SetTransparentColor(kCyan);
  ASSERT_TRUE(flipped.Process(src.get(), size, dst.data()));
  EXPECT_EQ(ColorOf(dst[15 * 16]), kRed);
  EXPECT_EQ(ColorOf(dst[0]), kCyan);
  EXPECT_EQ(ColorOf(dst[2 * 16 + 2]), kRed);  // the source shows through

  DeleteObject(bottomUp);
  DeleteObject(mono);
  DeleteObject(top);
  DeleteObject(base);
}

}  // namespace
