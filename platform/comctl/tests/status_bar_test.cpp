/*
 * Drives a status bar on a real frame window, both through CStatusBarCtrl and with raw SB_
 * messages. Each test creates the bar as a child of m_frame, splits it into parts by their right
 * edges, then sends messages or simulated input and checks rectangles, texts, windows or what the
 * frame was told. Handlers on the frame record into local vectors, so they have to be installed
 * before the action they watch. Part indexes start at 0, and positions are in the bar's client
 * pixels until Screen converts them for the pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/comctl/status_bar.h"
#include "platform/comctl/tests/bars_fixture.h"
#include "platform/ui/ui_test.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;

// Adds only the making of the bar; the frame, the message hooks and the clock come from BarsTest.
class StatusBarTest : public BarsTest {
 protected:
  // Created with no size at all, because the bar finds its own place and height from the parent.
  // The id given here is the one the owner-draw test expects back in CtlID.
  HWND Bar(DWORD style) {
    HWND bar = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, m_frame,
                               reinterpret_cast<HMENU>(0xE801), nullptr, nullptr);
    EXPECT_NE(bar, nullptr);
    return bar;
  }
};

// It sits along its parent's bottom; parts end at their edges, -1 at the bar's right edge.
TEST_F(StatusBarTest, PartsEndAtTheirEdgesAndTheBarSitsAlongTheParentsBottom) {
  CStatusBarCtrl bar(Bar(0));
  const RECT placed = wmtest::WindowRect(bar);
  const RECT frame = wmtest::WindowRect(m_frame);
  EXPECT_EQ(placed.bottom, frame.bottom);
  EXPECT_EQ(placed.left, frame.left);
  EXPECT_EQ(placed.right, frame.right);
  EXPECT_GE(placed.bottom - placed.top, 20);

  const int edges[3] = {100, 250, -1};
  ASSERT_TRUE(bar.SetParts(3, edges));
  int back[4] = {};
  // The answer is the number of parts, not the room offered: 3, though the array has space for 4.
  EXPECT_EQ(bar.GetParts(4, back), 3);
  EXPECT_EQ(back[1], 250);
  RECT r{};
  ASSERT_TRUE(bar.GetRect(0, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 100);
  ASSERT_TRUE(bar.GetRect(1, &r));
  // A part begins 2 pixels after the edge before it: 100 + 2 = 102.
  EXPECT_EQ(r.left, 102);
  EXPECT_EQ(r.right, 250);
  ASSERT_TRUE(bar.GetRect(2, &r));
  // The edge -1 resolves to the bar's right edge, 500 while the frame has its first width.
  EXPECT_EQ(r.right, 500);
  EXPECT_FALSE(bar.GetRect(3, &r));

  // The parent grows: on WM_SIZE the bar follows its bottom and the last part its right edge.
  SetWindowPos(m_frame, nullptr, 0, 0, 600, 350, SWP_NOMOVE | SWP_NOZORDER);
  // The message carries no size, so the bar has to measure its parent again; the last part then
  // ends at 600.
  SendMessageW(bar, WM_SIZE, 0, 0);
  EXPECT_EQ(wmtest::WindowRect(bar).bottom, wmtest::WindowRect(m_frame).bottom);
  ASSERT_TRUE(bar.GetRect(2, &r));
  EXPECT_EQ(r.right, 600);

  // A negative count, none, more than 256 or no edges are refused and leave the parts.
  for (WPARAM count : {static_cast<WPARAM>(-1), WPARAM{0}, WPARAM{257}})
    EXPECT_FALSE(SendMessageW(bar, SB_SETPARTS, count, reinterpret_cast<LPARAM>(edges))) << count;
  EXPECT_FALSE(SendMessageW(bar, SB_SETPARTS, 2, 0));
  // With no room and no array the call only asks for the count, still the 3 set above.
  EXPECT_EQ(bar.GetParts(0, nullptr), 3);
  std::vector<int> many(256, -1);
  // 256 is the largest count taken, the neighbour of the 257 refused above.
  EXPECT_TRUE(bar.SetParts(256, many.data()));
}

TEST_F(StatusBarTest, TextsReadBackWholeAndOwnerDrawnPartsAskTheParent) {
  CStatusBarCtrl bar(Bar(0));
  const int edges[2] = {150, -1};
  bar.SetParts(2, edges);
  EXPECT_TRUE(bar.SetText(0, L"Ready\tcentre\tright"));
  EXPECT_EQ(bar.GetText(0), L"Ready\tcentre\tright");
  // Tabs count as characters: 5 + 1 + 6 + 1 + 5 = 18.
  EXPECT_EQ(bar.GetTextLength(0), 18);
  // A null text empties the part and is no error.
  EXPECT_TRUE(bar.SetText(1, nullptr));
  EXPECT_EQ(bar.GetText(1), L"");
  EXPECT_FALSE(bar.SetText(5, L"no such part"));
  // Part 255 (and -1) is the simple part: kept, shown only in simple mode.
  EXPECT_TRUE(bar.SetText(SB_SIMPLEID, L"simple"));
  EXPECT_EQ(bar.GetText(SB_SIMPLEID), L"simple");
  EXPECT_EQ(bar.GetText(0), L"Ready\tcentre\tright");

  std::vector<DRAWITEMSTRUCT> drawn;
  On(m_frame, WM_DRAWITEM, [&](HWND, WPARAM, LPARAM lParam) {
    // Copied, because the structure behind lParam is good only while the message is handled.
    drawn.push_back(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    return LRESULT{TRUE};
  });
  // The part index sits in the low byte of wParam with the drawing type above it. For an
  // owner-drawn part lParam is the caller's value and is not read as a string.
  ASSERT_TRUE(SendMessageW(bar, SB_SETTEXTW, 1 | SBT_OWNERDRAW, 0x1234));
  EXPECT_EQ(SendMessageW(bar, SB_GETTEXTW, 1, 0), 0x1234) << "an owner-drawn part answers its data";
  UpdateWindow(m_frame);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].itemID, 1u);
  EXPECT_EQ(drawn[0].itemData, 0x1234u);
  EXPECT_EQ(drawn[0].hwndItem, bar.m_hWnd);
  EXPECT_EQ(drawn[0].CtlID, 0xE801u);
  // The part starts beyond the first one's edge at 150, with the gap between them.
  EXPECT_GT(drawn[0].rcItem.left, 150);

  HICON icon = LoadIconW(nullptr, IDI_INFORMATION);
  EXPECT_TRUE(bar.SetIcon(0, icon));
  EXPECT_EQ(bar.GetIcon(0), icon);
  EXPECT_FALSE(bar.SetIcon(9, icon));
}

// Clicks go to the parent with the part and the point; a drag on the grip sizes the top-level.
TEST_F(StatusBarTest, ClicksNameThePartAndTheGripSizesTheTopLevel) {
  CStatusBarCtrl bar(Bar(SBARS_SIZEGRIP));
  const int edges[2] = {150, -1};
  bar.SetParts(2, edges);
  std::vector<NMMOUSE> seen;
  m_onNotify = [&](const NMHDR* hdr) -> LRESULT {
    // NMMOUSE begins with its NMHDR, so for these two codes the header pointer can be read as the
    // whole structure.
    if (hdr->code == NM_CLICK || hdr->code == NM_DBLCLK) seen.push_back(*reinterpret_cast<const NMMOUSE*>(hdr));
    return 0;
  };
  t::Click(Screen(bar, POINT{200, 8}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].hdr.code, NM_CLICK);
  // x = 200 lies past the first edge at 150, so the click belongs to part 1.
  EXPECT_EQ(seen[0].dwItemSpec, 1u);
  EXPECT_EQ(seen[0].pt.x, 200);
  EXPECT_EQ(seen[0].pt.y, 8);
  // Moves the clock on, so the next press is not paired with the click above into a double click.
  m_clock->Advance(1000);
  seen.clear();
  t::DoubleClick(Screen(bar, POINT{20, 8}));
  ASSERT_EQ(seen.size(), 3u) << "click, double-click, click";
  EXPECT_EQ(seen[1].hdr.code, NM_DBLCLK);
  EXPECT_EQ(seen[1].dwItemSpec, 0u);

  const RECT before = wmtest::WindowRect(m_frame);
  RECT client = wmtest::ClientRect(bar);
  seen.clear();
  // From 3 pixels inside the corner to 37 and 17 outside it: the pointer travels 40 across and 20
  // down, and the frame must grow by just that.
  t::Drag(Screen(bar, POINT{client.right - 3, client.bottom - 3}),
          Screen(bar, POINT{client.right + 37, client.bottom + 17}));
  const RECT after = wmtest::WindowRect(m_frame);
  EXPECT_EQ(after.right - after.left, before.right - before.left + 40);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 20);
  EXPECT_TRUE(seen.empty()) << "a grip drag is no click";
}

// With SBARS_TOOLTIPS a part's tip text shows over the part when the pointer rests there.
TEST_F(StatusBarTest, APartsTipTextShowsOverThePart) {
  CStatusBarCtrl bar(Bar(SBARS_TOOLTIPS));
  const int edges[2] = {150, -1};
  bar.SetParts(2, edges);
  EXPECT_TRUE(bar.SetTipText(1, L"Second part"));
  // Two edges give parts 0 and 1, so index 2 is refused.
  EXPECT_FALSE(bar.SetTipText(2, L"none"));
  HWND tips = nullptr;
  // The tip is a top-level window of its own, so it is looked up by class name. The lambda
  // captures nothing, as a callback needs, and hands its find back through lParam; returning TRUE
  // goes on to the end, so the last match stays.
  EnumWindows([](HWND h, LPARAM out) {
    wchar_t name[64] = {};
    GetClassNameW(h, name, 64);
    if (std::wstring(name) == TOOLTIPS_CLASSW) *reinterpret_cast<HWND*>(out) = h;
    return TRUE;
  }, reinterpret_cast<LPARAM>(&tips));
  ASSERT_NE(tips, nullptr);
  t::MoveMouse(Screen(bar, POINT{20, 8}));
  // Long enough for a tip to appear if the part had one, which gives the check below its meaning.
  Wait(1000);
  EXPECT_FALSE(IsWindowVisible(tips)) << "the first part has no tip";
  t::MoveMouse(Screen(bar, POINT{200, 8}));
  Wait(1000);
  EXPECT_TRUE(IsWindowVisible(tips));
  DestroyWindow(bar);
  EXPECT_FALSE(IsWindow(tips)) << "the bar's tip goes with it";
}

}  // namespace
