// The static control over real windows: the pointer let through unless SS_NOTIFY, STN_CLICKED with it, the
// parent's brush and text colour, grey text when disabled, and the images it shows but does not own.
#include <gtest/gtest.h>

#include <string>

#include "platform/comctl/button.h"
#include "platform/comctl/static_control.h"
#include "platform/comctl/tests/bars_fixture.h"

namespace {

namespace t = plat::ui::test;

// Works on the children of m_frame from BarsTest, because what a static control lets through, or
// asks for its colours, can be seen only at its parent.
class StaticControlTest : public barstest::BarsTest {
 protected:
  // The id travels in the menu argument, as Win32 has it for a child window, and comes back in the
  // low word of WM_COMMAND's wParam.
  HWND Static(DWORD style, const wchar_t* text, RECT r, int id = 5) {
    HWND h = CreateWindowExW(0, WC_STATICW, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, m_frame, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                             nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  // Counts exact matches only, so blended edge pixels of smoothed text are left out. The area's
  // right and bottom are exclusive: {0, 0, 200, 30} covers 6000 pixels.
  int Count(HWND h, COLORREF colour, RECT area) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) n += t::Pixel(h, {x, y}) == colour;
    return n;
  }
};

TEST_F(StaticControlTest, ClicksPassThroughUnlessItAsksToBeNotified) {
  int clicked = 0, frameDowns = 0;
  On(m_frame, WM_COMMAND, [&](HWND, WPARAM wParam, LPARAM) {
    // Both halves are checked, so a click reported by the quiet label, id 5, would not be counted.
    clicked += HIWORD(wParam) == STN_CLICKED && LOWORD(wParam) == 6;
    return LRESULT{0};
  });
  On(m_frame, WM_LBUTTONDOWN, [&](HWND, WPARAM, LPARAM) {
    ++frameDowns;
    return LRESULT{0};
  });
  HWND quiet = Static(SS_LEFT, L"label", RECT{10, 10, 110, 30}, 5);
  HWND notify = Static(SS_LEFT | SS_NOTIFY, L"link", RECT{10, 40, 110, 60}, 6);
  t::Click(Screen(quiet, POINT{5, 5}));
  EXPECT_EQ(frameDowns, 1) << "the frame beneath got the click";
  t::Click(Screen(notify, POINT{5, 5}));
  EXPECT_EQ(clicked, 1);
  // Still 1: the control with SS_NOTIFY kept its click, and the frame did not get it as well.
  EXPECT_EQ(frameDowns, 1);
}

TEST_F(StaticControlTest, TheParentsBrushAndTextColourPaintItGreyWhenDisabled) {
  constexpr COLORREF kBack = RGB(0xF0, 0xE4, 0xB0), kText = RGB(0, 0, 200), kBelow = RGB(30, 140, 60);
  HBRUSH back = CreateSolidBrush(kBack);
  HBRUSH below = CreateSolidBrush(kBelow);
  // The handler below captures this by reference, so a later assignment changes the parent's
  // answer without a new handler.
  HBRUSH answer = back;
  On(m_frame, WM_CTLCOLORSTATIC, [&](HWND, WPARAM wParam, LPARAM) {
    SetTextColor(reinterpret_cast<HDC>(wParam), kText);
    return reinterpret_cast<LRESULT>(answer);
  });
  On(m_frame, WM_ERASEBKGND, [&](HWND hwnd, WPARAM wParam, LPARAM) {
    RECT r{};
    GetClientRect(hwnd, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, below);
    return LRESULT{1};
  });
  HWND label = Static(SS_CENTER, L"MMMM MMMM", RECT{10, 10, 210, 40});
  t::Pump();
  const RECT all{0, 0, 200, 30};
  // The bottom left corner lies clear of the centred text, so it shows the brush alone.
  EXPECT_EQ(t::Pixel(label, {2, 25}), kBack);
  EXPECT_GT(Count(label, kText, all), 20);
  EnableWindow(label, FALSE);
  t::Pump();
  // The handler still sets kText for the disabled label, so the control has to put its grey over
  // the parent's choice.
  EXPECT_EQ(Count(label, kText, all), 0);
  EXPECT_GT(Count(label, GetSysColor(COLOR_GRAYTEXT), all), 20);
  // NULL_BRUSH: what the parent painted below stays.
  answer = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  // A null brush fills nothing, so the frame must erase with kBelow first; repainting the label
  // alone would leave the old kBack pixels.
  RedrawWindow(m_frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  t::Pump();
  EXPECT_EQ(t::Pixel(label, {2, 25}), kBelow);
  DestroyWindow(label);
  DeleteObject(back);
  DeleteObject(below);
}

TEST_F(StaticControlTest, ImagesAreShownAndHandedBackNotOwned) {
  HWND icon = Static(SS_ICON | SS_CENTERIMAGE, L"", RECT{10, 10, 74, 74});
  HICON info = LoadIconW(nullptr, IDI_INFORMATION);
  // Setting an image answers the previous one, here none.
  EXPECT_EQ(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(info), 0), 0);
  EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(info));
  EXPECT_EQ(SendMessageW(icon, STM_GETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(info));
  t::Pump();
  const RECT all{0, 0, 64, 64};
  EXPECT_LT(Count(icon, GetSysColor(COLOR_BTNFACE), all), 64 * 64) << "the icon shows";
  // With a 32-pixel icon the margin is (64 - 32) / 2 = 16 pixels on each side.
  EXPECT_EQ(t::Pixel(icon, {0, 0}), GetSysColor(COLOR_BTNFACE)) << "centred: the corner stays clear";
  EXPECT_EQ(SendMessageW(icon, STM_SETICON, 0, 0), reinterpret_cast<LRESULT>(info));
  t::Pump();
  EXPECT_EQ(Count(icon, GetSysColor(COLOR_BTNFACE), all), 64 * 64);

  HWND picture = Static(SS_BITMAP, L"", RECT{100, 10, 164, 74});
  HDC screen = GetDC(nullptr);
  // Made from the screen DC, since a new memory DC holds a monochrome bitmap and one compatible
  // with it could not keep the red.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT r{0, 0, 8, 8};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &r, red);
  DeleteObject(red);
  // A bitmap can be selected into one DC at a time, so it must leave this one before the control
  // can draw it.
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  t::Pump();
  // 8 x 8 = 64 red pixels; stretched over the control they would be 64 x 64 = 4096.
  EXPECT_EQ(Count(picture, RGB(255, 0, 0), all), 64) << "at the top left, its own size";
  DestroyWindow(picture);
  BITMAP bm{};
  // GetObjectW answers 0 for a deleted handle, so any other result shows that the bitmap outlived
  // the control.
  EXPECT_NE(GetObjectW(bitmap, sizeof bm, &bm), 0) << "still the caller's";
  DeleteObject(bitmap);
}

}  // namespace
