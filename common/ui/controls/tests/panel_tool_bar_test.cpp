// A tool bar in a panel: the panel hands the bar's tip text requests back to the bar, reflects its clicks to
// it, and lays it out at its measure.
#include <gtest/gtest.h>

#include <string>

#include "common/ui/bars/tool_bar.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/ui_test.h"

namespace {

class PanelToolBarTest : public controlstest::TopLevelTest {
 protected:
  static void SetUpTestSuite() {
    TopLevelTest::SetUpTestSuite();
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
  }
};

TEST_F(PanelToolBarTest, ThePanelsTipRequestReachesTheBarAndItsClickTheAction) {
  CVrnAction save(40, -1, -1, false);
  save.SetText(L"Save\nSave the file");
  save.SetAccelKey('s');
  save.SetAccelModifiers(0x08);
  save.SetEnabled(true);
  int runs = 0;
  save.SetHandler([&](CVrnAction*) { ++runs; });
  {
    CVrnPanel panel;
    auto* bar = new CVrnToolBar();  // the panel's child from here on
    bar->AddButton(new CVrnToolBarButton(&save, false, false));
    panel.AddChild(bar);
    ASSERT_NE(panel.Create(m_top), nullptr);
    panel.SetWindowRect(RECT{0, 0, 300, 60});
    ASSERT_NE(bar->m_hWnd, nullptr);
    EXPECT_EQ(::GetParent(bar->m_hWnd), panel.GetHwnd());

    // The request as the bar's tip sends it to the bar: through the panel and back, answered with the tip.
    HWND tip = bar->GetToolTips();
    ASSERT_NE(tip, nullptr);
    NMTTDISPINFOW request{};
    request.hdr = NMHDR{tip, 40, TTN_GETDISPINFOW};
    ::SendMessageW(bar->m_hWnd, WM_NOTIFY, 40, reinterpret_cast<LPARAM>(&request));
    ASSERT_NE(request.lpszText, nullptr);
    EXPECT_EQ(std::wstring(request.lpszText), L"Save the file (Ctrl+S)");

    RECT r{};
    ASSERT_TRUE(bar->GetItemRect(0, &r));
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ::ClientToScreen(bar->m_hWnd, &at);
    plat::ui::test::Click(at);
    plat::ui::PumpMessages();
    EXPECT_EQ(runs, 1);
  }
}

}  // namespace
