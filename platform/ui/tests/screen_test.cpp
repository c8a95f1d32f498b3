/*
 * Checks the screen metrics and window rectangles of the UI layer through the plain window calls.
 * The fixture registers one window class for the whole suite, and each test creates its windows
 * through Make, which records them so that TearDown can destroy what is left. The virtual screen
 * outlives a test, so TearDown also sets it back to 1920 x 1080.
 */
#include <gtest/gtest.h>

#include "platform/base/last_error.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace {

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = L"ScreenTestWindow";
    RegisterClassExW(&wc);
  }
  void TearDown() override {
    // Parents are recorded before their children and take them along when destroyed, so a later
    // handle may already be gone; IsWindow skips it.
    for (HWND w : m_windows)
      if (IsWindow(w)) DestroyWindow(w);
    plat::ui::SetVirtualScreen(RECT{0, 0, 1920, 1080});
  }
  HWND Make(int x, int y, int w, int h, HWND parent = nullptr) {
    HWND hwnd = CreateWindowExW(0, L"ScreenTestWindow", nullptr, parent ? WS_CHILD : 0, x, y, w, h, parent, nullptr,
                                nullptr, nullptr);
    EXPECT_NE(hwnd, nullptr);
    m_windows.push_back(hwnd);
    return hwnd;
  }
  static RECT Rect(HWND hwnd) {
    // The filler makes a failed call show up as a wrong rectangle too, not as leftover stack
    // values.
    RECT r{-1, -1, -1, -1};
    EXPECT_TRUE(GetWindowRect(hwnd, &r));
    return r;
  }
  std::vector<HWND> m_windows;
};

}  // namespace

TEST_F(ScreenTest, VirtualScreenIsFullHdUntilTheLayerIsTold) {
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(9999), 0);  // an index the layer does not know

  // Two monitors, the second left of the primary one and taller.
  plat::ui::SetVirtualScreen(RECT{-1280, -200, 1920, 1080});
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1280);
  EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -200);
  // Sizes are right minus left and bottom minus top: 1920 + 1280 = 3200 and 1080 + 200 = 1280.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1280);
}

TEST_F(ScreenTest, WindowRectanglesAreInScreenCoordinatesAndChildrenFollowTheirParent) {
  HWND top = Make(100, 50, 400, 300);
  HWND child = Make(10, 20, 30, 40, top);
  EXPECT_EQ(Rect(top), (RECT{100, 50, 500, 350}));
  // The child's (10, 20) counts from its parent's corner: 100 + 10 and 50 + 20 give (110, 70).
  EXPECT_EQ(Rect(child), (RECT{110, 70, 140, 110}));

  ASSERT_TRUE(MoveWindow(top, -5, 7, 200, 100, TRUE));
  EXPECT_EQ(Rect(top), (RECT{-5, 7, 195, 107}));
  EXPECT_EQ(Rect(child), (RECT{5, 27, 35, 67}));  // moved with its parent

  ASSERT_TRUE(MoveWindow(child, 1, 2, -3, 4, FALSE));  // a negative size counts as 0
  EXPECT_EQ(Rect(child), (RECT{-4, 9, -4, 13}));
}

TEST_F(ScreenTest, HandlesThatAreNoWindowAreRefused) {
  HWND gone = Make(0, 0, 10, 10);
  ASSERT_TRUE(DestroyWindow(gone));
  // Distinct values, to show that a refused call leaves the caller's rectangle untouched.
  RECT r{1, 2, 3, 4};
  SetLastError(0);
  EXPECT_FALSE(GetWindowRect(gone, &r));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(r, (RECT{1, 2, 3, 4}));
  EXPECT_FALSE(GetWindowRect(nullptr, &r));
  SetLastError(0);
  EXPECT_FALSE(MoveWindow(gone, 0, 0, 1, 1, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}
