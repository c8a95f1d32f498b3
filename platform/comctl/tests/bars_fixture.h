// The bars' tests: the window-manager fixture with the common controls
// registered, a frame whose notifications and owner-drawing requests are
// recorded, and helpers that move time on the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/paint.h"
#include "platform/ui/cwindow.h"
#include "platform/ui/tests/wm_fixture.h"

namespace barstest {

struct Notice {
  HWND from;
  UINT_PTR id;
  UINT code;
};

class BarsTest : public wmtest::WmTest {
 protected:
  static void SetUpTestSuite() {
    WmTest::SetUpTestSuite();
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
  }
  void SetUp() override {
    WmTest::SetUp();
    m_frame = Top(RECT{100, 100, 600, 400});
    Record(m_frame);
  }
  // Keeps the WM_NOTIFY codes the window receives (answering with what answer says).
  void Record(HWND hwnd) {
    On(hwnd, WM_NOTIFY, [this](HWND, WPARAM, LPARAM lParam) {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      m_notices.push_back(Notice{hdr->hwndFrom, hdr->idFrom, hdr->code});
      return m_onNotify ? m_onNotify(hdr) : LRESULT{0};
    });
  }
  std::vector<UINT> Codes() const {
    std::vector<UINT> codes;
    for (const Notice& n : m_notices) codes.push_back(n.code);
    return codes;
  }
  std::size_t Count(UINT code) const {
    std::size_t n = 0;
    for (const Notice& notice : m_notices) n += notice.code == code;
    return n;
  }
  HWND ToolTip(DWORD style, HWND owner) {
    HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
    EXPECT_NE(tip, nullptr);
    m_windows.push_back(tip);
    return tip;
  }
  // Lets ms pass on the clock and dispatches what is due.
  void Wait(std::uint64_t ms) {
    m_clock->Advance(ms);
    plat::ui::PumpMessages();
    plat::ui::PumpMessages();
  }
  static POINT Screen(HWND hwnd, POINT client) {
    ClientToScreen(hwnd, &client);
    return client;
  }

  HWND m_frame = nullptr;
  std::vector<Notice> m_notices;
  std::function<LRESULT(const NMHDR*)> m_onNotify;
};

}  // namespace barstest
