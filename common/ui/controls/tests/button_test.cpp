// The framework's push, check and radio buttons in a panel: which clicks reach the click events and which the
// command routing takes, the check state kept in step with the window, the radio's focus rule, measuring,
// the default state and the text colour read back from the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/button.h"
#include "common/ui/controls/checkable_button.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/command_handlers.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// The one id that CServingActions accepts. The click cases use 77 as an id nobody serves, so the
// same gesture can be tried on both routes.
constexpr int kServedId = 1201;

// Serves one command id and counts what it ran.
struct CServingActions final : IActionHandler {
  IVrnAction* FindAction(int) override { return nullptr; }
  bool TranslateAccelerator(MSG*) override { return false; }
  // The result decides where a click ends: after true the button's own event must stay silent,
  // after false the click still reaches ClickEvent.
  bool Execute(int id) override {
    if (id != kServedId) return false;
    ++executed;
    return true;
  }
  HWND GetHwnd() override { return nullptr; }
  int executed = 0;
};

// Counts one event's firings and keeps what the last one carried.
struct CClickCounter {
  // The check state is sampled inside the handler because reading it after the click could not
  // show whether it had changed before or after the event fired.
  void OnClick(CWin32Args* args) {
    ++count;
    // A copy, so that the test can look at the values once the event call has returned.
    last = *args;
    checkAtClick = checkable ? checkable->GetCheck() : false;
  }
  int count = 0;
  CWin32Args last;
  // Stays null for push buttons; checkAtClick is then false and says nothing about the button.
  CVrnCheckableButton* checkable = nullptr;
  bool checkAtClick = false;
};

// The handler holds the counter's address, so the event must not fire once the test's local
// counter is gone.
template <class T>
void Subscribe(T& button, CClickCounter& counter) {
  button.ClickEvent.Add(new vrn::CEventHandlerImplT<CClickCounter, CWin32Args>(&counter, &CClickCounter::OnClick));
}

// The client rectangle starts at (0, 0), so halving its right and bottom gives the middle: a
// client area of 200 by 24 yields (100, 12) before the shift to screen coordinates.
POINT ScreenCentre(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  POINT p{r.right / 2, r.bottom / 2};
  ClientToScreen(hwnd, &p);
  return p;
}

// Measures on the screen's DC, apart from the controls, so the expected sizes do not come from the
// code under test. The old font is selected back before the DC is released.
SIZE TextExtent(const std::wstring& text, HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

// Tests add their buttons to m_panel first and call Show afterwards, because creating the panel is
// what gives the children the windows that Show moves.
class ButtonsTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    // SetUp also runs in the middle of tests that loop over cases, so the count has to start again
    // here.
    m_actions.executed = 0;
    m_panel = new CVrnPanel();
    m_panel->SetActionHandler(&m_actions);
  }
  void TearDown() override {
    // Deleted ahead of the base fixture's teardown, since the panel lives inside m_top.
    m_panel->Delete();
    TopLevelTest::TearDown();
  }
  // Creates the panel over the whole top-level and places each child in a row of its own.
  void Show(std::initializer_list<CVrnWindow*> children) {
    ASSERT_NE(m_panel->Create(m_top), nullptr);
    MoveWindow(m_panel->GetHwnd(), 0, 0, 300, 300, TRUE);
    // Rows start at 5, 35, 65 and so on, leaving 6 pixels between windows 24 high. Seven children,
    // the largest set used here, end at 5 + 6 * 30 + 24 = 209, inside the panel's 300.
    int y = 5;
    for (CVrnWindow* child : children) {
      MoveWindow(child->GetHwnd(), 5, y, 200, 24, TRUE);
      y += 30;
    }
    // Handles the messages that creating and moving the windows left behind, so that clicks and
    // pixel reads start from a settled screen.
    t::Pump();
  }
  CServingActions m_actions;
  CVrnPanel* m_panel = nullptr;
};

enum class Input { Click, Space, DragOut, Disabled };

TEST_F(ButtonsTest, ClicksReachTheEventUnlessTheRoutingServesTheId) {
  struct Case {
    const char* name;
    int id;
    Input input;
    int clicks;
    int executed;
  };
  // A click goes one way or the other: a served id gives 0 events and 1 command, another id 1 and
  // 0. A gesture that is no click gives 0 and 0.
  const Case cases[] = {
      {"served id", kServedId, Input::Click, 0, 1},     {"other id", 77, Input::Click, 1, 0},
      {"space, served", kServedId, Input::Space, 0, 1}, {"space", 77, Input::Space, 1, 0},
      {"dragged out", 77, Input::DragOut, 0, 0},        {"disabled", 77, Input::Disabled, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the panel from the previous round, or the one gtest set up, so each case starts
    // with zero counts. TearDown has to come first, because SetUp overwrites m_panel.
    TearDown();
    SetUp();
    auto* button = new CVrnButton();
    button->SetText(L"Refresh");
    button->SetControlId(c.id);
    CClickCounter counter;
    EXPECT_FALSE(button->HasClickHandlers());
    Subscribe(*button, counter);
    EXPECT_TRUE(button->HasClickHandlers());
    m_panel->AddChild(button);
    Show({button});
    HWND h = button->GetHwnd();
    switch (c.input) {
      case Input::Click:
        t::Click(ScreenCentre(h));
        break;
      case Input::Space:
        button->SetFocus();
        t::KeyDown(VK_SPACE);
        // The sum covers both routes, so the same check serves the case with a served id and the
        // one without.
        EXPECT_EQ(counter.count + m_actions.executed, 0) << "nothing until the key comes up";
        t::KeyUp(VK_SPACE);
        break;
      case Input::DragOut: {
        // In m_top's coordinates the button covers x 5 to 205 and y 5 to 29, so (250, 250) is off
        // the button yet still over the panel.
        POINT outside{250, 250};
        ClientToScreen(m_top, &outside);
        t::Drag(ScreenCentre(h), outside);
        break;
      }
      case Input::Disabled:
        button->SetEnabled(false);
        t::Click(ScreenCentre(h));
        // The disabled state has to stop a call from code as well as the mouse; the expected count
        // of 0 covers both attempts.
        button->Click(1, 2);
        break;
    }
    EXPECT_EQ(counter.count, c.clicks);
    EXPECT_EQ(m_actions.executed, c.executed);
    // The carried values mean something only if the handler ran. A click by mouse or key carries
    // zeros, unlike a call of Click with its own numbers.
    if (counter.count) {
      EXPECT_EQ(counter.last.sender, static_cast<IVrnWindow*>(button));
      EXPECT_EQ(counter.last.wParam, 0u);
      EXPECT_EQ(counter.last.lParam, 0);
    }
  }
}

TEST_F(ButtonsTest, TheInterfacesClickCarriesItsValuesAndSendsNothing) {
  auto* button = new CVrnButton();
  CClickCounter counter;
  Subscribe(*button, counter);
  m_panel->AddChild(button);
  Show({button});
  // Created after Show, so the messages of window creation are not in its record and an empty list
  // speaks for Click alone.
  t::MessageSpy spy;
  IVrnPushButton& push = *button;
  push.Click(5, 6);
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(counter.last.wParam, 5u);
  EXPECT_EQ(counter.last.lParam, 6);
  EXPECT_TRUE(spy.All().empty());
}

// r1 starts checked and r3 is the one clicked, so the check has to move across r2. The box sits in
// the same panel to show that the group leaves it alone.
TEST_F(ButtonsTest, TheCheckStateFollowsClicksCodeAndTheGroup) {
  auto* box = new CVrnCheckBox();
  box->SetText(L"Enable Filtering");
  auto* r1 = new CVrnRadioButton();
  auto* r2 = new CVrnRadioButton();
  auto* r3 = new CVrnRadioButton();
  CClickCounter boxClicks, r3Clicks;
  boxClicks.checkable = box;
  r3Clicks.checkable = r3;
  Subscribe(*box, boxClicks);
  Subscribe(*r3, r3Clicks);
  // Set before there is a window; the BM_GETCHECK below asks the window itself whether it took the
  // state over.
  r1->SetCheck(true);
  for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{box, r1, r2, r3}) m_panel->AddChild(w);
  Show({box, r1, r2, r3});
  auto prop22 = [](IVrnWindow* w) {
    // Starts at -1, so a getter that returns true without writing a value cannot pass for 0 or 1.
    std::int32_t v = -1;
    EXPECT_TRUE(w->GetIntProperty(22, v));
    return v;
  };
  EXPECT_EQ(prop22(box), 0);
  EXPECT_EQ(SendMessageW(r1->GetHwnd(), BM_GETCHECK, 0, 0), BST_CHECKED) << "creation applies the stored state";
  t::Click(ScreenCentre(box->GetHwnd()));
  EXPECT_EQ(prop22(box), 1);
  EXPECT_EQ(boxClicks.count, 1);
  EXPECT_TRUE(boxClicks.checkAtClick) << "handlers read the new state";
  t::Click(ScreenCentre(r3->GetHwnd()));
  EXPECT_EQ(prop22(r3), 1);
  EXPECT_EQ(prop22(r1), 0);
  EXPECT_EQ(prop22(r2), 0);
  EXPECT_EQ(prop22(box), 1) << "the check box is no radio button";
  EXPECT_EQ(r3Clicks.count, 1);
  t::Click(ScreenCentre(r3->GetHwnd()));
  EXPECT_EQ(r3Clicks.count, 2) << "a checked radio button fires again";
  EXPECT_EQ(prop22(r3), 1);
  // BM_SETCHECK from code shows in the property, and fires nothing.
  SendMessageW(box->GetHwnd(), BM_SETCHECK, BST_UNCHECKED, 0);
  EXPECT_EQ(prop22(box), 0);
  EXPECT_EQ(boxClicks.count, 1);
  // The opposite direction to BM_SETCHECK: a write to the property has to arrive in the window.
  EXPECT_TRUE(box->SetIntProperty(22, 1));
  EXPECT_EQ(SendMessageW(box->GetHwnd(), BM_GETCHECK, 0, 0), BST_CHECKED);
}

// An unchecked radio button refuses focus from code: SetFocus returns null and the focus stays
// put. The checked one takes it and returns the previous holder, as the Win32 call does.
TEST_F(ButtonsTest, CodeFocusLandsOnTheCheckedRadioOnly) {
  auto* other = new CVrnButton();
  auto* unchecked = new CVrnRadioButton();
  auto* checked = new CVrnRadioButton();
  checked->SetCheck(true);
  for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{other, unchecked, checked}) m_panel->AddChild(w);
  Show({other, unchecked, checked});
  other->SetFocus();
  ASSERT_EQ(GetFocus(), other->GetHwnd());
  EXPECT_EQ(unchecked->SetFocus(), nullptr);
  EXPECT_EQ(GetFocus(), other->GetHwnd());
  EXPECT_EQ(checked->SetFocus(), other->GetHwnd()) << "the window that had it";
  EXPECT_EQ(GetFocus(), checked->GetHwnd());
}

// The four answers share 0x2000 and differ in the low part: 0x20 for a plain push button, 0x10 for
// the default one, 0x40 for a radio button and nothing for a check box.
TEST_F(ButtonsTest, DialogCodesOfTheFrameworksButtons) {
  auto* push = new CVrnButton();
  auto* def = new CVrnButton();
  def->SetDefault(true);
  auto* box = new CVrnCheckBox();
  auto* radio = new CVrnRadioButton();
  for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{push, def, box, radio}) m_panel->AddChild(w);
  Show({push, def, box, radio});
  EXPECT_EQ(SendMessageW(push->GetHwnd(), WM_GETDLGCODE, 0, 0), 0x2020);
  EXPECT_EQ(SendMessageW(def->GetHwnd(), WM_GETDLGCODE, 0, 0), 0x2010);
  EXPECT_EQ(SendMessageW(box->GetHwnd(), WM_GETDLGCODE, 0, 0), 0x2000);
  EXPECT_EQ(SendMessageW(radio->GetHwnd(), WM_GETDLGCODE, 0, 0), 0x2040);
}

TEST_F(ButtonsTest, MeasuresRaiseTheIdealSizeToThePreferredOne) {
  const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const std::wstring longText = L"Automatically load most recent configuration on startup";
  // Padding for both sides together: with edges of 2 pixels, padX is 2 * (2 + 4) = 12 and padY is
  // 2 * (2 + 2) = 8.
  const int padX = 2 * (GetSystemMetrics(SM_CXEDGE) + 4), padY = 2 * (GetSystemMetrics(SM_CYEDGE) + 2);
  // Both rounds expect the same sizes, so measuring must not depend on the window being there.
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "with windows" : "before the windows");
    TearDown();
    SetUp();
    auto* empty = new CVrnButton();
    auto* compactW = new CVrnButton();
    compactW->SetCompactWidth(true);
    auto* compactH = new CVrnButton();
    compactH->SetCompactHeight(true);
    auto* wide = new CVrnButton();
    wide->SetText(longText);
    auto* emptyBox = new CVrnCheckBox();
    auto* longBox = new CVrnCheckBox();
    longBox->SetText(longText);
    auto* radio = new CVrnRadioButton();
    radio->SetText(longText);
    for (CVrnWindow* w : std::initializer_list<CVrnWindow*>{empty, compactW, compactH, wide, emptyBox, longBox, radio})
      m_panel->AddChild(w);
    if (windowed) Show({empty, compactW, compactH, wide, emptyBox, longBox, radio});
    // The height for an empty text is taken from GDI instead of a fixed number, since the compact
    // height case builds on it.
    const SIZE text = TextExtent(longText, font), none = TextExtent(L"", font);
    struct Case {
      const char* name;
      CVrnWindow* w;
      SIZE expected;
    };
    // Push buttons have a floor of 75 by 23, which a compact setting drops in its own direction;
    // boxes have 80 by 17. With padX 12, a text 300 wide gives 312 for the push button and 322 for
    // the check box and radio button.
    for (const Case& c : {Case{"empty", empty, {75, 23}}, Case{"compact width", compactW, {padX, 23}},
                          Case{"compact height", compactH, {75, none.cy + padY}},
                          Case{"long", wide, {text.cx + padX, 23}}, Case{"empty box", emptyBox, {80, 17}},
                          Case{"long box", longBox, {text.cx + 22, 17}}, Case{"long radio", radio, {text.cx + 22, 17}}}) {
      SCOPED_TRACE(c.name);
      // Keeps a size measured earlier, for instance while the panel was shown, from being the one
      // compared.
      c.w->ResetMeasure();
      SIZE got{};
      c.w->GetMeasuredSize(&got);
      EXPECT_EQ(got.cx, c.expected.cx);
      EXPECT_EQ(got.cy, c.expected.cy);
    }
  }
}

TEST_F(ButtonsTest, TheDefaultStateAndTheIdReadBackWithOrWithoutAWindow) {
  auto* button = new CVrnButton();
  std::int32_t v = -1;
  std::vector<VrnPropertyEntry> list;
  button->GetPropertyList(list);
  // Guards the end() - 3 below. Just the tail of the list is compared, so entries in front of it
  // may change freely.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(std::vector<VrnPropertyEntry>(list.end() - 3, list.end()),
            (std::vector<VrnPropertyEntry>{{57, 'b'}, {82, 'b'}, {83, 'b'}}));
  // One button goes through both rounds; it joins the panel in the second, so the first works on
  // the object alone.
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "with a window" : "without");
    if (windowed) {
      m_panel->AddChild(button);
      Show({button});
    }
    button->SetDefault(true);
    EXPECT_TRUE(button->GetIntProperty(57, v));
    EXPECT_EQ(v, 1);
    button->SetDefault(false);
    EXPECT_TRUE(button->GetIntProperty(57, v));
    EXPECT_EQ(v, 0);
    // Default was switched off just above, so a 2 taken as true would show here.
    static_cast<IVrnPushButton*>(button)->SetDefault(2);  // only 1 means default
    EXPECT_FALSE(button->IsDefault());
  }
  button->SetControlId(300);
  EXPECT_EQ(GetDlgCtrlID(button->GetHwnd()), 300);
  EXPECT_TRUE(button->GetIntProperty(18, v));
  EXPECT_EQ(v, 300);
  // Starts after the id has become 300 and default is off, so the two calls below repeat values
  // already in place.
  t::MessageSpy spy;
  button->SetControlId(300);
  button->SetDefault(false);
  EXPECT_TRUE(spy.All().empty()) << "unchanged values touch nothing";
}

TEST_F(ButtonsTest, AnOwnTextColourDrawsTheTextAndTheDefaultGivesTheSystemsBack) {
  auto* box = new CVrnCheckBox();
  // Broad letters leave enough pixels of pure text colour for the thresholds of 20.
  box->SetText(L"MMMMMMMM");
  m_panel->AddChild(box);
  Show({box});
  // Counts exact matches only, so blended edge pixels do not count. Starting at x 17 leaves out
  // the check square at the left, which has colours of its own.
  auto count = [&](COLORREF colour) {
    int n = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 17; x < 150; ++x) n += t::Pixel(box->GetHwnd(), {x, y}) == colour;
    return n;
  };
  const COLORREF text = GetSysColor(COLOR_BTNTEXT);
  EXPECT_GT(count(text), 20);
  EXPECT_TRUE(box->SetIntProperty(97, static_cast<std::int32_t>(RGB(255, 0, 0))));
  t::Pump();
  EXPECT_GT(count(RGB(255, 0, 0)), 20);
  // Together with the count above this shows that the whole text changed colour, not a part of it.
  EXPECT_EQ(count(text), 0);
  // Takes the own colour away. The property then reads back this marker, not the system colour
  // that is drawn.
  box->SetTextColor(kVrnNoColor);
  t::Pump();
  EXPECT_EQ(count(RGB(255, 0, 0)), 0);
  EXPECT_GT(count(text), 20);
  std::int32_t v = 0;
  EXPECT_TRUE(box->GetIntProperty(97, v));
  EXPECT_EQ(static_cast<COLORREF>(v), kVrnNoColor);
}

}  // namespace
