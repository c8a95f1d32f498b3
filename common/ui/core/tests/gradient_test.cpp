#include "common/ui/core/gradient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/ui/core/draw_utils.h"
#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::test::Canvas;

// The two colours differ in red alone, so a single channel describes the whole gradient, and 250
// leaves room to notice a value that overshoots.
constexpr COLORREF kA = RGB(0, 0, 0);
constexpr COLORREF kB = RGB(250, 0, 0);

// The red channel along the first row (horizontal) or the first column.
std::vector<int> Line(const Canvas& c, int n, bool horizontal) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(GetRValue(horizontal ? c.At(i, 0) : c.At(0, i)));
  return out;
}

// Strict, so two equal neighbours fail. The range excludes to and does not compare v[from] with
// the pixel before it, which lets a caller begin right after a jump. A range of one pixel passes.
bool Rising(const std::vector<int>& v, int from, int to) {
  for (int i = from + 1; i < to; ++i)
    if (v[i] <= v[i - 1]) return false;
  return true;
}
// The mirror of Rising, with the same range rule: Falling(v, 10, 21) starts at the peak in v[10]
// and ignores the step up from v[9].
bool Falling(const std::vector<int>& v, int from, int to) {
  for (int i = from + 1; i < to; ++i)
    if (v[i] >= v[i - 1]) return false;
  return true;
}

using Fill = std::function<void(HDC, const RECT&, COLORREF, COLORREF, int)>;

// Both fills on 21 pixels along their direction: what each style paints.
void CheckStyles(const Fill& fill, bool horizontal) {
  // A style is judged by a predicate on the 21 red values. Exact values are asked where a colour
  // starts, and loose bounds where a gradient ends.
  struct Case {
    int style;
    std::function<bool(const std::vector<int>&)> ok;
    const char* what;
  };
  // An odd length makes the rounding of the split visible: 50 percent of 21 is 10.5 and splits at
  // 10, and 25 percent is 5.25 and splits at 5. The second part is the longer one.
  const int n = 21;
  // The bounds allow for a last pixel that falls one step short of the end colour. Over 21 pixels
  // it reaches about 250 * 20 / 21 = 238, so the test asks for more than 230; running down it ends
  // near 12, below 20. Over the 11 pixels after a split it ends near 23, below 30.
  const Case cases[] = {
      {0, [](const std::vector<int>& v) { return v == std::vector<int>(21, 0); }, "solid a"},
      {1, [](const std::vector<int>& v) { return v[0] == 0 && Rising(v, 0, 21) && v[20] > 230; }, "a to b"},
      {2, [](const std::vector<int>& v) { return v[0] == 250 && Falling(v, 0, 21) && v[20] < 20; }, "b to a"},
      {3, [](const std::vector<int>& v) {
         return std::vector<int>(v.begin(), v.begin() + 10) == std::vector<int>(10, 250) &&
                std::vector<int>(v.begin() + 10, v.end()) == std::vector<int>(11, 0);
       }, "b then a, split at 10"},
      {4, [](const std::vector<int>& v) {
         return std::vector<int>(v.begin(), v.begin() + 10) == std::vector<int>(10, 0) &&
                std::vector<int>(v.begin() + 10, v.end()) == std::vector<int>(11, 250);
       }, "a then b, split at 10"},
      // a to b over the first 10, b to a over the remaining 11
      {50, [](const std::vector<int>& v) {
         return v[0] == 0 && Rising(v, 0, 10) && v[10] == 250 && Falling(v, 10, 21) && v[20] < 30;
       }, "split at 10"},
      {25, [](const std::vector<int>& v) { return v[0] == 0 && Rising(v, 0, 5) && v[5] == 250 && Falling(v, 5, 21); },
       "split at 5"},
  };
  for (const Case& c : cases) {
    // Three pixels across are enough to compare the first line with the last. The background of 9
    // is neither end colour, so an unpainted pixel shows up as a break in the sequence or a wrong
    // solid value.
    Canvas canvas(horizontal ? n : 3, horizontal ? 3 : n, RGB(9, 9, 9));
    const RECT r{0, 0, horizontal ? n : 3, horizontal ? 3 : n};
    fill(canvas.dc(), r, kA, kB, c.style);
    const std::vector<int> v = Line(canvas, n, horizontal);
    std::string got;
    // The whole line of values goes into the failure message, since the predicate itself says no
    // more than true or false.
    for (int x : v) got += std::to_string(x) + " ";
    EXPECT_TRUE(c.ok(v)) << "style " << c.style << " (" << c.what << "): " << got;
    // Every row (column) across is the same.
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(horizontal ? canvas.At(i, 2) : canvas.At(2, i), horizontal ? canvas.At(i, 0) : canvas.At(0, i));
  }
}

// The two fills take the same arguments and differ in direction, so one table of expectations
// serves both.
TEST(Gradients, HorizontalStyles) { CheckStyles(DrawGradientRect, true); }
TEST(Gradients, VerticalStyles) { CheckStyles(GradientFillRect, false); }

TEST(Gradients, GradientsStayInTheirRectangle) {
  Canvas c(10, 10, RGB(9, 9, 9));
  // Right and bottom edges are exclusive: this fill owns columns 2 to 7 and rows 3 to 6, and the
  // next one row 8. Row 7 between them has to keep the background, so a fill one row too tall is
  // caught.
  GradientFillRect(c.dc(), RECT{2, 3, 8, 7}, kA, kB, 50);
  DrawGradientRect(c.dc(), RECT{2, 8, 8, 9}, kA, kB, 3);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 8 && ((y >= 3 && y < 7) || y == 8);
      if (!inside) {
        // An assertion and not an expectation, so a fill that spills over reports its first stray
        // pixel instead of dozens.
        ASSERT_EQ(c.At(x, y), RGB(9, 9, 9)) << x << "," << y;
      }
    }
  }
  // The solid fill leaves the DC's background colour as it was.
  SetBkColor(c.dc(), RGB(1, 2, 3));
  FillSolidRect(c.dc(), RECT{0, 0, 1, 1}, kB);
  EXPECT_EQ(GetBkColor(c.dc()), RGB(1, 2, 3));
  EXPECT_EQ(c.At(0, 0), kB);
}

// ColorAdjustLuma counts in tenths of a percent. At step 0 the top is 250 lighter and the bottom
// 100 darker; at step 2 they are 350 and 200, which is 50 more for each step. White and black have
// no room on one side, so both of their shades lie on the other.
TEST(Gradients, BevelShades) {
  struct Case {
    COLORREF base;
    int step;
    COLORREF top, dark;  // the first row and the returned shade
  };
  const COLORREF white = RGB(255, 255, 255), mid = RGB(78, 192, 216), black = RGB(0, 0, 0);
  const COLORREF whiteDarker = ColorAdjustLuma(white, -100, TRUE);
  const COLORREF blackLighter = ColorAdjustLuma(black, 250, TRUE);
  for (const Case& c : {
           // White cannot get lighter: from 10 % darker to darker again.
           Case{white, 0, whiteDarker, ColorAdjustLuma(whiteDarker, -100, TRUE)},
           Case{mid, 0, ColorAdjustLuma(mid, 250, TRUE), ColorAdjustLuma(mid, -100, TRUE)},
           Case{mid, 2, ColorAdjustLuma(mid, 350, TRUE), ColorAdjustLuma(mid, -200, TRUE)},
           // Black cannot get darker: from lighter to lighter again.
           Case{black, 0, ColorAdjustLuma(blackLighter, 250, TRUE), blackLighter},
       }) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " step " << c.step);
    Canvas canvas(4, 20);
    // The function returns the dark shade it aimed for, which the last row approaches but need not
    // reach.
    EXPECT_EQ(DrawBevelRect(canvas.dc(), RECT{0, 0, 4, 20}, c.base, c.step, 1), c.dark);
    EXPECT_EQ(canvas.At(0, 0), c.top);
    EXPECT_NE(c.top, c.dark);
    // Goes through red, green and blue by shifting. The tolerance of 12 covers the last of the 20
    // rows stopping short of the dark shade.
    for (int k : {0, 8, 16}) {
      const int last = (canvas.At(0, 19) >> k) & 0xFF, want = (c.dark >> k) & 0xFF;
      EXPECT_NEAR(last, want, 12);
    }
  }
  EXPECT_NE(whiteDarker, white);
}

// The soft gradient is the bevel of its level: the caption buttons' hot and pushed faces, and white, which
// cannot get lighter.
TEST(Gradients, SoftGradientRunsFromTheLightToTheDarkShade) {
  for (COLORREF color : {RGB(206, 237, 244), RGB(225, 225, 225), RGB(255, 255, 255)}) {
    SCOPED_TRACE(testing::Message() << std::hex << color);
    COLORREF light = 0, dark = 0;
    // BevelShades gives both shades without painting, so the first row can be checked against its
    // light one.
    BevelShades(color, 0, light, dark);
    Canvas soft(3, 16), bevel(3, 16);
    FillSoftGradient(soft.dc(), RECT{0, 0, 3, 16}, color, 0, 1);
    DrawBevelRect(bevel.dc(), RECT{0, 0, 3, 16}, color, 0, 1);
    // Compares every pixel, so the two functions have to agree on the rows in between and not just
    // at the ends.
    EXPECT_EQ(soft.Pixels(), bevel.Pixels());
    EXPECT_EQ(soft.At(1, 0), light);
    // White is left out because its light shade is itself a darker one, as BevelShades has no
    // lighter colour to offer.
    if (color != RGB(255, 255, 255)) {
      EXPECT_EQ(light, ColorAdjustLuma(color, 250, TRUE));
    }
    EXPECT_NE(soft.At(1, 0), soft.At(1, 15));
  }
}

// Weight 700 alone reads as Bold; 600 and 800 both read as Regular. Underline and Strikeout are
// added after the weight and Italic, in that order.
TEST(Gradients, DescribeFontNamesFacePointsAndStyle) {
  struct Case {
    LONG weight;
    BYTE italic, underline, strike;
    const wchar_t* style;
  };
  for (const Case& c : {Case{700, 1, 1, 0, L"Bold Italic Underline"}, Case{600, 0, 0, 0, L"Regular"},
                        Case{800, 0, 0, 0, L"Regular"}, Case{400, 0, 0, 1, L"Regular Strikeout"},
                        Case{700, 1, 1, 1, L"Bold Italic Underline Strikeout"}}) {
    LOGFONTW lf{};
    // A negative height is the em height in pixels, and 16 * 72 / 96 gives the 12 points expected
    // in the text.
    lf.lfHeight = -16;
    lf.lfWeight = c.weight;
    lf.lfItalic = c.italic;
    lf.lfUnderline = c.underline;
    lf.lfStrikeOut = c.strike;
    std::wcscpy(lf.lfFaceName, L"Arial");
    std::wstring text;
    DescribeFont(lf, text);
    EXPECT_EQ(text, std::wstring(L"Arial, 12, ") + c.style);
  }
  // The points come from the font's own metrics: a 16-pixel cell is a smaller em than 16 pixels.
  LOGFONTW cell{};
  // A positive height asks for the whole cell, internal leading included. Converting it as if it
  // were an em would give 12 points, the value the last check rules out.
  cell.lfHeight = 16;
  std::wcscpy(cell.lfFaceName, L"Courier New");
  std::wstring text;
  DescribeFont(cell, text);
  EXPECT_EQ(text, L"Courier New, " + std::to_wstring(GetFontPointSize(cell)) + L", Regular");
  EXPECT_NE(text, L"Courier New, 12, Regular");
}

}  // namespace
