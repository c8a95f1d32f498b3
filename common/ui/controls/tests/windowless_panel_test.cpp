// The windowless panel: its children are windows of the nearest windowed ancestor, placed in that
// ancestor's coordinates inside the panel's rectangle, created when the panel is, shown and hidden with it.
#include <gtest/gtest.h>

#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/ui/ui_test.h"

namespace {

using controlstest::Leaf;
using controlstest::PlacedRect;

class WindowlessPanelTest : public controlstest::TopLevelTest {};

TEST_F(WindowlessPanelTest, GrandchildrenAreWindowsOfThePanelAtOffsetsInsideTheInnerRectangle) {
  for (int innerEdge : {0, 1}) {
    SCOPED_TRACE(innerEdge);
    auto* panel = new CVrnPanel();
    panel->SetBorder(5);
    panel->SetInnerEdge(innerEdge);
    auto* outer = new CVrnWindowlessPanel();
    outer->SetBorder(6);
    auto* inner = new CVrnWindowlessPanel();
    inner->SetBorder(7);
    inner->SetLayoutColumn(1);
    CVrnCustom* beside = Leaf(15, 10, 0);
    CVrnCustom* leaf = Leaf(20, 10);
    panel->AddChild(outer);
    outer->AddChild(beside);
    outer->AddChild(inner);
    inner->AddChild(leaf);
    ASSERT_NE(panel->Create(m_top), nullptr);
    EXPECT_EQ(outer->GetHwnd(), panel->GetHwnd());
    EXPECT_EQ(inner->GetHwnd(), panel->GetHwnd());
    // The panel's parent is no container: its size change lays it out.
    panel->SetWindowRect(RECT{0, 0, 200, 100});
    ASSERT_EQ(GetParent(leaf->GetHwnd()), panel->GetHwnd());
    const int edge = innerEdge ? 1 : 0;
    const RECT& item = inner->GetItemRect();
    EXPECT_EQ(item.left, edge + 5 + 6 + 15 + 8);  // after the leaf beside it and the spacing between
    EXPECT_EQ(item.top, edge + 5 + 6);
    const RECT placed = PlacedRect(leaf->GetHwnd());
    EXPECT_EQ(placed.left, item.left + 7);
    EXPECT_EQ(placed.top, item.top + 7);
    EXPECT_EQ(placed.right - placed.left, 20);
    panel->Delete();
  }
}

TEST_F(WindowlessPanelTest, AParentlessPanelHasNoWindowAndItsChildrenGetTheirsAtCreate) {
  CVrnWindowlessPanel panel;
  CVrnCustom* a = Leaf(10, 10, 0);
  auto* inner = new CVrnWindowlessPanel();
  inner->SetLayoutColumn(1);
  CVrnCustom* b = Leaf(10, 10);
  panel.AddChild(a);
  panel.AddChild(inner);
  inner->AddChild(b);
  EXPECT_EQ(panel.GetHwnd(), nullptr);
  EXPECT_EQ(inner->GetHwnd(), nullptr);
  EXPECT_EQ(a->GetHwnd(), nullptr);
  RECT r{1, 2, 3, 4};
  EXPECT_TRUE(panel.GetClientRect(&r));  // the rectangle it was given: none yet
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(panel.Create(m_top), m_top);  // the window its children went into
  EXPECT_EQ(panel.GetHwnd(), nullptr);  // still no parent
  EXPECT_EQ(GetParent(a->GetHwnd()), m_top);
  EXPECT_EQ(GetParent(b->GetHwnd()), m_top);
  // Created in list order: the later sibling lies below the earlier one in the z-order.
  EXPECT_EQ(GetWindow(a->GetHwnd(), GW_HWNDNEXT), b->GetHwnd());
  // A child added now is created at once in the window its parent names: none for a parentless panel.
  CVrnCustom* late = Leaf(10, 10, 2);
  panel.AddChild(late);
  EXPECT_EQ(late->GetHwnd(), nullptr);
  CVrnCustom* lateInner = Leaf(10, 10, 1);
  CVrnPanel host;
  host.Create(m_top);
  host.AddChild(inner);  // moves it under a windowed parent: its child windows go and come back there
  inner->AddChild(lateInner);
  EXPECT_EQ(GetParent(lateInner->GetHwnd()), host.GetHwnd());
  panel.Destroy();
  EXPECT_EQ(a->GetHwnd(), nullptr);
}

TEST_F(WindowlessPanelTest, ShowingAndHidingReachesEveryChild) {
  CVrnPanel host;
  auto* panel = new CVrnWindowlessPanel();
  std::vector<CVrnCustom*> leaves = {Leaf(10, 10, 0), Leaf(10, 10, 1), Leaf(10, 10, 2)};
  auto* inner = new CVrnWindowlessPanel();
  inner->SetLayoutColumn(3);
  CVrnCustom* nested = Leaf(10, 10);
  host.AddChild(panel);
  for (CVrnCustom* leaf : leaves) panel->AddChild(leaf);
  panel->AddChild(inner);
  inner->AddChild(nested);
  host.Create(m_top);
  leaves[1]->SetVisible(false);  // hidden one by one before
  auto shown = [](CVrnWindow* w) { return (GetWindowLongW(w->GetHwnd(), GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_FALSE(shown(leaves[1]));
  panel->SetVisible(false);
  EXPECT_FALSE(panel->IsVisible());
  for (CVrnCustom* leaf : leaves) EXPECT_FALSE(shown(leaf));
  EXPECT_FALSE(shown(nested));
  panel->SetVisible(true);
  for (CVrnCustom* leaf : leaves) EXPECT_TRUE(shown(leaf));
  EXPECT_TRUE(shown(nested));
  EXPECT_TRUE(panel->IsVisible());
}

TEST_F(WindowlessPanelTest, AHiddenPanelTakesNoSpaceWhenItsParentLaysOutOnlyVisibleChildren) {
  CVrnWindowlessPanel root;
  root.SetIntProperty(60, 0);
  auto* hidden = new CVrnWindowlessPanel();
  hidden->AddChild(Leaf(40, 30));
  root.AddChild(hidden);
  CVrnCustom* after = Leaf(10, 10, 1);
  root.AddChild(after);
  root.Create(m_top);
  hidden->SetVisible(false);
  root.InvalidateLayout();
  root.ResetMeasure();
  SIZE s{};
  root.GetMeasuredSize(&s);
  EXPECT_EQ(s.cx, 10);
  EXPECT_EQ(s.cy, 10);
  root.SetItemRect(RECT{0, 0, 10, 10}, 0);
  EXPECT_EQ(PlacedRect(after->GetHwnd()).left, 0);
}

}  // namespace
