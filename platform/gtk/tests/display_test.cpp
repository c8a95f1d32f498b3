// The backend's choice, and the layer's windows on a private Xvfb: where they
// are, what closes them, where captured clicks go, and X input (xdotool)
// reaching them as the same messages, lParam bits included, as the same input
// injected headless.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/gtk/tests/gtk_fixture.h"
#include "platform/ui/backend.h"
#include "platform/ui/input.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window.h"
#include "tests/child_process.h"

namespace {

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
    if (plat::gtk::InstallBackendIfDisplay([&](const std::string&) { ++lines; }) != installed) return 99;
    if (std::string(plat::ui::Backend().Name()) != (installed ? "gtk" : "headless")) return 98;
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

TEST(GtkBackendChoice, WithoutAnOpenableDisplayTheLayerStaysHeadless) {
  std::string err;
  EXPECT_EQ(InstallInChild(nullptr, nullptr, &err), 0);
  EXPECT_EQ(err, "");
  // No X server listens on this display number: one line logged, nothing from GTK on stderr.
  EXPECT_EQ(InstallInChild(":9731", nullptr, &err), 1);
  EXPECT_EQ(err, "");
}

TEST(GtkBackendChoice, ALiveDisplayIsUsedUnlessHeadlessIsForced) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  std::string err;
  EXPECT_EQ(InstallInChild(xvfb.Display().c_str(), "1", &err), 0);
  EXPECT_EQ(InstallInChild(xvfb.Display().c_str(), "0", &err), 10);
  EXPECT_EQ(InstallInChild(xvfb.Display().c_str(), nullptr, &err), 10);
  EXPECT_EQ(err, "");
}

const wchar_t kClass[] = L"GtkWindowsTest";

std::vector<UINT>* gSeen = nullptr;  // messages of interest the windows received
bool gCloseRefused = true;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE && gSeen) {
    gSeen->push_back(WM_CLOSE);
    if (gCloseRefused) return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class GtkWindowsTest : public gtktest::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(m_log, std::vector<std::string>{});
    EXPECT_STREQ(plat::ui::Backend().Name(), "gtk");
    plat::SetClock(m_clock);
    RegisterClass(kClass, Proc, CS_DBLCLKS);
    gSeen = &m_seen;
  }
  void TearDown() override {
    DestroyWindows();
    gSeen = nullptr;
    plat::SetClock(nullptr);
  }

  HWND Make(DWORD style, RECT r, HWND owner = nullptr) { return GtkTest::Make(kClass, style, r, owner); }

  // The input messages the window received, as "NAME wParam lParam".
  static std::vector<std::string> Trace(const plat::ui::test::MessageSpy& spy, HWND hwnd) {
    std::vector<std::string> out;
    for (const auto& r : spy.Of(hwnd)) {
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

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(100000);
  std::vector<UINT> m_seen;
};

TEST_F(GtkWindowsTest, TheDisplaysMonitorIsTheLayers) {
  std::vector<plat::ui::Monitor> monitors = plat::ui::Monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds.left, 0);
  EXPECT_EQ(monitors[0].bounds.top, 0);
  EXPECT_EQ(monitors[0].bounds.right, 1280);
  EXPECT_EQ(monitors[0].bounds.bottom, 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(plat::ui::Backend().Monitors().size(), 1u);
}

TEST_F(GtkWindowsTest, WindowsStandWhereTheLayerPutsThem) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{40, 30, 440, 330});
  HWND popup = Make(WS_POPUP | WS_VISIBLE, RECT{500, 400, 620, 480}, frame);
  EXPECT_TRUE(Serve([&] { return ShownAt(frame, RECT{40, 30, 440, 330}); }));
  EXPECT_TRUE(Serve([&] { return ShownAt(popup, RECT{500, 400, 620, 480}); }));
  MoveWindow(popup, 200, 250, 150, 60, TRUE);
  EXPECT_TRUE(Serve([&] { return ShownAt(popup, RECT{200, 250, 350, 310}); }));
  ShowWindow(popup, SW_HIDE);
  EXPECT_TRUE(Serve([&] {
    gdk_display_sync(gdk_display_get_default());
    return NativeOf(popup) && !gdk_window_is_viewable(NativeOf(popup));
  }));
  ShowWindow(popup, SW_SHOWNA);
  EXPECT_TRUE(Serve([&] { return ShownAt(popup, RECT{200, 250, 350, 310}); }));
  DestroyWindow(popup);
  EXPECT_EQ(NativeOf(popup), nullptr);
}

TEST_F(GtkWindowsTest, AWindowManagersCloseRequestGivesWmCloseAndOnlyDefWindowProcCloses) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{40, 30, 440, 330});
  ASSERT_TRUE(Serve([&] { return ShownAt(frame, RECT{40, 30, 440, 330}); }));
  // What a window manager sends when the user closes the window.
  auto sendDelete = [&] {
    GdkWindow* g = NativeOf(frame);
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g));
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = GDK_WINDOW_XID(g);
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, GDK_WINDOW_XID(g), False, NoEventMask, &ev);
    XFlush(dpy);
  };
  gCloseRefused = true;
  sendDelete();
  ASSERT_TRUE(Serve([&] { return m_seen.size() == 1; }));
  EXPECT_TRUE(IsWindow(frame));
  EXPECT_TRUE(ShownAt(frame, RECT{40, 30, 440, 330}));
  gCloseRefused = false;
  sendDelete();
  ASSERT_TRUE(Serve([&] { return !IsWindow(frame); }));
  EXPECT_EQ(m_seen, (std::vector<UINT>{WM_CLOSE, WM_CLOSE}));
  EXPECT_EQ(NativeOf(frame), nullptr);
}

TEST_F(GtkWindowsTest, AClickOutsideAGrabbingPopupReachesTheCaptureWindow) {
  HWND popup = Make(WS_POPUP | WS_VISIBLE, RECT{500, 400, 620, 480});
  ASSERT_TRUE(Serve([&] { return ShownAt(popup, RECT{500, 400, 620, 480}); }));
  SetCapture(popup);
  plat::ui::test::MessageSpy spy;
  // Nothing of the layer's lies under (100, 100): only the grab brings the click to the popup.
  ASSERT_EQ(Xdotool("mousemove 100 100 click 1"), 0);
  std::vector<plat::ui::test::Received> got;
  ASSERT_TRUE(Serve([&] { return !(got = spy.Of(popup, {WM_LBUTTONDOWN, WM_LBUTTONUP})).empty() && got.size() == 2; }));
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 100 - 500);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), 100 - 400);
  ReleaseCapture();
}

TEST_F(GtkWindowsTest, XInputGivesTheTraceOfTheSameInputInjectedHeadless) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300});
  ASSERT_TRUE(Serve([&] { return ShownAt(hwnd, RECT{100, 100, 400, 300}); }));
  SetActiveWindow(hwnd);
  SetFocus(hwnd);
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
    headless = Trace(spy, hwnd);
  }
  ASSERT_GT(headless.size(), 20u);
  m_clock->Advance(1000);
  // The pointer leaves the window, as between two scripts.
  in::MouseMove(POINT{900, 900});
  plat::ui::test::Pump();

  plat::ui::test::MessageSpy spy;
  // Two scripts, the layer's clock moved on between them as above; it stands still while each runs, so the
  // double-click is one on the layer's clock whatever the machine's speed.
  std::vector<std::string> got;
  ASSERT_EQ(Xdotool("mousemove 150 160 click 1"), 0);
  ASSERT_TRUE(Serve([&] { return (got = Trace(spy, hwnd)).size() >= 3; })) << ::testing::PrintToString(got);
  m_clock->Advance(1000);
  ASSERT_EQ(Xdotool("click --repeat 2 --delay 40 1 keydown ctrl key n keyup ctrl key Right key KP_Enter click 5 "
                    "key alt"),
            0);
  ASSERT_TRUE(Serve([&] { return (got = Trace(spy, hwnd)).size() >= headless.size(); }))
      << ::testing::PrintToString(got);
  EXPECT_EQ(got, headless);
}

}  // namespace
