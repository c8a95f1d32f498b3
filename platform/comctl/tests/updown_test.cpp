// The up-down control over real windows: range, position and wrapping, what a step asks of the parent and
// the parent's veto, the buddy's decimal text, the acceleration table on a held arrow, the buddy's arrow
// keys through the message hook (its procedure left alone), and the arrows' pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/updown.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"
#include "tests/locale_child.h"

namespace {

namespace t = plat::ui::test;

// One UDN_DELTAPOS as the parent received it: the position before the step and the signed change
// proposed. It is kept apart from the resulting position because a step that is vetoed or stopped
// at a limit is still reported.
struct Step {
  int pos;
  int delta;
};
std::vector<Step> g_steps;
std::vector<WPARAM> g_scrolls;
// The parent's reply to UDN_DELTAPOS. Zero lets the step happen, non-zero vetoes it; SetUp puts it
// back to zero for each test.
LRESULT g_answer = 0;

// The step is recorded before the answer is given, so a vetoed step still appears in g_steps.
// Scroll messages keep their whole wParam, so tests can compare both the code in the low word and
// the position in the high word.
LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* nm = reinterpret_cast<const NMUPDOWN*>(lParam);
    if (nm->hdr.code == UDN_DELTAPOS) {
      g_steps.push_back({nm->iPos, nm->iDelta});
      return g_answer;
    }
  }
  if (message == WM_VSCROLL || message == WM_HSCROLL) g_scrolls.push_back(wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class UpDownTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before any window exists. The result of RegisterClassExW is not
  // looked at here; a missing class would show as a null parent in SetUp.
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_UPDOWN_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"UpDownTestParent";
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    g_steps.clear();
    g_scrolls.clear();
    g_answer = 0;
    parent_ = CreateWindowExW(0, L"UpDownTestParent", L"", WS_POPUP | WS_VISIBLE, 20, 20, 300, 100, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  // Destroying the parent takes its child controls with it, so tests may leave theirs open. The
  // clock is reset because it is global: the manual one from the acceleration test would otherwise
  // stay in place for later tests.
  void TearDown() override {
    DestroyWindow(parent_);
    t::Pump();
    plat::SetClock(nullptr);
  }
  // The range goes in before the position, because a position is clamped to the range in force.
  // Tests rely on the 12 by 20 size for their click points and pixels, and pass another x when two
  // controls must stand side by side.
  HWND UpDown(DWORD style, int lower = 0, int upper = 10, int pos = 0, int x = 100) {
    HWND h = CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE | style, x, 10, 12, 20, parent_, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    SendMessageW(h, UDM_SETRANGE32, static_cast<WPARAM>(lower), upper);
    SendMessageW(h, UDM_SETPOS32, 0, pos);
    return h;
  }
  HWND Edit(const wchar_t* text) {
    return CreateWindowExW(0, WC_EDITW, text, WS_CHILD | WS_VISIBLE, 10, 10, 80, 20, parent_, nullptr, nullptr,
                           nullptr);
  }
  // The control is 20 high and split in the middle, so y = 4 falls in the upper half and y = 15 in
  // the lower. The result is in screen coordinates, as the simulated mouse takes them.
  static POINT Arrow(HWND h, bool up) {
    POINT p{6, up ? 4 : 15};
    ClientToScreen(h, &p);
    return p;
  }
  static int Pos(HWND h) { return static_cast<int>(SendMessageW(h, UDM_GETPOS32, 0, 0)); }
  HWND parent_ = nullptr;
};

TEST_F(UpDownTest, RangePositionAndWrapping) {
  // At a limit the delta is what was asked for, not what happened: up from 10 in 0..10 reports 1
  // and the position stays 10. With lower 10 and upper 0, up means towards 0, so 4 becomes 3 with
  // delta -1.
  const struct {
    const char* name;
    DWORD style;
    int lower, upper, pos;
    bool up;
    int after;
    int delta;  // as the parent was told
  } cases[] = {
      {"up", 0, 0, 10, 4, true, 5, 1},
      {"down", 0, 0, 10, 4, false, 3, -1},
      {"up at the top", 0, 0, 10, 10, true, 10, 1},
      {"down at the bottom", 0, 0, 10, 0, false, 0, -1},
      {"wraps past the top", UDS_WRAP, 0, 10, 10, true, 0, 1},
      {"wraps past the bottom", UDS_WRAP, 0, 10, 0, false, 10, -1},
      {"a reversed range: up heads for the upper limit", 0, 10, 0, 4, true, 3, -1},
      {"negative range", 0, -50, -40, -45, false, -46, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_steps.clear();
    HWND h = UpDown(c.style, c.lower, c.upper, c.pos);
    EXPECT_EQ(Pos(h), c.pos);
    t::Click(Arrow(h, c.up));
    ASSERT_EQ(g_steps.size(), 1u);
    EXPECT_EQ(g_steps[0].pos, c.pos);
    EXPECT_EQ(g_steps[0].delta, c.delta);
    EXPECT_EQ(Pos(h), c.after);
    // Each row puts its control at the same place, so the old one has to go before the next row
    // clicks there.
    DestroyWindow(h);
  }
  HWND h = UpDown(0, 0, 10, 0);
  EXPECT_EQ(SendMessageW(h, UDM_SETPOS32, 0, 99), 0) << "the previous position";
  EXPECT_EQ(Pos(h), 10) << "clamped";
}

TEST_F(UpDownTest, TheParentsVetoKeepsThePositionAndTheScrollMessagesFollowAStep) {
  HWND h = UpDown(0, 0, 10, 5);
  // The veto stops only the position message. Releasing the button still sends SB_ENDSCROLL,
  // carrying the unchanged 5.
  g_answer = 1;
  t::Click(Arrow(h, true));
  EXPECT_EQ(Pos(h), 5);
  EXPECT_EQ(g_scrolls, (std::vector<WPARAM>{MAKEWPARAM(SB_ENDSCROLL, 5)})) << "no position message";
  g_answer = 0;
  g_scrolls.clear();
  t::Click(Arrow(h, true));
  EXPECT_EQ(g_scrolls, (std::vector<WPARAM>{MAKEWPARAM(SB_THUMBPOSITION, 6), MAKEWPARAM(SB_ENDSCROLL, 6)}));
  // Placed at x = 150, clear of the first control, which covers 100 to 111.
  HWND horizontal = UpDown(UDS_HORZ, 0, 10, 5, 150);
  // A horizontal control is split by width: of 12 pixels, x = 9 lies in the right half and x = 2
  // in the left.
  POINT right{9, 10}, left{2, 10};
  ClientToScreen(horizontal, &right);
  ClientToScreen(horizontal, &left);
  g_scrolls.clear();
  t::Click(right);
  EXPECT_EQ(Pos(horizontal), 6) << "the right arrow counts up";
  t::Click(left);
  t::Click(left);
  EXPECT_EQ(Pos(horizontal), 4);
}

TEST_F(UpDownTest, TheBuddysTextIsThePosition) {
  HWND edit = Edit(L"7");
  // The control's own position is 0 while the edit says 7, so a step reported from 7 proves that
  // the text was read.
  HWND h = UpDown(UDS_SETBUDDYINT | UDS_NOTHOUSANDS, -100, 100, 0);
  SendMessageW(h, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  t::Click(Arrow(h, true));
  ASSERT_EQ(g_steps.size(), 1u);
  EXPECT_EQ(g_steps[0].pos, 7) << "read from the buddy";
  wchar_t text[32] = {};
  GetWindowTextW(edit, text, 32);
  EXPECT_EQ(std::wstring(text), L"8");
  SetWindowTextW(edit, L"500");
  t::Click(Arrow(h, false));
  GetWindowTextW(edit, text, 32);
  EXPECT_EQ(std::wstring(text), L"99") << "500 is taken as the range's end, then stepped";
  EXPECT_EQ(g_steps[1].pos, 100);
  // Text that is no number leaves the last good position, 99, as the answer and raises the error
  // flag.
  SetWindowTextW(edit, L"abc");
  BOOL error = FALSE;
  EXPECT_EQ(SendMessageW(h, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 99);
  EXPECT_TRUE(error);
  // Blanks around the number and a minus sign are accepted. The flag is still TRUE from the call
  // before, so this also checks that success writes FALSE.
  SetWindowTextW(edit, L" -12 ");
  EXPECT_EQ(SendMessageW(h, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), -12);
  EXPECT_FALSE(error);
  // UDM_SETPOS32 leaves the buddy's text to its owner.
  SendMessageW(h, UDM_SETPOS32, 0, 3);
  GetWindowTextW(edit, text, 32);
  EXPECT_EQ(std::wstring(text), L" -12 ");
}

TEST_F(UpDownTest, AHeldArrowFollowsTheAccelerationTable) {
  // Time moves only when the test advances it, so the repeats can be counted exactly and without
  // waiting.
  auto clock = std::make_shared<plat::ManualClock>(5000);
  plat::SetClock(clock);
  HWND h = UpDown(0, 0, 1000, 0);
  // Each entry is a number of held seconds and the step used from then on: 1 at once, 10 after two
  // seconds.
  const UDACCEL accel[] = {{0, 1}, {2, 10}};
  EXPECT_TRUE(SendMessageW(h, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accel)));
  // The refusal leaves the table set above in force, as the steps of 10 further down show.
  EXPECT_FALSE(SendMessageW(h, UDM_SETACCEL, 0, reinterpret_cast<LPARAM>(accel))) << "an empty table is refused";
  const POINT at = Arrow(h, true);
  plat::ui::input::MouseMove(at);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, at);
  t::Pump();
  // Pumping after every 100 ms lets a due repeat be handled before the clock moves on.
  for (int i = 0; i < 25; ++i) {  // 2.5 s
    clock->Advance(100);
    t::Pump();
  }
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, at);
  t::Pump();
  // t = 0, then 500, 600 ... 2500 ms: 22 steps; those from 2 s on (2000 ... 2500) are 10 each.
  ASSERT_EQ(g_steps.size(), 22u);
  EXPECT_EQ(g_steps[15].delta, 1) << "at 1900 ms";
  EXPECT_EQ(g_steps[16].delta, 10) << "at 2000 ms";
  // The 16 steps at 0 and 500 to 1900 ms add 1 each and the 6 from 2000 to 2500 ms add 10 each,
  // giving 76.
  EXPECT_EQ(Pos(h), 16 + 6 * 10);
  // Moved off the arrow while held, it stops stepping until the pointer comes back.
  g_steps.clear();
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, at);
  t::Pump();
  POINT away{at.x + 100, at.y};
  plat::ui::input::MouseMove(away);
  for (int i = 0; i < 10; ++i) {
    clock->Advance(100);
    t::Pump();
  }
  // The single step is the press itself. The second spent away is well past the 500 ms delay, yet
  // adds none.
  EXPECT_EQ(g_steps.size(), 1u);
  plat::ui::input::MouseMove(at);
  clock->Advance(100);
  t::Pump();
  EXPECT_EQ(g_steps.size(), 2u);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, at);
  t::Pump();
}

TEST_F(UpDownTest, TheBuddysArrowKeysStepThroughTheHook) {
  HWND edit = Edit(L"3");
  HWND h = UpDown(UDS_SETBUDDYINT | UDS_ARROWKEYS, 0, 10, 0);
  // Taken before the buddy is attached, to have something to compare with afterwards.
  const LONG_PTR proc = GetWindowLongPtrW(edit, GWLP_WNDPROC);
  SendMessageW(h, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_WNDPROC), proc) << "the buddy's procedure is its own";
  EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_USERDATA), 0);
  SetFocus(edit);
  t::MessageSpy spy;
  t::Key(VK_UP);
  t::Key(VK_UP);
  t::Key(VK_DOWN);
  wchar_t text[32] = {};
  GetWindowTextW(edit, text, 32);
  // 3 goes up twice and down once, which makes 4.
  EXPECT_EQ(std::wstring(text), L"4");
  EXPECT_EQ(g_steps.size(), 3u);
  for (const t::Received& r : spy.Of(edit, {WM_KEYDOWN}))
    EXPECT_TRUE(r.wParam != VK_UP && r.wParam != VK_DOWN) << "the edit never saw the arrow";
  // Without UDS_ARROWKEYS, or once the up-down is gone, the keys are the edit's.
  SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) & ~static_cast<LONG>(UDS_ARROWKEYS));
  t::Key(VK_UP);
  EXPECT_EQ(g_steps.size(), 3u);
  DestroyWindow(h);
  // The spy also holds the VK_UP sent after the style was cleared; without this the count below
  // would include it.
  spy.Clear();
  t::Key(VK_DOWN);
  EXPECT_EQ(spy.Of(edit, {WM_KEYDOWN}).size(), 1u);
  // The up-down with the focus takes them itself.
  HWND own = UpDown(UDS_ARROWKEYS, 0, 10, 2);
  SetFocus(own);
  t::Key(VK_UP);
  EXPECT_EQ(Pos(own), 3);
}

TEST_F(UpDownTest, TheArrowsInTheClassicLook) {
  HWND h = UpDown(0);
  UpdateWindow(parent_);
  // Each half a raised button with its arrow's point in the middle.
  EXPECT_EQ(t::Pixel(h, POINT{5, 3}), GetSysColor(COLOR_BTNTEXT)) << "the up arrow's point";
  EXPECT_EQ(t::Pixel(h, POINT{5, 15}), GetSysColor(COLOR_BTNTEXT)) << "the down arrow's point";
  EXPECT_EQ(t::Pixel(h, POINT{0, 0}), GetSysColor(COLOR_3DLIGHT)) << "raised: light top left";
  EXPECT_EQ(t::Pixel(h, POINT{1, 1}), GetSysColor(COLOR_BTNHIGHLIGHT));
  // The upper button covers rows 0 to 9 of the 12 pixel wide control, so (11, 9) is its bottom
  // right corner.
  EXPECT_EQ(t::Pixel(h, POINT{11, 9}), GetSysColor(COLOR_3DDKSHADOW)) << "dark bottom right";
  EXPECT_EQ(t::Pixel(h, POINT{2, 6}), GetSysColor(COLOR_BTNFACE));
  EnableWindow(h, FALSE);
  UpdateWindow(parent_);
  EXPECT_EQ(t::Pixel(h, POINT{5, 3}), GetSysColor(COLOR_GRAYTEXT));
  g_steps.clear();
  // A disabled control must not even ask the parent, so no step is recorded.
  t::Click(Arrow(h, true));
  EXPECT_TRUE(g_steps.empty());
}

// Runs in the child only: the German thousands separator groups the buddy's text unless UDS_NOTHOUSANDS.
TEST_F(UpDownTest, GermanGroupingInChild) {
  if (!std::getenv("Q7_UPDOWN_CHILD_LOCALE")) GTEST_SKIP() << "runs in the child of UpDownTest.ThousandsUnderGerman";
  for (const bool grouped : {true, false}) {
    HWND edit = Edit(L"1.999");
    HWND h = UpDown(UDS_SETBUDDYINT | (grouped ? 0 : UDS_NOTHOUSANDS), 0, 5000, 0);
    SendMessageW(h, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    t::Click(Arrow(h, true));
    wchar_t text[32] = {};
    GetWindowTextW(edit, text, 32);
    EXPECT_EQ(std::wstring(text), grouped ? L"2.000" : L"2000") << "1.999 read as 1999 either way";
    DestroyWindow(h);
    // The next pass creates its windows at the same coordinates, so both are removed first.
    DestroyWindow(edit);
  }
}

TEST_F(UpDownTest, ThousandsUnderGerman) {
  if (!q7test::LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
  // The variable and the test are passed as plain strings. Renaming either in the test above needs
  // the same change here.
  EXPECT_TRUE(q7test::PassesUnderLocale("de_DE.UTF-8", "Q7_UPDOWN_CHILD_LOCALE", "UpDownTest.GermanGroupingInChild"));
}

}  // namespace
