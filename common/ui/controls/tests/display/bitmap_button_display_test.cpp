// A flat picture button under a real display (a private Xvfb, the GTK backend): the X server's pointer moving
// onto it shows the hot face, and out of the top-level (the display's leave report) clears it; each time the
// display shows what the layer composes headless.
#include <gtest/gtest.h>

#include <string>

#include "common/ui/controls/bitmap_button.h"
#include "common/ui/controls/tests/display/display_host.h"
#include "common/ui/core/draw_utils.h"
#include "common/ui/core/gradient.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_test.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"

namespace {

namespace t = plat::ui::test;

// Checks a 24 by 24 flat button in two states, hot and left, by its corner pixel and by comparing
// the display's picture with the headless one. SetUp draws the picture, adds the button to the
// host before the host's window is created, and waits until it is shown. Pointer moves go through
// the X server and arrive later, so the test serves messages until m_fMouseOver changes, then
// forces the paint before it reads anything.
class BitmapButtonDisplayTest : public controlstest::DisplayHostTest {
 protected:
  BitmapButtonDisplayTest() : DisplayHostTest(L"BitmapButtonDisplayTop", RECT{100, 100, 300, 200}) {}
  void SetUp() override {
    DisplayHostTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    m_button = new CVrnBitmapButton();
    m_button->SetFlat(true);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(mem, picture);
    // Cyan is the mask colour, so only the 8 by 8 green square in the middle stays visible.
    FillSolidRect(mem, RECT{0, 0, 16, 16}, kTransparentCyan);
    FillSolidRect(mem, RECT{4, 4, 12, 12}, RGB(30, 150, 40));
    // The bitmap must leave the DC before the image list reads it and before it is deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    ImageList_AddMasked(m_button->GetImageList(), picture, kTransparentCyan);
    // The image list has copied the pixels, so the original is no longer needed.
    DeleteObject(picture);
    m_button->SetImages(0, -1, -1, -1);
    m_host->AddChild(m_button);
    CreateHost();
    MoveWindow(m_button->GetHwnd(), 20, 20, 24, 24, TRUE);
    WaitShown();
  }
  // The display's picture equals the headless composition inside the button.
  void ExpectDisplayEqualsHeadless(const char* state) {
    const std::string displayPng = (m_dir / (std::string(state) + "_display.png")).string();
    const std::string headlessPng = (m_dir / (std::string(state) + "_headless.png")).string();
    ASSERT_TRUE(plat::gtk::WriteDisplayPng(displayPng)) << state;
    ASSERT_TRUE(plat::ui::WriteScreenPng(headlessPng)) << state;
    RECT r{};
    GetWindowRect(m_button->GetHwnd(), &r);
    std::size_t compared = 0;
    EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{r.left, r.top, r.right, r.bottom}}, &compared))
        << state;
    // 576 pixels: proof that the whole button was compared, not an empty or clipped rectangle.
    EXPECT_EQ(compared, 24u * 24u) << state;
  }

  CVrnBitmapButton* m_button = nullptr;
  q7test::TempDir m_dir;
};

TEST_F(BitmapButtonDisplayTest, TheDisplaysPointerShowsAndClearsTheHotFace) {
  COLORREF light = 0, dark = 0;
  BevelShades(GetSysColor(COLOR_BTNFACE), 0, light, dark);
  RECT r{};
  GetWindowRect(m_button->GetHwnd(), &r);
  const std::string centre = std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
  // The top-level spans 100 to 300 by 100 to 200, so this point is well outside and the next move
  // is a real entry.
  Xdotool("mousemove 600 500");
  ASSERT_TRUE(q7test::ServeUntil([&] { return !m_button->Inner().m_fMouseOver; }));
  EXPECT_EQ(t::Pixel(m_button->GetHwnd(), POINT{0, 0}), light) << "no face while idle";

  Xdotool("mousemove " + centre);
  ASSERT_TRUE(q7test::ServeUntil([&] { return m_button->Inner().m_fMouseOver != 0; }))
      << "the display's pointer never reached the button";
  // Paints at once, so the pixel read below shows the new state and not the earlier face.
  UpdateWindow(m_button->GetHwnd());
  EXPECT_EQ(t::Pixel(m_button->GetHwnd(), POINT{0, 0}), GetSysColor(COLOR_BTNHIGHLIGHT)) << "the raised face";
  ExpectDisplayEqualsHeadless("hot");

  Xdotool("mousemove 600 500");  // out of the top-level
  ASSERT_TRUE(q7test::ServeUntil([&] { return !m_button->Inner().m_fMouseOver; }))
      << "the display's leave report never cleared the hot look";
  UpdateWindow(m_button->GetHwnd());
  EXPECT_EQ(t::Pixel(m_button->GetHwnd(), POINT{0, 0}), light);
  ExpectDisplayEqualsHeadless("left");
}

}  // namespace
