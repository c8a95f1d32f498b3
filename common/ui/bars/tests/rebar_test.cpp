/*
 * Drives CVrnReBar under a frame window and reads the outcome back from the control: band info,
 * messages sent and pixels painted. The fixture makes one bar 400 pixels wide for each test. Tests
 * then name bands through GetBand, which adds a band it does not find, and attach children, which
 * is when a band shows and takes its sizes. A message spy is started only after the set-up it
 * should not record, so what it holds belongs to the step under test.
 */
#include "common/ui/bars/rebar.h"

#include <gtest/gtest.h>

#include "common/ui/bars/tests/bars_fixture.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;

class VrnReBarTest : public BarsTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as the bar is created under m_frame. A failed assertion
    // here keeps the test body from running.
    BarsTest::SetUp();
    ASSERT_NE(m_rebar.Create(m_frame.m_hWnd), nullptr);
    ::SetWindowPos(m_rebar.m_hWnd, nullptr, 0, 0, 400, 30, SWP_NOZORDER);
  }
  REBARBANDINFOW Info(int band) {
    REBARBANDINFOW b{};
    b.cbSize = sizeof b;
    // The control fills in only the fields named in this mask; a test that reads another field
    // must add its flag, or it will see zero.
    b.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_IDEALSIZE;
    EXPECT_TRUE(m_rebar.GetBandInfo(band, &b));
    return b;
  }
  // The width of the whole band, so it is larger than the child's own width.
  int Width(int band) {
    RECT r{};
    m_rebar.GetRect(band, &r);
    return r.right - r.left;
  }
  CVrnReBar m_rebar;
};

TEST_F(VrnReBarTest, TheControlHasTheFramesStyleAndId) {
  EXPECT_EQ(m_rebar.GetStyle() & 0x06002C40u, 0x06002C40u);
  // The live window is checked as well as the wrapper's answer, so the two cannot drift apart.
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(m_rebar.m_hWnd, GWL_STYLE)) & 0x06002C40u, 0x06002C40u);
  EXPECT_EQ(::GetDlgCtrlID(m_rebar.m_hWnd), 0xE800);
  EXPECT_EQ(m_rebar.GetBackColor(), kVrnNoColor);
}

// Bands are found without case; a new one is hidden until it has a child, and loses its child's window
// with it.
TEST_F(VrnReBarTest, BandsAreFoundWithoutCaseAndShownOnlyWithAChild) {
  IVrnReBarBand* band = m_rebar.GetBand("mainmenu");
  EXPECT_EQ(m_rebar.GetBand("MainMenu"), band);
  EXPECT_EQ(m_rebar.GetBandCount(), 1);
  // The qualified call asks the control itself, which must agree with the wrapper's own count.
  EXPECT_EQ(m_rebar.CReBarCtrlT<CVrnWindow>::GetBandCount(), 1u);
  // This lookup also adds the second band, which is why the next line finds it at index 1.
  EXPECT_NE(m_rebar.GetBand("maintoolbar"), band);
  EXPECT_EQ(m_rebar.GetBand("maintoolbar")->GetIndex(), 1);
  EXPECT_TRUE(Info(0).fStyle & RBBS_HIDDEN);
  EXPECT_EQ(Info(0).fStyle & (RBBS_NOGRIPPER | RBBS_USECHEVRON), RBBS_NOGRIPPER | RBBS_USECHEVRON);

  barstest::CChild* child = Child(120, 22);
  // The child has no window until now: attaching it creates one with the rebar as parent and
  // unhides the band.
  band->SetChild(child);
  ASSERT_NE(child->GetHwnd(), nullptr) << "made under the rebar";
  EXPECT_EQ(::GetParent(child->GetHwnd()), m_rebar.m_hWnd);
  EXPECT_EQ(child->GetParent(), static_cast<IVrnWindow*>(&m_rebar));
  EXPECT_FALSE(Info(0).fStyle & RBBS_HIDDEN);
  EXPECT_EQ(Info(0).hwndChild, child->GetHwnd());
  EXPECT_TRUE(::IsWindowVisible(child->GetHwnd()));

  // Kept because the child cannot be asked for this handle once the band has let go of it. Only
  // the window is destroyed; the child object lives on and is queried below.
  HWND old = child->GetHwnd();
  band->SetChild(nullptr);
  EXPECT_FALSE(::IsWindow(old));
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_TRUE(Info(0).fStyle & RBBS_HIDDEN);
  EXPECT_EQ(band->GetChild(), nullptr);
}

TEST_F(VrnReBarTest, AnUnchangedChildAlignOrBreakSendsNothing) {
  IVrnReBarBand* band = m_rebar.GetBand("a");
  barstest::CChild* child = Child(50, 20);
  band->SetChild(child);
  // Started after the first SetChild, whose messages are expected. Setting the same values again
  // must then send nothing to the bar or to the child.
  t::MessageSpy spy;
  band->SetChild(child);
  band->SetAlign(band->GetAlign());
  band->SetBreak(band->GetBreak());
  EXPECT_TRUE(spy.Of(m_rebar.m_hWnd).empty());
  EXPECT_TRUE(spy.Of(child->GetHwnd()).empty());
  // A real change, which also proves that the spy does see the bar's messages and that the empty
  // lists above mean something.
  band->SetBreak(true);
  EXPECT_FALSE(spy.Of(m_rebar.m_hWnd, {RB_SETBANDINFOW}).empty());
  EXPECT_TRUE(Info(0).fStyle & RBBS_BREAK);
}

// A band is as tall as its child's measure, never below the menu height.
TEST_F(VrnReBarTest, AChildBelowTheMenuHeightGetsTheMenuHeight) {
  const int menu = GetSystemMetrics(SM_CYMENU);
  struct Case {
    int measured, expect;
  };
  // With a menu height of 20 the rows measure 21, 13 and 20 and expect 21, 20 and 20. All three
  // use the same band, so each child replaces the one before and the band stays at index 0.
  for (const Case& c : {Case{menu + 1, menu + 1}, Case{menu - 7, menu}, Case{menu, menu}}) {
    IVrnReBarBand* band = m_rebar.GetBand("band");
    band->SetChild(Child(80, c.measured));
    EXPECT_EQ(static_cast<int>(Info(0).cyMinChild), c.expect) << c.measured;
    EXPECT_EQ(Info(0).cxMinChild, 80u);
    EXPECT_EQ(Info(0).cxIdeal, 80u);
  }
}

// In every row, counted from its right end, bands with a child are minimised up to the first that fills,
// which is maximised; the bands left of it are left alone.
TEST_F(VrnReBarTest, ArrangeBandsMaximisesTheRightmostFillingBandOfEachRow) {
  struct Case {
    const char* what;
    int align[3];
    bool breakAt[3];
    // Message and band index, in the order sent.
    std::vector<std::pair<UINT, WPARAM>> sent;
  };
  // In the first row C (2) and B (1) do not fill and are minimised on the way to A (0), which is
  // maximised. In the second, C fills at once, so nothing else is sent. In the third, the lower
  // row is handled first: C is maximised, then B at the right end of the upper row, and A gets no
  // message.
  const std::vector<Case> cases = {
      {"A3 B0 C0", {3, 0, 0}, {false, false, false},
       {{RB_MINIMIZEBAND, 2}, {RB_MINIMIZEBAND, 1}, {RB_MAXIMIZEBAND, 0}}},
      {"A0 B3 C3", {0, 3, 3}, {false, false, false}, {{RB_MAXIMIZEBAND, 2}}},
      {"A3 B3, C3 on a row of its own", {3, 3, 3}, {false, false, true}, {{RB_MAXIMIZEBAND, 2}, {RB_MAXIMIZEBAND, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh bar for each row, so no band keeps the align, break or size of the row before.
    CVrnReBar rebar;
    ASSERT_NE(rebar.Create(m_frame.m_hWnd), nullptr);
    ::SetWindowPos(rebar.m_hWnd, nullptr, 0, 0, 400, 30, SWP_NOZORDER);
    const char* names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      IVrnReBarBand* band = rebar.GetBand(names[i]);
      band->SetAlign(c.align[i]);
      band->SetBreak(c.breakAt[i]);
      band->SetChild(Child(50, 20));
    }
    t::MessageSpy spy;
    rebar.ArrangeBands();
    std::vector<std::pair<UINT, WPARAM>> sent;
    for (const auto& m : spy.Of(rebar.m_hWnd, {RB_MAXIMIZEBAND, RB_MINIMIZEBAND})) sent.emplace_back(m.message, m.wParam);
    EXPECT_EQ(sent, c.sent);
    RECT r{};
    rebar.GetRect(2, &r);
    EXPECT_EQ(r.right, 400) << "the row ends at the bar's edge";
  }
  // The widths: A maximised takes what B and C, minimised, leave.
  const char* names[3] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    IVrnReBarBand* band = m_rebar.GetBand(names[i]);
    band->SetAlign(i == 0 ? 3 : 0);
    band->SetChild(Child(50, 20));
  }
  // The 50 pixel child plus 4 pixels that belong to the band. Two such bands take 108, which
  // leaves 292 of the 400 for A.
  EXPECT_EQ(Width(1), 54);
  EXPECT_EQ(Width(2), 54);
  EXPECT_EQ(Width(0), 400 - 108);
}

TEST_F(VrnReBarTest, TheMeasuredHeightIsNeverBelowTheBarHeight) {
  m_rebar.GetBand("one")->SetChild(Child(50, 30));
  IVrnReBarBand* two = m_rebar.GetBand("two");
  // The break puts the second band on a row of its own, so the heights add up: 30 + 25 = 55, and
  // the bar must come out taller than that.
  two->SetBreak(true);
  two->SetChild(Child(50, 25));
  // Far below what the rows need, so the bar height wins; the 200 set later is above it and is
  // taken as it stands.
  m_rebar.SetPreferredHeight(5);
  m_rebar.ResetMeasure();
  SIZE measured{};
  m_rebar.GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cy, static_cast<LONG>(m_rebar.GetBarHeight()));
  EXPECT_GT(measured.cy, 55);
  m_rebar.SetPreferredHeight(200);
  m_rebar.ResetMeasure();
  m_rebar.GetMeasuredSize(&measured);
  EXPECT_EQ(measured.cy, 200);
}

// No colour of its own leaves erasing to the control's class brush; a colour is a gradient of its shades,
// lighter at the top.
TEST_F(VrnReBarTest, ABackColourPaintsAGradientLighterAtTheTop) {
  m_rebar.GetBand("one")->SetChild(Child(50, 30));
  ::UpdateWindow(m_frame.m_hWnd);
  const int h = static_cast<int>(m_rebar.GetBarHeight());
  ASSERT_GT(h, 20);
  EXPECT_EQ(t::Pixel(m_rebar.m_hWnd, POINT{300, 1}), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(t::Pixel(m_rebar.m_hWnd, POINT{300, h - 2}), GetSysColor(COLOR_BTNFACE));

  m_rebar.SetBackColor(RGB(40, 90, 160));
  ::UpdateWindow(m_frame.m_hWnd);
  const COLORREF top = t::Pixel(m_rebar.m_hWnd, POINT{300, 0});
  const COLORREF bottom = t::Pixel(m_rebar.m_hWnd, POINT{300, h - 1});
  // Adds the channels as a rough brightness. The colour set gives 40 + 90 + 160 = 290, so the top
  // row must be above 290 and the bottom row below it.
  auto sum = [](COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); };
  EXPECT_GT(sum(top), sum(RGB(40, 90, 160)));
  EXPECT_LT(sum(bottom), sum(RGB(40, 90, 160)));
  HDC dc = ::GetDC(m_rebar.m_hWnd);
  // A result of 1 tells the system that the background has been erased.
  EXPECT_EQ(::SendMessageW(m_rebar.m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  ::ReleaseDC(m_rebar.m_hWnd, dc);
}

// A control's command comes back to it reflected; a menu's or accelerator's (no control) is not.
TEST_F(VrnReBarTest, CommandsFromAControlAreReflectedToIt) {
  barstest::CChild* child = Child(50, 20);
  m_rebar.GetBand("one")->SetChild(child);
  HWND sender = child->GetHwnd();
  t::MessageSpy spy;
  ::SendMessageW(m_rebar.m_hWnd, WM_COMMAND, MAKEWPARAM(0xC001, 0), reinterpret_cast<LPARAM>(sender));
  ASSERT_EQ(spy.Of(sender, {OCM_COMMAND}).size(), 1u);
  EXPECT_EQ(spy.Of(sender, {OCM_COMMAND})[0].wParam, MAKEWPARAM(0xC001, 0));
  // Without this the reflected command from the first half would still be listed and fail the loop
  // below.
  spy.Clear();
  ::SendMessageW(m_rebar.m_hWnd, WM_COMMAND, MAKEWPARAM(40001, 0), 0);
  for (const auto& m : spy.All()) EXPECT_NE(m.message, OCM_COMMAND);
}

// A tool tip's text request goes to the window its user data names, which answers it.
TEST_F(VrnReBarTest, ToolTipTextRequestsGoToTheWindowInTheTipsUserData) {
  barstest::CChild* owner = Child(50, 20);
  m_rebar.GetBand("one")->SetChild(owner);
  HWND tip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, m_frame.m_hWnd, nullptr, nullptr,
                               nullptr);
  ::SetWindowLongPtrW(tip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner->GetHwnd()));
  NMTTDISPINFOW info{};
  // Sender, id and code. The id 7 must arrive as wParam, together with a pointer to this very
  // structure, so a text the owner writes there reaches the sender.
  info.hdr = NMHDR{tip, 7, TTN_GETDISPINFOW};
  t::MessageSpy spy;
  ::SendMessageW(m_rebar.m_hWnd, WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&info));
  auto got = spy.Of(owner->GetHwnd(), {WM_VRN_TOOLTIP_TEXT});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 7u);
  EXPECT_EQ(got[0].lParam, reinterpret_cast<LPARAM>(&info));
  ::DestroyWindow(tip);
}

TEST_F(VrnReBarTest, RedrawBandChildrenInvalidatesEveryChild) {
  barstest::CChild* a = Child(50, 20);
  barstest::CChild* b = Child(50, 20);
  m_rebar.GetBand("a")->SetChild(a);
  m_rebar.GetBand("b")->SetChild(b);
  // A band without a child, which the redraw has to pass over.
  m_rebar.GetBand("empty");
  ::UpdateWindow(m_frame.m_hWnd);
  RECT r{};
  // Nothing may be pending beforehand, or the update area found afterwards would not prove that
  // the call made it.
  ASSERT_FALSE(::GetUpdateRect(a->GetHwnd(), &r, FALSE));
  m_rebar.RedrawBandChildren();
  EXPECT_TRUE(::GetUpdateRect(a->GetHwnd(), &r, FALSE));
  EXPECT_TRUE(::GetUpdateRect(b->GetHwnd(), &r, FALSE));
}

}  // namespace
