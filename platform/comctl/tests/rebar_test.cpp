#include <gtest/gtest.h>

#include "platform/comctl/rebar.h"
#include "platform/comctl/tests/bars_fixture.h"
#include "platform/ui/ui_test.h"

namespace {

using barstest::BarsTest;
namespace t = plat::ui::test;

class ReBarTest : public BarsTest {
 protected:
  void SetUp() override {
    BarsTest::SetUp();
    m_rebar = CreateWindowExW(0, REBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | RBS_BANDBORDERS | CCS_NODIVIDER, 0,
                              0, 400, 10, m_frame, reinterpret_cast<HMENU>(0xE800), nullptr, nullptr);
    ASSERT_NE(m_rebar, nullptr);
  }
  // A band with a child of the size given.
  int Add(int cx, int cy, UINT style = RBBS_NOGRIPPER, UINT ideal = 0) {
    HWND child = Child(m_frame, RECT{0, 0, cx, cy});
    REBARBANDINFOW b{};
    b.cbSize = sizeof b;
    b.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_IDEALSIZE | RBBIM_ID;
    b.fStyle = style;
    b.hwndChild = child;
    b.cxMinChild = static_cast<UINT>(cx);
    b.cyMinChild = static_cast<UINT>(cy);
    b.cx = static_cast<UINT>(cx);
    b.cxIdeal = ideal ? ideal : static_cast<UINT>(cx);
    b.wID = static_cast<UINT>(100 + m_rebar.GetBandCount());
    EXPECT_TRUE(m_rebar.InsertBand(-1, &b));
    return static_cast<int>(m_rebar.GetBandCount()) - 1;
  }
  RECT Band(int i) {
    RECT r{-1, -1, -1, -1};
    m_rebar.GetRect(i, &r);
    return r;
  }
  HWND ChildOf(int i) {
    REBARBANDINFOW b{};
    b.cbSize = sizeof b;
    b.fMask = RBBIM_CHILD;
    m_rebar.GetBandInfo(i, &b);
    return b.hwndChild;
  }
  CReBarCtrl m_rebar;
};

// Rows begin at breaks; each is as tall as its tallest child (with RBS_VARHEIGHT, else all as tall as the
// tallest); the control keeps itself as tall as its bar and places the children in their bands.
TEST_F(ReBarTest, RowsBeginAtBreaksAndAreAsTallAsTheirTallestChild) {
  Add(100, 20);
  Add(50, 30);
  Add(80, 19, RBBS_NOGRIPPER | RBBS_BREAK);
  EXPECT_EQ(m_rebar.GetRowCount(), 2u);
  EXPECT_EQ(m_rebar.GetBarHeight(), 34u + 34u + 2u) << "without RBS_VARHEIGHT every row is the tallest's";
  m_rebar.ModifyStyle(0, RBS_VARHEIGHT);
  m_rebar.ShowBand(2, TRUE);  // any change lays it out again
  REBARBANDINFOW b{};
  b.cbSize = sizeof b;
  b.fMask = RBBIM_SIZE;
  b.cx = 80;
  m_rebar.SetBandInfo(2, &b);
  EXPECT_EQ(m_rebar.GetBarHeight(), 34u + 2u + 23u);
  EXPECT_EQ(wmtest::ClientRect(m_rebar).bottom, static_cast<LONG>(m_rebar.GetBarHeight()));
  EXPECT_EQ(Band(2).top, 36);
  // A child sits in its band, centred in the row.
  RECT c = wmtest::WindowRect(ChildOf(0));
  MapWindowPoints(nullptr, m_rebar, reinterpret_cast<POINT*>(&c), 2);
  EXPECT_EQ(c.left, Band(0).left + 2);
  EXPECT_EQ(c.top, 7);
  EXPECT_EQ(c.bottom - c.top, 20);
  EXPECT_EQ(GetParent(ChildOf(0)), m_rebar.m_hWnd) << "a band's child lives under the rebar";
}

// A band keeps its width, the last of a row takes the rest; a maximised band the rest of its row, a
// minimised one its minimum (child plus 4).
TEST_F(ReBarTest, MaximisedAndMinimisedBandsShareTheRow) {
  Add(100, 20);
  Add(50, 20);
  Add(60, 20);
  EXPECT_EQ(Band(0).right - Band(0).left, 104);
  EXPECT_EQ(Band(2).right, 400);
  EXPECT_EQ(Band(2).right - Band(2).left, 400 - 104 - 54);
  m_rebar.MinimizeBand(2);
  m_rebar.MinimizeBand(1);
  m_rebar.MaximizeBand(0);
  EXPECT_EQ(Band(2).right - Band(2).left, 64);
  EXPECT_EQ(Band(1).right - Band(1).left, 54);
  EXPECT_EQ(Band(0).right - Band(0).left, 400 - 64 - 54);
  // The maximised band follows a new width; a second maximised band in the row takes over.
  SetWindowPos(m_rebar, nullptr, 0, 0, 500, 40, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(Band(0).right - Band(0).left, 500 - 64 - 54);
  m_rebar.MaximizeBand(2);
  EXPECT_EQ(Band(2).right, 500);
  EXPECT_EQ(Band(0).right - Band(0).left, 500 - 64 - 54) << "the old one keeps its width";
  EXPECT_EQ(Band(2).right - Band(2).left, 64);
}

// A band cut below its ideal width shows a chevron; pressing it, or RB_PUSHCHEVRON, tells the parent.
TEST_F(ReBarTest, ABandNarrowerThanItsIdealSizeShowsAChevronThatTellsTheParent) {
  Add(300, 20, RBBS_NOGRIPPER | RBBS_USECHEVRON);
  Add(200, 20, RBBS_NOGRIPPER | RBBS_USECHEVRON);
  EXPECT_EQ(Band(1).right, 400);
  EXPECT_LT(Band(1).right - Band(1).left, 204) << "cut to fit";
  m_notices.clear();
  t::Click(Screen(m_rebar, POINT{Band(1).right - 8, 10}));
  ASSERT_EQ(Count(RBN_CHEVRONPUSHED), 1u);
  NMREBARCHEVRON seen{};
  m_onNotify = [&](const NMHDR* hdr) -> LRESULT {
    if (hdr->code == RBN_CHEVRONPUSHED) seen = *reinterpret_cast<const NMREBARCHEVRON*>(hdr);
    return 0;
  };
  m_rebar.PushChevron(1, 0x77);
  EXPECT_EQ(seen.uBand, 1u);
  EXPECT_EQ(seen.wID, 101u);
  EXPECT_EQ(seen.lParamNM, 0x77);
  EXPECT_EQ(seen.rc.right, Band(1).right - 2);
  EXPECT_EQ(seen.hdr.idFrom, 0xE800u);
  // A click away from the chevron sends nothing; a band that fits has none.
  m_notices.clear();
  t::Click(Screen(m_rebar, POINT{Band(0).right - 8, 10}));
  EXPECT_EQ(Count(RBN_CHEVRONPUSHED), 0u);
}

TEST_F(ReBarTest, ASizeChangeLaysTheBandsOutAgainAndSendsAutoSize) {
  m_rebar.ModifyStyle(0, RBS_AUTOSIZE);
  Add(100, 20);
  m_notices.clear();
  SetWindowPos(m_rebar, nullptr, 0, 0, 250, 40, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(Count(RBN_AUTOSIZE), 1u);
  EXPECT_EQ(Band(0).right, 250);
  EXPECT_EQ(wmtest::ClientRect(m_rebar).bottom, 24) << "back to its bar height";
}

TEST_F(ReBarTest, HiddenBandsTakeNoRoomAndHideTheirChild) {
  Add(100, 20);
  Add(100, 20);
  EXPECT_TRUE(m_rebar.ShowBand(0, FALSE));
  EXPECT_FALSE(IsWindowVisible(ChildOf(0)));
  EXPECT_EQ(Band(1).left, 0);
  EXPECT_TRUE(m_rebar.ShowBand(0, TRUE));
  EXPECT_TRUE(IsWindowVisible(ChildOf(0)));
  m_rebar.ShowBand(0, FALSE);
  m_rebar.ShowBand(1, FALSE);
  EXPECT_EQ(m_rebar.GetBarHeight(), 0u);
}

// Short structures, children that are no windows and bad indexes are refused and change nothing.
TEST_F(ReBarTest, BadBandStructuresAreRefused) {
  Add(100, 20);
  REBARBANDINFOW b{};
  b.cbSize = REBARBANDINFOW_V6_SIZE - 4;
  b.fMask = RBBIM_STYLE;
  EXPECT_FALSE(m_rebar.InsertBand(-1, &b));
  EXPECT_FALSE(m_rebar.SetBandInfo(0, &b));
  EXPECT_FALSE(m_rebar.GetBandInfo(0, &b));
  EXPECT_FALSE(m_rebar.InsertBand(-1, nullptr));
  b.cbSize = REBARBANDINFOW_V6_SIZE;  // the older size is read up to its end
  b.fMask = RBBIM_CHILD;
  b.hwndChild = reinterpret_cast<HWND>(0x7777);
  EXPECT_FALSE(m_rebar.SetBandInfo(0, &b));
  EXPECT_NE(ChildOf(0), b.hwndChild);
  EXPECT_FALSE(m_rebar.InsertBand(-1, &b));
  b.fMask = RBBIM_STYLE;
  EXPECT_FALSE(m_rebar.SetBandInfo(5, &b));
  EXPECT_FALSE(m_rebar.ShowBand(5, TRUE));
  m_rebar.MaximizeBand(5);
  m_rebar.PushChevron(5, 0);
  EXPECT_EQ(m_rebar.GetBandCount(), 1u);
  REBARINFO info{};
  info.cbSize = 8;
  EXPECT_FALSE(m_rebar.SetBarInfo(&info));
  info.cbSize = sizeof info;
  EXPECT_TRUE(m_rebar.SetBarInfo(&info));
}

}  // namespace
