// The classic frame the layer gives top-levels: its room by style, the caption's parts and their hit codes,
// what it draws in the active and inactive colours, and a press on it (a caption button, the caption, a
// border) tracked until let go.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"

namespace {

using namespace wmtest;
namespace t = plat::ui::test;

class FrameTest : public WmTest {
 protected:
  // A window point in screen coordinates.
  static POINT At(HWND hwnd, int x, int y) {
    const RECT w = WindowRect(hwnd);
    return POINT{w.left + x, w.top + y};
  }
  static LRESULT Hit(HWND hwnd, int x, int y) {
    const POINT p = At(hwnd, x, y);
    return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
  }
  // The colour at a window point (the frame lies at negative client coordinates).
  static COLORREF WindowPixel(HWND hwnd, int x, int y) { return FramePixel(hwnd, x, y); }
  static int Sum(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); }
  // Pixels of about the colour in the window rectangle [x0, x1) x [y0, y1).
  static int Count(HWND hwnd, int x0, int y0, int x1, int y1, COLORREF color) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const COLORREF c = WindowPixel(hwnd, x, y);
        n += std::abs(Sum(c) - Sum(color)) < 40 && std::abs(GetRValue(c) - GetRValue(color)) < 30;
      }
    return n;
  }
};

TEST_F(FrameTest, TheFrameTakesTheRoomItsStylesAskForAndAdjustWindowRectCountsTheSame) {
  struct Case {
    DWORD style, ex;
    RECT inset;  // left, top, right, bottom
  } cases[] = {
      {WS_OVERLAPPEDWINDOW, 0, {4, 26, 4, 4}},                              // sizing frame and caption
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, {3, 25, 3, 3}},  // a dialog's frame
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, {3, 18, 3, 3}},     // the small caption
      {WS_POPUP | WS_THICKFRAME, 0, {4, 4, 4, 4}},                          // a frame without caption
      {WS_POPUP, 0, {0, 0, 0, 0}},                                          // menus, tips, drop-downs
      {WS_POPUP | WS_BORDER, 0, {0, 0, 0, 0}},                              // they draw their own line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    HWND top = Make(c.style | WS_VISIBLE, RECT{100, 100, 400, 300}, nullptr, c.ex);
    POINT o{0, 0};
    ClientToScreen(top, &o);
    const RECT client = ClientRect(top);
    EXPECT_EQ(o.x - 100, c.inset.left);
    EXPECT_EQ(o.y - 100, c.inset.top);
    EXPECT_EQ(400 - (o.x + client.right), c.inset.right);
    EXPECT_EQ(300 - (o.y + client.bottom), c.inset.bottom);
    RECT r{0, 0, 200, 100};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, FALSE, c.ex));
    EXPECT_EQ(r, (RECT{-c.inset.left, -c.inset.top, 200 + c.inset.right, 100 + c.inset.bottom}));
  }
}

TEST_F(FrameTest, HitTestsAnswerTheCaptionItsButtonsAndTheBorders) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
  struct Case {
    int x, y;
    LRESULT hit;
  } cases[] = {
      {200, 14, HTCAPTION},  {384, 14, HTCLOSE},       {363, 14, HTMAXBUTTON}, {344, 14, HTMINBUTTON},
      {1, 150, HTLEFT},      {398, 150, HTRIGHT},      {200, 1, HTTOP},        {200, 298, HTBOTTOM},
      {1, 1, HTTOPLEFT},     {1, 20, HTTOPLEFT},       {20, 1, HTTOPLEFT},     {399, 0, HTTOPRIGHT},
      {0, 299, HTBOTTOMLEFT}, {399, 299, HTBOTTOMRIGHT}, {200, 150, HTCLIENT}, {-1, 150, HTNOWHERE},
      {374, 14, HTCAPTION},  // between the maximise and close boxes
  };
  for (const Case& c : cases) EXPECT_EQ(Hit(frame, c.x, c.y), c.hit) << c.x << "," << c.y;
  // A window icon answers the system menu's code; a fixed dialog frame is one border.
  SendMessageW(frame, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(LoadIconW(nullptr, IDI_APPLICATION)));
  EXPECT_EQ(Hit(frame, 12, 14), HTSYSMENU);
  HWND dialog = Make(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, RECT{100, 100, 300, 200}, nullptr,
                     WS_EX_DLGMODALFRAME);
  EXPECT_EQ(Hit(dialog, 1, 50), HTBORDER);
  EXPECT_EQ(Hit(dialog, 1, 1), HTBORDER);
  EXPECT_EQ(Hit(dialog, 12, 14), HTCAPTION);  // a modal dialog frame shows no icon
  EXPECT_EQ(Hit(dialog, 200 - 3 - 2 - 5, 14), HTCLOSE);
  EXPECT_EQ(Hit(dialog, 150, 14), HTCAPTION);  // no minimise or maximise box asked
  // A tool window's small caption: a smaller close box.
  HWND tool = Make(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, RECT{100, 100, 300, 200}, nullptr,
                   WS_EX_TOOLWINDOW);
  EXPECT_EQ(Hit(tool, 200 - 3 - 2 - 6, 10), HTCLOSE);
  EXPECT_EQ(Hit(tool, 200 - 3 - 2 - 6, 16), HTCAPTION);  // below the 10-pixel box, still the caption
  EXPECT_EQ(Hit(tool, 100, 20), HTCLIENT);
}

TEST_F(FrameTest, TheCaptionShowsTheTextInTheActiveOrInactiveColours) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW, RECT{100, 100, 500, 400});
  SetWindowTextW(frame, L"Frame Window");
  ShowWindow(frame, SW_SHOW);
  SetActiveWindow(frame);
  t::Pump();
  const COLORREF active = GetSysColor(COLOR_ACTIVECAPTION), inactive = GetSysColor(COLOR_INACTIVECAPTION);
  // The band starts in the caption colour; its text in the caption text colour, inside the band's rows.
  EXPECT_EQ(WindowPixel(frame, 4, 5), active);
  const int text = Count(frame, 4, 4, 200, 25, GetSysColor(COLOR_CAPTIONTEXT));
  EXPECT_GT(text, 30);
  EXPECT_EQ(Count(frame, 4, 25, 200, 26, GetSysColor(COLOR_CAPTIONTEXT)), 0) << "text below the band";
  EXPECT_EQ(WindowPixel(frame, 100, 25), GetSysColor(COLOR_BTNFACE));
  // The frame: the raised edge's light outer line, the face inside it; the close box a face with its cross.
  EXPECT_EQ(WindowPixel(frame, 0, 150), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(WindowPixel(frame, 3, 150), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(WindowPixel(frame, 377, 8), GetSysColor(COLOR_BTNFACE));
  EXPECT_GT(Count(frame, 375, 6, 394, 23, GetSysColor(COLOR_BTNTEXT)), 8);
  // Another window active: the inactive colours, the text still there.
  HWND other = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{600, 100, 800, 300});
  SetActiveWindow(other);
  t::Pump();
  EXPECT_EQ(WindowPixel(frame, 4, 5), inactive);
  EXPECT_EQ(WindowPixel(other, 4, 5), active);
  EXPECT_GT(Count(frame, 4, 4, 200, 25, GetSysColor(COLOR_INACTIVECAPTIONTEXT)), 30);
  // A new text is drawn in the band.
  SetWindowTextW(frame, L"");
  t::Pump();
  EXPECT_EQ(Count(frame, 4, 4, 200, 25, GetSysColor(COLOR_INACTIVECAPTIONTEXT)), 0);
}

TEST_F(FrameTest, AClickOnTheCloseBoxSendsScCloseAndAPressLetGoElsewhereSendsNothing) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
  SetActiveWindow(frame);
  t::Pump();
  // Let go over the caption: no command, and the press on the button moved nothing.
  t::Drag(At(frame, 384, 14), At(frame, 200, 14));
  EXPECT_TRUE(Spy().Of(frame, {WM_SYSCOMMAND}).empty());
  EXPECT_EQ(WindowRect(frame), (RECT{100, 100, 500, 400}));
  EXPECT_EQ(GetCapture(), nullptr);
  // While held down over it the box is drawn pushed (its highlight moves to the bottom right).
  const COLORREF up = WindowPixel(frame, 375, 6);
  t::MoveMouse(At(frame, 384, 14));
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, At(frame, 384, 14));
  t::Pump();
  EXPECT_NE(WindowPixel(frame, 375, 6), up);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, At(frame, 384, 14));
  t::Pump();
  const auto commands = Spy().Of(frame, {WM_SYSCOMMAND});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam & 0xFFF0, SC_CLOSE);
  EXPECT_FALSE(IsWindow(frame)) << "DefWindowProc closes it";
}

TEST_F(FrameTest, TheMaximiseBoxAndTheCaptionsDoubleClickMaximiseAndRestore) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400}, nullptr, 0, kDoubleClicks);
  t::Click(At(frame, 363, 14));
  EXPECT_TRUE(IsZoomed(frame));
  ShowWindow(frame, SW_RESTORE);
  EXPECT_EQ(WindowRect(frame), (RECT{100, 100, 500, 400}));
  t::DoubleClick(At(frame, 200, 14));
  EXPECT_TRUE(IsZoomed(frame));
  t::Click(At(frame, GetSystemMetrics(SM_CXSCREEN) - 4 - 2 - 19 - 2 - 10, 14));
  EXPECT_FALSE(IsZoomed(frame));
  t::Click(At(frame, 344, 14));
  EXPECT_TRUE(IsIconic(frame));
}

TEST_F(FrameTest, DraggingTheCaptionMovesAndABorderSizesAndEscapePutsItBack) {
  HWND frame = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
  t::Drag(At(frame, 200, 14), At(frame, 230, 34));
  EXPECT_EQ(WindowRect(frame), (RECT{130, 120, 530, 420}));
  t::Drag(At(frame, 398, 150), At(frame, 438, 150));
  EXPECT_EQ(WindowRect(frame), (RECT{130, 120, 570, 420}));
  t::Drag(At(frame, 0, 0), At(frame, -10, -20));
  EXPECT_EQ(WindowRect(frame), (RECT{120, 100, 570, 420}));
  EXPECT_EQ(GetCapture(), nullptr);
  // Escape during a move puts the window back where it was.
  t::MoveMouse(At(frame, 200, 14));
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, true, At(frame, 200, 14));
  t::MoveMouse(POINT{400, 400});
  t::Key(VK_ESCAPE);
  plat::ui::input::MouseButton(plat::ui::input::Button::Left, false, POINT{400, 400});
  t::Pump();
  EXPECT_EQ(WindowRect(frame), (RECT{120, 100, 570, 420}));
}

}  // namespace
