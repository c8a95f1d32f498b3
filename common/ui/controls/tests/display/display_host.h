// The controls' tests under a real display: a private Xvfb, the GTK backend installed on it, and a shown
// top-level panel of the given title and screen rectangle to hold the controls under test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cwchar>
#include <string>

#include "common/ui/controls/panel.h"
#include "platform/gtk/backend.h"
#include "tests/xvfb/display_loop.h"
#include "tests/xvfb/xvfb.h"

namespace controlstest {

class DisplayHostTest : public ::testing::Test {
 protected:
  DisplayHostTest(const wchar_t* title, RECT screen) : m_title(title), m_screen(screen) {}

  void SetUp() override {
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([](const std::string&) {}));
    m_host = new CVrnPanel();
    m_host->SetStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
    m_host->SetText(m_title);
  }
  // After the controls are added: the host's window, where it was asked for.
  void CreateHost() {
    ASSERT_NE(m_host->Create(nullptr), nullptr);
    m_host->SetWindowRect(m_screen);
  }
  void TearDown() override {
    if (m_host) m_host->Delete();
    q7test::ServeUntil([] { return true; });
  }
  // xdotool with the arguments, the loop served meanwhile; what it printed (a failure when it did not end).
  std::string Xdotool(const std::string& args) {
    bool finished = false;
    std::string out = q7test::Xdotool(m_xvfb.Display(), args, &finished);
    EXPECT_TRUE(finished) << "xdotool " << args;
    return out;
  }
  // Waits, serving the loop, until the display shows the host.
  void WaitShown() {
    const std::string name(m_title, m_title + wcslen(m_title));
    ASSERT_NE(Xdotool("search --sync --onlyvisible --name " + name), "") << "the host never showed";
  }

  q7test::Xvfb m_xvfb;
  const wchar_t* m_title;
  RECT m_screen;
  CVrnPanel* m_host = nullptr;
};

}  // namespace controlstest
