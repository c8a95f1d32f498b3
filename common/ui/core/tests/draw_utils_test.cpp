/*
 * Exercises the drawing helpers by looking at their visible effects: pixels on a small canvas,
 * handles selected into a DC, parsed font records and clipboard text. Tests built on the DrawTest
 * fixture also compare the number of live drawing objects before and after the body, so a helper
 * that keeps a handle fails even when its picture is right. Helpers under test therefore mostly
 * live in inner scopes, whose end is the event being checked. The clipboard test does the same
 * bookkeeping itself with global memory blocks. The standard image test goes through the shared
 * application context, which it sets and finally resets to no main window.
 */
#include "common/ui/core/draw_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/tests/canvas.h"
#include "platform/ui/clipboard.h"

namespace {

using plat::gdi::test::Canvas;
using plat::gdi::Kind;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

void Fill(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  // Without this the brush would still be counted at the end of a DrawTest.
  DeleteObject(b);
}

// Counts of the drawing objects, compared when the test ends.
class DrawTest : public ::testing::Test {
 protected:
  // Runs before the test body creates its canvas, and TearDown runs after the body's locals are
  // destroyed, so canvases and buffers must balance out too.
  void SetUp() override {
    for (Kind k : kKinds) before_.push_back(plat::gdi::LiveCount(k));
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
      EXPECT_EQ(plat::gdi::LiveCount(kKinds[i]), before_[i]) << "kind " << static_cast<int>(kKinds[i]);
  }
  static constexpr Kind kKinds[] = {Kind::Dc, Kind::Pen, Kind::Brush, Kind::Font, Kind::Bitmap, Kind::Icon};
  // Parallel to kKinds: entry i is the starting count for kKinds[i].
  std::vector<std::size_t> before_;
};

// ---- Colour ----

TEST(DrawColour, RgbToHlsOfThePrimariesAndWhite) {
  struct Case {
    COLORREF color;
    int hue, luminance, saturation;
  };
  // Hue runs over 255 steps for the full circle: green is a third, 85, and blue two thirds, 170,
  // while red comes out as 255 and not 0. A primary's luminance is (255 + 0) / 2, truncated to
  // 127. Greys have hue and saturation 0.
  for (const Case& c : {Case{kWhite, 0, 255, 0}, Case{kRed, 255, 127, 255}, Case{RGB(0, 255, 0), 85, 127, 255},
                        Case{RGB(0, 0, 255), 170, 127, 255}, Case{kBlack, 0, 0, 0}, Case{RGB(128, 128, 128), 0, 128, 0}}) {
    SCOPED_TRACE(c.color);
    // Packed from the low byte up: hue, luminance, saturation, and a top byte that must stay zero.
    const DWORD hls = RgbToHls(c.color);
    EXPECT_EQ(int(hls & 0xFF), c.hue);
    EXPECT_EQ(int((hls >> 8) & 0xFF), c.luminance);
    EXPECT_EQ(int((hls >> 16) & 0xFF), c.saturation);
    EXPECT_EQ(hls >> 24, 0u);
  }
}

TEST(DrawColour, HlsToRgbAndAdjustColor) {
  // Saturation 0: the grey of the luminance, whatever the hue.
  for (int l : {0, 1, 77, 128, 254, 255})
    for (int h : {0, 85, 200, 255}) EXPECT_EQ(HlsToRgb(DWORD(h) | DWORD(l) << 8), RGB(l, l, l)) << h << " " << l;
  // Converting there and back stays within the truncations' reach.
  for (COLORREF c : {kRed, RGB(0, 255, 0), RGB(0, 0, 255), RGB(78, 192, 216), RGB(200, 30, 90), RGB(16, 16, 240)}) {
    const COLORREF back = HlsToRgb(RgbToHls(c));
    EXPECT_NEAR(GetRValue(back), GetRValue(c), 4) << std::hex << c << " " << back;
    EXPECT_NEAR(GetGValue(back), GetGValue(c), 4) << std::hex << c << " " << back;
    EXPECT_NEAR(GetBValue(back), GetBValue(c), 4) << std::hex << c << " " << back;
  }
  for (COLORREF c : {kBlack, kWhite, kRed, RGB(78, 192, 216), RGB(1, 2, 3), RGB(250, 250, 5)}) {
    EXPECT_EQ(AdjustColor(c, 100, 0), kWhite) << std::hex << c;
    EXPECT_EQ(AdjustColor(c, -100, 0), kBlack) << std::hex << c;
    // Compared with the round trip and not with c itself, because a zero adjustment still goes
    // through the truncating conversion.
    EXPECT_EQ(AdjustColor(c, 0, 0), HlsToRgb(RgbToHls(c))) << std::hex << c;
  }
  // Saturation -100 leaves the grey of the luminance; +50 lightens half of what is left to white.
  EXPECT_EQ(AdjustColor(RGB(200, 30, 90), 0, -100), RGB(115, 115, 115));
  // The luminance of RGB(0, 0, 100) is (0 + 100) / 2 = 50. Adding half of the remaining 205 gives
  // 50 + 102 = 152, with 2 allowed for truncation on the way there and back.
  const DWORD lighter = RgbToHls(AdjustColor(RGB(0, 0, 100), 50, 0));
  EXPECT_NEAR(int((lighter >> 8) & 0xFF), 50 + (255 - 50) / 2, 2);
}

// ---- Back buffers ----

TEST_F(DrawTest, BackBufferKeepsItsPictureAtOneSize) {
  Canvas target(30, 30, kWhite);
  {
    CBackBuffer buffer;
    EXPECT_FALSE(buffer.Create(target.dc(), 0, 10));
    EXPECT_EQ(buffer.GetMemDC(), nullptr);
    ASSERT_TRUE(buffer.Create(target.dc(), 10, 10));
    const HBITMAP first = buffer.GetBitmap();
    Fill(buffer.GetMemDC(), RECT{0, 0, 10, 10}, kRed);
    ASSERT_TRUE(buffer.Create(target.dc(), 10, 10));
    // The same handle shows that a request for the current size reuses the bitmap. The red pixels
    // blitted below show that it was not cleared either.
    EXPECT_EQ(buffer.GetBitmap(), first);
    // A bad size leaves what is there.
    EXPECT_FALSE(buffer.Create(target.dc(), 10, -1));
    int w = 0, h = 0;
    ASSERT_TRUE(buffer.GetSize(w, h));
    EXPECT_EQ(w, 10);
    buffer.BlitTo(target.dc(), 2, 2);
    EXPECT_EQ(target.At(2, 2), kRed);
    // Ten pixels starting at 2 cover 2 to 11, so 11 is the last red one and 12 is untouched.
    EXPECT_EQ(target.At(11, 11), kRed);
    EXPECT_EQ(target.At(12, 12), kWhite);
    // Another size: a new, black picture.
    ASSERT_TRUE(buffer.Create(target.dc(), 4, 4));
    buffer.BlitTo(target.dc(), 0, 0);
    EXPECT_EQ(target.At(3, 3), kBlack);
    // The 4 x 4 copy ends at 3, so this pixel still has the red of the earlier blit.
    EXPECT_EQ(target.At(4, 4), kRed);
    buffer.Release();
    EXPECT_FALSE(buffer.GetSize(w, h));
  }
}

TEST_F(DrawTest, BackBufferCopiesOnlyWhatIsInsideAndSkipsCyan) {
  Canvas target(30, 30, kWhite);
  CBackBuffer buffer;
  ASSERT_TRUE(buffer.Create(target.dc(), 10, 10));
  Fill(buffer.GetMemDC(), RECT{0, 0, 10, 10}, kRed);
  // Columns 0 to 4 become cyan and 5 to 9 stay red, which lets the checks below tell source
  // columns apart.
  Fill(buffer.GetMemDC(), RECT{0, 0, 5, 10}, kTransparentCyan);
  // The source rectangle is cut to the 10 x 10 picture, but the destination point does not move
  // with the cut: source (0, 0) lands on (5, 5) and the copy ends at (14, 14). With false, cyan is
  // copied like any other colour.
  buffer.BlitRect(target.dc(), POINT{5, 5}, RECT{-5, -5, 50, 50}, false);
  EXPECT_EQ(target.At(4, 4), kWhite);
  EXPECT_EQ(target.At(5, 5), kTransparentCyan);
  EXPECT_EQ(target.At(14, 14), kRed);
  EXPECT_EQ(target.At(15, 14), kWhite);
  EXPECT_EQ(target.At(14, 15), kWhite);
  target.Fill(kWhite);
  // Source columns 2 to 7 go to target columns 0 to 5. Columns 2 to 4 are cyan and are skipped, so
  // red starts at target x 3.
  buffer.BlitRect(target.dc(), POINT{0, 0}, RECT{2, 0, 8, 3}, true);
  EXPECT_EQ(target.At(0, 0), kWhite);  // cyan at source x 2
  EXPECT_EQ(target.At(3, 0), kRed);    // source x 5
  EXPECT_EQ(target.At(6, 0), kWhite);  // outside the 6 x 3 block
  EXPECT_EQ(target.At(3, 3), kWhite);
  target.Fill(kWhite);
  buffer.TransparentBlitTo(target.dc(), 10, 10);
  EXPECT_EQ(target.At(14, 14), kWhite);
  EXPECT_EQ(target.At(15, 15), kRed);

  // A bitmap taken over is the buffer's: it goes with it.
  HBITMAP own = CreateCompatibleBitmap(nullptr, 3, 2);
  // The buffer already holds a 10 x 10 bitmap, which the 3 x 2 one replaces. The fixture's bitmap
  // count fails if either of them outlives the buffer.
  ASSERT_TRUE(buffer.AttachBitmap(target.dc(), own));
  int w = 0, h = 0;
  ASSERT_TRUE(buffer.GetSize(w, h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
}

TEST_F(DrawTest, AlphaBackBufferBlendsWithItsConstantAlpha) {
  Canvas target(8, 8, kBlack);
  // 0x180 keeps 0x80, which is 128. White over black then gives 255 * 128 / 255 = 128 per channel.
  CAlphaBackBuffer buffer(128 | 0x100);  // the low byte counts
  ASSERT_TRUE(buffer.Create(target.dc(), 8, 8));
  Fill(buffer.GetMemDC(), RECT{0, 0, 8, 8}, kWhite);
  buffer.TransparentBlitTo(target.dc(), 0, 0);
  EXPECT_EQ(target.At(1, 1), kBlack);  // nothing for this kind
  buffer.AlphaBlendTo(target.dc(), 0, 0);
  for (COLORREF c : {target.At(0, 0), target.At(7, 7)}) {
    EXPECT_NEAR(GetRValue(c), 128, 1);
    EXPECT_NEAR(GetGValue(c), 128, 1);
    EXPECT_NEAR(GetBValue(c), 128, 1);
  }
}

TEST_F(DrawTest, OffscreenDCReachesOnlyItsRectangle) {
  Canvas target(40, 40, kWhite);
  {
    COffscreenDC off(target.dc(), RECT{10, 12, 30, 25});
    ASSERT_NE(off.GetMemDC(), nullptr);
    // Drawing uses the target's own coordinates, and the fill is deliberately larger than the
    // rectangle to show that the excess does not reach the target.
    Fill(off.GetMemDC(), RECT{0, 0, 40, 40}, kRed);
    EXPECT_EQ(target.At(15, 15), kWhite);  // nothing before it goes
  }
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The right and bottom edges are exclusive, as usual for a RECT: x 30 and y 25 stay white.
      const bool inside = x >= 10 && x < 30 && y >= 12 && y < 25;
      ASSERT_EQ(target.At(x, y), inside ? kRed : kWhite) << x << "," << y;
    }
  }
  // An empty rectangle: the target's clip box.
  IntersectClipRect(target.dc(), 0, 0, 20, 20);
  {
    COffscreenDC off(target.dc(), RECT{});
    Fill(off.GetMemDC(), RECT{0, 0, 40, 40}, kBlack);
  }
  // A null region removes the clip set above.
  SelectClipRgn(target.dc(), nullptr);
  EXPECT_EQ(target.At(19, 19), kBlack);
  // Just outside the 20 x 20 clip box, this pixel keeps the red of the first block.
  EXPECT_EQ(target.At(20, 20), kRed);
  EXPECT_EQ(target.At(35, 35), kWhite);
}

// ---- Scoped selectors ----

TEST_F(DrawTest, SelectorsPutBackWhatWasThere) {
  Canvas c(4, 4);
  // The handles are kept, not the colours, so the checks after the scope demand the very same
  // objects back.
  const HGDIOBJ pen0 = GetCurrentObject(c.dc(), OBJ_PEN), brush0 = GetCurrentObject(c.dc(), OBJ_BRUSH);
  {
    CSelectPen pen(c.dc(), kRed);
    EXPECT_EQ(GetPenColor(static_cast<HPEN>(GetCurrentObject(c.dc(), OBJ_PEN))), kRed);
    pen.SetColor(RGB(1, 2, 3));
    EXPECT_EQ(GetPenColor(static_cast<HPEN>(GetCurrentObject(c.dc(), OBJ_PEN))), RGB(1, 2, 3));
    CSelectBrush brush(c.dc(), RGB(4, 5, 6));
    EXPECT_EQ(GetBrushColor(static_cast<HBRUSH>(GetCurrentObject(c.dc(), OBJ_BRUSH))), RGB(4, 5, 6));
    // The colour value -1 stands for no brush: the stock hollow brush is selected. Going on to a
    // real colour afterwards checks that the selector can leave that state again.
    brush.SetColor(static_cast<COLORREF>(-1));
    EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_BRUSH), GetStockObject(NULL_BRUSH));
    brush.SetColor(RGB(7, 8, 9));
    EXPECT_EQ(GetBrushColor(static_cast<HBRUSH>(GetCurrentObject(c.dc(), OBJ_BRUSH))), RGB(7, 8, 9));
  }
  // The pen went through two colours, yet what returns is the object from before the selector and
  // not the first coloured pen.
  EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_PEN), pen0);
  EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_BRUSH), brush0);
  { CSelectBrush hollow(c.dc(), static_cast<COLORREF>(-1)); }
  EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_BRUSH), brush0);
}

TEST_F(DrawTest, BoldFontOnlyWhenTheWeightDiffers) {
  Canvas c(4, 4);
  struct Case {
    LONG weight;
    bool bold;
    LONG selected;  // 0: nothing selected
  };
  // Bold asks for 700 and replaces any other weight listed here, including 600. Normal replaces
  // 700 by 400 but leaves 400 and 600 alone, so 600 is changed in one direction only.
  for (const Case& t : {Case{700, true, 0}, Case{400, false, 0}, Case{600, false, 0}, Case{400, true, 700},
                        Case{600, true, 700}, Case{700, false, 400}}) {
    SCOPED_TRACE(testing::Message() << t.weight << (t.bold ? " bold" : " normal"));
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = t.weight;
    std::wcscpy(lf.lfFaceName, L"Tahoma");
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(c.dc(), font);
    // Counted after the test's own font exists, so a difference can come only from
    // CSelectBoldFont.
    const std::size_t fonts = plat::gdi::LiveCount(Kind::Font);
    {
      CSelectBoldFont bold(c.dc(), t.bold);
      HGDIOBJ now = GetCurrentObject(c.dc(), OBJ_FONT);
      if (t.selected == 0) {
        EXPECT_EQ(now, font);
        EXPECT_EQ(plat::gdi::LiveCount(Kind::Font), fonts);
      } else {
        // A replacement font must differ in weight alone; face and height are read back to prove
        // they were carried over.
        LOGFONTW got{};
        ASSERT_NE(GetObjectW(now, sizeof got, &got), 0);
        EXPECT_EQ(got.lfWeight, t.selected);
        EXPECT_EQ(std::wstring(got.lfFaceName), L"Tahoma");
        EXPECT_EQ(got.lfHeight, -12);
      }
    }
    EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_FONT), font);
    EXPECT_EQ(plat::gdi::LiveCount(Kind::Font), fonts);
    // The font has to leave the DC before it is deleted, since a selected object must not be
    // deleted.
    SelectObject(c.dc(), old);
    DeleteObject(font);
  }
}

// ---- Fonts ----

TEST(DrawFonts, PointSizesFromTheScreen) {
  LOGFONTW lf{};
  lf.lfHeight = -16;  // a 16-pixel em at 96 DPI
  std::wcscpy(lf.lfFaceName, L"Arial");
  // 16 pixels * 72 / 96 DPI = 12 points, or 120 tenths.
  EXPECT_EQ(GetFontPointSize(lf), 12);
  EXPECT_EQ(GetFontTenthPoints(lf), 120);
  // A positive lfHeight measures the whole cell, including internal leading, so the em and the
  // point size derived from it are smaller than for -16.
  lf.lfHeight = 16;  // the cell: a smaller em
  EXPECT_LT(GetFontPointSize(lf), 12);
  EXPECT_GT(GetFontPointSize(lf), 8);
  // Unlike GetFontPointSize, this one gives the same answer for either sign of the height.
  EXPECT_EQ(GetFontTenthPoints(lf), 120);
}

LOGFONTW Font(LONG height, LONG weight, BYTE charset, const wchar_t* face) {
  // Zeroing the record gives the face a terminator and a clean tail, which the memcmp comparisons
  // in the tests below depend on.
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = charset;
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

TEST(DrawFonts, LogFontTextRoundTrips) {
  std::wstring text;
  ASSERT_TRUE(LogFontToText(Font(-12, 700, 1, L"Tahoma"), text));
  // Thirteen numbers in the order of the LOGFONTW fields, then the face: weight is the fifth and
  // the character set the ninth.
  EXPECT_EQ(text, L"-12,0,0,0,700,0,0,0,1,0,0,0,0,Tahoma");
  LOGFONTW back{};
  const LOGFONTW tahoma = Font(-12, 700, 1, L"Tahoma");
  ASSERT_TRUE(LogFontFromText(text.c_str(), back));
  EXPECT_EQ(std::memcmp(&back, &tahoma, sizeof back), 0);

  LOGFONTW all{};
  all = Font(2147483647, 1000, 255, L"X");
  // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
  // spelled as a negated literal.
  all.lfWidth = -2147483647 - 1;
  all.lfItalic = 255;
  all.lfPitchAndFamily = 128;
  ASSERT_TRUE(LogFontToText(all, text));
  EXPECT_EQ(text, L"2147483647,-2147483648,0,0,1000,255,0,0,255,0,0,0,128,X");
  ASSERT_TRUE(LogFontFromText(text.c_str(), back));
  // back still held "Tahoma" from the first parse. Comparing all bytes shows that the letters
  // beyond the shorter "X" were cleared too.
  EXPECT_EQ(std::memcmp(&back, &all, sizeof back), 0);

  ASSERT_TRUE(LogFontFromText(L"-12,0,0,0,400,0,0,0,0,0,0,0,0,Segoe UI", back));
  EXPECT_EQ(back.lfHeight, -12);
  EXPECT_EQ(back.lfWeight, 400);
  EXPECT_EQ(std::wstring(back.lfFaceName), L"Segoe UI");
}

TEST(DrawFonts, LogFontTextThatDoesNotRead) {
  // Filled with unusual values so that a parse that fails halfway and has already stored something
  // is noticed.
  const LOGFONTW untouched = Font(-9, 100, 2, L"Kept");
  struct Case {
    const wchar_t* text;
    bool reads;
  };
  // Numbers must fit their field: 32 bits for the first five, and -128 to 255 for the byte fields,
  // so 256 and -129 fail while -1 is accepted. A wrong separator, a missing number or an empty
  // face rejects the whole text.
  for (const Case& c : {
           Case{L"-12,0,0,0,400,0,0,0,0,0,0,0,0,", false},       // thirteen numbers, no face
           Case{L"-12,0,0,0,400,0,0,0,0,0,0,0,Arial", false},    // twelve
           Case{L"5000000000,0,0,0,400,0,0,0,0,0,0,0,0,Arial", false},
           Case{L"99999999999999999999999999,0,0,0,400,0,0,0,0,0,0,0,0,Arial", false},
           Case{L"-2147483649,0,0,0,400,0,0,0,0,0,0,0,0,Arial", false},
           Case{L"-12,0,0,0,400,256,0,0,0,0,0,0,0,Arial", false},  // a byte that cannot be one
           Case{L"-12,0,0,0,400,-129,0,0,0,0,0,0,0,Arial", false},
           Case{L"-12;0,0,0,400,0,0,0,0,0,0,0,0,Arial", false},
           Case{L"-12,0,0,0,four,0,0,0,0,0,0,0,0,Arial", false},
           Case{L"", false},
           Case{L"-12,0,0,0,400,0,0,0,0,0,0,0,0,\"Arial", false},  // the face ends at a double quote
           Case{L" -12, +0,0,0,400,-1,0,0,0,0,0,0,0,Arial", true},  // blanks and signs as scanf takes them
       }) {
    SCOPED_TRACE(testing::Message() << '"' << std::wstring(c.text).c_str() << '"');
    LOGFONTW lf = untouched;
    EXPECT_EQ(LogFontFromText(c.text, lf), c.reads);
    if (!c.reads) EXPECT_EQ(std::memcmp(&lf, &untouched, sizeof lf), 0);
  }
  LOGFONTW lf{};
  ASSERT_TRUE(LogFontFromText(L" -12, +0,0,0,400,-1,0,0,0,0,0,0,0,Arial", lf));
  // -1 stored in an unsigned byte reads back as 255.
  EXPECT_EQ(lf.lfItalic, 255);
  // Text after the quote is dropped, and a face that already has letters before it is accepted.
  ASSERT_TRUE(LogFontFromText(L"-12,0,0,0,400,0,0,0,0,0,0,0,0,Arial\"Bold\"", lf));
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"Arial");
  EXPECT_FALSE(LogFontFromText(nullptr, lf));
}

TEST(DrawFonts, ALongFaceIsCutToWhatTheFieldHolds) {
  const std::wstring face(40, L'F');
  const std::wstring text = L"-12,0,0,0,400,0,0,0,0,0,0,0,0," + face + L"Z";
  // The record sits between guards so that a write past the face shows even without a sanitizer.
  struct Guarded {
    std::uint32_t before = 0xA5A5A5A5;
    LOGFONTW lf{};
    std::uint32_t after = 0x5A5A5A5A;
  } g;
  ASSERT_TRUE(LogFontFromText(text.c_str(), g.lf));
  // lfFaceName holds 32 characters including the terminator, so 31 of the 40 letters remain.
  EXPECT_EQ(std::wstring(g.lf.lfFaceName), std::wstring(31, L'F'));
  EXPECT_EQ(g.lf.lfFaceName[31], L'\0');
  EXPECT_EQ(g.before, 0xA5A5A5A5u);
  EXPECT_EQ(g.after, 0x5A5A5A5Au);
}

// ---- Clipboard ----

std::string ClipboardText() {
  std::string out;
  if (!OpenClipboard(nullptr)) return "(not opened)";
  if (HGLOBAL h = GetClipboardData(CF_TEXT)) {
    const char* p = static_cast<const char*>(GlobalLock(h));
    // The block may lack a terminator, so the search for it is bounded by the block's size.
    out.assign(p, strnlen(p, GlobalSize(h)));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

void SetClipboardText(const std::string& bytes, bool terminated = true) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // Without a terminator the block is requested at exactly the text's length, so a reader that
  // relies on finding a zero would run past it.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + (terminated ? 1 : 0));
  char* p = static_cast<char*>(GlobalLock(h));
  std::memcpy(p, bytes.data(), bytes.size());
  if (terminated) p[bytes.size()] = 0;
  GlobalUnlock(h);
  // On success the clipboard owns the block, which is why it is not freed here.
  SetClipboardData(CF_TEXT, h);
  CloseClipboard();
}

TEST(DrawClipboard, StripLeavesOnlyAscii) {
  const std::size_t blocks = plat::ui::GlobalLiveCount();
  struct Case {
    std::string in;
    bool terminated;
    std::string out;
  };
  // Each byte from 0x80 up becomes one space, so the length is kept. In the third case the text
  // ends at the embedded zero and the byte behind it does not show.
  for (const Case& c : {Case{"caf\xe9", true, "caf "}, Case{"a\x80z\xff!", true, "a z !"},
                        Case{std::string("ab\0\xe9", 4), true, "ab"}, Case{"plain", false, "plain"}}) {
    SCOPED_TRACE(c.out);
    SetClipboardText(c.in, c.terminated);
    StripClipboardText();
    EXPECT_EQ(ClipboardText(), c.out);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // If the wide format is still offered, it must also be possible to fetch it.
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT) && GetClipboardData(CF_UNICODETEXT) == nullptr);
    CloseClipboard();
  }
  // Wide text only: its CF_TEXT form is stripped.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::wstring wide = L"na\u00efve";
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  std::wmemcpy(static_cast<wchar_t*>(GlobalLock(h)), wide.c_str(), wide.size() + 1);
  GlobalUnlock(h);
  SetClipboardData(CF_UNICODETEXT, h);
  CloseClipboard();
  StripClipboardText();
  EXPECT_EQ(ClipboardText(), "na ve");
  // An empty clipboard stays empty, and the clipboard is closed again in every case.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  StripClipboardText();
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  // Closing fails when the caller does not have the clipboard open, so a false result here shows
  // that StripClipboardText closed it.
  EXPECT_FALSE(CloseClipboard());
  // The clipboard was emptied just before, so blocks it owned are gone and a difference would be a
  // leak.
  EXPECT_EQ(plat::ui::GlobalLiveCount(), blocks);
}

// ---- Standard images ----

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(DrawTest, StandardImageIconsNeedTheMainWindow) {
  // The toolbar window class has to be registered before GetStdImageToolbar can create one.
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&init));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = L"DrawTestMain";
  RegisterClassExW(&wc);
  // The high word names the picture set and the low word the index within it.
  const UINT fileSave = (UINT(IDB_STD_SMALL_COLOR) << 16) | STD_FILESAVE;
  GetAppContext()->SetMainWnd(nullptr);
  EXPECT_EQ(GetStdImageIcon(fileSave), nullptr);

  HWND main = CreateWindowExW(0, L"DrawTestMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(main, nullptr);
  GetAppContext()->SetMainWnd(main);
  HICON icon = GetStdImageIcon(fileSave);
  ASSERT_NE(icon, nullptr);
  HWND bar = GetStdImageToolbar(fileSave);
  EXPECT_EQ(GetParent(bar), main);
  EXPECT_EQ(GetStdImageToolbar((UINT(IDB_STD_SMALL_COLOR) << 16) | STD_CUT), bar);  // one bar per set
  EXPECT_NE(GetStdImageToolbar(UINT(IDB_VIEW_SMALL_COLOR) << 16), bar);
  EXPECT_EQ(GetStdImageIcon(UINT(IDB_VIEW_SMALL_COLOR) << 16), nullptr);  // a set we do not draw: no pictures

  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  EXPECT_EQ(bm.bmHeight, 16);
  // GetIconInfo hands out copies of both bitmaps, which the caller must delete to keep the
  // fixture's count even.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // The icon shows the strip's picture: both blended onto white.
  Canvas drawn(16, 16, kWhite), expected(16, 16, kWhite);
  ASSERT_TRUE(DrawIconEx(drawn.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  HBITMAP strip = plat::comctl::LoadStandardPictures(IDB_STD_SMALL_COLOR);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, strip);
  // Pictures sit side by side, 16 pixels each, so the save picture starts at 16 * STD_FILESAVE. A
  // constant alpha of 255 leaves the blending to the per-pixel alpha.
  AlphaBlend(expected.dc(), 0, 0, 16, 16, mem, 16 * STD_FILESAVE, 0, 16, 16,
             BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(strip);
  EXPECT_EQ(drawn.Pixels(), expected.Pixels());
  EXPECT_NE(drawn.At(1, 8), kWhite);  // the disk's edge, not an empty picture
  DestroyIcon(icon);

  // A new main window gets bars of its own.
  DestroyWindow(main);
  // The context still holds the destroyed window's handle, so a non-null handle alone is not
  // enough to get an icon.
  EXPECT_EQ(GetStdImageIcon(fileSave), nullptr) << "the main window is gone";
  HWND next = CreateWindowExW(0, L"DrawTestMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                              nullptr);
  GetAppContext()->SetMainWnd(next);
  icon = GetStdImageIcon(fileSave);
  EXPECT_NE(icon, nullptr);
  // Bars remembered for the destroyed window must not be reused: the new bar's parent has to be
  // the new window.
  EXPECT_EQ(GetParent(GetStdImageToolbar(fileSave)), next);
  DestroyIcon(icon);
  // The context is shared with other tests, so it must not keep a handle to a window about to be
  // destroyed.
  GetAppContext()->SetMainWnd(nullptr);
  DestroyWindow(next);
}

}  // namespace
