// Objects and their tables, regions, system colours and the colour arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::Kind;
using plat::gdi::LiveCount;

// Live counts are taken once the DC and its canvas exist, so both belong to the baseline. After
// 1000 rounds each kind must be back at its own number, so even one object kept per round would
// show as a difference of 1000.
TEST(GdiObjects, CreateSelectDeleteCyclesBringEveryCountBack) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(nullptr, 4, 4);
  HGDIOBJ oldBitmap = SelectObject(dc, canvas);
  const Kind kinds[] = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Region, Kind::Icon};
  std::vector<std::size_t> before;
  for (Kind k : kinds) before.push_back(LiveCount(k));
  LOGFONTW lf{};
  lf.lfHeight = -12;
  std::wcscpy(lf.lfFaceName, L"Tahoma");
  // The region maker is the odd one out: SelectObject takes a region as the DC's clip instead of
  // swapping handles, which is why the loop below treats it apart.
  const std::function<HGDIOBJ()> makers[] = {
      [] { return CreatePen(PS_SOLID, 1, RGB(1, 2, 3)); },
      [] { return CreateSolidBrush(RGB(1, 2, 3)); },
      [&] { return CreateFontIndirectW(&lf); },
      [] { return CreateRectRgn(0, 0, 2, 2); },
  };
  for (int i = 0; i < 1000; ++i) {
    for (const auto& make : makers) {
      HGDIOBJ o = make();
      ASSERT_NE(o, nullptr);
      HGDIOBJ old = SelectObject(dc, o);
      Rectangle(dc, 0, 0, 3, 3);
      // A DC clips with its own copy of a region, so the region can be deleted at once. What
      // SelectObject returned for it is a complexity code, not a handle, and must not be selected
      // back. The other kinds are held by the DC until the old object takes their place.
      if (GetObjectType(o) != OBJ_REGION) {
        EXPECT_FALSE(DeleteObject(o)) << "an object selected into a DC stays";
        SelectObject(dc, old);
      }
      ASSERT_TRUE(DeleteObject(o));
    }
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP b = CreateCompatibleBitmap(dc, 3, 3);
    HGDIOBJ old = SelectObject(mem, b);
    BitBlt(dc, 0, 0, 3, 3, mem, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory DC first, since DeleteObject refuses what is still
    // selected.
    SelectObject(mem, old);
    ASSERT_TRUE(DeleteObject(b));
    ASSERT_TRUE(DeleteDC(mem));
  }
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(LiveCount(kinds[i]), before[i]) << i;
  // Stock objects never go.
  EXPECT_FALSE(DeleteObject(GetStockObject(BLACK_PEN)));
  EXPECT_FALSE(DeleteObject(GetSysColorBrush(COLOR_WINDOW)));
  SelectObject(dc, oldBitmap);
  DeleteObject(canvas);
  DeleteDC(dc);
}

TEST(GdiObjects, GetObjectDescribesPensBrushesBitmapsAndFonts) {
  HPEN pen = CreatePen(PS_SOLID, 2, RGB(10, 20, 30));
  LOGPEN lp{};
  ASSERT_EQ(GetObjectW(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnColor, RGB(10, 20, 30));
  EXPECT_EQ(lp.lopnWidth.x, 2);
  LOGBRUSH lb{};
  GetObjectW(GetSysColorBrush(COLOR_BTNFACE), sizeof lb, &lb);
  EXPECT_EQ(lb.lbColor, GetSysColor(COLOR_BTNFACE));
  GetObjectW(GetStockObject(NULL_BRUSH), sizeof lb, &lb);
  // Only the style is compared, because a null brush has no meaningful colour.
  EXPECT_EQ(lb.lbStyle, BS_NULL);
  LOGFONTW lf{};
  lf.lfHeight = -13;
  lf.lfWeight = FW_BOLD;
  lf.lfItalic = 1;
  std::wcscpy(lf.lfFaceName, L"Segoe UI");
  HFONT font = CreateFontIndirectW(&lf);
  LOGFONTW back{};
  ASSERT_EQ(GetObjectW(font, sizeof back, &back), static_cast<int>(sizeof back));
  // The comparison covers the whole structure, with the face name's characters after its
  // terminator. It can hold because lf starts zeroed and the font hands back each byte as given.
  EXPECT_EQ(std::memcmp(&lf, &back, sizeof lf), 0);
  // Without a buffer the call returns the size needed and writes nothing.
  EXPECT_EQ(GetObjectW(font, 0, nullptr), static_cast<int>(sizeof(LOGFONTW)));
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof back, &back);
  EXPECT_EQ(back.lfHeight, -11);
  EXPECT_EQ(std::wstring(back.lfFaceName), L"MS Shell Dlg");

  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 5, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  DIBSECTION ds{};
  // Asking with the size of a DIBSECTION gets the long form, with the header besides the BITMAP
  // part.
  ASSERT_EQ(GetObjectW(dib, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidth, 5);
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  EXPECT_EQ(ds.dsBmih.biHeight, 3);
  bi.bmiHeader.biBitCount = 8;
  // Eight bits per pixel are refused. bits still holds the first section's pointer here, so the
  // null check that follows proves that a failed call clears it.
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  // A value that is no live handle gives 0 and must not be followed as a pointer.
  EXPECT_EQ(GetObjectW(reinterpret_cast<HGDIOBJ>(0x7777), sizeof lp, &lp), 0);
  DeleteObject(pen);
  DeleteObject(font);
  DeleteObject(dib);
}

TEST(GdiObjects, ABitmapIsSelectedIntoOneDcAtATime) {
  HBITMAP b = CreateCompatibleBitmap(nullptr, 2, 2);
  HDC a = CreateCompatibleDC(nullptr), c = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(a, b);
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(SelectObject(c, b), nullptr);
  DeleteDC(a);  // deleting the DC frees its bitmap
  EXPECT_NE(SelectObject(c, b), nullptr);
  // old came out of a, which is deleted by now, yet it must still be usable in c: the DeleteObject
  // below succeeds only if b has really left c.
  SelectObject(c, old);
  EXPECT_TRUE(DeleteObject(b));
  DeleteDC(c);
  EXPECT_EQ(GetDeviceCaps(CreateCompatibleDC(nullptr), LOGPIXELSY), 96);
}

// Right and bottom edges are exclusive: a covers pixels 0 to 9, b covers 5 to 14, and they share 5
// to 9. d starts empty because CombineRgn writes into an existing region.
TEST(GdiRegions, CombinationsAndRoundRegionsAsRows) {
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), d = CreateRectRgn(0, 0, 0, 0);
  struct Case {
    int mode, complexity;
    // Sample pixels that must lie inside and outside the result. For RGN_OR, (12, 2) is right of a
    // and above b, so it is out although the bounding box holds it.
    std::vector<std::pair<int, int>> in, out;
  };
  const Case cases[] = {
      {RGN_AND, SIMPLEREGION, {{5, 5}, {9, 9}}, {{4, 4}, {10, 10}}},
      {RGN_OR, COMPLEXREGION, {{0, 0}, {14, 14}, {9, 2}}, {{12, 2}, {2, 12}}},
      {RGN_XOR, COMPLEXREGION, {{0, 0}, {14, 14}}, {{7, 7}, {12, 2}}},
      {RGN_DIFF, COMPLEXREGION, {{0, 0}, {9, 4}, {4, 9}}, {{5, 5}, {14, 14}}},
      {RGN_COPY, SIMPLEREGION, {{0, 0}, {9, 9}}, {{10, 10}}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(CombineRgn(d, a, b, k.mode), k.complexity) << k.mode;
    for (auto [x, y] : k.in) EXPECT_TRUE(PtInRegion(d, x, y)) << k.mode << ": " << x << "," << y;
    for (auto [x, y] : k.out) EXPECT_FALSE(PtInRegion(d, x, y)) << k.mode << ": " << x << "," << y;
  }
  CombineRgn(d, a, b, RGN_OR);
  HRGN e = CreateRectRgn(0, 0, 0, 0);
  // This leaves a without b, an L shape. The XOR with a then keeps just what the L lacks, the
  // square from (5, 5) to (10, 10), and writes it over one of its own sources.
  CombineRgn(e, d, b, RGN_DIFF);
  EXPECT_TRUE(EqualRgn(e, CreateRectRgn(0, 0, 0, 0)) == FALSE);
  CombineRgn(e, e, a, RGN_XOR);
  // A null box is an error, which is a different answer from NULLREGION for an empty region.
  EXPECT_EQ(GetRgnBox(e, nullptr), ERROR);
  RECT box;
  EXPECT_EQ(GetRgnBox(e, &box), SIMPLEREGION) << "((a | b) - b) ^ a is a & b";
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.right, 10);
  // Destination and both sources are one handle, so the sources must be read before the result
  // replaces them.
  CombineRgn(e, e, e, RGN_DIFF);
  EXPECT_EQ(GetRgnBox(e, &box), NULLREGION);
  EXPECT_EQ(OffsetRgn(a, 3, 4), SIMPLEREGION);
  GetRgnBox(a, &box);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.bottom, 14);
  // After the offset a spans (3, 4) to (13, 14), so this rectangle shares the single pixel (12,
  // 13) with it.
  RECT q{12, 13, 20, 20};
  EXPECT_TRUE(RectInRegion(a, &q));

  // A circle of 10: rows of whole pixels, symmetric, corners out.
  HRGN round = CreateEllipticRgn(0, 0, 10, 10);
  EXPECT_EQ(GetRgnBox(round, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 10);
  EXPECT_FALSE(PtInRegion(round, 0, 0));
  EXPECT_FALSE(PtInRegion(round, 9, 9));
  EXPECT_TRUE(PtInRegion(round, 0, 5));
  EXPECT_TRUE(PtInRegion(round, 5, 9));
  for (int y = 0; y < 10; ++y) {
    // Each pixel is compared with its partner after a half turn, such as (0, 5) with (9, 4).
    for (int x = 0; x < 10; ++x) EXPECT_EQ(PtInRegion(round, x, y), PtInRegion(round, 9 - x, 9 - y)) << x << "," << y;
  }
  for (HRGN r : {a, b, d, e, round}) DeleteObject(r);
}

TEST(GdiColors, SystemColoursAndTheirBrushesFollowSetSysColors) {
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  // An index outside the table gives 0, the same value as black, so the result alone cannot tell
  // the two apart.
  EXPECT_EQ(GetSysColor(99), 0u);
  int index = COLOR_HIGHLIGHT;
  COLORREF was = GetSysColor(index), now = RGB(1, 2, 3);
  ASSERT_TRUE(SetSysColors(1, &index, &now));
  plat::gdi::test::Canvas c(2, 2);
  RECT r{0, 0, 2, 2};
  FillRect(c.dc(), &r, GetSysColorBrush(COLOR_HIGHLIGHT));
  EXPECT_EQ(c.At(1, 1), now);
  // The colour table is shared beyond this test, so the former highlight colour goes back before
  // anything else reads it.
  SetSysColors(1, &index, &was);
  int bad = 40;
  EXPECT_FALSE(SetSysColors(1, &bad, &now));
}

// Hue, luminance and saturation run on a scale of 240, and results are cut to whole numbers. 0xF8
// is 248, which gives 233.4 plus a half, cut to 233. Back from 217, 217 * 255 / 240 is 230.56, cut
// to 230 or 0xE6.
TEST(GdiColors, LuminanceScaleAndAdjustment) {
  WORD h, l, s;
  ColorRGBToHLS(RGB(0xF8, 0xF8, 0xF8), &h, &l, &s);
  EXPECT_EQ(l, 233);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(ColorHLSToRGB(h, 233 - 16, s), RGB(0xE6, 0xE6, 0xE6));
  // The dock theme's greys: luminance offsets from the two base colours.
  struct Grey {
    COLORREF base;
    int offsets[4];
    // A COLORREF keeps red in its lowest byte, but a grey has three equal bytes, so plain hex
    // reads the same either way.
    COLORREF expected[4];
  };
  const Grey greys[] = {{RGB(0xF8, 0xF8, 0xF8), {-16, 3, -27, -83}, {0xE6E6E6, 0xFAFAFA, 0xDADADA, 0x9F9F9F}},
                        {RGB(0xA4, 0xA4, 0xA4), {-16, 3, -27, -83}, {0x929292, 0xA6A6A6, 0x868686, 0x4B4B4B}}};
  for (const Grey& g : greys) {
    ColorRGBToHLS(g.base, &h, &l, &s);
    EXPECT_EQ(h, 160) << "a grey has hue 160";
    // The sum stays positive before the cast to WORD: the darkest case is 154 - 83 = 71, and 71 *
    // 255 / 240 gives 75, or 0x4B.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ColorHLSToRGB(160, static_cast<WORD>(l + g.offsets[i]), 0), g.expected[i]) << i;
  }
  struct Case {
    COLORREF rgb;
    WORD h, l, s;
  };
  const Case cases[] = {{RGB(255, 0, 0), 0, 120, 240},  {RGB(0, 255, 0), 80, 120, 240}, {RGB(0, 0, 255), 160, 120, 240},
                        {RGB(255, 255, 255), 160, 240, 0}, {RGB(0, 0, 0), 160, 0, 0},  {RGB(128, 128, 128), 160, 120, 0}};
  for (const Case& k : cases) {
    ColorRGBToHLS(k.rgb, &h, &l, &s);
    EXPECT_EQ(h, k.h) << std::hex << k.rgb;
    EXPECT_EQ(l, k.l) << std::hex << k.rgb;
    EXPECT_EQ(s, k.s) << std::hex << k.rgb;
    // Greys are left out of the way back because it can lose a step: 128 has luminance 120, which
    // returns as 127.
    if (k.s != 0) {
      EXPECT_EQ(ColorHLSToRGB(k.h, k.l, k.s), k.rgb) << std::hex << k.rgb;
    }
  }
  for (int n : {-1000, -500, -50, 50, 500, 1000}) {
    // The second half of the condition lets negative steps pass, so what is tested is that white
    // stays white when lightened. The next line does the same for black when darkened.
    EXPECT_EQ(ColorAdjustLuma(RGB(255, 255, 255), n, TRUE) == RGB(255, 255, 255) || n < 0, true) << n;
    EXPECT_EQ(ColorAdjustLuma(RGB(0, 0, 0), n, TRUE) == RGB(0, 0, 0) || n > 0, true) << n;
    EXPECT_LE(GetRValue(ColorAdjustLuma(RGB(255, 255, 255), n, TRUE)), 255);
  }
  EXPECT_EQ(ColorAdjustLuma(RGB(255, 255, 255), 300, TRUE), RGB(255, 255, 255));
  EXPECT_EQ(ColorAdjustLuma(RGB(0, 0, 0), -300, TRUE), RGB(0, 0, 0));
  // 0x808080 has luminance 120: +500 takes half of what is left to 240 (180 -> 191),
  // -500 half of the luminance (60 -> 63).
  EXPECT_EQ(ColorAdjustLuma(RGB(0x80, 0x80, 0x80), 500, TRUE), RGB(191, 191, 191));
  EXPECT_EQ(ColorAdjustLuma(RGB(0x80, 0x80, 0x80), -500, TRUE), RGB(63, 63, 63));
  // Red is the largest part and green equals blue, which puts the hue at 0. Lightening must keep
  // those two equal.
  ColorRGBToHLS(ColorAdjustLuma(RGB(200, 40, 40), 300, TRUE), &h, &l, &s);
  EXPECT_EQ(h, 0) << "the hue stays";
}

// The product is formed wider than an int: 0x7FFFFFFF * 2 / 2 comes back intact. A quotient that
// does not fit, or a zero divisor, gives -1, which a caller cannot tell from a true result of -1.
TEST(GdiColors, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int a, b, c, expected;
  };
  // 10 * 96 / 72 is 13.33 and gives 13, while 13 * 72 / 96 is 9.75 and gives 10. The halves, 1.5
  // and -1.5, go to 2 and -2, whichever factor carries the sign.
  const Case cases[] = {{10, 96, 72, 13}, {13, 72, 96, 10}, {3, 1, 2, 2},         {-3, 1, 2, -2},   {3, -1, 2, -2},
                        {-3, -1, 2, 2},   {5, 1, 0, -1},    {0x7FFFFFFF, 2, 1, -1}, {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
                        {-9, 96, 72, -12}};
  for (const Case& k : cases) EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.expected) << k.a << "*" << k.b << "/" << k.c;
}

}  // namespace
