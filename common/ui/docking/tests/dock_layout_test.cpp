// The frame's layout (bars, docked panes, splitters, the middle), dock requests with bad values, and many
// panes docked and undocked.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/ui/bars/command_bar.h"
#include "common/ui/bars/menu.h"
#include "common/ui/docking/tests/dock_fixture.h"
#include "platform/comctl/toolbar.h"
#include "platform/ui/menu.h"

namespace docktest {
namespace {

namespace t = plat::ui::test;

TEST_F(DockTest, BarsPanesSplittersAndTheViewTakeTheirPlacesInOrder) {
  CSolidView view(RGB(10, 120, 10), 100, 100);
  m_frame->SetClientView(&view);
  Pane& left = MakePane(dock::kSideLeft, 200, 80);
  Pane& bottom = MakePane(dock::kSideBottom, 80, 150);
  const int R = ReBarHeight(), S = StatusHeight();
  ASSERT_GT(R, 0);
  ASSERT_GT(S, 0);
  EXPECT_EQ(InFrame(m_rebar->m_hWnd), (RECT{0, 0, kWidth, R}));
  EXPECT_EQ(InFrame(m_status->m_hWnd), (RECT{0, kHeight - S, kWidth, kHeight}));
  // The bottom pane across the whole width above the status bar, a splitter over it.
  EXPECT_EQ(InFrame(bottom.hwnd()), (RECT{0, kHeight - S - 150, kWidth, kHeight - S}));
  // The left pane between the rebar and the bottom pane's splitter, a splitter right of it.
  EXPECT_EQ(InFrame(left.hwnd()), (RECT{0, R, 200, kHeight - S - 155}));
  const RECT middle{205, R, kWidth, kHeight - S - 155};
  EXPECT_EQ(InFrame(m_frame->GetClient()->m_hWnd), middle);
  EXPECT_EQ(InFrame(view.m_hWnd), middle);
  EXPECT_EQ(Kit().MiddleRect(), middle);

  // A hidden status bar gives its rows to the middle once the frame lays out again.
  ::ShowWindow(m_status->m_hWnd, SW_HIDE);
  m_frame->RecalcLayout();
  EXPECT_EQ(InFrame(bottom.hwnd()), (RECT{0, kHeight - 150, kWidth, kHeight}));
  EXPECT_EQ(InFrame(view.m_hWnd), (RECT{205, R, kWidth, kHeight - 155}));
}

TEST_F(DockTest, PanesOfOneRowStandInTheOrderOfTheirOffsetsAndRowsCountFromTheEdge) {
  Pane& low = MakePane(dock::kSideLeft, 200, 80, 0.7f);
  Pane& high = MakePane(dock::kSideLeft, 200, 80, 0.2f);
  const RECT a = InFrame(high.hwnd()), b = InFrame(low.hwnd());
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(a.right, 200);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, 200);
  EXPECT_EQ(a.top, ReBarHeight());
  EXPECT_EQ(b.top, a.bottom + dock::kSplitterThickness);  // one splitter between them
  EXPECT_EQ(b.bottom, kHeight - StatusHeight());
  EXPECT_EQ(Kit().LeftRightArea().RowCount(dock::kSideLeft), 1);

  // Index 1 is a second row, inside the first; the right side mirrors the left.
  Pane& inner = MakePane(dock::kSideLeft, 120, 80, 0.5f, 1);
  Pane& right = MakePane(dock::kSideRight, 150, 80);
  EXPECT_EQ(InFrame(inner.hwnd()).left, 205);
  EXPECT_EQ(InFrame(inner.hwnd()).right, 325);
  EXPECT_EQ(InFrame(right.hwnd()).right, kWidth);
  EXPECT_EQ(InFrame(right.hwnd()).left, kWidth - 150);
  EXPECT_EQ(Kit().MiddleRect().left, 330);
  EXPECT_EQ(Kit().MiddleRect().right, kWidth - 155);
  // The top pane runs across the whole width, over the left and right ones.
  Pane& top = MakePane(dock::kSideTop, 80, 60);
  EXPECT_EQ(InFrame(top.hwnd()), (RECT{0, ReBarHeight(), kWidth, ReBarHeight() + 60}));
  EXPECT_EQ(InFrame(high.hwnd()).top, ReBarHeight() + 65);
}

TEST_F(DockTest, TheRebarsAutoSizeNotificationMovesNothing) {
  MakePane(dock::kSideLeft, 200, 80);
  auto moves = [](const t::MessageSpy& spy) {
    int n = 0;
    for (const t::Received& r : spy.All())
      if (r.message == WM_WINDOWPOSCHANGED || r.message == WM_SIZE || r.message == WM_MOVE) ++n;
    return n;
  };
  {
    t::MessageSpy spy;
    NMHDR hdr{m_rebar->m_hWnd, static_cast<UINT_PTR>(CVrnReBar::kControlId), RBN_AUTOSIZE};
    EXPECT_EQ(::SendMessageW(Frame(), WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr)), 0);
    EXPECT_EQ(moves(spy), 0);
  }
  {
    t::MessageSpy spy;  // while a new size does lay the frame out
    ::SetWindowPos(Frame(), nullptr, 0, 0, kWidth - 10, kHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_GT(moves(spy), 2);
  }
  // A chevron of a band that holds no bar has no menu: left with result 1.
  NMREBARCHEVRON chevron{};
  chevron.hdr = NMHDR{m_rebar->m_hWnd, static_cast<UINT_PTR>(CVrnReBar::kControlId), RBN_CHEVRONPUSHED};
  chevron.uBand = 99;
  EXPECT_EQ(::SendMessageW(Frame(), WM_NOTIFY, chevron.hdr.idFrom, reinterpret_cast<LPARAM>(&chevron)), 1);
}

// Dock requests with values out of range: each refused or clamped, as the table says.
TEST_F(DockTest, BadDockRequestsAreRefusedOrClamped) {
  Pane& pane = MakePane(-1, 0, 0);
  HWND other = nullptr;
  {
    Pane& gone = MakePane(-1, 0, 0);
    other = gone.hwnd();
    ::DestroyWindow(other);
  }
  HWND plain = m_frame->GetClient()->m_hWnd;  // a window that is no pane
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    HWND window;
    HWND frame;
    int kind, side, index;
    float offset;
    int width;
    bool docked;
    int wantIndex;
    float wantOffset;
    int wantWidth;
  };
  const Case cases[] = {
      {"side 7", pane.hwnd(), Frame(), 5, 7, 0, 0.5f, 200, false, 0, 0, 0},
      {"side -1", pane.hwnd(), Frame(), 5, -1, 0, 0.5f, 200, false, 0, 0, 0},
      {"kind 4", pane.hwnd(), Frame(), 4, 1, 0, 0.5f, 200, false, 0, 0, 0},
      {"another frame", pane.hwnd(), plain, 5, 1, 0, 0.5f, 200, false, 0, 0, 0},
      {"a destroyed window", other, Frame(), 5, 1, 0, 0.5f, 200, false, 0, 0, 0},
      {"no pane", plain, Frame(), 5, 1, 0, 0.5f, 200, false, 0, 0, 0},
      {"index -1", pane.hwnd(), Frame(), 5, 1, -1, 0.5f, 200, true, 0, 0.5f, 200},
      {"index 40", pane.hwnd(), Frame(), 5, 1, 40, 0.5f, 200, true, 0, 0.5f, 200},
      {"offset 3.0", pane.hwnd(), Frame(), 5, 1, 0, 3.0f, 200, true, 0, 1.0f, 200},
      {"offset NaN", pane.hwnd(), Frame(), 5, 1, 0, nan, 200, true, 0, 0.5f, 200},
      {"width -5", pane.hwnd(), Frame(), 5, 1, 0, 0.5f, -5, true, 0, 0.5f, dock::kMinRowThickness},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kit().Undock(pane.hwnd());
    const bool docked =
        Kit().Dock(dock::DockRequest{c.window, c.frame, c.kind, c.side, c.index, c.offset, c.width, 90});
    EXPECT_EQ(docked, c.docked);
    EXPECT_EQ(Kit().DockedCount(), c.docked ? 1 : 0);
    if (!docked) continue;
    const dock::DockInfo& info = pane.window->GetDockInfo();
    EXPECT_EQ(info.side, c.side);
    EXPECT_EQ(info.index, c.wantIndex);
    EXPECT_EQ(info.offset, c.wantOffset);
    EXPECT_EQ(InFrame(pane.hwnd()).right - InFrame(pane.hwnd()).left, c.wantWidth);
  }
  // The message form answers as the call does.
  Kit().Undock(pane.hwnd());
  dock::DockRequest bad{pane.hwnd(), Frame(), 5, 7, 0, 0.5f, 200, 90};
  EXPECT_EQ(::SendMessageW(Frame(), dock::WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&bad)), 0);
  dock::DockRequest good{pane.hwnd(), Frame(), 5, 0, 0, 0.5f, 200, 90};
  EXPECT_EQ(::SendMessageW(Frame(), dock::WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&good)), 1);
  EXPECT_EQ(InFrame(pane.hwnd()).bottom - InFrame(pane.hwnd()).top, 90);
}

TEST_F(DockTest, ManyPanesDockedAndUndockedLeaveTheWindowsAsTheyWere) {
  const int before = CountWindows();
  std::vector<HWND> made;
  for (int i = 0; i < 200; ++i) {
    Pane& pane = MakePane(i % 4, 30, 30, static_cast<float>(i % 10) / 10.0f, i % 3);
    made.push_back(pane.hwnd());
  }
  EXPECT_EQ(Kit().DockedCount(), 200);
  // Rows never overlap the middle's rectangle, which never turns inside out.
  const RECT middle = Kit().MiddleRect();
  EXPECT_LE(middle.left, middle.right);
  EXPECT_LE(middle.top, middle.bottom);
  for (int i = 0; i < 200; ++i) {
    if (i % 2) {
      EXPECT_TRUE(Kit().Undock(made[static_cast<std::size_t>(i)]));
    } else {
      ::DestroyWindow(made[static_cast<std::size_t>(i)]);  // a docked pane destroyed leaves its area too
    }
  }
  EXPECT_EQ(Kit().DockedCount(), 0);
  EXPECT_FALSE(Kit().Undock(made[1]));
  m_panes.clear();
  EXPECT_EQ(CountWindows(), before);
  EXPECT_EQ(Kit().MiddleRect(), (RECT{0, ReBarHeight(), kWidth, kHeight - StatusHeight()}));
}

TEST_F(DockTest, APaneObjectDeletedWhileDockedLeavesTheLayout) {
  MakePane(dock::kSideLeft, 200, 80);
  Pane& second = MakePane(dock::kSideLeft, 200, 80, 0.5f, 1);
  m_panes.front()->window.reset();
  EXPECT_EQ(Kit().DockedCount(), 1);
  EXPECT_EQ(InFrame(second.hwnd()).left, 0);  // the second row is now the first
  m_frame->RecalcLayout();                    // nothing refers to the deleted pane
  EXPECT_EQ(Kit().MiddleRect().left, 205);
}

}  // namespace
}  // namespace docktest

namespace {

using docktest::DockTest;

// The command bar's chevron: a popup of the menus the band cuts off, shown through the bar at the chevron.
TEST_F(DockTest, TheCommandBarsChevronPopsTheHiddenMenusUp) {
  auto menuBar = new CVrnMenuBar(0);
  const wchar_t* names[] = {L"&File", L"&Edit", L"&View", L"&Help"};
  int order = 1;
  for (const wchar_t* name : names) {
    auto* popup = new CVrnPopupMenu(0);
    popup->SetText(name);
    popup->order = order++;
    menuBar->AddChild(popup, true);
  }
  CVrnCommandBar bar;
  IVrnReBarBand* band = m_rebar->GetBand("mainmenu");
  ASSERT_NE(bar.Create(m_rebar->m_hWnd), nullptr);
  bar.SetMenuBar(menuBar);
  band->SetChild(&bar);
  RECT third{};
  ::SendMessageW(bar.m_hWnd, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&third));
  ::MoveWindow(bar.m_hWnd, 0, 0, third.left + 4, 20, TRUE);  // View and Help cut off

  NMREBARCHEVRON chevron{};
  chevron.hdr = NMHDR{m_rebar->m_hWnd, static_cast<UINT_PTR>(CVrnReBar::kControlId), RBN_CHEVRONPUSHED};
  chevron.uBand = static_cast<UINT>(band->GetIndex());
  chevron.rc = RECT{300, 2, 312, 20};
  plat::ui::test::ChooseNextMenuCommand(0);
  EXPECT_EQ(::SendMessageW(Frame(), WM_NOTIFY, chevron.hdr.idFrom, reinterpret_cast<LPARAM>(&chevron)), 0);
  const auto tracked = plat::ui::test::LastTrackedMenu();
  EXPECT_EQ(tracked.owner, bar.m_hWnd);
  POINT corner{300, 20};
  ::ClientToScreen(m_rebar->m_hWnd, &corner);
  EXPECT_EQ(tracked.point.x, corner.x);
  EXPECT_EQ(tracked.point.y, corner.y);
  // The popup is gone, the bar's menus are whole.
  EXPECT_FALSE(IsMenu(tracked.menu));
  EXPECT_EQ(GetMenuItemCount(menuBar->GetHandle()), 4);
  EXPECT_TRUE(IsMenu(GetSubMenu(menuBar->GetHandle(), 2)));
  band->SetChild(nullptr);
}

}  // namespace
