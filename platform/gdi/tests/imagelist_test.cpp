/*
 * Builds small image lists from bitmaps painted in memory, draws their pictures onto a canvas of
 * known colour and compares single pixels with the colours worked out by hand. The Strip helper
 * supplies the source pictures, usually with a cyan part that AddMasked turns into a hole, so a
 * probe at the centre tells an empty pixel from a painted one. The fixture counts live lists,
 * bitmaps, DCs and icons before and after a test, so a test has to release everything it creates,
 * and its canvases go out of scope before the second count. The tests run from adding and removing
 * through masks, blends and overlays to icons and per-pixel alpha.
 */
#include "platform/gdi/imagelist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::test::Canvas;

constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A strip of 16 x 16 squares, one colour each, with a centre dot of another colour.
HBITMAP Strip(std::initializer_list<COLORREF> colours, COLORREF dot, int dotSize = 4) {
  // The caller owns the returned bitmap and deletes it, even after adding it to a list.
  const int n = static_cast<int>(colours.size());
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 16 * n, 16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  int i = 0;
  for (COLORREF c : colours) {
    HBRUSH b = CreateSolidBrush(c);
    RECT r{16 * i, 0, 16 * i + 16, 16};
    FillRect(dc, &r, b);
    DeleteObject(b);
    HBRUSH d = CreateSolidBrush(dot);
    // The right and bottom edges are exclusive: with dotSize 4 the first square's dot covers
    // pixels 6 to 9 both ways, with 8 it covers 4 to 11. Both include (8, 8), which the tests
    // probe. Halving rounds down, so an odd size paints like the even one below it.
    RECT rd{16 * i + 8 - dotSize / 2, 8 - dotSize / 2, 16 * i + 8 + dotSize / 2, 8 + dotSize / 2};
    FillRect(dc, &rd, d);
    DeleteObject(d);
    ++i;
  }
  // The bitmap has to leave this DC before it is returned, since a bitmap can be selected into
  // only one DC at a time.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bmp;
}

bool Near(COLORREF a, COLORREF b, int tolerance = 1) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

class ImageListTest : public ::testing::Test {
 protected:
  // The counts are a baseline, not expected to be zero, so objects that were alive before the test
  // do not disturb the comparison in TearDown.
  void SetUp() override {
    lists_ = plat::gdi::ImageListLiveCount();
    bitmaps_ = plat::gdi::LiveCount(plat::gdi::Kind::Bitmap);
    dcs_ = plat::gdi::LiveCount(plat::gdi::Kind::Dc);
    icons_ = plat::gdi::LiveCount(plat::gdi::Kind::Icon);
  }
  // A failed ASSERT leaves the test body before its deletes, so count mismatches reported here may
  // only follow from an earlier failure.
  void TearDown() override {
    EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists_);
    EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Bitmap), bitmaps_);
    EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Dc), dcs_);
    EXPECT_EQ(plat::gdi::LiveCount(plat::gdi::Kind::Icon), icons_);
  }
  std::size_t lists_ = 0, bitmaps_ = 0, dcs_ = 0, icons_ = 0;
};

TEST_F(ImageListTest, StripsCountsRemovalAndDestroy) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 4);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists_ + 1);
  HBITMAP strip = Strip({kRed, kGreen, kBlue}, kCyan);
  // Adding returns the index of the first new picture. The strip is 48 pixels wide, hence three
  // pictures at 0 to 2, and the next call starts at 3. Six pictures also exceed the initial room
  // of 4, so the list has to grow.
  EXPECT_EQ(ImageList_AddMasked(list, strip, kCyan), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_EQ(ImageList_Add(list, strip, nullptr), 3);
  EXPECT_EQ(ImageList_GetImageCount(list), 6);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);

  // Removing one closes the gap: the green picture becomes the first.
  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(ImageList_GetImageCount(list), 5);
  Canvas c(16, 16, RGB(9, 9, 9));
  ASSERT_TRUE(ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_NORMAL));
  EXPECT_EQ(c.At(0, 0), kGreen);

  // Bad indices and handles fail and change nothing.
  EXPECT_FALSE(ImageList_Remove(list, 5));
  // Five pictures are left, so 4 is the last valid index and 5 the first bad one.
  EXPECT_FALSE(ImageList_Draw(list, 5, c.dc(), 0, 0, ILD_NORMAL));
  EXPECT_FALSE(ImageList_Draw(list, -1, c.dc(), 0, 0, ILD_NORMAL));
  EXPECT_FALSE(ImageList_Replace(list, 7, strip, nullptr));
  EXPECT_EQ(ImageList_GetIcon(list, 9, ILD_NORMAL), nullptr);
  // Picture 0 exists, so the first two calls fail on the overlay number alone (0 and 16); the
  // third has a good number and a bad picture index.
  EXPECT_FALSE(ImageList_SetOverlayImage(list, 0, 0));
  EXPECT_FALSE(ImageList_SetOverlayImage(list, 0, 16));
  EXPECT_FALSE(ImageList_SetOverlayImage(list, 9, 1));
  EXPECT_EQ(ImageList_GetImageCount(list), 5);

  EXPECT_TRUE(ImageList_RemoveAll(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_TRUE(ImageList_Destroy(list));
  // A destroyed handle must be refused, not followed: destroying again fails, the count reads 0
  // and adding gives -1.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_EQ(ImageList_Add(list, strip, nullptr), -1);
  DeleteObject(strip);
}

TEST_F(ImageListTest, KeyColourAndMaskBitmapMakeEmptyPixels) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
  HBITMAP cyanDot = Strip({kRed}, kCyan);
  HBITMAP silverEdge = Strip({RGB(192, 192, 192)}, kBlue, 8);
  ASSERT_EQ(ImageList_AddMasked(list, cyanDot, kCyan), 0);
  ASSERT_EQ(ImageList_AddMasked(list, silverEdge, CLR_DEFAULT), 1);  // the top-left pixel's colour: silver
  // A mask bitmap: white where the picture is empty (the left half).
  HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, mask);
    RECT left{0, 0, 8, 16};
    FillRect(dc, &left, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  HBITMAP green = Strip({kGreen}, kGreen);
  ASSERT_EQ(ImageList_Add(list, green, mask), 2);

  Canvas c(48, 16, RGB(1, 2, 3));
  ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_TRANSPARENT);
  ImageList_Draw(list, 1, c.dc(), 16, 0, ILD_TRANSPARENT);
  ImageList_Draw(list, 2, c.dc(), 32, 0, ILD_TRANSPARENT);
  // Each picture sits 16 pixels further right. (8, 8) is the cyan dot of picture 0, (16, 0) the
  // silver corner of picture 1 and (24, 8) its blue dot; (33, 8) is column 1 of picture 2, under
  // the white half of the mask, and (44, 8) its column 12, outside it.
  EXPECT_EQ(c.At(0, 0), kRed);
  EXPECT_EQ(c.At(8, 8), RGB(1, 2, 3));
  EXPECT_EQ(c.At(16, 0), RGB(1, 2, 3));
  EXPECT_EQ(c.At(24, 8), kBlue);
  EXPECT_EQ(c.At(33, 8), RGB(1, 2, 3));
  EXPECT_EQ(c.At(44, 8), kGreen);

  // The list's background colour fills the empty pixels of a normal drawing, not of a transparent one.
  EXPECT_EQ(ImageList_SetBkColor(list, RGB(50, 60, 70)), CLR_NONE);
  ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_NORMAL);
  EXPECT_EQ(c.At(8, 8), RGB(50, 60, 70));
  // The normal drawing left the background colour in the hole, and a transparent one would not
  // cover it, so the canvas is filled afresh.
  c.Fill(RGB(1, 2, 3));
  ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(c.At(8, 8), RGB(1, 2, 3));
  // An explicit CLR_NONE outranks the list's own background colour even with ILD_NORMAL; otherwise
  // the hole would turn to (50, 60, 70).
  ImageList_DrawEx(list, 0, c.dc(), 0, 0, 0, 0, CLR_NONE, CLR_DEFAULT, ILD_NORMAL);
  EXPECT_EQ(c.At(8, 8), RGB(1, 2, 3));

  // The mask itself: black where there is a picture, white where it is empty.
  ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_MASK);
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(c.At(8, 8), RGB(255, 255, 255));

  // Without ILC_MASK the key colour is an ordinary one.
  HIMAGELIST plain = ImageList_Create(16, 16, ILC_COLOR24, 1, 1);
  ASSERT_EQ(ImageList_AddMasked(plain, cyanDot, kCyan), 0);
  ImageList_Draw(plain, 0, c.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(c.At(8, 8), kCyan);

  for (HBITMAP b : {cyanDot, silverEdge, mask, green}) DeleteObject(b);
  ImageList_Destroy(list);
  ImageList_Destroy(plain);
}

TEST_F(ImageListTest, BlendsLandHalfWay) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
  HBITMAP blue = Strip({kBlue}, kBlue);
  ImageList_Add(list, blue, nullptr);
  Canvas c(16, 16, RGB(255, 255, 255));
  // Half-way to the colour asked.
  ImageList_DrawEx(list, 0, c.dc(), 0, 0, 0, 0, CLR_NONE, kRed, ILD_BLEND50);
  // Blue (0, 0, 255) and red (255, 0, 0) meet at 127.5 in both channels.
  EXPECT_TRUE(Near(c.At(3, 3), RGB(128, 0, 128))) << std::hex << c.At(3, 3);
  // CLR_DEFAULT: half-way to the highlight colour.
  const COLORREF hi = GetSysColor(COLOR_HIGHLIGHT);
  // No refill is needed: the picture has no holes and this blend does not take in what lies below.
  ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_BLEND50);
  EXPECT_TRUE(Near(c.At(3, 3), RGB(GetRValue(hi) / 2, GetGValue(hi) / 2, (255 + GetBValue(hi)) / 2)))
      << std::hex << c.At(3, 3);
  // CLR_NONE: half-way to what is there.
  c.Fill(RGB(255, 255, 255));
  ImageList_DrawEx(list, 0, c.dc(), 0, 0, 0, 0, CLR_NONE, CLR_NONE, ILD_BLEND50);
  EXPECT_TRUE(Near(c.At(3, 3), RGB(128, 128, 255))) << std::hex << c.At(3, 3);
  // A constant alpha of 128 through ILS_ALPHA.
  c.Fill(RGB(0, 0, 0));
  IMAGELISTDRAWPARAMS p{};
  p.cbSize = sizeof p;
  p.himl = list;
  p.hdcDst = c.dc();
  p.rgbBk = CLR_NONE;
  p.rgbFg = CLR_DEFAULT;
  p.fState = ILS_ALPHA;
  // Black below gives 255 * 128 / 255 = 128 in the blue channel.
  p.Frame = 128;
  ASSERT_TRUE(ImageList_DrawIndirect(&p));
  EXPECT_TRUE(Near(c.At(3, 3), RGB(0, 0, 128))) << std::hex << c.At(3, 3);
  // A part of the picture (xBitmap, cx) lands at the destination point only.
  c.Fill(RGB(0, 0, 0));
  // Frame still holds 128, but without ILS_ALPHA it has no effect, so the blue comes out at full
  // strength. With cx left at 0 the part runs from column 12 to the picture's edge: four columns,
  // landing on x 10 to 13.
  p.fState = ILS_NORMAL;
  p.x = 10;
  p.xBitmap = 12;
  ASSERT_TRUE(ImageList_DrawIndirect(&p));
  EXPECT_EQ(c.At(9, 0), RGB(0, 0, 0));
  EXPECT_EQ(c.At(13, 0), kBlue);
  EXPECT_EQ(c.At(14, 0), RGB(0, 0, 0));
  DeleteObject(blue);
  ImageList_Destroy(list);
}

TEST_F(ImageListTest, OverlayIsDrawnOverTheImage) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 1);
  // The second picture is cyan except for its dot, so keying out cyan leaves the dot alone as the
  // overlay.
  HBITMAP strip = Strip({kGreen, kCyan}, RGB(0, 0, 0));
  ImageList_AddMasked(list, strip, kCyan);
  ASSERT_TRUE(ImageList_SetOverlayImage(list, 1, 1));
  Canvas c(16, 16, RGB(255, 255, 255));
  ASSERT_TRUE(ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_NORMAL | INDEXTOOVERLAYMASK(1)));
  EXPECT_EQ(c.At(8, 8), RGB(0, 0, 0));  // the overlay's dot
  EXPECT_EQ(c.At(1, 1), kGreen);        // the overlay is empty there
  // An overlay that was never set draws nothing more.
  ASSERT_TRUE(ImageList_Draw(list, 0, c.dc(), 0, 0, ILD_NORMAL | INDEXTOOVERLAYMASK(2)));
  EXPECT_EQ(c.At(8, 8), RGB(0, 0, 0));  // the base picture's own dot
  DeleteObject(strip);
  ImageList_Destroy(list);
}

TEST_F(ImageListTest, IconsInAndOut) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  HBITMAP strip = Strip({kRed}, kCyan);
  ImageList_AddMasked(list, strip, kCyan);
  HICON icon = ImageList_GetIcon(list, 0, ILD_NORMAL);
  ASSERT_NE(icon, nullptr);
  // Both canvases start with the same colour, so the pixels left empty must match as well when the
  // whole pictures are compared.
  Canvas drawnByList(16, 16, RGB(7, 8, 9)), drawnAsIcon(16, 16, RGB(7, 8, 9));
  ImageList_Draw(list, 0, drawnByList.dc(), 0, 0, ILD_TRANSPARENT);
  ASSERT_TRUE(DrawIconEx(drawnAsIcon.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(drawnAsIcon.Pixels(), drawnByList.Pixels());
  EXPECT_EQ(drawnAsIcon.At(8, 8), RGB(7, 8, 9));

  // The icon comes back in as a picture: appended with -1, in place with an index, scaled to the list's size.
  EXPECT_EQ(ImageList_AddIcon(list, icon), 1);
  HIMAGELIST big = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 1, 1);
  EXPECT_EQ(ImageList_AddIcon(big, icon), 0);
  Canvas c(32, 32, RGB(7, 8, 9));
  ImageList_Draw(big, 0, c.dc(), 0, 0, ILD_TRANSPARENT);
  // Doubling the size moves the hole from pixels 6 to 9 to about 12 to 19, so (16, 16) is empty
  // while the corners stay red.
  EXPECT_EQ(c.At(0, 0), kRed);
  EXPECT_EQ(c.At(16, 16), RGB(7, 8, 9));
  EXPECT_EQ(c.At(31, 31), kRed);
  // The system icon is shared and is not the test's to destroy, unlike the one from
  // ImageList_GetIcon.
  HICON sys = LoadIconW(nullptr, IDI_ERROR);
  EXPECT_EQ(ImageList_ReplaceIcon(list, 0, sys), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  // The list holds two pictures, so 2 is past the end; only -1 appends, and even that is refused
  // for a null icon.
  EXPECT_EQ(ImageList_ReplaceIcon(list, 2, sys), -1);
  EXPECT_EQ(ImageList_ReplaceIcon(list, -1, nullptr), -1);
  DestroyIcon(icon);
  DeleteObject(strip);
  ImageList_Destroy(list);
  ImageList_Destroy(big);
}

TEST_F(ImageListTest, OwnAlphaOfThirtyTwoBitPictures) {
  // A 32-bit section whose left half is half-transparent red (premultiplied) and right half empty.
  BITMAPINFO bi{};
  // The negative height makes the section top-down, so words[y * 16 + x] is the pixel at (x, y).
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  auto* words = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) words[y * 16 + x] = x < 8 ? 0x80800000u : 0;
  HIMAGELIST alpha = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
  HIMAGELIST opaque = ImageList_Create(16, 16, ILC_COLOR24, 1, 1);
  ImageList_Add(alpha, dib, nullptr);
  ImageList_Add(opaque, dib, nullptr);
  Canvas c(16, 16, RGB(0, 0, 255));
  ImageList_Draw(alpha, 0, c.dc(), 0, 0, ILD_NORMAL);
  // Premultiplied red is added as it is, and the blue below is scaled by what alpha 0x80 leaves:
  // 255 * (255 - 128) / 255 = 127.
  EXPECT_TRUE(Near(c.At(2, 2), RGB(128, 0, 127))) << std::hex << c.At(2, 2);
  EXPECT_EQ(c.At(12, 2), kBlue);
  ImageList_Draw(opaque, 0, c.dc(), 0, 0, ILD_NORMAL);
  // A 24-bit list ignores the alpha byte: the stored red of 128 is copied unblended, and the empty
  // half comes out black instead of showing the canvas.
  EXPECT_EQ(c.At(2, 2), RGB(128, 0, 0));
  EXPECT_EQ(c.At(12, 2), RGB(0, 0, 0));
  DeleteObject(dib);
  ImageList_Destroy(alpha);
  ImageList_Destroy(opaque);
}

}  // namespace
