// The backend's choice and the display's input under a private Xvfb: real
// X events (xdotool) reach the windows as the same messages, lParam bits
// included, as the same input injected headless.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/gtk/backend.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window.h"
#include "tests/child_process.h"
#include "tests/xvfb/xvfb.h"

namespace {

using plat::gtk::BackendChoice;

TEST(GtkBackendChoice, ADisplayChoosesGtkUnlessHeadlessIsForced) {
  struct Case {
    const char* display;
    const char* headless;
    BackendChoice choice;
  };
  const Case cases[] = {
      {nullptr, nullptr, BackendChoice::Headless}, {"", nullptr, BackendChoice::Headless},
      {":0", nullptr, BackendChoice::Gtk},         {":0", "0", BackendChoice::Gtk},
      {":0", "", BackendChoice::Gtk},              {":0", "1", BackendChoice::Headless},
      {nullptr, "1", BackendChoice::Headless},     {"host:10.0", "yes", BackendChoice::Gtk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::gtk::ChooseBackend(c.display, c.headless), c.choice)
        << (c.display ? c.display : "(unset)") << " / " << (c.headless ? c.headless : "(unset)");
}

// Runs the install in a child with the environment given (null: unset) and its standard error in a file:
// the child's exit code is 10 * installed + lines logged; stderr gets what it wrote.
int InstallInChild(const char* display, const char* headless, std::string* stderrText) {
  char path[] = "/tmp/q7-gtk-stderr-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  int status = q7test::InChild([&] {
    dup2(fd, 2);
    display ? setenv("DISPLAY", display, 1) : unsetenv("DISPLAY");
    headless ? setenv("Q7_HEADLESS", headless, 1) : unsetenv("Q7_HEADLESS");
    int lines = 0;
    bool installed = plat::gtk::InstallBackendIfDisplay([&](const std::string&) { ++lines; });
    // A second call neither tries again nor logs again.
    plat::gtk::InstallBackendIfDisplay([&](const std::string&) { ++lines; });
    fflush(stderr);
    return (installed ? 10 : 0) + lines;
  });
  stderrText->clear();
  char buf[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) stderrText->append(buf, static_cast<std::size_t>(n));
  close(fd);
  unlink(path);
  return status;
}

TEST(GtkBackendChoice, ADisplayThatCannotBeOpenedLogsOnceAndStaysHeadless) {
  std::string err;
  // No X server listens on this display number.
  EXPECT_EQ(InstallInChild(":9731", nullptr, &err), 1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(InstallInChild(nullptr, nullptr, &err), 0);
  EXPECT_EQ(err, "");
}

TEST(GtkBackendChoice, ALiveDisplayIsUsedUnlessHeadlessIsForced) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  std::string err;
  EXPECT_EQ(InstallInChild(xvfb.Display().c_str(), "1", &err), 0);
  EXPECT_EQ(InstallInChild(xvfb.Display().c_str(), nullptr, &err), 11);
  EXPECT_EQ(err, "");
}

// The layer's window and, standing for the backend's own, a display window at the same place.
const wchar_t kClass[] = L"GtkInputTest";

class GtkDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    std::vector<std::string> log;
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([&](const std::string& line) { log.push_back(line); }));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("GTK"), std::string::npos) << log[0];
    plat::SetClock(m_clock);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
  }
  void TearDown() override {
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_native) gtk_widget_destroy(m_native);
    plat::SetClock(nullptr);
  }

  void MakeWindows(RECT r) {
    m_hwnd = CreateWindowExW(0, kClass, L"", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
    SetActiveWindow(m_hwnd);
    SetFocus(m_hwnd);
    m_native = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_add_events(m_native, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                        GDK_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                        GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    gtk_window_move(GTK_WINDOW(m_native), r.left, r.top);
    gtk_window_set_default_size(GTK_WINDOW(m_native), r.right - r.left, r.bottom - r.top);
    gtk_widget_realize(m_native);
    g_object_set_data(G_OBJECT(gtk_widget_get_window(m_native)), plat::gtk::kLayerWindowKey, m_native);
    gtk_widget_show(m_native);
    gdk_display_sync(gdk_display_get_default());
    ASSERT_TRUE(Serve([&] { return gdk_window_is_viewable(gtk_widget_get_window(m_native)); }));
  }

  // Serves the loop (GLib included) until done holds; false after 30 s.
  template <class Pred>
  bool Serve(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      plat::ui::WaitForInput(10);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return true;
  }

  // The input messages the window received, as "NAME wParam lParam".
  std::vector<std::string> Trace(const plat::ui::test::MessageSpy& spy) const {
    std::vector<std::string> out;
    for (const auto& r : spy.Of(m_hwnd)) {
      bool input = (r.message >= WM_KEYFIRST && r.message <= WM_KEYLAST) ||
                   (r.message >= WM_MOUSEFIRST && r.message <= WM_MOUSELAST) || r.message == WM_SYSCOMMAND;
      if (!input) continue;
      char line[96];
      std::snprintf(line, sizeof line, "%s %#llx %#llx", plat::ui::test::MessageName(r.message).c_str(),
                    static_cast<unsigned long long>(r.wParam),
                    static_cast<unsigned long long>(static_cast<std::uint32_t>(r.lParam)));
      out.push_back(line);
    }
    return out;
  }

  q7test::Xvfb m_xvfb;
  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(100000);
  HWND m_hwnd = nullptr;
  GtkWidget* m_native = nullptr;
};

TEST_F(GtkDisplayTest, TheDisplaysMonitorIsTheLayers) {
  std::vector<plat::ui::Monitor> monitors = plat::ui::Monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds.left, 0);
  EXPECT_EQ(monitors[0].bounds.top, 0);
  EXPECT_EQ(monitors[0].bounds.right, 1280);
  EXPECT_EQ(monitors[0].bounds.bottom, 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
}

TEST_F(GtkDisplayTest, XInputGivesTheTraceOfTheSameInputInjectedHeadless) {
  MakeWindows(RECT{100, 100, 400, 300});
  const POINT at{150, 160};
  using plat::ui::input::Button;
  namespace in = plat::ui::input;

  std::vector<std::string> headless;
  {
    plat::ui::test::MessageSpy spy;
    in::MouseMove(at);
    in::MouseButton(Button::Left, true, at);
    in::MouseButton(Button::Left, false, at);
    m_clock->Advance(1000);  // the first click stands alone
    for (int i = 0; i < 2; ++i) {
      in::MouseButton(Button::Left, true, at);
      in::MouseButton(Button::Left, false, at);
    }
    plat::ui::test::Key('N', {VK_CONTROL});
    plat::ui::test::Key(VK_RIGHT);
    in::KeyEvent(VK_RETURN, true, 0x1C, true);  // the keypad's Enter
    in::KeyEvent(VK_RETURN, false, 0x1C, true);
    in::MouseWheel(-WHEEL_DELTA, at);
    plat::ui::test::Key(VK_MENU);
    plat::ui::test::Pump();
    headless = Trace(spy);
  }
  ASSERT_GT(headless.size(), 20u);
  m_clock->Advance(1000);
  // The pointer leaves the window and the translator forgets the last click, as between two scripts.
  in::MouseMove(POINT{900, 900});
  plat::ui::test::Pump();

  plat::ui::test::MessageSpy spy;
  // Two scripts, the layer's clock moved on between them as above; it stands still while each runs, so the
  // double-click is one on the layer's clock whatever the machine's speed.
  const std::string xdotool = "DISPLAY=" + m_xvfb.Display() + " timeout 20 xdotool ";
  std::vector<std::string> got;
  ASSERT_EQ(std::system((xdotool + "mousemove 150 160 click 1").c_str()), 0);
  ASSERT_TRUE(Serve([&] { return (got = Trace(spy)).size() >= 3; })) << ::testing::PrintToString(got);
  m_clock->Advance(1000);
  ASSERT_EQ(std::system((xdotool + "click --repeat 2 --delay 40 1 keydown ctrl key n keyup ctrl key Right key KP_Enter click 5 "
                                   "key alt").c_str()),
            0);
  ASSERT_TRUE(Serve([&] { return (got = Trace(spy)).size() >= headless.size(); }))
      << ::testing::PrintToString(got);
  EXPECT_EQ(got, headless);
}

}  // namespace
