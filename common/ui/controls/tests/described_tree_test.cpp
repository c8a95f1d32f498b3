// A tree built from a UI description of real containers: the properties reach them, the link pass ties the
// columns of the two panels together, and the windows land where the linked grid puts them.
#include <gtest/gtest.h>

#include "common/app/language.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/core/ui_builder.h"
#include "common/ui/core/vrn_custom.h"
#include "res/UIControlsTestResources.h"

namespace {

class DescribedTreeTest : public controlstest::TopLevelTest {};

RECT ScreenRect(IVrnWindow* w) {
  RECT r{};
  GetWindowRect(w->GetHwnd(), &r);
  return r;
}

TEST_F(DescribedTreeTest, LinkedPanelsLineTheirColumnsUp) {
  AddProgramResources(q7res::UIControlsTestResources());
  vrn::ui::core::RegisterControls(GetCtrlFactory());
  vrn::ui::controls::RegisterControls(GetCtrlFactory());
  CVrnWindowlessPanel root;
  CDefaultUIBuilder builder(L"LINKED_ROWS_OF_PANELS.UI", &root, nullptr);
  auto* upper = dynamic_cast<CVrnWindowlessPanel*>(builder.FindControl("Upper"));
  auto* lower = dynamic_cast<CVrnPanel*>(builder.FindControl("Lower"));
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  ASSERT_EQ(root.GetChildCount(), 2);
  EXPECT_EQ(lower->GetBorder(), 4);
  EXPECT_EQ(lower->GetCellSpacing(), 0);
  EXPECT_EQ(upper->GetColumnLinkName(), L"Lower");
  EXPECT_EQ(upper->GetColumnLinkOwner(), lower);  // "Lower" is named: it leads, Upper follows
  IVrnWindow* a = builder.FindControl("a");
  IVrnWindow* b = builder.FindControl("b");
  IVrnWindow* c = builder.FindControl("c");
  IVrnWindow* d = builder.FindControl("d");
  ASSERT_TRUE(a && b && c && d);

  root.Create(m_top);
  ASSERT_EQ(GetParent(a->GetHwnd()), m_top);
  ASSERT_EQ(GetParent(c->GetHwnd()), lower->GetHwnd());
  root.InvalidateLayout();
  root.ResetMeasure();
  SIZE size{};
  root.GetMeasuredSize(&size);
  root.SetItemRect(RECT{0, 0, size.cx, size.cy}, 0);
  // The second columns start together, after the wider first column of the two (a's 80 and its spacing).
  EXPECT_EQ(ScreenRect(b).left, ScreenRect(d).left);
  EXPECT_EQ(ScreenRect(b).left - ScreenRect(a).left, 80 + 4 + 4);
  EXPECT_EQ(ScreenRect(d).left - ScreenRect(c).left, 80 + 4 + 4);
  EXPECT_EQ(ScreenRect(c).right - ScreenRect(c).left, 30);
}

}  // namespace
