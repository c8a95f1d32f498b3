// The framework bars' tests: a frame that reflects its children's
// notifications (as the docking frame does), plain framework children of a
// given measure, the manual clock, and the common controls registered.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/ui/core/vrn_window_impl.h"
#include "platform/base/clock.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window_impl.h"

namespace barstest {

class CFrame : public CWindowImpl<CFrame, CWindow, CFrameWinTraits> {
 public:
  DECLARE_WND_CLASS(L"BarsTestFrame")
  BEGIN_MSG_MAP(CFrame)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()
};

// A framework window measured at the size given.
class CChild : public CVrnWindowImpl<CChild> {
 public:
  CChild(int cx, int cy) {
    SetPreferredWidth(cx);
    SetPreferredHeight(cy);
  }
};

inline RECT WindowRectOf(HWND hwnd) {
  RECT r{-1, -1, -1, -1};
  GetWindowRect(hwnd, &r);
  return r;
}

class BarsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
  }
  void SetUp() override {
    plat::SetClock(m_clock);
    plat::ui::SetMonitors({});
    RECT r{100, 100, 500, 400};
    ASSERT_NE(m_frame.Create(nullptr, &r, L"bars", WS_POPUP | WS_VISIBLE), nullptr);
  }
  void TearDown() override {
    ReleaseCapture();
    if (m_frame.m_hWnd) m_frame.DestroyWindow();
    plat::ui::PumpMessages();
    plat::SetClock(nullptr);
  }
  CChild* Child(int cx, int cy) {
    m_children.push_back(std::make_unique<CChild>(cx, cy));
    return m_children.back().get();
  }
  void Wait(std::uint64_t ms) {
    m_clock->Advance(ms);
    plat::ui::PumpMessages();
    plat::ui::PumpMessages();
  }
  static POINT Screen(HWND hwnd, POINT client) {
    ClientToScreen(hwnd, &client);
    return client;
  }

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(100000);
  CFrame m_frame;
  std::vector<std::unique_ptr<CChild>> m_children;
};

}  // namespace barstest
