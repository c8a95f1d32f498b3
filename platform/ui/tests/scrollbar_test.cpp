#include <string>
#include <vector>

#include "platform/ui/control_messages.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/tests/wm_fixture.h"

using namespace wmtest;
namespace t = plat::ui::test;
namespace in = plat::ui::input;

namespace {

struct Scroll {
  UINT code;
  int pos;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
std::ostream& operator<<(std::ostream& os, const Scroll& s) { return os << s.code << "@" << s.pos; }

class ScrollBarTest : public WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    m_top = Top(RECT{100, 100, 500, 400});
    // A 100 x 200 child with a vertical bar: its client area is 83 wide, the bar at screen x 193..210.
    m_list = Child(m_top, RECT{10, 20, 110, 220}, 0, WS_VISIBLE | WS_VSCROLL);
    On(m_list, WM_VSCROLL, [this](HWND, WPARAM w, LPARAM) {
      m_scrolls.push_back({LOWORD(w), static_cast<int>(static_cast<short>(HIWORD(w)))});
      if (m_onScroll) m_onScroll(LOWORD(w));
      return 0;
    });
    t::Pump();
  }
  SCROLLINFO Info() {
    SCROLLINFO si{sizeof si, SIF_ALL, -1, -1, 0, -1, -1};
    GetScrollInfo(m_list, SB_VERT, &si);
    return si;
  }
  void Set(int mn, int mx, UINT page, int pos, UINT extra = 0) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | extra, mn, mx, page, pos, 0};
    SetScrollInfo(m_list, SB_VERT, &si, TRUE);
  }
  // Screen points on the bar: 8 px into the up arrow, the down arrow, and a track offset.
  POINT UpArrow() const { return POINT{201, 128}; }
  POINT DownArrow() const { return POINT{201, 312}; }
  POINT Track(int y) const { return POINT{201, 120 + y}; }
  bool HasBar() const { return (GetWindowLongW(m_list, GWL_STYLE) & WS_VSCROLL) != 0; }

  HWND m_top = nullptr, m_list = nullptr;
  std::vector<Scroll> m_scrolls;
  std::function<void(UINT)> m_onScroll;
};

TEST_F(ScrollBarTest, StoredValuesAreClampedToTheRange) {
  struct Case {
    int mn, mx;
    UINT page;
    int pos;
    int wantMax;
    UINT wantPage;
    int wantPos;
  };
  const Case cases[] = {
      {0, 99, 10, 50, 99, 10, 50},     // plain
      {0, 99, 10, 95, 99, 10, 90},     // position past the last page
      {0, 99, 10, -5, 99, 10, 0},      // before the start
      {10, 5, 0, 7, 10, 0, 10},        // minimum above maximum: the maximum is raised
      {0, 9, 500, 3, 9, 10, 0},        // a page beyond the range is the range
      {0, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x80000000u, 0x7FFFFFFF - 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    Set(c.mn, c.mx, c.page, c.pos);
    SCROLLINFO si = Info();
    EXPECT_EQ(si.nMax, c.wantMax) << c.mn << ".." << c.mx;
    EXPECT_EQ(si.nPage, c.wantPage) << c.mn << ".." << c.mx;
    EXPECT_EQ(si.nPos, c.wantPos) << c.mn << ".." << c.mx;
    EXPECT_EQ(si.nTrackPos, si.nPos);
  }
  EXPECT_EQ(GetScrollInfo(m_list, SB_CTL, nullptr), FALSE);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  EXPECT_EQ(GetScrollInfo(m_list, 5, &si), FALSE);
  EXPECT_EQ(SetScrollPos(m_list, SB_VERT, 3, TRUE), 0);
  EXPECT_EQ(GetScrollPos(m_list, SB_VERT), 0);  // the range of the last case fits its page
}

TEST_F(ScrollBarTest, AFittingRangeHidesTheBarOrDisablesItWithDisableNoScroll) {
  Set(0, 99, 10, 0);
  EXPECT_TRUE(HasBar());
  EXPECT_EQ(ClientRect(m_list).right, 100 - GetSystemMetrics(SM_CXVSCROLL));
  Set(0, 9, 10, 0);
  EXPECT_FALSE(HasBar());
  EXPECT_EQ(ClientRect(m_list).right, 100);  // the frame was measured again
  Set(0, 9, 10, 0, SIF_DISABLENOSCROLL);
  EXPECT_TRUE(HasBar());
  // A disabled bar answers no press.
  t::Click(DownArrow());
  EXPECT_TRUE(m_scrolls.empty());
  Set(0, 99, 10, 0);
  EXPECT_TRUE(HasBar());
}

TEST_F(ScrollBarTest, PressesOnArrowsAndTrackSendOneRequestThenEndScroll) {
  Set(0, 99, 10, 0);
  // The thumb is at the track's top: the track below it is page-down, nothing above it.
  const struct {
    POINT at;
    UINT code;
  } cases[] = {{UpArrow(), SB_LINEUP}, {DownArrow(), SB_LINEDOWN}, {Track(150), SB_PAGEDOWN}};
  for (const auto& c : cases) {
    m_scrolls.clear();
    t::Click(c.at);
    EXPECT_EQ(m_scrolls, (std::vector<Scroll>{{c.code, 0}, {SB_ENDSCROLL, 0}})) << c.code;
  }
  SetScrollPos(m_list, SB_VERT, 90, TRUE);
  m_scrolls.clear();
  t::Click(Track(30));
  EXPECT_EQ(m_scrolls, (std::vector<Scroll>{{SB_PAGEUP, 0}, {SB_ENDSCROLL, 0}}));
  // The press was the bar's: the window never saw a client press.
  EXPECT_TRUE(m_spy->Of(m_list, {WM_LBUTTONDOWN, WM_LBUTTONUP}).empty());
}

TEST_F(ScrollBarTest, AHeldArrowRepeatsOnItsTimerUntilLetGo) {
  Set(0, 99, 10, 0);
  int seen = 0;
  m_onScroll = [&](UINT code) {
    if (code != SB_LINEDOWN) return;
    if (++seen == 4) in::MouseButton(in::Button::Left, false, DownArrow());
    else m_clock->Advance(seen == 1 ? 400 : 50);  // the first delay, then the repeat
  };
  in::MouseButton(in::Button::Left, true, DownArrow());
  t::Pump();
  EXPECT_EQ(seen, 4);
  ASSERT_FALSE(m_scrolls.empty());
  EXPECT_EQ(m_scrolls.back(), (Scroll{SB_ENDSCROLL, 0}));
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ScrollBarTest, AThumbDragTracksThenSetsThePositionOnRelease) {
  Set(0, 99, 10, 0);
  std::vector<int> trackDuringDrag;
  m_onScroll = [&](UINT code) {
    SCROLLINFO si = Info();
    if (code == SB_THUMBTRACK) {
      trackDuringDrag.push_back(si.nTrackPos);
      EXPECT_EQ(si.nPos, 0);  // the owner sets the position; the bar only tracks
    }
  };
  // Thumb: track 166 px (200 - 2 x 17), thumb 16 px, at the top; drag it down by half the room.
  t::Drag(Track(17 + 5), Track(17 + 5 + 75), 3);
  ASSERT_GE(m_scrolls.size(), 3u);
  EXPECT_EQ(m_scrolls[0].code, SB_THUMBTRACK);
  EXPECT_EQ(m_scrolls[m_scrolls.size() - 2].code, SB_THUMBPOSITION);
  EXPECT_EQ(m_scrolls.back(), (Scroll{SB_ENDSCROLL, 0}));
  const int last = m_scrolls[m_scrolls.size() - 2].pos;
  EXPECT_EQ(last, 45);  // 75 of 150 px of room is half of 90 positions
  EXPECT_EQ(trackDuringDrag.back(), last);
  // After the release the track position is the position again.
  EXPECT_EQ(Info().nTrackPos, Info().nPos);
}

TEST_F(ScrollBarTest, TheBarIsDrawnInTheNonClientAreaWithItsThumb) {
  Set(0, 99, 10, 0);
  RedrawWindow(m_top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const int x = 100 - 17 + 8;  // the bar's middle, in the window's client coordinates of the parent
  const COLORREF face = GetSysColor(COLOR_BTNFACE), hi = GetSysColor(COLOR_BTNHIGHLIGHT);
  // Client coordinates of the top-level: the child sits at (10, 20).
  EXPECT_EQ(t::Pixel(m_top, POINT{10 + x, 20 + 17 + 8}), face);  // inside the thumb: the face
  // The track below the thumb: the dither of highlight and face.
  COLORREF a = t::Pixel(m_top, POINT{10 + x, 20 + 120}), b = t::Pixel(m_top, POINT{10 + x + 1, 20 + 120});
  EXPECT_NE(a, b);
  EXPECT_TRUE((a == face && b == hi) || (a == hi && b == face));
  // The arrow's glyph in button text.
  bool glyph = false;
  for (int dy = 4; dy < 13 && !glyph; ++dy)
    for (int dx = 4; dx < 13 && !glyph; ++dx)
      glyph = t::Pixel(m_top, POINT{10 + 83 + dx, 20 + dy}) == GetSysColor(COLOR_BTNTEXT);
  EXPECT_TRUE(glyph);
}

}  // namespace
