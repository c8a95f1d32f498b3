// Fonts, metrics and DrawTextW on memory DCs. Sizes come from the metrics
// and extents the layer reports, never from constants.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/gdi/tests/canvas.h"

namespace {

using plat::gdi::test::Canvas;

constexpr COLORREF kWhite = RGB(255, 255, 255);

HFONT MakeFont(const wchar_t* face, LONG height, LONG weight = FW_NORMAL) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

// A canvas with a font selected, deleted with it.
struct TextCanvas : Canvas {
  TextCanvas(int w, int h, const wchar_t* face = L"MS Shell Dlg", LONG height = -11) : Canvas(w, h), font(MakeFont(face, height)) {
    old = SelectObject(dc(), font);
  }
  ~TextCanvas() {
    SelectObject(dc(), old);
    DeleteObject(font);
  }
  TEXTMETRICW Metrics() const {
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc(), &tm));
    return tm;
  }
  int Width(const wchar_t* s) const {
    SIZE size{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc(), s, static_cast<int>(std::wcslen(s)), &size));
    return size.cx;
  }
  // The box of the pixels that are not white.
  RECT Ink() const {
    RECT r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    auto px = Pixels();
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        if (px[static_cast<std::size_t>(y) * width() + x] == kWhite) continue;
        r = RECT{std::min<LONG>(r.left, x), std::min<LONG>(r.top, y), std::max<LONG>(r.right, x + 1), std::max<LONG>(r.bottom, y + 1)};
      }
    }
    return r;
  }
  int height() const { return static_cast<int>(Pixels().size()) / width(); }
  HFONT font;
  HGDIOBJ old;
};

TEST(GdiText, MetricsAreWholePixelsOfTheEmOrCellAsked) {
  TextCanvas em(4, 4, L"Tahoma", -11);
  TEXTMETRICW tm = em.Metrics();
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 11) << "a negative height is the em";
  EXPECT_GT(tm.tmAveCharWidth, 0);
  EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
  SIZE size;
  GetTextExtentPoint32W(em.dc(), L"x", 1, &size);
  EXPECT_EQ(size.cy, tm.tmHeight);
  TextCanvas cell(4, 4, L"Tahoma", 24);
  EXPECT_NEAR(cell.Metrics().tmHeight, 24, 1) << "a positive height is the cell";
  // The DC's default font and the stock GUI font have metrics too.
  HDC dc = CreateCompatibleDC(nullptr);
  TEXTMETRICW def{};
  EXPECT_TRUE(GetTextMetricsW(dc, &def));
  EXPECT_GT(def.tmHeight, 0);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  GetTextMetricsW(dc, &def);
  EXPECT_EQ(def.tmHeight, tm.tmHeight) << "DEFAULT_GUI_FONT is -11 px MS Shell Dlg, the face Tahoma maps to";
  DeleteDC(dc);
}

// Descriptions read from settings can hold any height: the extremes give bounded, positive metrics.
TEST(GdiText, ExtremeHeightsGiveBoundedMetrics) {
  for (LONG height : {INT32_MIN, INT32_MIN + 1, INT32_MAX, -1, 1}) {
    TextCanvas c(4, 4, L"Tahoma", height);
    const TEXTMETRICW tm = c.Metrics();
    EXPECT_GT(tm.tmHeight, 0) << height;
    EXPECT_LT(tm.tmHeight, 4000) << height;
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent) << height;
  }
}

TEST(GdiText, FacesMapOntoTheInstalledOnes) {
  TextCanvas tahoma(4, 4, L"Tahoma", -13), arial(4, 4, L"Arial", -13), segoe(4, 4, L"segoe ui", -13);
  const wchar_t* sample = L"The quick brown fox 0123";
  EXPECT_EQ(tahoma.Width(sample), arial.Width(sample));
  EXPECT_EQ(tahoma.Width(sample), segoe.Width(sample)) << "face names compare without case";
  TextCanvas courier(4, 4, L"Courier New", -13), consolas(4, 4, L"Consolas", -13);
  EXPECT_EQ(courier.Width(L"iiii"), courier.Width(L"WWWW")) << "the monospaced faces are monospaced";
  EXPECT_EQ(courier.Width(sample), consolas.Width(sample));
  EXPECT_EQ(courier.Metrics().tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
  EXPECT_NE(tahoma.Width(L"iiii"), tahoma.Width(L"WWWW"));
  TextCanvas light(200, 20, L"Segoe UI Light", -13), other(200, 20, L"Some Face", -13);
  EXPECT_NE(other.Width(sample), tahoma.Width(sample));
  RECT r{0, 0, 200, 20};
  DrawTextW(light.dc(), sample, -1, &r, DT_SINGLELINE);
  DrawTextW(other.dc(), sample, -1, &r, DT_SINGLELINE);
  auto darkness = [](const Canvas& c) {
    long sum = 0;
    for (COLORREF v : c.Pixels()) sum += 255 - GetRValue(v);
    return sum;
  };
  EXPECT_LT(darkness(light) * 10, darkness(other) * 8) << "the light face is lighter than the fallback";
  // Bold is wider.
  HFONT bold = MakeFont(L"Tahoma", -13, FW_BOLD);
  SelectObject(tahoma.dc(), bold);
  int boldWidth = tahoma.Width(sample);
  SelectObject(tahoma.dc(), tahoma.font);
  DeleteObject(bold);
  EXPECT_GT(boldWidth, tahoma.Width(sample));
}

TEST(GdiText, PrefixesUnderlineAndTakeNoWidth) {
  TextCanvas c(80, 30);
  RECT calc{0, 0, 0, 0}, plain{0, 0, 0, 0}, literal{0, 0, 0, 0};
  int h = DrawTextW(c.dc(), L"&File", -1, &calc, DT_SINGLELINE | DT_CALCRECT);
  DrawTextW(c.dc(), L"File", -1, &plain, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(calc.right, plain.right);
  EXPECT_EQ(calc.bottom, plain.bottom);
  EXPECT_EQ(h, c.Metrics().tmHeight);
  EXPECT_EQ(calc.right, c.Width(L"File"));
  DrawTextW(c.dc(), L"&File", -1, &literal, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(literal.right, c.Width(L"&File"));
  RECT amp{0, 0, 0, 0};
  DrawTextW(c.dc(), L"A&&B", -1, &amp, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(amp.right, c.Width(L"A&B")) << "&& is one &";

  // The underline of the prefixed F is the only difference, and it lies below the baseline.
  RECT r{2, 2, 78, 28};
  DrawTextW(c.dc(), L"&File", -1, &r, DT_SINGLELINE);
  auto shown = c.Pixels();
  c.Fill(kWhite);
  DrawTextW(c.dc(), L"&File", -1, &r, DT_SINGLELINE | DT_HIDEPREFIX);
  auto hidden = c.Pixels();
  c.Fill(kWhite);
  DrawTextW(c.dc(), L"File", -1, &r, DT_SINGLELINE);
  EXPECT_EQ(c.Pixels(), hidden) << "a hidden prefix draws as no prefix";
  int ascent = c.Metrics().tmAscent, differing = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 80; ++x) {
      if (shown[y * 80 + x] == hidden[y * 80 + x]) continue;
      ++differing;
      EXPECT_GE(y, 2 + ascent) << x << "," << y;
      EXPECT_LT(x, 2 + c.Width(L"F") + 1) << "only under the F";
    }
  }
  EXPECT_GT(differing, 2);
}

TEST(GdiText, AlignmentAndClipping) {
  TextCanvas c(120, 40);
  RECT r{10, 5, 110, 35};
  int h = DrawTextW(c.dc(), L"Centre", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  TEXTMETRICW tm = c.Metrics();
  EXPECT_EQ(h, (30 - tm.tmHeight) / 2 + tm.tmHeight) << "the offset of the text's bottom";
  RECT ink = c.Ink();
  int w = c.Width(L"Centre");
  EXPECT_NEAR(ink.left, 10 + (100 - w) / 2, 2);
  EXPECT_NEAR(ink.right, 10 + (100 - w) / 2 + w, 2);
  EXPECT_GE(ink.top, 5 + (30 - tm.tmHeight) / 2);
  EXPECT_LE(ink.bottom, 5 + (30 - tm.tmHeight) / 2 + tm.tmHeight);

  c.Fill(kWhite);
  DrawTextW(c.dc(), L"Right", -1, &r, DT_SINGLELINE | DT_RIGHT | DT_BOTTOM);
  ink = c.Ink();
  EXPECT_NEAR(ink.right, 110, 2);
  EXPECT_GE(ink.top, 35 - tm.tmHeight);

  // Text that does not fit is cut at the rectangle, unless DT_NOCLIP.
  c.Fill(kWhite);
  RECT small{10, 5, 20, 35};
  DrawTextW(c.dc(), L"Wide words here", -1, &small, DT_SINGLELINE);
  ink = c.Ink();
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 20);
  c.Fill(kWhite);
  DrawTextW(c.dc(), L"Wide words here", -1, &small, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(c.Ink().right, 20);

  // Opaque backgrounds fill each line's extent in the background colour.
  c.Fill(kWhite);
  SetBkColor(c.dc(), RGB(0, 0, 255));
  SetTextColor(c.dc(), RGB(255, 255, 0));
  RECT o{0, 0, 120, 40};
  DrawTextW(c.dc(), L"Opaque", -1, &o, DT_SINGLELINE);
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(c.At(c.Width(L"Opaque") - 1, tm.tmHeight - 1), RGB(0, 0, 255));
  EXPECT_EQ(c.At(c.Width(L"Opaque") + 1, 1), kWhite);
  SetBkMode(c.dc(), TRANSPARENT);
  c.Fill(kWhite);
  DrawTextW(c.dc(), L"Opaque", -1, &o, DT_SINGLELINE);
  EXPECT_EQ(c.At(0, 0), kWhite);
}

TEST(GdiText, LinesWordBreaksAndTabs) {
  TextCanvas c(200, 100);
  TEXTMETRICW tm = c.Metrics();
  RECT lines{0, 0, 200, 0};
  EXPECT_EQ(DrawTextW(c.dc(), L"one\r\ntwo\nthree\rfour", -1, &lines, DT_CALCRECT), 4 * tm.tmHeight);
  EXPECT_EQ(lines.right, c.Width(L"three"));
  RECT single{0, 0, 200, 0};
  DrawTextW(c.dc(), L"one\r\ntwo", -1, &single, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(single.bottom, tm.tmHeight);

  // Breaking at spaces into lines no wider than the rectangle.
  int limit = c.Width(L"alpha beta") + 1;
  RECT wrap{0, 0, limit, 0};
  EXPECT_EQ(DrawTextW(c.dc(), L"alpha beta gamma", -1, &wrap, DT_CALCRECT | DT_WORDBREAK), 2 * tm.tmHeight);
  EXPECT_EQ(wrap.right, c.Width(L"alpha beta"));
  RECT three{0, 0, limit, 0};
  int tall = DrawTextW(c.dc(), L"alpha beta gamma delta epsilon", -1, &three, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(tall % tm.tmHeight, 0);
  EXPECT_GE(tall, 3 * tm.tmHeight);
  EXPECT_LE(three.right, limit) << "no line is wider than the rectangle";
  // A word wider than the line stays whole, unless the edit control's breaking is asked.
  RECT narrow{0, 0, c.Width(L"abc"), 0};
  EXPECT_EQ(DrawTextW(c.dc(), L"abcdefghij", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), tm.tmHeight);
  narrow = RECT{0, 0, c.Width(L"abc"), 0};
  EXPECT_GT(DrawTextW(c.dc(), L"abcdefghij", -1, &narrow, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL), 2 * tm.tmHeight);

  RECT tab{0, 0, 0, 0};
  DrawTextW(c.dc(), L"a\tb", -1, &tab, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
  EXPECT_EQ(tab.right, 8 * tm.tmAveCharWidth + c.Width(L"b"));
}

TEST(GdiText, EllipsesCutAtCharactersOrWords) {
  TextCanvas c(200, 30);
  const wchar_t* text = L"Hello wonderful world";
  int limit = c.Width(L"Hello wond...") + 2;
  RECT r{0, 0, limit, 30};
  DrawTextW(c.dc(), text, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  auto cut = c.Pixels();
  // The longest start that fits with its dots.
  std::wstring expected;
  std::wstring all = text;
  for (std::size_t n = all.size(); n > 0; --n) {
    std::wstring s = all.substr(0, n) + L"...";
    if (c.Width(s.c_str()) <= limit) {
      expected = s;
      break;
    }
  }
  c.Fill(kWhite);
  DrawTextW(c.dc(), expected.c_str(), -1, &r, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(c.Pixels(), cut) << "drawn as " << std::string(expected.begin(), expected.end());

  c.Fill(kWhite);
  DrawTextW(c.dc(), text, -1, &r, DT_SINGLELINE | DT_WORD_ELLIPSIS);
  auto word = c.Pixels();
  c.Fill(kWhite);
  DrawTextW(c.dc(), L"Hello...", -1, &r, DT_SINGLELINE);
  EXPECT_EQ(c.Pixels(), word) << "cut after the last whole word that fits";

  // Measuring with the flag gives the cut line's width, never more than the rectangle.
  for (UINT flag : {UINT(DT_END_ELLIPSIS), UINT(DT_WORD_ELLIPSIS)}) {
    RECT measured{0, 0, limit, 30};
    DrawTextW(c.dc(), text, -1, &measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | flag);
    EXPECT_EQ(measured.right, c.Width(flag == DT_END_ELLIPSIS ? expected.c_str() : L"Hello...")) << flag;
  }
  RECT roomy{0, 0, 200, 30};
  DrawTextW(c.dc(), text, -1, &roomy, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(roomy.right, c.Width(text)) << "text that fits is measured whole";

  // Text that fits is left alone.
  c.Fill(kWhite);
  RECT wide{0, 0, 200, 30};
  DrawTextW(c.dc(), text, -1, &wide, DT_SINGLELINE | DT_END_ELLIPSIS);
  auto whole = c.Pixels();
  c.Fill(kWhite);
  DrawTextW(c.dc(), text, -1, &wide, DT_SINGLELINE);
  EXPECT_EQ(c.Pixels(), whole);
}

TEST(GdiText, ExtTextOutFillsItsRectangleAndDrawsInTheTextColour) {
  TextCanvas c(60, 20);
  SetBkColor(c.dc(), RGB(10, 20, 30));
  RECT r{5, 5, 15, 10};
  ASSERT_TRUE(ExtTextOutW(c.dc(), 0, 0, ETO_OPAQUE, &r, L"", 0, nullptr));
  EXPECT_EQ(c.At(5, 5), RGB(10, 20, 30));
  EXPECT_EQ(c.At(14, 9), RGB(10, 20, 30));
  EXPECT_EQ(c.At(15, 9), kWhite);
  c.Fill(kWhite);
  SetTextColor(c.dc(), RGB(200, 0, 0));
  SetBkMode(c.dc(), TRANSPARENT);
  ASSERT_TRUE(TextOutW(c.dc(), 2, 2, L"Hi", 2));
  bool red = false;
  for (COLORREF v : c.Pixels()) {
    EXPECT_EQ(GetBValue(v), GetGValue(v)) << "only blends of the text colour over white";
    red = red || v == RGB(200, 0, 0);
  }
  EXPECT_TRUE(red);
  RECT ink = c.Ink();
  EXPECT_GE(ink.left, 2);
  EXPECT_LE(ink.right, 2 + c.Width(L"Hi") + 1);
}

// GDI's cell rule on Liberation Sans, which has Arial's design: 2048 units to
// the em, a Windows ascent of 1854 and descent of 434. A positive height is the
// cell and the em is what fills it; a negative one is the em, the cell its
// rounded ascent and descent.
TEST(GdiText, HeightsFollowTheCellAndEmRule) {
  struct Case {
    LONG height;
    int cell, em, ascent;
  };
  for (const Case& c : {Case{11, 11, 10, 9}, Case{12, 12, 11, 10}, Case{13, 13, 12, 11}, Case{-11, 12, 11, 10},
                        Case{-12, 14, 12, 11}, Case{-13, 15, 13, 12}}) {
    TextCanvas t(4, 4, L"MS Shell Dlg", c.height);
    const TEXTMETRICW tm = t.Metrics();
    EXPECT_EQ(tm.tmHeight, c.cell) << c.height;
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, c.em) << c.height;
    EXPECT_EQ(tm.tmAscent, c.ascent) << c.height;
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight) << c.height;
  }
}

// The '&' underline is one row in the text colour under the prefixed character's
// advance, just below the baseline; hidden, it leaves no pixel.
TEST(GdiText, PrefixUnderlineIsOneRowOfTheTextColour) {
  constexpr COLORREF kInk = RGB(0, 0, 160);
  for (LONG height : {-11, -13, 12, 20}) {
    TextCanvas c(80, 40, L"MS Shell Dlg", height);
    SetTextColor(c.dc(), kInk);
    SetBkMode(c.dc(), TRANSPARENT);
    const TEXTMETRICW tm = c.Metrics();
    RECT r{3, 4, 80, 40};
    std::vector<std::vector<COLORREF>> shots;
    for (UINT format : {0u, static_cast<UINT>(DT_HIDEPREFIX)}) {
      c.Fill(kWhite);
      DrawTextW(c.dc(), L"&File", -1, &r, DT_SINGLELINE | format);
      shots.push_back(c.Pixels());
    }
    c.Fill(kWhite);
    DrawTextW(c.dc(), L"File", -1, &r, DT_SINGLELINE);
    EXPECT_EQ(shots[1], c.Pixels()) << height << ": a hidden prefix draws nothing";
    std::set<int> rows;
    int left = 80, right = -1;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 80; ++x) {
        const COLORREF shown = shots[0][y * 80 + x];
        if (shown == shots[1][y * 80 + x]) continue;
        EXPECT_EQ(shown, kInk) << height << " at " << x << "," << y;
        rows.insert(y);
        left = std::min(left, x);
        right = std::max(right, x + 1);
      }
    }
    ASSERT_EQ(rows.size(), 1u) << height;
    EXPECT_GT(*rows.begin(), 4 + tm.tmAscent - 1) << height << ": below the baseline";
    EXPECT_LT(*rows.begin(), 4 + tm.tmHeight) << height << ": inside the cell";
    EXPECT_EQ(left, 3) << height;
    EXPECT_EQ(right, 3 + c.Width(L"F")) << height << ": the F's advance";
  }
}

// No kerning: a string is as wide as its characters, and drawn as them side by side.
TEST(GdiText, ExtentIsTheSumOfTheAdvancesAndTextOutPlacesThem) {
  for (const wchar_t* pair : {L"To", L"Te", L"LT", L"Yo", L"AV", L"fi", L"Wa"}) {
    for (LONG height : {-11, -13, 16}) {
      TextCanvas c(60, 30, L"MS Shell Dlg", height);
      const wchar_t first[2] = {pair[0], 0}, second[2] = {pair[1], 0};
      const int w1 = c.Width(first);
      EXPECT_EQ(c.Width(pair), w1 + c.Width(second)) << pair << " " << height;
      SetBkMode(c.dc(), TRANSPARENT);
      TextOutW(c.dc(), 4, 4, pair, 2);
      auto together = c.Pixels();
      c.Fill(kWhite);
      TextOutW(c.dc(), 4, 4, first, 1);
      TextOutW(c.dc(), 4 + w1, 4, second, 1);
      EXPECT_EQ(c.Pixels(), together) << pair << " " << height;
    }
  }
}

// Per-character advances place each glyph at its offset and size the opaque background.
TEST(GdiText, ExtTextOutWithAdvancesPlacesEachGlyph) {
  TextCanvas c(120, 24);
  const INT dx[] = {15, 9, 21, 4};
  SetBkColor(c.dc(), RGB(0, 200, 0));
  ASSERT_TRUE(ExtTextOutW(c.dc(), 5, 3, 0, nullptr, L"Wide", 4, dx));
  auto spaced = c.Pixels();
  EXPECT_EQ(c.At(5 + 15 + 9 + 21 + 4 - 1, 3), RGB(0, 200, 0)) << "the background spans the advances";
  EXPECT_EQ(c.At(5 + 15 + 9 + 21 + 4, 3), kWhite);
  c.Fill(kWhite);
  int x = 5;
  const wchar_t* text = L"Wide";
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ExtTextOutW(c.dc(), x, 3, 0, nullptr, text + i, 1, &dx[i]));
    x += dx[i];
  }
  EXPECT_EQ(c.Pixels(), spaced);
  // Advances far out of reach draw what falls on the surface and no more.
  const INT huge[] = {INT32_MAX, INT32_MAX, INT32_MIN, 3};
  EXPECT_TRUE(ExtTextOutW(c.dc(), 5, 3, ETO_OPAQUE, nullptr, L"Wide", 4, huge));
}

// Full hinting: the stems of l, I and H at dialog sizes are whole columns of
// the text colour, with no grey beside them.
TEST(GdiText, VerticalStemsFallOnWholePixelColumns) {
  struct Case {
    const wchar_t* face;
    std::vector<const wchar_t*> letters;
  };
  // (the monospaced l ends in a curved tail where the others have their stem)
  for (const Case& f : {Case{L"MS Shell Dlg", {L"l", L"I", L"H"}}, Case{L"Courier New", {L"I", L"H"}},
                        Case{L"Some Face", {L"l", L"I", L"H"}}}) {
    const wchar_t* face = f.face;
    for (LONG height : {-11, -12, -13}) {
      for (const wchar_t* letter : f.letters) {
        TextCanvas c(30, 30, face, height);
        SetBkMode(c.dc(), TRANSPARENT);
        TextOutW(c.dc(), 5, 5, letter, 1);
        const TEXTMETRICW tm = c.Metrics();
        const int row = 5 + tm.tmAscent - 2;  // through the stems, under any cross bar
        int inked = 0;
        for (int x = 0; x < 30; ++x) {
          const COLORREF v = c.At(x, row);
          EXPECT_TRUE(v == kWhite || v == RGB(0, 0, 0)) << face << " " << height << " " << letter << " at " << x;
          inked += v != kWhite;
        }
        EXPECT_GT(inked, 0) << face << " " << height << " " << letter;
      }
    }
  }
}

}  // namespace

// A font turned a quarter clockwise draws exactly the upright pixels turned: the upright pixel (u, v) of a line
// drawn from (0, 0) lands on (x - 1 - v, y + u) of the turned line drawn from (x, y); in DrawTextW the
// rectangle turns with the text (its height the room along, the ellipsis cut to it); metrics stay upright.
TEST(GdiText, TurnedFontRunsDownwardsAsTheUprightPixelsTurned) {
  LOGFONTW lf{};
  lf.lfHeight = -11;
  lf.lfEscapement = lf.lfOrientation = 2700;
  lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  std::wcsncpy(lf.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
  TextCanvas upright(90, 20);
  Canvas turned(30, 110);
  HFONT font = CreateFontIndirectW(&lf);
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = SelectObject(turned.dc(), font);
  const TEXTMETRICW tm = upright.Metrics();
  TEXTMETRICW turnedTm{};
  ASSERT_TRUE(GetTextMetricsW(turned.dc(), &turnedTm));
  EXPECT_EQ(turnedTm.tmHeight, tm.tmHeight);
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32W(turned.dc(), L"Lap", 3, &extent));
  EXPECT_EQ(extent.cx, upright.Width(L"Lap"));
  EXPECT_EQ(extent.cy, tm.tmHeight);

  auto expectTurned = [&](int x, int y, const char* what) {
    SCOPED_TRACE(what);
    const auto a = upright.Pixels();
    const auto b = turned.Pixels();
    int ink = 0, wrong = 0;
    for (int v = 0; v < 20; ++v)
      for (int u = 0; u < 90; ++u) {
        const COLORREF want = a[static_cast<std::size_t>(v) * 90 + u];
        const int bx = x - 1 - v, by = y + u;
        if (bx < 0 || bx >= 30 || by < 0 || by >= 110) continue;
        ink += want != kWhite;
        wrong += b[static_cast<std::size_t>(by) * 30 + bx] != want;
      }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(wrong, 0);
    int outside = 0;  // nothing right of x or above y
    for (int by = 0; by < 110; ++by)
      for (int bx = 0; bx < 30; ++bx)
        if ((bx >= x || by < y) && b[static_cast<std::size_t>(by) * 30 + bx] != kWhite) ++outside;
    EXPECT_EQ(outside, 0);
  };
  SetBkMode(upright.dc(), TRANSPARENT);
  SetBkMode(turned.dc(), TRANSPARENT);
  ASSERT_TRUE(ExtTextOutW(upright.dc(), 0, 0, 0, nullptr, L"Lap", 3, nullptr));
  ASSERT_TRUE(ExtTextOutW(turned.dc(), 20, 4, 0, nullptr, L"Lap", 3, nullptr));
  expectTurned(20, 4, "ExtTextOutW");

  // DrawTextW: a title too long for 60 pixels, centred across a box as wide as two cells.
  upright.Fill(kWhite);
  turned.Fill(kWhite);
  const int cell = static_cast<int>(tm.tmHeight);
  const UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
  RECT flat{0, 0, 60, 2 * cell};
  DrawTextW(upright.dc(), L"Telemetry lap times", -1, &flat, format);
  RECT box{3, 7, 3 + 2 * cell, 67};
  DrawTextW(turned.dc(), L"Telemetry lap times", -1, &box, format);
  expectTurned(3 + 2 * cell, 7, "DrawTextW");
  SelectObject(turned.dc(), old);
  DeleteObject(font);
}
