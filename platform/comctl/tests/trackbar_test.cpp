// The track bar over real windows: range, position and step messages, what each key, a drag of the thumb and
// a held press on the channel tell the parent (vertical ones with WM_VSCROLL), the colours asked of the
// parent before painting, and the classic thumb, channel and ticks in pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/comctl/control_codes.h"
#include "platform/comctl/tests/bars_fixture.h"
#include "platform/comctl/trackbar.h"
#include "platform/ui/scrollbar.h"

namespace {

namespace t = plat::ui::test;

// One scroll message as the parent got it, split so that whole sequences can be compared with a
// list.
struct Scroll {
  UINT message;
  WORD code;
  WORD pos;  // the high word
  bool operator==(const Scroll&) const = default;
};

// Lets a failed comparison print readable records, for example H(1, 0) for a horizontal message
// with code 1.
std::ostream& operator<<(std::ostream& out, const Scroll& s) {
  return out << (s.message == WM_HSCROLL ? "H" : "V") << "(" << s.code << ", " << s.pos << ")";
}

// Records the scroll messages that reach the frame, in order, so tests can compare what a key,
// drag or press told the parent.
class TrackBarTest : public barstest::BarsTest {
 protected:
  // The base is set up first because the handlers are hung on its frame. Both directions are
  // recorded, so a bar that sends the wrong one is noticed.
  void SetUp() override {
    BarsTest::SetUp();
    for (UINT message : {WM_HSCROLL, WM_VSCROLL})
      On(m_frame, message, [this, message](HWND, WPARAM wParam, LPARAM lParam) {
        // The sender is compared with the bar made last, so an older bar that still sends messages
        // fails the test.
        EXPECT_EQ(reinterpret_cast<HWND>(lParam), m_last) << "lParam is the track bar";
        m_scrolls.push_back(Scroll{message, LOWORD(wParam), HIWORD(wParam)});
        return LRESULT{0};
      });
  }
  HWND Bar(DWORD style, RECT r = RECT{10, 10, 210, 40}) {
    m_last = Make(WS_CHILD | WS_VISIBLE | style, r, m_frame, 0, TRACKBAR_CLASSW);
    return m_last;
  }
  static int Pos(HWND h) { return static_cast<int>(SendMessageW(h, TBM_GETPOS, 0, 0)); }
  static RECT Thumb(HWND h) {
    RECT r{};
    SendMessageW(h, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // Gives the centre of a client rectangle in screen coordinates, which is what the mouse helpers
  // take.
  static POINT Middle(HWND h, const RECT& r) { return Screen(h, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}); }

  HWND m_last = nullptr;
  std::vector<Scroll> m_scrolls;
};

TEST_F(TrackBarTest, RangePositionAndSteps) {
  HWND bar = Bar(0);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMIN, 0, 0), 0);
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMAX, 0, 0), 100);
  EXPECT_EQ(SendMessageW(bar, TBM_GETLINESIZE, 0, 0), 1);
  // The default range is 0 to 100, and 100 / 5 is 20.
  EXPECT_EQ(SendMessageW(bar, TBM_GETPAGESIZE, 0, 0), 20) << "a fifth of the range";
  // The rows run in order on one bar, and each starts from the range and position the one before
  // left. After the range 10 to 50 a minimum of 60 lifts the position to 60; a maximum of 30 then
  // brings it down to 30.
  const struct {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int pos;
  } steps[] = {
      {"inside", TBM_SETPOS, TRUE, 40, 40},
      {"above the range", TBM_SETPOS, TRUE, 500, 100},
      {"below it", TBM_SETPOS, FALSE, -5, 0},
      {"a wider range keeps it", TBM_SETRANGE, TRUE, MAKELPARAM(0, 1000), 0},
      {"far along", TBM_SETPOS, TRUE, 900, 900},
      {"a narrower range pulls it in", TBM_SETRANGE, TRUE, MAKELPARAM(10, 50), 50},
      {"a new minimum above it", TBM_SETRANGEMIN, TRUE, 60, 60},
      {"a new maximum below it", TBM_SETRANGEMAX, TRUE, 30, 30},
  };
  for (const auto& s : steps) {
    SendMessageW(bar, s.message, s.wParam, s.lParam);
    EXPECT_EQ(Pos(bar), s.pos) << s.what;
  }
  EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMIN, 0, 0), 30) << "the minimum follows a maximum below it";
  SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 1000));
  // With the range 0 to 1000 and no page set yet, the default becomes 1000 / 5 = 200.
  EXPECT_EQ(SendMessageW(bar, TBM_GETPAGESIZE, 0, 0), 200) << "the default page follows the range";
  EXPECT_EQ(SendMessageW(bar, TBM_SETPAGESIZE, 0, 100), 200) << "the previous page";
  EXPECT_EQ(SendMessageW(bar, TBM_SETLINESIZE, 0, 10), 1) << "the previous line";
  SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 500));
  EXPECT_EQ(SendMessageW(bar, TBM_GETPAGESIZE, 0, 0), 100) << "a page set stays";
  // The position changed many times above, but just by messages from code; the parent hears about
  // the user's actions.
  EXPECT_TRUE(m_scrolls.empty()) << "messages notify nobody";
}

TEST_F(TrackBarTest, KeysStepAndEndTheirTrackAsTheyComeUp) {
  HWND bar = Bar(0);
  SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 1000));
  SendMessageW(bar, TBM_SETLINESIZE, 0, 10);
  SendMessageW(bar, TBM_SETPAGESIZE, 0, 100);
  SendMessageW(bar, TBM_SETPOS, TRUE, 500);
  SetFocus(bar);
  // The position carries over from row to row, starting at 500. The second VK_NEXT at 1000 and the
  // last VK_LEFT at 0 cannot move the thumb, yet their codes are still sent.
  const struct {
    UINT vk;
    WORD code;
    int pos;
  } keys[] = {
      {VK_RIGHT, TB_LINEDOWN, 510}, {VK_DOWN, TB_LINEDOWN, 520}, {VK_LEFT, TB_LINEUP, 510},
      {VK_UP, TB_LINEUP, 500},      {VK_NEXT, TB_PAGEDOWN, 600}, {VK_PRIOR, TB_PAGEUP, 500},
      {VK_END, TB_BOTTOM, 1000},    {VK_NEXT, TB_PAGEDOWN, 1000}, {VK_HOME, TB_TOP, 0},
      {VK_LEFT, TB_LINEUP, 0},
  };
  for (const auto& k : keys) {
    m_scrolls.clear();
    t::Key(k.vk);
    // A key gives exactly two messages: its code as it goes down and TB_ENDTRACK as it comes up.
    // The high word stays 0 for both, so a parent has to ask for the position.
    EXPECT_EQ(m_scrolls, (std::vector<Scroll>{{WM_HSCROLL, k.code, 0}, {WM_HSCROLL, TB_ENDTRACK, 0}}))
        << "key " << k.vk;
    EXPECT_EQ(Pos(bar), k.pos) << "key " << k.vk;
  }
  m_scrolls.clear();
  t::Key('A');
  EXPECT_TRUE(m_scrolls.empty()) << "other keys tell nothing";
  EXPECT_EQ(SendMessageW(bar, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS, DLGC_WANTARROWS);
  EnableWindow(bar, FALSE);
  t::Key(VK_RIGHT);
  EXPECT_TRUE(m_scrolls.empty()) << "a disabled track bar takes no keys";
}

TEST_F(TrackBarTest, DraggingTheThumbTracksEveryPositionThenEndsWhereItIsLetGo) {
  // TBS_HORZ is zero and TBS_VERT is not, so the style doubles as the flag that selects the axis,
  // the message and the bar's shape.
  for (DWORD orientation : {TBS_HORZ, TBS_VERT}) {
    SCOPED_TRACE(orientation ? "vertical" : "horizontal");
    m_scrolls.clear();
    HWND bar = Bar(orientation, orientation ? RECT{300, 10, 330, 210} : RECT{10, 10, 210, 40});
    const UINT message = orientation ? WM_VSCROLL : WM_HSCROLL;
    SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageW(bar, TBM_SETPOS, TRUE, 20);
    // The thumb is asked for after the position is set, because the drag has to start on it where
    // it now stands.
    const POINT from = Middle(bar, Thumb(bar));
    POINT to = from;
    (orientation ? to.y : to.x) += 60;
    // On a bar 200 pixels long with a range of 100, a drag of 60 pixels is worth at least 30
    // positions. From 20 that ends a little above 50, well inside the limits of 40 and 80.
    t::Drag(from, to, 6);
    // A track, the final position and the end are the least a drag can give; the assertion also
    // protects the index size() - 2 below.
    ASSERT_GE(m_scrolls.size(), 3u);
    const int last = Pos(bar);
    EXPECT_GT(last, 40);
    EXPECT_LT(last, 80);
    int previous = 20;
    // The last two records are the position and the end, so the loop stops before them. Adding 2
    // to i avoids an unsigned subtraction that could wrap.
    for (std::size_t i = 0; i + 2 < m_scrolls.size(); ++i) {
      EXPECT_EQ(m_scrolls[i].message, message);
      EXPECT_EQ(m_scrolls[i].code, TB_THUMBTRACK);
      EXPECT_GT(m_scrolls[i].pos, previous) << "each track is a new position";
      previous = m_scrolls[i].pos;
    }
    // The last track already carried the final position, so letting go does not move the thumb
    // again.
    EXPECT_EQ(previous, last);
    EXPECT_EQ(m_scrolls[m_scrolls.size() - 2], (Scroll{message, TB_THUMBPOSITION, static_cast<WORD>(last)}));
    EXPECT_EQ(m_scrolls.back(), (Scroll{message, TB_ENDTRACK, 0}));
    EXPECT_EQ(GetFocus(), bar) << "a press takes the focus";
    EXPECT_NE(GetCapture(), bar);
    // Dragged past the end it stops there.
    m_scrolls.clear();
    POINT far = Middle(bar, Thumb(bar));
    (orientation ? far.y : far.x) += 500;
    // The target is far beyond the bar, so the drag continues outside the window and the position
    // has to be held at the maximum.
    t::Drag(Middle(bar, Thumb(bar)), far, 3);
    EXPECT_EQ(Pos(bar), 100);
  }
}

TEST_F(TrackBarTest, AHeldPressOnTheChannelPagesTowardThePointerOnTheClock) {
  // A bar of 400 pixels gives the thumb room for many pages before it reaches the pointer.
  HWND bar = Bar(0, RECT{10, 10, 410, 40});
  SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendMessageW(bar, TBM_SETPAGESIZE, 0, 10);
  const RECT thumb = Thumb(bar);
  POINT at = Screen(bar, POINT{300, (thumb.top + thumb.bottom) / 2});  // about position 75
  // The press and the release are sent apart, because a click would let go before the repeat could
  // begin.
  plat::ui::input::MouseMove(at);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, at);
  t::Pump();
  EXPECT_EQ(m_scrolls, (std::vector<Scroll>{{WM_HSCROLL, TB_PAGEDOWN, 0}})) << "one page at once";
  EXPECT_EQ(Pos(bar), 10);
  Wait(399);
  EXPECT_EQ(m_scrolls.size(), 1u) << "nothing more before 400 ms";
  // The repeat starts at exactly 400 ms: 399 brought nothing, and the last millisecond brings the
  // second page.
  Wait(1);
  EXPECT_EQ(Pos(bar), 20);
  for (int i = 0; i < 20; ++i) Wait(100);
  const int reached = Pos(bar);
  // The pages are 10 wide and the pointer is near 75, so the thumb stops at 70 or 80, depending on
  // which step first covers the pointer.
  EXPECT_GE(reached, 70) << "the thumb came to the pointer";
  EXPECT_LE(reached, 80) << "and stopped there";
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, at);
  t::Pump();
  ASSERT_FALSE(m_scrolls.empty());
  EXPECT_EQ(m_scrolls.back(), (Scroll{WM_HSCROLL, TB_ENDTRACK, 0}));
  for (std::size_t i = 0; i + 1 < m_scrolls.size(); ++i) EXPECT_EQ(m_scrolls[i].code, TB_PAGEDOWN);
  // Starting from 0 in pages of 10, reaching 70 takes 7 messages, and the end makes 8.
  EXPECT_EQ(m_scrolls.size(), static_cast<std::size_t>(reached / 10 + 1));
  // Before the thumb: a page up.
  m_scrolls.clear();
  // The thumb now stands well to the right, so a point 20 pixels in is on the channel before it.
  t::Click(Screen(bar, POINT{20, (thumb.top + thumb.bottom) / 2}));
  EXPECT_EQ(m_scrolls, (std::vector<Scroll>{{WM_HSCROLL, TB_PAGEUP, 0}, {WM_HSCROLL, TB_ENDTRACK, 0}}));
  EXPECT_EQ(Pos(bar), reached - 10);
}

TEST_F(TrackBarTest, ThePaintAsksTheParentForItsColoursAndDrawsTheTicksInItsTextColour) {
  HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
  std::vector<HWND> asked;
  // The handler acts on the device context before returning the brush: the text colour it sets
  // there is what the ticks are drawn in, and the brush fills behind them.
  On(m_frame, WM_CTLCOLORSTATIC, [&](HWND, WPARAM wParam, LPARAM lParam) {
    SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
    asked.push_back(reinterpret_cast<HWND>(lParam));
    return reinterpret_cast<LRESULT>(brush);
  });
  // The bar is made after the handler is in place, so even its first paint finds the parent's
  // colours.
  HWND bar = Bar(TBS_AUTOTICKS);
  SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
  UpdateWindow(bar);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), bar);
  EXPECT_EQ(t::Pixel(bar, POINT{0, 0}), RGB(0, 128, 0)) << "the parent's brush behind";
  // The ticks below the thumb: eleven red marks, one for every position.
  const RECT thumb = Thumb(bar);
  const RECT client = wmtest::ClientRect(bar);
  int marks = 0;
  // The row of pixels just below the thumb is crossed once. A tick one pixel wide adds one, so the
  // positions 0 to 10 give 11.
  for (int x = 0; x < client.right; ++x) marks += t::Pixel(bar, POINT{x, thumb.bottom + 2}) == RGB(255, 0, 0);
  EXPECT_EQ(marks, 11);
  EXPECT_EQ(SendMessageW(bar, TBM_GETNUMTICS, 0, 0), 11);
  // The test still owns the brush, as a control merely borrows what WM_CTLCOLORSTATIC returns.
  DeleteObject(brush);
}

TEST_F(TrackBarTest, TheClassicThumbChannelAndTicks) {
  HWND bar = Bar(0);
  UpdateWindow(bar);
  const RECT thumb = Thumb(bar);
  EXPECT_EQ(thumb.bottom - thumb.top, 21) << "the default length fits a 30-pixel bar";
  EXPECT_EQ(thumb.right - thumb.left, 11);
  const int middle = (thumb.left + thumb.right) / 2;
  // Five pixels down is on the straight part of the sides, clear of the top corners and of the
  // point below.
  EXPECT_EQ(t::Pixel(bar, POINT{thumb.left, thumb.top + 5}), GetSysColor(COLOR_BTNHIGHLIGHT)) << "lit near side";
  EXPECT_EQ(t::Pixel(bar, POINT{thumb.right - 1, thumb.top + 5}), GetSysColor(COLOR_3DDKSHADOW)) << "dark far side";
  EXPECT_EQ(t::Pixel(bar, POINT{middle, thumb.top + 5}), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(t::Pixel(bar, POINT{thumb.left, thumb.bottom - 1}), GetSysColor(COLOR_BTNFACE)) << "pointed, not square";
  RECT channel{};
  // The channel is probed at x 150, far from the thumb, which stands at position 0.
  SendMessageW(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  EXPECT_EQ(t::Pixel(bar, POINT{150, channel.top}), GetSysColor(COLOR_BTNSHADOW)) << "a sunken channel";
  EXPECT_EQ(t::Pixel(bar, POINT{150, channel.bottom - 1}), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(SendMessageW(bar, TBM_GETNUMTICS, 0, 0), 2) << "without TBS_AUTOTICKS the ends only";
  EXPECT_TRUE(SendMessageW(bar, TBM_SETTIC, 0, 50));
  EXPECT_FALSE(SendMessageW(bar, TBM_SETTIC, 0, 101)) << "outside the range";
  EXPECT_EQ(SendMessageW(bar, TBM_GETNUMTICS, 0, 0), 3);
  SendMessageW(bar, TBM_CLEARTICS, TRUE, 0);
  // Clearing removes the tick at 50 and leaves the two ends.
  EXPECT_EQ(SendMessageW(bar, TBM_GETNUMTICS, 0, 0), 2);

  // The thumb's length: the size's unless TBS_FIXEDLENGTH, whose length TBM_SETTHUMBLENGTH gives.
  SendMessageW(bar, TBM_SETTHUMBLENGTH, 18, 0);
  EXPECT_EQ(SendMessageW(bar, TBM_GETTHUMBLENGTH, 0, 0), 21);
  HWND fixed = Bar(TBS_FIXEDLENGTH | TBS_NOTICKS, RECT{10, 50, 210, 72});
  SendMessageW(fixed, TBM_SETTHUMBLENGTH, 18, 0);
  UpdateWindow(fixed);
  const RECT square = Thumb(fixed);
  EXPECT_EQ(square.bottom - square.top, 18);
  EXPECT_EQ(SendMessageW(fixed, TBM_GETNUMTICS, 0, 0), 0);
  EXPECT_EQ(t::Pixel(fixed, POINT{(square.left + square.right) / 2, square.bottom - 1}),
            GetSysColor(COLOR_3DDKSHADOW))
      << "without ticks the thumb is square";
  // Disabled or dragged, its face is dithered with the highlight.
  EnableWindow(fixed, FALSE);
  UpdateWindow(fixed);
  const POINT inner{(square.left + square.right) / 2, (square.top + square.bottom) / 2};
  // A dithered face alternates from pixel to pixel, so two neighbours must differ and one of them
  // must be the highlight.
  const COLORREF a = t::Pixel(fixed, inner), b = t::Pixel(fixed, POINT{inner.x + 1, inner.y});
  EXPECT_NE(a, b);
  EXPECT_TRUE(a == GetSysColor(COLOR_BTNHIGHLIGHT) || b == GetSysColor(COLOR_BTNHIGHLIGHT));
  m_scrolls.clear();
  t::Click(Middle(fixed, square));
  EXPECT_TRUE(m_scrolls.empty()) << "a disabled track bar takes no press";
}

TEST_F(TrackBarTest, AParentThatDestroysTheTrackBarOnANotificationEndsThePress) {
  HWND bar = Bar(0);
  // The parent destroys the sender inside the notification, so the bar's window is gone when its
  // own press handling continues.
  On(m_frame, WM_HSCROLL, [&](HWND, WPARAM, LPARAM lParam) {
    DestroyWindow(reinterpret_cast<HWND>(lParam));
    return LRESULT{0};
  });
  // The point is on the channel past the thumb, so the press sends a page at once and the release
  // comes after the window has gone.
  t::Click(Screen(bar, POINT{190, 12}));
  EXPECT_FALSE(IsWindow(bar));
  EXPECT_EQ(GetCapture(), nullptr);
  // A second is well past the 400 ms at which a held press would repeat.
  Wait(1000);  // no repeat timer left behind
}

}  // namespace
