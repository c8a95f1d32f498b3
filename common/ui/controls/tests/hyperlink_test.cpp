// The framework's hyperlink: what an activation does (click event, the desktop's opener run for real from a
// stand-in on PATH, refusals), the user's anchor colours, keyboard and pointer input, the colours it paints,
// its cursor, its tip and its measures.
#include "common/ui/controls/hyperlink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/app/conversion.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/comctl/static_control.h"
#include "platform/comctl/tooltips.h"
#include "platform/registry/registry.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "tests/fake_opener.h"
#include "tests/temp_home.h"

namespace {

namespace t = plat::ui::test;
using vrn::ui::controls::ParseAnchorColor;

// Key below the current user that holds the anchor colours. The tests write it before they create
// the links that should pick the colours up.
constexpr const wchar_t* kSettings = L"Software\\Microsoft\\Internet Explorer\\Settings";

// Counts the click events and keeps the link that sent the last one. The event handler stores this
// object's address, so the counter has to outlive the last click on the link.
struct CClickCounter {
  void OnClick(CVrnHyperLink* link) {
    ++count;
    last = link;
  }
  int count = 0;
  CVrnHyperLink* last = nullptr;
};

class HyperLinkTest : public controlstest::TopLevelTest {
 protected:
  // Some tests call this and TearDown themselves to get a new window and panel for each case.
  // Anything set up here must therefore be undone completely there.
  void SetUp() override {
    TopLevelTest::SetUp();
    m_panel = new CVrnPanel();
  }
  void TearDown() override {
    m_panel->Delete();
    TopLevelTest::TearDown();
  }
  // A link with the text and target in a panel over the top-level, placed at 10,10 in 200 x 40.
  CVrnHyperLink* Show(const std::wstring& text, const std::string& target, DWORD extraStyle = 0) {
    auto* link = new CVrnHyperLink();
    link->SetText(text);
    // The target is set before the window exists. Once the link is live, a new target does nothing
    // until UpdateTarget is called.
    link->SetStringProperty(50, target);
    if (extraStyle) link->SetStyle(link->GetStyle() | WS_VISIBLE | extraStyle);
    m_panel->AddChild(link);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns the link.
    EXPECT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 300, 200, TRUE);
    // The window is made wider than the short texts the tests use, which leaves room beside the
    // link rectangle for pointer tests that must miss the link.
    MoveWindow(link->GetHwnd(), 10, 10, 200, 40, TRUE);
    t::Pump();
    return link;
  }
  // The link rectangle covers the text and is in client coordinates. The small offset keeps the
  // point off its edge, and the result is in screen coordinates as the pointer functions expect.
  static POINT LinkPoint(CVrnHyperLink* link, int dx = 3, int dy = 3) {
    const RECT& r = link->GetControl()->GetLinkRect();
    POINT p{r.left + dx, r.top + dy};
    ClientToScreen(link->GetHwnd(), &p);
    return p;
  }
  // Counts exact matches only. Smoothed glyph edges have mixed colours and are left out, which is
  // why the tests ask for more than 10 pixels and not for a fixed number.
  static int CountColour(CVrnHyperLink* link, COLORREF colour) {
    const RECT& r = link->GetControl()->GetLinkRect();
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += t::Pixel(link->GetHwnd(), {x, y}) == colour;
    return n;
  }
  q7test::TempHome m_home;
  CVrnPanel* m_panel = nullptr;
};

// Takes exactly three numbers from 0 to 255 with single commas between them. Spaces, signs, empty
// parts and a fourth number are refused, and so is 0001, whose value would fit but which has too
// many digits.
TEST(HyperLinkAnchor, OnlyThreeNumbersOfAByteCount) {
  const struct {
    const wchar_t* text;
    std::optional<COLORREF> color;
  } cases[] = {
      {L"10,20,30", RGB(10, 20, 30)}, {L"0,0,255", RGB(0, 0, 255)}, {L"255,255,255", RGB(255, 255, 255)},
      {L"300,0,0", std::nullopt},     {L"1,2", std::nullopt},       {L"a,b,c", std::nullopt},
      {L"1,2,3,4", std::nullopt},     {L"1,,3", std::nullopt},      {L"", std::nullopt},
      {L" 1,2,3", std::nullopt},      {L"-1,2,3", std::nullopt},    {L"0001,2,3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAnchorColor(c.text), c.color) << WideToUtf8(c.text);
  // Written out as a number to pin the byte order: 10 is 0A in the lowest byte, 20 is 14 and 30 is
  // 1E in the highest, so 0x1E140A.
  EXPECT_EQ(ParseAnchorColor(L"10,20,30"), std::optional<COLORREF>(0x1E140A));
}

// One adds a handler, Disabled adds the same handler but switches the event off, and None adds
// nothing. Only None lets the opener run.
enum class Listener { One, Disabled, None };

// An attached handler takes the place of the opener, even when the event is disabled: then neither
// runs, yet the link still turns visited. Without a handler the link turns visited only if the
// opener was really started, so an empty target, an option or a missing opener leaves it as it
// was.
TEST_F(HyperLinkTest, AnActivationFiresTheEventOrOpensTheTargetAndOnlySuccessMarksItVisited) {
  const struct {
    const char* what;
    Listener listener;
    std::string target;
    bool opener;
    int handled;
    bool started;
    bool visited;
  } cases[] = {
      {"one handler", Listener::One, "https://example.org/", true, 1, false, true},
      {"handlers, event disabled", Listener::Disabled, "https://example.org/", true, 0, false, true},
      {"nobody listens", Listener::None, "https://example.org/a b?q=\"x\"&n='y'", true, 0, true, true},
      {"empty target", Listener::None, "", true, 0, false, false},
      {"an option", Listener::None, "--help", true, 0, false, false},
      {"no opener on PATH", Listener::None, "https://example.org/", false, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one test body, so the fixture is rebuilt by hand. Otherwise the visited
    // state and the handler of one case would carry over to the next. The framework's own SetUp
    // and TearDown still pair up around the loop.
    TearDown();
    SetUp();
    // In place before the click, with false standing for a PATH that has no opener.
    q7test::FakeOpener opener(c.opener);
    CVrnHyperLink* link = Show(L"Visit the site", c.target);
    // Setting a colour does not repaint. The count below still holds, because this is also the
    // default colour that Show has already painted.
    link->SetLinkColor(RGB(0, 0, 255));
    link->SetVisitedColor(RGB(128, 0, 128));
    CClickCounter counter;
    if (c.listener != Listener::None)
      link->ClickEvent.Add(new vrn::CEventHandlerImplT<CClickCounter, CVrnHyperLink>(&counter, &CClickCounter::OnClick));
    if (c.listener == Listener::Disabled) link->ClickEvent.Enable(false);
    EXPECT_GT(CountColour(link, RGB(0, 0, 255)), 10) << "the link colour before";
    t::Click(LinkPoint(link));
    t::MoveMouse(POINT{0, 0});  // off the link: no hover colour
    t::Pump();
    EXPECT_EQ(counter.count, c.handled);
    if (c.handled) {
      EXPECT_EQ(counter.last, link);
    }
    if (c.started) {
      // The spaces, quotes and ampersand in the target must arrive unchanged and in one piece,
      // which would fail if a shell split or interpreted them.
      EXPECT_EQ(opener.Next(), std::vector<std::string>{c.target}) << "exactly one argument, the target";
    }
    EXPECT_TRUE(opener.NothingYet()) << "nothing more was started";
    EXPECT_EQ(link->GetControl()->IsVisited(), c.visited);
    // Checks both directions: the colour has to be there after a success and has to be absent
    // after a refusal.
    EXPECT_EQ(CountColour(link, RGB(128, 0, 128)) > 10, c.visited) << "the visited colour on the screen";
  }
}

// A value that does not parse, has the wrong registry type or lacks its terminator is dropped as a
// whole, and the link falls back to its default colour. No part of a bad value is used.
TEST_F(HyperLinkTest, TheUsersAnchorColoursCountOnlyWhenTheyParse) {
  const struct {
    const char* what;
    std::function<void(plat::RegKey&)> write;
    COLORREF link, visited;
  } cases[] = {
      {"both", [](plat::RegKey& k) { k.SetString(L"Anchor Color", L"10,20,30"), k.SetString(L"Anchor Color Visited", L"1,2,3"); },
       0x1E140A, RGB(1, 2, 3)},
      {"out of range", [](plat::RegKey& k) { k.SetString(L"Anchor Color", L"300,0,0"); }, RGB(0, 0, 255),
       RGB(128, 0, 128)},
      {"two numbers", [](plat::RegKey& k) { k.SetString(L"Anchor Color Visited", L"1,2"); }, RGB(0, 0, 255),
       RGB(128, 0, 128)},
      {"letters", [](plat::RegKey& k) { k.SetString(L"Anchor Color", L"a,b,c"); }, RGB(0, 0, 255), RGB(128, 0, 128)},
      {"12 characters", [](plat::RegKey& k) { k.SetString(L"Anchor Color", L"010,020,0030"); }, RGB(0, 0, 255),
       RGB(128, 0, 128)},
      {"binary data",
       [](plat::RegKey& k) {
         // The bytes spell 1,2,3 in two-byte characters, so only the type REG_BINARY speaks
         // against them. An octal escape ends after three digits, which keeps the 2 and the 3 as
         // characters of their own. The literal's terminator is left off the size.
         const char bytes[] = "1\0,\0002\0,\0003";
         k.SetValue(L"Anchor Color", REG_BINARY, bytes, sizeof bytes - 1);
       },
       RGB(0, 0, 255), RGB(128, 0, 128)},
      {"a text without its terminator",
       [](plat::RegKey& k) {
         const wchar_t text[] = L"1,2,3";
         // Takes the five characters without the closing zero. They are narrowed to char16_t
         // because the registry stores two-byte text, while wchar_t has four bytes on Linux.
         std::vector<char16_t> wide(text, text + 5);
         k.SetValue(L"Anchor Color", REG_SZ, wide.data(), wide.size() * sizeof(char16_t));
       },
       RGB(0, 0, 255), RGB(128, 0, 128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    plat::RegKey key;
    ASSERT_EQ(key.Create(plat::RegHive::CurrentUser, kSettings), ERROR_SUCCESS);
    // Empties the key between cases. Without this the valid visited colour from the first case
    // would still be there in the second, which expects the default.
    key.DeleteTree(L"");
    c.write(key);
    // Created only after the key is written, so that the link finds this case's values.
    CVrnHyperLink* link = Show(L"Site", "https://example.org/");
    EXPECT_EQ(link->GetLinkColor(), c.link);
    EXPECT_EQ(link->GetVisitedColor(), c.visited);
    EXPECT_EQ(link->GetHoverColor(), RGB(0, 160, 255)) << "the hover colour is never read";
  }
}

// A colour set on the link itself wins over the user's, even when it was set before the window
// existed. A colour set on a live link is stored at once but reaches the screen only with the next
// paint.
TEST_F(HyperLinkTest, AColourOfItsOwnBeatsTheUsersAndLaterColoursShowAtTheNextPaint) {
  plat::RegKey key;
  ASSERT_EQ(key.Create(plat::RegHive::CurrentUser, kSettings), ERROR_SUCCESS);
  key.SetString(L"Anchor Color", L"10,20,30");
  auto* own = new CVrnHyperLink();
  own->SetLinkColor(RGB(0, 128, 0));
  own->SetText(L"Own colour");
  // A row of its own, so that it does not share a layout cell with the link that Show adds in the
  // default row.
  own->SetLayoutRow(1);
  m_panel->AddChild(own);
  CVrnHyperLink* link = Show(L"MMMMMMMM", "https://example.org/");
  EXPECT_EQ(own->GetLinkColor(), RGB(0, 128, 0));
  EXPECT_EQ(link->GetLinkColor(), RGB(10, 20, 30));
  EXPECT_GT(CountColour(link, RGB(10, 20, 30)), 10);
  link->SetLinkColor(RGB(200, 0, 0));
  EXPECT_GT(CountColour(link, RGB(10, 20, 30)), 10) << "no repaint of its own";
  // The TRUE erases the background too, so no pixel of the old colour is left for the count of 0
  // below.
  InvalidateRect(link->GetHwnd(), nullptr, TRUE);
  t::Pump();
  EXPECT_GT(CountColour(link, RGB(200, 0, 0)), 10);
  EXPECT_EQ(CountColour(link, RGB(10, 20, 30)), 0);
}

// An activation needs press and release on the text, or Space or Return while focused. The counter
// is compared after each step, so a key that fired twice, on its character message as well, would
// show up.
TEST_F(HyperLinkTest, KeysAndPressesThatActivateAndThoseThatDoNot) {
  CVrnHyperLink* link = Show(L"Visit the site", "https://example.org/");
  CClickCounter counter;
  link->ClickEvent.Add(new vrn::CEventHandlerImplT<CClickCounter, CVrnHyperLink>(&counter, &CClickCounter::OnClick));
  // Compared for equality, so the link asks for characters and for nothing else, such as all keys
  // or the arrows.
  EXPECT_EQ(SendMessageW(link->GetHwnd(), WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS);
  // Pressed on the link, released outside it.
  POINT outside{250, 150};
  ClientToScreen(m_top, &outside);
  t::Drag(LinkPoint(link), outside);
  EXPECT_EQ(counter.count, 0);
  EXPECT_EQ(GetFocus(), link->GetHwnd()) << "the press focused it";
  // A press that ends outside must still give the capture back, or the link would go on receiving
  // the pointer's messages.
  EXPECT_EQ(GetCapture(), nullptr);
  // A press beside the text (inside the window, outside the link rectangle) does nothing.
  const RECT& r = link->GetControl()->GetLinkRect();
  POINT beside{r.right + 20, r.top + 3};
  ClientToScreen(link->GetHwnd(), &beside);
  t::Click(beside);
  EXPECT_EQ(counter.count, 0);
  // Keys go to the focused window, so the focus is set here and does not rest on the earlier
  // press.
  link->SetFocus();
  t::Key(VK_SPACE);
  EXPECT_EQ(counter.count, 1);
  t::Key(VK_RETURN);
  EXPECT_EQ(counter.count, 2);
  t::Type(L"a");
  EXPECT_EQ(counter.count, 2);
}

// The window is larger than its text, and cursor and hover follow the link rectangle, not the
// window. Moving just 20 pixels past the text while still in the window has to bring back the
// arrow and end the hover.
TEST_F(HyperLinkTest, DisabledItDrawsInGrayTextAndTheHandShowsOverTheLinkOnly) {
  CVrnHyperLink* link = Show(L"MMMMMMMM", "https://example.org/");
  t::MoveMouse(LinkPoint(link));
  t::Pump();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  EXPECT_TRUE(link->GetControl()->IsHover());
  EXPECT_GT(CountColour(link, link->GetHoverColor()), 10) << "the hover colour under the pointer";
  const RECT& r = link->GetControl()->GetLinkRect();
  POINT beside{r.right + 20, r.top + 3};
  ClientToScreen(link->GetHwnd(), &beside);
  t::MoveMouse(beside);
  t::Pump();
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_FALSE(link->GetControl()->IsHover());
  // The pointer is already off the link here, so the gray cannot be confused with a hover colour.
  link->SetEnabled(false);
  t::Pump();
  EXPECT_GT(CountColour(link, GetSysColor(COLOR_GRAYTEXT)), 10);
  EXPECT_EQ(CountColour(link, link->GetLinkColor()), 0);
}

TEST_F(HyperLinkTest, UnderlinedWhileThePointerIsOverIt) {
  CVrnHyperLink* link = Show(L"acemnorsuvwxz", "https://example.org/");
  const RECT& r = link->GetControl()->GetLinkRect();
  // The letters have no descenders: below the baseline only an underline paints.
  HDC dc = GetDC(link->GetHwnd());
  HGDIOBJ old = SelectObject(dc, link->FontResource().GetFont());
  TEXTMETRICW tm{};
  // The ascent is the distance from the top of the text to its baseline, so it gives the first row
  // in which only an underline can appear.
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(link->GetHwnd(), dc);
  // Counts like CountColour, but only in the rows below the baseline.
  auto lowRows = [&](COLORREF colour) {
    int n = 0;
    for (int y = r.top + tm.tmAscent + 1; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += t::Pixel(link->GetHwnd(), {x, y}) == colour;
    return n;
  };
  EXPECT_EQ(lowRows(link->GetLinkColor()), 0);
  t::MoveMouse(LinkPoint(link));
  t::Pump();
  // Half the width is enough to tell a line from stray pixels, without depending on where exactly
  // the underline begins and ends.
  EXPECT_GT(lowRows(link->GetHoverColor()), (r.right - r.left) / 2);
}

// Without a window the link reports a fixed 50 x 13, whatever its text. Once the window exists it
// reports the text's extent, but at least 10 each way, so that a single thin letter still leaves
// something to hit.
TEST_F(HyperLinkTest, ItMeasuresFiftyByThirteenBeforeItsWindowAndItsTextAfter) {
  auto* before = new CVrnHyperLink();
  before->SetText(L"A rather long link text");
  before->ResetMeasure();
  SIZE s{};
  before->GetMeasuredSize(&s);
  EXPECT_EQ(s.cx, 50);
  EXPECT_EQ(s.cy, 13);
  before->Delete();

  auto* tiny = new CVrnHyperLink();
  tiny->SetText(L"i");
  tiny->SetLayoutRow(1);
  m_panel->AddChild(tiny);
  CVrnHyperLink* link = Show(L"A rather long link text", "https://example.org/");
  link->ResetMeasure();
  link->GetMeasuredSize(&s);
  HDC dc = GetDC(link->GetHwnd());
  HGDIOBJ old = SelectObject(dc, link->FontResource().GetFont());
  SIZE text{};
  // 23 is the number of characters in the string; it has to change together with the text.
  GetTextExtentPoint32W(dc, L"A rather long link text", 23, &text);
  SelectObject(dc, old);
  ReleaseDC(link->GetHwnd(), dc);
  EXPECT_EQ(s.cx, text.cx);
  // LONG is named outright because the extent's field and the literal 10 have different types,
  // which std::max does not accept by itself.
  EXPECT_EQ(s.cy, std::max<LONG>(text.cy, 10));
  tiny->ResetMeasure();
  tiny->GetMeasuredSize(&s);
  EXPECT_GE(s.cx, 10);
  EXPECT_GE(s.cy, 10);
}

// The live control works with its own copy of the target, taken at creation and renewed by
// UpdateTarget. Opener and tip both use that copy, so they change together and never show one
// address while opening another.
TEST_F(HyperLinkTest, ATargetSetLaterActsOnlyAfterUpdateTargetAndAnEmptyTextShowsTheTarget) {
  q7test::FakeOpener opener;
  CVrnHyperLink* link = Show(L"", "https://first.example/");
  EXPECT_EQ(link->GetControl()->ShownText(), L"https://first.example/");
  EXPECT_GT(CountColour(link, link->GetLinkColor()), 10) << "the target is drawn";
  // Asks the tip window for its text. The tool is found by the link's window and the id 1, and the
  // 128 passed along is the size of the buffer.
  auto tipText = [&] {
    wchar_t buffer[128] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = link->GetHwnd();
    tool.uId = 1;
    tool.lpszText = buffer;
    SendMessageW(link->GetControl()->GetToolTip(), TTM_GETTOOLINFOW, 128, reinterpret_cast<LPARAM>(&tool));
    return std::wstring(buffer);
  };
  EXPECT_EQ(tipText(), L"https://first.example/");
  link->SetStringProperty(50, "https://second.example/");
  link->SetFocus();
  t::Key(VK_SPACE);
  // The property already holds the second address, yet the first one is opened.
  EXPECT_EQ(opener.Next(), std::vector<std::string>{"https://first.example/"});
  EXPECT_EQ(tipText(), L"https://first.example/");
  link->UpdateTarget();
  t::Key(VK_SPACE);
  EXPECT_EQ(opener.Next(), std::vector<std::string>{"https://second.example/"});
  EXPECT_EQ(tipText(), L"https://second.example/");
  std::string read;
  EXPECT_FALSE(link->GetStringProperty(50, read)) << "the target cannot be read back";
}

// Both links carry the same text, so one width serves for both. In a window of 200 a text 25 wide
// would start at (200 - 25) / 2 = 87 when centred, and end at 200 when aligned right.
TEST_F(HyperLinkTest, CentredAndRightAlignedLinksMoveTheirRectangle) {
  auto* centred = new CVrnHyperLink();
  centred->SetText(L"Mid");
  // Set and added before Show, because Show creates the panel and with it the windows of both
  // links.
  centred->SetStyle(centred->GetStyle() | SS_CENTER);
  m_panel->AddChild(centred);
  CVrnHyperLink* right = Show(L"Mid", "x", SS_RIGHT);
  MoveWindow(centred->GetHwnd(), 10, 60, 200, 40, TRUE);
  t::Pump();
  const RECT c = centred->GetControl()->GetLinkRect();
  const RECT r = right->GetControl()->GetLinkRect();
  const LONG width = r.right - r.left;
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(c.left, (200 - width) / 2);
}

// Goes through the interface, as code that knows only the type name would. The target can be set
// by its property number, but the property list does not offer it, in line with its not being
// readable.
TEST(HyperLinkFactory, TheDescriptionNameMakesTheLinkAndItsTargetProperty) {
  CVrnCtrlFactoryImpl table;
  vrn::ui::controls::RegisterControls(table);
  IVrnWindow* made = table.Create("CVrnHyperLink");
  auto* link = dynamic_cast<CVrnHyperLink*>(made);
  ASSERT_NE(link, nullptr);
  std::string type;
  made->GetTypeName(type);
  EXPECT_EQ(type, "CVrnHyperLink");
  // The two bytes C3 A4 are one character in UTF-8, so the wide target must end in the single
  // character U+00E4.
  EXPECT_TRUE(made->SetStringProperty(50, "https://example.org/\xc3\xa4"));
  EXPECT_EQ(link->GetTarget(), L"https://example.org/\u00e4");
  std::vector<VrnPropertyEntry> list;
  made->GetPropertyList(list);
  for (const VrnPropertyEntry& e : list) EXPECT_NE(e.id, 50) << "the target is not listed";
  made->Delete();
}

}  // namespace
