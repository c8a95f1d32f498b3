// The composed screen of two top-level windows with painted children, the
// default child frames and text, against its golden picture.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"
#include "tests/ui/golden.h"

namespace {

using namespace wmtest;

const std::string kGoldenFolder = std::string(Q7_TEST_SOURCE_DIR) + "/platform/ui/tests/golden";

class PaintGolden : public WmTest {
 protected:
  // WM_PAINT fills the client area and writes the window's text in it.
  static void Paints(HWND hwnd, COLORREF back, COLORREF ink) {
    On(hwnd, WM_PAINT, [back, ink](HWND h, WPARAM, LPARAM) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r{};
      GetClientRect(h, &r);
      HBRUSH b = CreateSolidBrush(back);
      FillRect(dc, &r, b);
      DeleteObject(b);
      wchar_t text[64] = {};
      GetWindowTextW(h, text, 64);
      LOGFONTW lf{};
      lf.lfHeight = -12;
      std::wcsncpy(lf.lfFaceName, L"Segoe UI", LF_FACESIZE - 1);
      HFONT f = CreateFontIndirectW(&lf);
      HGDIOBJ old = SelectObject(dc, f);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, ink);
      DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
      SelectObject(dc, old);
      DeleteObject(f);
      EndPaint(h, &ps);
      return LRESULT{0};
    });
  }
};

TEST_F(PaintGolden, TwoWindowsMatchTheirPicture) {
  plat::ui::SetMonitors({plat::ui::Monitor{{0, 0, 400, 260}, {0, 0, 400, 260}}});
  HWND back = Top(RECT{10, 10, 250, 200}, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN);
  SetWindowTextW(back, L"");
  Paints(back, RGB(230, 230, 240), RGB(0, 0, 0));
  HWND bordered = Child(back, RECT{10, 10, 120, 60}, 0, WS_VISIBLE | WS_BORDER);
  SetWindowTextW(bordered, L"Bordered");
  Paints(bordered, RGB(255, 255, 255), RGB(0, 0, 0));
  HWND edged = Child(back, RECT{10, 70, 120, 130}, WS_EX_CLIENTEDGE);
  SetWindowTextW(edged, L"Client edge");
  Paints(edged, RGB(255, 255, 255), RGB(0, 0, 160));
  HWND plain = Child(back, RECT{130, 10, 230, 180});
  SetWindowTextW(plain, L"Plain");
  Paints(plain, RGB(40, 120, 200), RGB(255, 255, 255));
  HWND front = Top(RECT{180, 120, 390, 250});
  SetWindowTextW(front, L"Front window");
  Paints(front, RGB(250, 220, 120), RGB(120, 0, 0));
  HWND inner = Child(front, RECT{20, 70, 190, 110}, WS_EX_STATICEDGE);
  SetWindowTextW(inner, L"Static edge, on top");
  Paints(inner, RGB(255, 255, 255), RGB(0, 100, 0));
  plat::ui::test::Pump();
  // Glyph edges may move a little with another FreeType; frames and fills may not.
  EXPECT_TRUE(q7test::ScreenMatchesGolden(kGoldenFolder, "two_windows.png", {8, 400 * 260 / 100}));
}

}  // namespace
