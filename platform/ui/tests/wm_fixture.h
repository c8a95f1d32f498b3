// A fixture for window-manager tests: two window classes whose procedures
// answer what a test tells them and leave the rest to DefWindowProc, a spy on
// every message, the manual clock, and the windows destroyed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window.h"

namespace wmtest {

using Handler = std::function<LRESULT(HWND, WPARAM, LPARAM)>;

// One map serves every source file that includes this header, because the static sits inside an
// inline function. It outlives each test, which is why TearDown has to empty it.
inline std::map<std::pair<HWND, UINT>, Handler>& Handlers() {
  static std::map<std::pair<HWND, UINT>, Handler> handlers;
  return handlers;
}

// The window procedure of both test classes: a handler stored under this exact window and message
// gives the whole answer, and DefWindowProcW runs only when there is none.
inline LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto it = Handlers().find({hwnd, message});
  if (it != Handlers().end()) {
    Handler h = it->second;  // the handler may replace itself
    return h(hwnd, wParam, lParam);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline const wchar_t kPlain[] = L"WmPlain";
inline const wchar_t kDoubleClicks[] = L"WmDoubleClicks";

class WmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const wchar_t* name : {kPlain, kDoubleClicks}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      // This compares addresses, not text, which works because the loop's list holds the two
      // arrays themselves.
      wc.style = name == kDoubleClicks ? CS_DBLCLKS : 0;
      wc.lpfnWndProc = TestProc;
      // With 8-byte LONG_PTR values, 16 extra bytes give a test two slots, at indices 0 and 8.
      wc.cbWndExtra = 16;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = name;
      RegisterClassExW(&wc);
    }
  }
  void SetUp() override {
    plat::SetClock(m_clock);
    plat::ui::SetMonitors({});
    m_spy = std::make_unique<plat::ui::test::MessageSpy>();
  }
  // Handlers go first: they may refer to locals of the finished test, and destroying windows sends
  // messages that would still reach them. The queue is then drained while the spy and the manual
  // clock are still in place.
  void TearDown() override {
    Handlers().clear();
    ReleaseCapture();
    // Newest first, so children normally go before the parents they were made in; a window may
    // already be gone by the test's own doing or with its parent.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
      if (IsWindow(*it)) DestroyWindow(*it);
    plat::ui::PumpMessages();
    m_spy.reset();
    plat::ui::SetMonitors({});
    plat::SetClock(nullptr);
  }

  // Edges become position and size: {10, 20, 110, 70} makes a window at (10, 20), 100 wide and 50
  // high. The id travels in the menu argument.
  HWND Make(DWORD style, RECT r, HWND parent = nullptr, DWORD exStyle = 0, const wchar_t* cls = kPlain, int id = 0) {
    HWND h = CreateWindowExW(exStyle, cls, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                             reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    m_windows.push_back(h);
    return h;
  }
  // A visible top-level window at the screen rectangle.
  HWND Top(RECT r, DWORD style = WS_VISIBLE | WS_POPUP, const wchar_t* cls = kPlain) {
    return Make(style, r, nullptr, 0, cls);
  }
  HWND Child(HWND parent, RECT r, DWORD exStyle = 0, DWORD style = WS_VISIBLE, const wchar_t* cls = kPlain,
             int id = 0) {
    return Make(WS_CHILD | style, r, parent, exStyle, cls, id);
  }
  // A second handler for the same pair replaces the first. The key needs an existing handle, so
  // the WM_NCCREATE and WM_CREATE sent within Make go to DefWindowProcW.
  static void On(HWND hwnd, UINT message, Handler h) { Handlers()[{hwnd, message}] = std::move(h); }
  static void Answer(HWND hwnd, UINT message, LRESULT result) {
    On(hwnd, message, [result](HWND, WPARAM, LPARAM) { return result; });
  }

  plat::ui::test::MessageSpy& Spy() { return *m_spy; }
  std::vector<std::string> Names(HWND hwnd) const { return m_spy->Names(hwnd); }
  // hwnd's messages among the given ones, by name, in order.
  std::vector<std::string> Names(HWND hwnd, std::initializer_list<UINT> only) const {
    std::vector<std::string> r;
    for (const auto& m : m_spy->Of(hwnd, only)) r.push_back(plat::ui::test::MessageName(m.message));
    return r;
  }

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(100000);
  std::unique_ptr<plat::ui::test::MessageSpy> m_spy;
  std::vector<HWND> m_windows;
};

// If the call writes nothing, all four fields stay -1, which can't be mistaken for an empty
// rectangle at the origin.
inline RECT WindowRect(HWND h) {
  RECT r{-1, -1, -1, -1};
  GetWindowRect(h, &r);
  return r;
}

// The colour at a point of a top-level's window rectangle (its frame included) in its backing surface;
// CLR_INVALID outside it.
inline COLORREF FramePixel(HWND top, int x, int y) {
  cairo_surface_t* s = plat::ui::BackingSurface(top);
  if (!s || x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s))
    return CLR_INVALID;
  cairo_surface_flush(s);
  const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  const std::uint32_t word = reinterpret_cast<const std::uint32_t*>(row)[x];
  // The word is 0xAARRGGBB and alpha is dropped: 0xFF102030 gives red 0x10, green 0x20, blue 0x30.
  return RGB(static_cast<BYTE>(word >> 16), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word));
}

inline RECT ClientRect(HWND h) {
  RECT r{-1, -1, -1, -1};
  GetClientRect(h, &r);
  return r;
}

}  // namespace wmtest
