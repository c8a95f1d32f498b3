// The label and the rules: measuring text (lines, ties, the measure limit, size-to-text off), images and the
// style bits they bring, the text colour over a panel's colour, and the rules' sunken line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// A COLORREF holds its bytes as 0x00BBGGRR, so the digits read blue, green, red: RGB(200, 0, 0)
// comes out as "0000C8". Comparing strings makes a failed colour check print the two colours in
// hex.
std::string Hex(COLORREF c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c));
  return text;
}

// The extent of text in the default font on the screen DC, and the height DrawTextW wraps it to at a width.
SIZE Extent(const std::wstring& text) {
  // The DC is the screen's, so the old font is selected back before the release, and the stock
  // font needs no deleting.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

// DT_CALCRECT draws nothing and only grows the rectangle. As its top is 0, the bottom it leaves is
// the height itself.
int WrappedHeight(const std::wstring& text, int width) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return r.bottom;
}

// The caller owns the bitmap returned. It is made compatible with the screen because a new memory
// DC holds a monochrome bitmap and would give a monochrome copy. The old bitmap is selected back
// before DeleteDC, since a bitmap still selected into one DC can't be selected into another.
HBITMAP SolidBitmap(int w, int h, COLORREF colour) {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT r{0, 0, w, h};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return bitmap;
}

// Reads the style from the window itself, so it needs a created window. GetStyle() gives the
// object's own record, which one test compares with this.
DWORD LiveStyle(CVrnWindow& w) { return static_cast<DWORD>(GetWindowLongW(w.GetHwnd(), GWL_STYLE)); }

// The panel is made anew for each test without a window, so a test can measure its labels before
// Show() creates one. The tests hand their labels to the panel with AddChild and don't delete
// them.
class StaticTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    m_panel = new CVrnPanel();
  }
  void TearDown() override {
    // The panel goes first, while m_top, the parent of its window, is still in place.
    m_panel->Delete();
    TopLevelTest::TearDown();
  }
  void Show() {
    // A failed ASSERT leaves only Show(), not the test that called it.
    ASSERT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 300, 300, TRUE);
  }
  CVrnPanel* m_panel = nullptr;
};

// Width and height are raised to the preferred size separately, so that size is a floor for each.
// With size-to-text off it is the whole answer: the long text still measures 10 by 13.
TEST_F(StaticTest, TextMeasuresItsLongestLineRaisedToThePreferredSize) {
  const std::wstring twenty = L"abcdefghij klmnopqrs";
  struct Case {
    const char* name;
    std::wstring text;
    bool sizeToText;
    int limit;
    SIZE preferred;
    SIZE expected;
  };
  // Expected sizes come from the same font calls and not from fixed numbers, so they hold whatever
  // font the machine has as its default.
  const int line = Extent(L"x").cy;
  // A limit of 5 on the 20 characters takes the width of "abcde", then the height of the whole
  // text wrapped to that width. A limit of 50 on "abc" changes nothing. "i" is smaller than 40 by
  // 30 both ways and gets exactly that.
  const Case cases[] = {
      {"second line longer", L"short\nthe longer line", true, 0, {10, 13}, {Extent(L"the longer line").cx, 2 * line}},
      {"a tie: the first", L"WWW\niii", true, 0, {10, 13}, {Extent(L"WWW").cx, 2 * line}},
      {"limit 5 of 20", twenty, true, 5, {10, 13}, {Extent(L"abcde").cx, WrappedHeight(twenty, Extent(L"abcde").cx)}},
      {"limit above the length", L"abc", true, 50, {10, 13}, {Extent(L"abc").cx, std::max<LONG>(line, 13)}},
      {"size to text off", L"a long text that would be wide", false, 0, {10, 13}, {10, 13}},
      {"below preferred", L"i", true, 0, {40, 30}, {40, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool windowed : {false, true}) {
      SCOPED_TRACE(windowed ? "with a window" : "before it");
      // Each of the twelve rounds, six cases with and without a window, needs a panel with no
      // earlier label or window. The first call here undoes the framework's own SetUp, and the
      // last SetUp is undone by the framework's TearDown.
      TearDown();
      SetUp();
      auto* label = new CVrnStatic();
      label->SetText(c.text);
      label->SetSizeToText(c.sizeToText);
      label->SetMeasureLimit(c.limit);
      label->SetPreferredWidth(c.preferred.cx);
      label->SetPreferredHeight(c.preferred.cy);
      m_panel->AddChild(label);
      if (windowed) Show();
      // Measured afresh after all the setters and, in the windowed round, after the window exists.
      label->ResetMeasure();
      SIZE got{};
      label->GetMeasuredSize(&got);
      EXPECT_EQ(got.cx, c.expected.cx);
      EXPECT_EQ(got.cy, c.expected.cy);
    }
  }
}

// The handler hands over a font made with new, and the test never deletes it: freeing it is left
// to the label. The big object is declared before the label and so outlives the handler that
// points to it.
TEST_F(StaticTest, AMeasureFontHandlersFontIsMeasuredAndFreed) {
  struct CBigFont {
    void OnMeasure(CVrnStatic::CMeasureFontArgs* args) {
      auto* font = new LOGFONTW{};
      // A negative height asks for a character height, not a cell height. At 40 it is far above
      // the default font, so both comparisons below have room.
      font->lfHeight = -40;
      args->font = font;
    }
  } big;
  CVrnStatic label;
  label.SetText(L"Wide");
  label.ResetMeasure();
  SIZE plain{};
  label.GetMeasuredSize(&plain);
  label.OnMeasureFont.Add(new vrn::CEventHandlerImplT<CBigFont, CVrnStatic::CMeasureFontArgs>(&big, &CBigFont::OnMeasure));
  // The text is changed and put back, so the label sees a change after the handler is added, yet
  // both measurements are of "Wide" and differ by the font alone.
  label.SetText(L"Wide ");
  label.SetText(L"Wide");
  label.ResetMeasure();
  SIZE bigger{};
  label.GetMeasuredSize(&bigger);
  EXPECT_GT(bigger.cx, plain.cx);
  EXPECT_GT(bigger.cy, plain.cy);
}

// Four labels cover the orders that matter: a plain centred text, a bitmap given before the
// window, one given after it, and a bitmap id that can't be loaded.
TEST_F(StaticTest, ImagesBringTheirStyleBitsAndAClearedIconGivesTheAlignmentBack) {
  auto* label = new CVrnStatic();
  label->SetText(L"centred");
  label->SetTextStyle(SS_CENTER);
  auto* pictured = new CVrnStatic();
  pictured->BitmapResource().SetBitmap(SolidBitmap(20, 10, RGB(0, 0, 255)));
  auto* late = new CVrnStatic();
  auto* missing = new CVrnStatic();
  for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{label, pictured, late, missing}) m_panel->AddChild(w);
  Show();
  // SS_TYPEMASK covers the bits that hold one type value, so alignment, SS_ICON and SS_BITMAP
  // exclude each other there. SS_CENTERIMAGE lies outside the mask and has to be added to it where
  // it is checked.
  EXPECT_EQ(LiveStyle(*label) & SS_TYPEMASK, SS_CENTER);
  // At creation the bitmap gets the image style too; given later, SS_BITMAP alone.
  EXPECT_EQ(LiveStyle(*pictured) & (SS_TYPEMASK | SS_CENTERIMAGE), SS_BITMAP | SS_CENTERIMAGE);
  late->BitmapResource().SetBitmap(SolidBitmap(20, 10, RGB(0, 0, 255)));
  EXPECT_EQ(LiveStyle(*late) & (SS_TYPEMASK | SS_CENTERIMAGE), SS_BITMAP);
  EXPECT_NE(SendMessageW(late->GetHwnd(), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  // The bitmap is 20 by 10: the width is taken as it is, and the height goes up to 13.
  late->ResetMeasure();
  SIZE size{};
  late->GetMeasuredSize(&size);
  EXPECT_EQ(size.cx, 20);
  EXPECT_EQ(size.cy, 13);  // raised to the preferred height
  // An icon beside the bitmap leaves the bitmap showing.
  pictured->IconResource().SetIcon(LoadIconW(nullptr, IDI_INFORMATION));
  // After SetIcon the test calls OnImageChanged itself before it looks at the style. The SetBitmap
  // call above needed no such step.
  pictured->OnImageChanged();
  EXPECT_EQ(LiveStyle(*pictured) & SS_TYPEMASK, SS_BITMAP);
  // A text style on a static showing a bitmap is only stored.
  pictured->SetTextStyle(SS_RIGHT);
  EXPECT_EQ(LiveStyle(*pictured) & SS_TYPEMASK, SS_BITMAP);
  // A bitmap id that loads nothing leaves no SS_BITMAP.
  EXPECT_TRUE(missing->SetIntProperty(11, 65000));
  // SS_LEFT is zero, so this says that no type bit is left set.
  EXPECT_EQ(LiveStyle(*missing) & SS_TYPEMASK, SS_LEFT);
  EXPECT_EQ(SendMessageW(missing->GetHwnd(), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  // An icon, then none: the label is centred again.
  label->IconResource().SetIcon(LoadIconW(nullptr, IDI_INFORMATION));
  label->OnImageChanged();
  // SS_ICON fills the type bits, so the window can't hold SS_CENTER meanwhile. The label has to
  // remember it to give it back below.
  EXPECT_EQ(LiveStyle(*label) & SS_TYPEMASK, SS_ICON);
  label->IconResource().SetIcon(nullptr);
  label->OnImageChanged();
  EXPECT_EQ(LiveStyle(*label) & SS_TYPEMASK, SS_CENTER);
  EXPECT_EQ(label->GetStyle() & SS_TYPEMASK, SS_CENTER);
}

TEST_F(StaticTest, TheTextColourShowsOverThePanelsColour) {
  // As a COLORREF this is blue B0, green E4, red F0.
  constexpr COLORREF kPanel = 0xB0E4F0;
  m_panel->SetBackColor(kPanel);
  auto* label = new CVrnStatic();
  label->SetText(L"MMMMMMMM");
  label->SetTextColor(RGB(200, 0, 0));
  m_panel->AddChild(label);
  Show();
  MoveWindow(label->GetHwnd(), 10, 10, 150, 20, TRUE);
  t::Pump();
  // The point is near the bottom right corner of the 150 by 20 label, away from text that starts
  // at the left.
  EXPECT_EQ(Hex(t::Pixel(label->GetHwnd(), {145, 18})), Hex(kPanel)) << "the panel's colour behind the text";
  int red = 0;
  // Only pixels of exactly the text colour count. Smoothed glyph edges may blend with the
  // background, so the test asks for more than 20 of the 2000 pixels and not for a shape.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) red += t::Pixel(label->GetHwnd(), {x, y}) == RGB(200, 0, 0);
  EXPECT_GT(red, 20);
  // A label takes no focus, and SetFocus says so with null.
  EXPECT_EQ(label->SetFocus(), nullptr);
}

TEST_F(StaticTest, RulesAreTwoPixelsOfSunkenLineAcrossTheirCells) {
  auto* across = new CVrnHorizontalRule();
  auto* down = new CVrnVerticalRule();
  m_panel->AddChild(across);
  m_panel->AddChild(down);
  across->ResetMeasure();
  down->ResetMeasure();
  SIZE a{}, d{};
  across->GetMeasuredSize(&a);
  down->GetMeasuredSize(&d);
  EXPECT_EQ(a.cy, 2);
  EXPECT_EQ(d.cx, 2);
  EXPECT_EQ(across->GetAlignX(), 3);
  EXPECT_EQ(down->GetAlignY(), 3);
  Show();
  // Placed by hand so the pixels are known: the horizontal rule has its shadow at y 50 and its
  // highlight at y 51, the vertical one at x 250 and 251.
  MoveWindow(across->GetHwnd(), 10, 50, 200, 2, TRUE);
  MoveWindow(down->GetHwnd(), 250, 10, 2, 200, TRUE);
  t::Pump();
  // The line has no client area: read it in the panel.
  HWND panel = m_panel->GetHwnd();
  EXPECT_EQ(Hex(t::Pixel(panel, {100, 50})), Hex(GetSysColor(COLOR_BTNSHADOW)));
  EXPECT_EQ(Hex(t::Pixel(panel, {100, 51})), Hex(GetSysColor(COLOR_BTNHIGHLIGHT)));
  EXPECT_EQ(Hex(t::Pixel(panel, {250, 100})), Hex(GetSysColor(COLOR_BTNSHADOW)));
  EXPECT_EQ(Hex(t::Pixel(panel, {251, 100})), Hex(GetSysColor(COLOR_BTNHIGHLIGHT)));
}

}  // namespace
