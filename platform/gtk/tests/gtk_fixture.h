// A fixture for tests under a private Xvfb with the GTK backend installed:
// the loop served until a condition holds, the display window of a layer
// window, and xdotool run against the display.
#pragma once

// GoogleTest before Xlib, whose macros (None, Bool ...) would rename its names.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// clang-format on
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/gtk/backend.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "tests/xvfb/xvfb.h"

namespace gtktest {

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_xvfb.Running()) GTEST_SKIP() << "no X server: " << m_xvfb.Error();
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    unsetenv("Q7_HEADLESS");
    ASSERT_TRUE(plat::gtk::InstallBackendIfDisplay([&](const std::string& line) { m_log.push_back(line); }));
  }

  // Serves the loop (GLib included), dispatching what comes, until done holds; false after 30 s.
  template <class Pred>
  static bool Serve(Pred done) {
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

  static void RegisterClass(const wchar_t* name, WNDPROC proc, UINT style = 0) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
  }

  // A window of the class, destroyed by DestroyWindows (the last made first).
  HWND Make(const wchar_t* cls, DWORD style, RECT r, HWND parent = nullptr) {
    HWND h = CreateWindowExW(0, cls, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent, nullptr,
                             nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    m_windows.push_back(h);
    return h;
  }
  void DestroyWindows() {
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
      if (IsWindow(*it)) DestroyWindow(*it);
    m_windows.clear();
  }

  // The display window standing for a top-level layer window, or null.
  static GdkWindow* NativeOf(HWND hwnd) {
    GList* tops = gtk_window_list_toplevels();
    GdkWindow* found = nullptr;
    for (GList* l = tops; l; l = l->next) {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(l->data));
      if (g && g_object_get_data(G_OBJECT(g), plat::gtk::kLayerWindowKey) == hwnd) found = g;
    }
    g_list_free(tops);
    return found;
  }

  // The part of a window rectangle the display window holds: a frame or dialog the desktop decorates is
  // its client part (the desktop's frame stands in the room the layer keeps for it), anything else whole.
  static RECT DisplayPart(HWND hwnd, RECT r) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    const DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
    const bool decorated = !(ex & WS_EX_TOOLWINDOW) && ((style & WS_CAPTION) == WS_CAPTION || !(style & WS_POPUP));
    if (!decorated) return r;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, ex);
    return RECT{r.left - frame.left, r.top - frame.top, r.right - frame.right, r.bottom - frame.bottom};
  }

  // Whether the X server shows the window's display window at the screen rectangle (of the whole window;
  // a decorated one's display window holds its client part).
  static bool ShownAt(HWND hwnd, RECT whole) {
    const RECT r = DisplayPart(hwnd, whole);
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* g = NativeOf(hwnd);
    if (!g || !gdk_window_is_viewable(g)) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(g, &x, &y);
    return x == r.left && y == r.top && gdk_window_get_width(g) == r.right - r.left &&
           gdk_window_get_height(g) == r.bottom - r.top;
  }

  // Runs xdotool with the arguments against the private display; its exit code.
  int Xdotool(const std::string& args) const {
    std::string command = "DISPLAY=" + m_xvfb.Display() + " timeout 20 xdotool " + args + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  q7test::Xvfb m_xvfb;
  std::vector<std::string> m_log;
  std::vector<HWND> m_windows;
};

}  // namespace gtktest
