// Blits between memory DCs, monochrome conversion, gradients and DIB layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::test::Canvas;

// Also the colour Canvas fills itself with by default, so a pixel that reads white in these tests
// was usually left alone.
constexpr COLORREF kWhite = RGB(255, 255, 255);
// As a DIB word this is 0x0000FFFF: the words hold red in bits 16 to 23 and blue lowest, while a
// COLORREF holds red lowest.
constexpr COLORREF kCyan = RGB(0, 255, 255);

// A top-down 32-bit DIB section of the given BGRA words, selected into its own DC.
struct Dib {
  // words must hold no more than w * h values, as all of them are copied into the section. A
  // positive height stores the bottom row first, a negative one the top row.
  Dib(int w, int h, std::initializer_list<std::uint32_t> words, bool bottomUp = false) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, bottomUp ? h : -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_NE(bmp, nullptr);
    std::memcpy(bits, std::data(words), words.size() * 4);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bmp);
  }
  ~Dib() {
    // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected
    // into a DC.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  HBITMAP bmp;
  void* bits = nullptr;
  HDC dc;
  HGDIOBJ old;
};

TEST(GdiBlit, TransparentBltSkipsExactlyTheTransparentColour) {
  // The third word is cyan with green one step lower, so a match with any tolerance would drop it
  // too. It has to arrive as RGB(0, 254, 255).
  Dib src(4, 1, {0x0000FFFF, 0x00FF0000, 0x0000FEFF, 0x000000FF});
  Canvas dst(4, 1);
  ASSERT_TRUE(TransparentBlt(dst.dc(), 0, 0, 4, 1, src.dc, 0, 0, 4, 1, kCyan));
  EXPECT_EQ(dst.Pixels(), (std::vector<COLORREF>{kWhite, RGB(255, 0, 0), RGB(0, 254, 255), RGB(0, 0, 255)}));
  // Stretched, each source pixel covers two.
  Canvas wide(8, 1);
  TransparentBlt(wide.dc(), 0, 0, 8, 1, src.dc, 0, 0, 4, 1, kCyan);
  // Source pixel 0 is cyan, so both columns it covers keep the canvas white.
  EXPECT_EQ(wide.At(0, 0), kWhite);
  EXPECT_EQ(wide.At(1, 0), kWhite);
  EXPECT_EQ(wide.At(2, 0), RGB(255, 0, 0));
  EXPECT_EQ(wide.At(7, 0), RGB(0, 0, 255));
}

TEST(GdiBlit, AlphaBlendMixesByConstantAndPremultipliedAlpha) {
  Canvas white(4, 4, kWhite), black(4, 4, RGB(0, 0, 0));
  // No AC_SRC_ALPHA here, so only the constant counts: white over black gives 255 * 128 / 255 =
  // 128, give or take one for rounding.
  BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
  ASSERT_TRUE(AlphaBlend(black.dc(), 0, 0, 4, 4, white.dc(), 0, 0, 4, 4, half));
  BYTE v = GetRValue(black.At(2, 2));
  EXPECT_NEAR(v, 128, 1);
  EXPECT_EQ(black.At(2, 2), RGB(v, v, v));
  // Per-pixel alpha: transparent leaves the destination, opaque replaces it, half covers half.
  Dib src(3, 1, {0x00FF0000, 0xFF00FF00, 0x80000080});
  Canvas dst(3, 1, RGB(0, 0, 200));
  BLENDFUNCTION perPixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(AlphaBlend(dst.dc(), 0, 0, 3, 1, src.dc, 0, 0, 3, 1, perPixel));
  // The source colour is added as it stands and the destination is scaled by 255 - alpha. With
  // alpha 0 that is red 255 + 0 and blue 0 + 200.
  EXPECT_EQ(dst.At(0, 0), RGB(255, 0, 200)) << "premultiplied: alpha 0 adds the colour";
  EXPECT_EQ(dst.At(1, 0), RGB(0, 255, 0));
  // Blue is 128 with alpha 128, so the sum is 128 + 99 = 227, with one step allowed for rounding.
  EXPECT_NEAR(GetBValue(dst.At(2, 0)), 128 + 200 * 127 / 255, 1);
  // A compatible bitmap is opaque to a per-pixel blend.
  Canvas over(2, 2, RGB(0, 0, 0));
  AlphaBlend(over.dc(), 0, 0, 2, 2, white.dc(), 0, 0, 2, 2, perPixel);
  EXPECT_EQ(over.At(1, 1), kWhite);
}

TEST(GdiBlit, DibSectionWithAlphaZeroStillShowsThroughBitBlt) {
  // The top byte of every word is 0, so a copy that took it for alpha would leave the grey canvas
  // showing.
  Dib src(2, 2, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF});
  Canvas dst(2, 2, RGB(9, 9, 9));
  ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 2, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.Pixels(), (std::vector<COLORREF>{RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), kWhite}));
  // Compatible bitmaps read back with alpha 0; a DIB keeps the caller's bytes.
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::uint32_t words[4];
  GetDIBits(dst.dc(), dst.bitmap(), 0, 2, words, &bi, DIB_RGB_COLORS);
  EXPECT_EQ(words[0], 0x00FF0000u);
  // Written straight into the section's memory, past the DC. The read below must return all four
  // bytes, the 0x7F at the top included.
  static_cast<std::uint32_t*>(src.bits)[0] = 0x7F123456;
  GetDIBits(src.dc, src.bmp, 0, 2, words, &bi, DIB_RGB_COLORS);
  EXPECT_EQ(words[0], 0x7F123456u);
}

TEST(GdiBlit, ColourToMonoSetsTheBackgroundPixelsAndMonoToColourTakesTextAndBackground) {
  Dib src(4, 1, {0x0000FFFF, 0x00FF0000, 0x0000FFFE, 0x00000000});
  // The source DC's background colour decides which pixels become 1. The third word differs from
  // cyan by one step of blue and must become 0.
  SetBkColor(src.dc, kCyan);
  HBITMAP mono = CreateBitmap(4, 1, 1, 1, nullptr);
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mdc, mono);
  ASSERT_TRUE(BitBlt(mdc, 0, 0, 4, 1, src.dc, 0, 0, SRCCOPY));
  BITMAP bm;
  ASSERT_EQ(GetObjectW(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // A 1-bit DIB has a colour table of two entries after its header, while BITMAPINFO has room for
  // one, so GetDIBits is given this larger block.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } info{};
  info.h = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, -1, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
  std::uint8_t row[4] = {};
  ASSERT_EQ(GetDIBits(mdc, mono, 0, 1, row, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 1);
  // The leftmost pixel is the highest bit, so 1, 0, 0, 0 gives 0x80.
  EXPECT_EQ(row[0], 0x80) << "only the cyan pixel is 1";

  // Back to colour: 0 takes the text colour, 1 the background colour.
  Canvas dst(4, 1);
  SetTextColor(dst.dc(), RGB(255, 0, 0));
  SetBkColor(dst.dc(), RGB(0, 0, 255));
  BitBlt(dst.dc(), 0, 0, 4, 1, mdc, 0, 0, SRCCOPY);
  // Only the first bit is 1, so the first pixel takes the blue background colour and the other
  // three the red text colour.
  EXPECT_EQ(dst.Pixels(), (std::vector<COLORREF>{RGB(0, 0, 255), RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 0, 0)}));
  // A bitmap compatible with a DC that holds a monochrome bitmap is monochrome too.
  HBITMAP again = CreateCompatibleBitmap(mdc, 2, 2);
  GetObjectW(again, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  DeleteObject(again);
  SelectObject(mdc, old);
  DeleteObject(mono);
  DeleteDC(mdc);
}

TEST(GdiBlit, RasterOperationsCombineSourceAndDestination) {
  // The bits of 0xF0 and 0x0F meet those of 0x3C in all four combinations of 0 and 1, so each
  // operation shows its whole truth table. SRCINVERT, for example, gives 0xF0 ^ 0x3C = 0xCC.
  Dib src(1, 1, {0x00F0F00F});
  struct Case {
    DWORD rop;
    COLORREF expected;
  };
  const COLORREF d = RGB(0x3C, 0x3C, 0x3C);
  const Case cases[] = {{SRCCOPY, RGB(0xF0, 0xF0, 0x0F)}, {SRCAND, RGB(0x30, 0x30, 0x0C)}, {SRCPAINT, RGB(0xFC, 0xFC, 0x3F)},
                        {SRCINVERT, RGB(0xCC, 0xCC, 0x33)}, {NOTSRCCOPY, RGB(0x0F, 0x0F, 0xF0)}, {BLACKNESS, RGB(0, 0, 0)},
                        {WHITENESS, kWhite}};
  for (const Case& k : cases) {
    // A new canvas for each case, so that every operation starts from the same destination colour.
    Canvas dst(1, 1, d);
    ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 1, 1, src.dc, 0, 0, k.rop)) << std::hex << k.rop;
    EXPECT_EQ(dst.At(0, 0), k.expected) << std::hex << k.rop;
  }
}

TEST(GdiBlit, OverlappingCopyWithinOneBitmapMovesThePixels) {
  Canvas c(6, 1);
  for (int x = 0; x < 6; ++x) SetPixel(c.dc(), x, 0, RGB(x * 10, 0, 0));
  // Source and destination share the columns 1 to 4. A plain copy from left to right would read
  // pixels it had already overwritten and spread pixel 0 over the row, while here column 5 must
  // end with red 40.
  ASSERT_TRUE(BitBlt(c.dc(), 1, 0, 5, 1, c.dc(), 0, 0, SRCCOPY));
  for (int x = 1; x < 6; ++x) EXPECT_EQ(c.At(x, 0), RGB((x - 1) * 10, 0, 0)) << x;
}

TEST(GdiBlit, StretchBltNearestOrSmoothByMode) {
  Dib src(2, 1, {0x00000000, 0x00FFFFFF});
  Canvas dst(8, 1);
  // The call returns the mode that was set before, which for a new DC is BLACKONWHITE.
  EXPECT_EQ(SetStretchBltMode(dst.dc(), COLORONCOLOR), BLACKONWHITE);
  ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 8, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.At(x, 0), x < 4 ? RGB(0, 0, 0) : kWhite) << x;
  SetStretchBltMode(dst.dc(), HALFTONE);
  StretchBlt(dst.dc(), 0, 0, 8, 1, src.dc, 0, 0, 2, 1, SRCCOPY);
  // Starting at -1 lets the first column pass the check that brightness never falls from left to
  // right. greys counts the columns strictly between black and white, of which nearest-pixel
  // stretching makes none.
  int last = -1, greys = 0;
  for (int x = 0; x < 8; ++x) {
    int v = GetRValue(dst.At(x, 0));
    EXPECT_GE(v, last) << x;
    last = v;
    greys += v > 0 && v < 255;
  }
  EXPECT_GE(greys, 2) << "smooth stretching makes steps between";
  // Shrinking averages.
  Dib four(4, 1, {0x00000000, 0x00FFFFFF, 0x00000000, 0x00FFFFFF});
  Canvas one(1, 1);
  SetStretchBltMode(one.dc(), HALFTONE);
  StretchBlt(one.dc(), 0, 0, 1, 1, four.dc, 0, 0, 4, 1, SRCCOPY);
  // The mean of 0, 255, 0 and 255 is 127.5, so either neighbour is accepted. Picking a single
  // source pixel would give 0 or 255.
  EXPECT_NEAR(GetRValue(one.At(0, 0)), 128, 1);
}

TEST(GdiBlit, GradientFillRunsRedToBlueAcross256Pixels) {
  Canvas c(256, 2);
  // Vertex colours are 16 bits wide with the visible part in the high byte, so 0xFF00 is 255. The
  // second vertex lies just outside the filled area, as right and bottom are exclusive.
  TRIVERTEX v[2] = {{0, 0, 0xFF00, 0, 0, 0}, {256, 2, 0, 0, 0xFF00, 0}};
  GRADIENT_RECT m{0, 1};
  ASSERT_TRUE(GradientFill(c.dc(), v, 2, &m, 1, GRADIENT_FILL_RECT_H));
  auto px = c.Pixels();
  EXPECT_EQ(px[0], RGB(255, 0, 0));
  EXPECT_NEAR(GetBValue(px[255]), 255, 1);
  EXPECT_NEAR(GetRValue(px[255]), 0, 1);
  for (int x = 1; x < 256; ++x) {
    EXPECT_LE(GetRValue(px[x]), GetRValue(px[x - 1]));
    EXPECT_GE(GetBValue(px[x]), GetBValue(px[x - 1]));
    // px holds the rows one after another, 256 pixels each, so this compares the second row with
    // the first.
    EXPECT_EQ(px[256 + x], px[x]);
  }
  Canvas v2(1, 3);
  TRIVERTEX w[2] = {{0, 0, 0, 0, 0, 0}, {1, 3, 0xFF00, 0xFF00, 0xFF00, 0}};
  GradientFill(v2.dc(), w, 2, &m, 1, GRADIENT_FILL_RECT_V);
  EXPECT_EQ(v2.At(0, 0), RGB(0, 0, 0));
  // The end colour must be reached on the last row drawn, not only at the excluded edge y = 3.
  EXPECT_EQ(v2.At(0, 2), kWhite);
  GRADIENT_RECT bad{0, 2};
  EXPECT_FALSE(GradientFill(v2.dc(), w, 2, &bad, 1, GRADIENT_FILL_RECT_V)) << "a mesh naming a missing vertex";
}

TEST(GdiBlit, DibRowsFollowTheHeadersDirection) {
  // The first word belongs to the bottom row, so 0x22 is on top and 0x11 below.
  Dib bottomUp(1, 2, {0x00000011, 0x00000022}, true);
  EXPECT_EQ(GetPixel(bottomUp.dc, 0, 0), RGB(0, 0, 0x22)) << "the first stored row is the bottom one";
  Canvas c(1, 2);
  BitBlt(c.dc(), 0, 0, 1, 2, bottomUp.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(c.At(0, 1), RGB(0, 0, 0x11));
  // Reading bottom-up 24-bit rows: padded to 4 bytes, last row first.
  BITMAPINFO bi{};
  // One 24-bit pixel takes 3 bytes and its row is padded to 4, so the two rows fill the 8 bytes.
  // rows[0] is the blue of the bottom pixel and rows[4] that of the top one.
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 1, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::uint8_t rows[8];
  ASSERT_EQ(GetDIBits(c.dc(), c.bitmap(), 0, 2, rows, &bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ(rows[0], 0x11);
  EXPECT_EQ(rows[4], 0x22);
  // Writing them back with SetDIBits and making one with CreateDIBitmap.
  rows[0] = 0x33;
  ASSERT_EQ(SetDIBits(c.dc(), c.bitmap(), 0, 2, rows, &bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ(c.At(0, 1), RGB(0, 0, 0x33));
  HBITMAP made = CreateDIBitmap(c.dc(), &bi.bmiHeader, CBM_INIT, rows, &bi, DIB_RGB_COLORS);
  ASSERT_NE(made, nullptr);
  auto px = Canvas::Read(made, c.dc(), 1, 2);
  EXPECT_EQ(px[0], RGB(0, 0, 0x22));
  DeleteObject(made);
  // A describing call fills an empty header.
  BITMAPINFO q{};
  // With only biSize set and no buffer, the call fills in the header instead of copying pixels.
  q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_EQ(GetDIBits(c.dc(), c.bitmap(), 0, 0, nullptr, &q, DIB_RGB_COLORS), 2);
  EXPECT_EQ(q.bmiHeader.biBitCount, 32);
  EXPECT_EQ(q.bmiHeader.biWidth, 1);
  // Rows of two pixels would take 8 bytes each, 16 in all, and rows has only 8, so the call must
  // refuse before writing.
  bi.bmiHeader.biWidth = 2;
  EXPECT_EQ(GetDIBits(c.dc(), c.bitmap(), 0, 2, rows, &bi, DIB_RGB_COLORS), 0) << "a header of another size";
}

}  // namespace
