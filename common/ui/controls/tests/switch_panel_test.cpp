// The switch panel over real windows: which page is on view after each selection, insertion and removal,
// the page rectangle every page gets, measuring over all pages, enabling labels, and pages made before the
// panel's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/controls/switch_panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/ui/ui_test.h"

namespace {

using controlstest::Leaf;
using controlstest::Describe;
using controlstest::PlacedRect;

class SwitchPanelTest : public controlstest::TopLevelTest {
 protected:
  // A panel of `count` pages in the top-level at (0, 0, 200, 150), Border 5.
  CVrnSwitchPanel* Make(int count) {
    panel_ = std::make_unique<CVrnSwitchPanel>();
    panel_->SetBorder(5);
    for (int i = 0; i < count; ++i) pages_.push_back(Add(Leaf(20 + i, 10 + i)));
    panel_->Create(m_top);
    panel_->SetItemRect(RECT{0, 0, 200, 150}, 0);
    return panel_.get();
  }
  CVrnCustom* Add(CVrnCustom* page) {
    panel_->AddChild(page);
    return page;
  }
  // The indexes (into pages_) of the pages whose windows are visible.
  std::vector<int> OnView() {
    std::vector<int> shown;
    for (std::size_t i = 0; i < pages_.size(); ++i)
      if (pages_[i] && pages_[i]->GetHwnd() && (GetWindowLongW(pages_[i]->GetHwnd(), GWL_STYLE) & WS_VISIBLE))
        shown.push_back(static_cast<int>(i));
    return shown;
  }
  void TearDown() override {
    panel_.reset();
    TopLevelTest::TearDown();
  }
  std::unique_ptr<CVrnSwitchPanel> panel_;
  std::vector<CVrnCustom*> pages_;  // as made, whatever their index now
};

TEST_F(SwitchPanelTest, RemovingAPageMovesTheSelectionAsTheRulesSay) {
  struct Case {
    int count, current, removed;
    int curSelAfter;
    std::vector<int> onView;  // into the pages as made
  };
  const std::vector<Case> cases = {
      {4, 2, 2, 1, {1}},   // the current one: the one before it
      {3, 0, 0, 0, {1}},   // the first and current one: the next, now index 0
      {1, 0, 0, -1, {}},   // the only one
      {4, 2, 0, 1, {2}},   // one before the current: it moves down
      {4, 1, 3, 1, {1}},   // one after it: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " pages, current " + std::to_string(c.current) + ", removing " +
                 std::to_string(c.removed));
    pages_.clear();
    CVrnSwitchPanel* p = Make(c.count);
    p->SetCurSel(c.current);
    CVrnCustom* removed = pages_[static_cast<std::size_t>(c.removed)];
    HWND gone = removed->GetHwnd();
    p->RemoveChild(removed);
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(removed->GetParent(), nullptr);  // handed back
    pages_[static_cast<std::size_t>(c.removed)] = nullptr;
    removed->Delete();
    EXPECT_EQ(p->GetCurSel(), c.curSelAfter);
    EXPECT_EQ(OnView(), c.onView);
    EXPECT_EQ(p->GetDefaultChild(), p->GetCurrentChild());
  }
  // A window that is no page changes nothing.
  pages_.clear();
  CVrnSwitchPanel* p = Make(2);
  CVrnCustom stranger;
  p->RemoveChild(&stranger);
  p->RemoveChild(nullptr);
  EXPECT_EQ(p->GetCurSel(), 0);
  EXPECT_EQ(p->GetChildCount(), 2);
}

TEST_F(SwitchPanelTest, AnOutOfRangeSelectionLeavesThePageOnViewUntilTheNextIsShown) {
  for (int outside : {-1, 3, 1000}) {
    SCOPED_TRACE(outside);
    pages_.clear();
    CVrnSwitchPanel* p = Make(3);
    p->SetCurSel(2);
    p->SetCurSel(outside);
    EXPECT_EQ(p->GetCurSel(), -1);
    EXPECT_EQ(p->GetCurrentChild(), nullptr);
    EXPECT_EQ(OnView(), std::vector<int>{2});
    p->SetCurSel(1);
    EXPECT_EQ(OnView(), std::vector<int>{1}) << "the page left on view goes when another is shown";
    EXPECT_EQ(p->GetDefaultChild(), pages_[1]);
  }
}

TEST_F(SwitchPanelTest, SelectingTheCurrentPageLaysItOutAgainAndHidesNothing) {
  CVrnSwitchPanel* p = Make(3);
  p->SetCurSel(1);
  HWND h = pages_[1]->GetHwnd();
  SetWindowPos(h, nullptr, 50, 60, 5, 5, SWP_NOZORDER | SWP_NOACTIVATE);
  p->SetCurSel(1);
  EXPECT_EQ(Describe(PlacedRect(h)), "5,5,195,145");
  EXPECT_EQ(OnView(), std::vector<int>{1});
  EXPECT_TRUE(p->SelectChild(pages_[2]));
  EXPECT_EQ(p->GetCurSel(), 2);
  CVrnCustom stranger;
  EXPECT_FALSE(p->SelectChild(&stranger));
  EXPECT_EQ(p->GetCurSel(), 2);
  p->HidePage(-1);
  p->HidePage(3);
  EXPECT_EQ(OnView(), std::vector<int>{2});
}

TEST_F(SwitchPanelTest, EveryPageGetsThePageRectangleAndTheLargestMeasures) {
  panel_ = std::make_unique<CVrnSwitchPanel>();
  panel_->SetBorder(8);
  pages_ = {Add(Leaf(100, 50)), Add(Leaf(80, 120))};
  panel_->InvalidateLayout();
  panel_->ResetMeasure();
  SIZE size{};
  panel_->GetMeasuredSize(&size);
  EXPECT_EQ(size.cx, 116);
  EXPECT_EQ(size.cy, 136);
  panel_->SetPreferredWidth(300);  // the preferred size is the least it measures
  panel_->ResetMeasure();
  panel_->GetMeasuredSize(&size);
  EXPECT_EQ(size.cx, 300);
  EXPECT_EQ(size.cy, 136);

  panel_->Create(m_top);
  panel_->SetItemRect(RECT{10, 10, 160, 110}, 0);
  RECT page{};
  ASSERT_TRUE(panel_->GetClientRect(&page));
  EXPECT_EQ(Describe(page), "8,8,142,92");
  for (CVrnCustom* leaf : pages_) EXPECT_EQ(Describe(PlacedRect(leaf->GetHwnd())), "8,8,142,92");  // hidden too
  EXPECT_EQ(OnView(), std::vector<int>{0});
}

TEST_F(SwitchPanelTest, InsertingKeepsTheCurrentPageCurrent) {
  CVrnSwitchPanel* p = Make(3);
  p->SetCurSel(2);
  CVrnCustom* front = Leaf(5, 5);
  EXPECT_EQ(p->InsertChild(0, front), 0);
  pages_.push_back(front);
  EXPECT_EQ(p->GetCurSel(), 3);
  EXPECT_EQ(p->GetCurrentChild(), pages_[2]);
  EXPECT_EQ(OnView(), std::vector<int>{2});
  // Without a current page the inserted one becomes current.
  p->SetCurSel(-1);
  CVrnCustom* middle = Leaf(5, 5);
  EXPECT_EQ(p->InsertChild(2, middle), 2);
  pages_.push_back(middle);
  EXPECT_EQ(p->GetCurSel(), 2);
  EXPECT_EQ(OnView(), std::vector<int>{4});
  EXPECT_EQ(p->InsertChild(0, nullptr), -1);
}

TEST_F(SwitchPanelTest, DisablingReachesLabelPagesToo) {
  panel_ = std::make_unique<CVrnSwitchPanel>();
  auto* label = new CVrnStatic();
  panel_->AddChild(label);
  panel_->Create(m_top);
  panel_->SetEnabled(false);
  EXPECT_FALSE(label->IsEnabled());
  EXPECT_FALSE(IsWindowEnabled(label->GetHwnd()));
  panel_->SetEnabled(true);
  EXPECT_TRUE(IsWindowEnabled(label->GetHwnd()));
}

TEST_F(SwitchPanelTest, PagesMadeBeforeTheWindowShowTheFirstWhenItComes) {
  panel_ = std::make_unique<CVrnSwitchPanel>();
  pages_ = {Add(Leaf(10, 10)), Add(Leaf(10, 10)), Add(Leaf(10, 10))};
  EXPECT_EQ(panel_->GetCurSel(), 0);
  for (CVrnCustom* page : pages_) EXPECT_EQ(page->GetHwnd(), nullptr);
  panel_->Create(m_top);
  EXPECT_EQ(OnView(), std::vector<int>{0});
  EXPECT_EQ(panel_->SetFocus(), pages_[0]->GetHwnd());

  // Made again after a destroy: the current page again, the others hidden.
  panel_->SetCurSel(2);
  panel_->Destroy();
  for (CVrnCustom* page : pages_) EXPECT_EQ(page->GetHwnd(), nullptr);
  panel_->Create(m_top);
  EXPECT_EQ(OnView(), std::vector<int>{2});

  panel_->RemoveAllChildren();
  for (CVrnCustom* page : pages_) page->Delete();
  pages_.clear();
  EXPECT_EQ(panel_->GetCurSel(), -1);
  EXPECT_EQ(panel_->GetChildCount(), 0);
}

}  // namespace
