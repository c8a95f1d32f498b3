// What the ready-made dialogs' tests share: a main window for each test under a temporary home (its own
// registry), the common controls and the framework's classes registered, injected keys, and Scripted<T>,
// a dialog whose run a test scripts: each step runs as posted work once the dialog shows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "common/app/app_context.h"
#include "common/app/async_execute.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/register_controls.h"
#include "platform/comctl/button.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"
#include "tests/temp_home.h"

namespace stddialogtest {

using Step = std::function<void()>;

// Presses the keys together (the first held while the next go down) and lets them go in reverse.
inline void Keys(std::initializer_list<UINT> keys) {
  for (UINT k : keys) plat::ui::input::KeyEvent(k, true);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) plat::ui::input::KeyEvent(*it, false);
}

inline POINT CentreOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

template <class TDialog>
class Scripted : public TDialog {
 public:
  using TDialog::TDialog;
  void Script(std::vector<Step> steps) {
    m_steps = std::move(steps);
    m_next = 0;
  }
  void OnShow() override {
    TDialog::OnShow();
    ++shown;
    RunNext();
  }
  int shown = 0;

 private:
  void RunNext() {
    if (m_next >= m_steps.size()) return;
    this->PostExecute(new CVrnAsyncLambda([this] {
      Step step = m_steps[m_next++];
      step();
      RunNext();
    }));
  }
  std::vector<Step> m_steps;
  std::size_t m_next = 0;
};

class StdDialogTest : public controlstest::TopLevelTest {
 protected:
  static void SetUpTestSuite() {
    TopLevelTest::SetUpTestSuite();
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&init);
    vrn::ui::core::RegisterControls(GetCtrlFactory());
    vrn::ui::controls::RegisterControls(GetCtrlFactory());
  }
  void SetUp() override {
    TopLevelTest::SetUp();
    MoveWindow(m_top, 200, 150, 800, 600, TRUE);
    GetAppContext()->SetMainWnd(m_top);
    GetAppContext()->SetLayoutKey(L"Software\\Voren\\QM\\Layout");
    SetActiveWindow(m_top);
    SetFocus(m_top);
  }
  void TearDown() override {
    GetAppContext()->SetMainWnd(nullptr);
    GetAppContext()->SetModalDialog(nullptr);
    GetAppContext()->SetHelp(nullptr);
    TopLevelTest::TearDown();
  }
  q7test::TempHome m_home;
};

}  // namespace stddialogtest
