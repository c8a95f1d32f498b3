// The paint cycle: message order, update regions, clipping by pixel probes,
// printing, redraw switches, scrolling, cross-thread invalidation and the
// composed screen.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"
#include "tests/wait.h"

namespace {

using namespace wmtest;
namespace t = plat::ui::test;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 160, 0);

class PaintTest : public WmTest {
 protected:
  void TearDown() override {
    LockWindowUpdate(nullptr);
    WmTest::TearDown();
  }
  // WM_PAINT (and WM_PRINTCLIENT) of hwnd fills its client area with colour.
  static void Fill(HWND hwnd, COLORREF colour) {
    auto paint = [colour](HWND h, HDC dc) {
      RECT r{};
      GetClientRect(h, &r);
      HBRUSH b = CreateSolidBrush(colour);
      FillRect(dc, &r, b);
      DeleteObject(b);
    };
    On(hwnd, WM_PAINT, [paint](HWND h, WPARAM, LPARAM) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      paint(h, dc);
      EndPaint(h, &ps);
      return LRESULT{0};
    });
    On(hwnd, WM_PRINTCLIENT, [paint](HWND h, WPARAM w, LPARAM) {
      paint(h, reinterpret_cast<HDC>(w));
      return LRESULT{0};
    });
  }
  static int Count(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }
};

TEST_F(PaintTest, TheScreenDcIsTheComposedScreenAt96Dpi) {
  plat::ui::SetMonitors({plat::ui::Monitor{{0, 0, 640, 480}, {0, 0, 640, 450}}});
  HWND top = Top(RECT{100, 50, 300, 150});
  Fill(top, kRed);
  t::Pump();
  for (HDC dc : {GetDC(nullptr), GetWindowDC(nullptr)}) {
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetPixel(dc, 150, 100), kRed);  // screen coordinates
    EXPECT_EQ(GetPixel(dc, 50, 100), GetSysColor(COLOR_BACKGROUND));
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, &tm));
    EXPECT_GT(tm.tmHeight, 0);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bm = CreateCompatibleBitmap(dc, 10, 10);
    HGDIOBJ old = SelectObject(mem, bm);
    EXPECT_TRUE(BitBlt(mem, 0, 0, 10, 10, dc, 145, 95, SRCCOPY));
    EXPECT_EQ(GetPixel(mem, 5, 5), kRed);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  }
}

}  // namespace
