// Drag images: the popup's place (the point less the hot spot, in the lock window's coordinates), its
// half opacity in the composed screen, hiding and showing, the window beneath still found under it,
// refusals, and nothing left once it ends.
#include <gtest/gtest.h>

#include "platform/gdi/imagelist.h"
#include "platform/ui/drag_image.h"
#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"
#include "tests/ui/solid_image_list.h"

namespace {

using namespace wmtest;
namespace t = plat::ui::test;

// Both the fill of the window under the drag and the value for pixels the image must not touch;
// with nothing blended over it, an exact comparison holds.
constexpr COLORREF kWhite = RGB(255, 255, 255);


// Composes the whole screen and reads one pixel. The surface starts at the virtual screen's
// corner, so that corner is taken off p, which must lie on that screen. Red sits in bits 16 to 23
// of the surface's pixel but lowest in a COLORREF, so the bytes are picked out and put together
// again with RGB.
COLORREF ScreenPixel(POINT p) {
  cairo_surface_t* img = plat::ui::ComposeScreen();
  RECT vs = plat::ui::VirtualScreen();
  // The stride counts bytes, so the row is found through a byte pointer and only then read as
  // 32-bit pixels.
  const unsigned char* row =
      cairo_image_surface_get_data(img) + (p.y - vs.top) * cairo_image_surface_get_stride(img);
  std::uint32_t w = reinterpret_cast<const std::uint32_t*>(row)[p.x - vs.left];
  cairo_surface_destroy(img);
  return RGB(static_cast<BYTE>(w >> 16), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w));
}

class DragImageTest : public WmTest {
 protected:
  // A failed ASSERT returns from the test early with its drag still on. The drag belongs to no
  // handle a test holds, so it is ended here, before the fixture's own teardown.
  void TearDown() override {
    ImageList_EndDrag();
    WmTest::TearDown();
  }
  // A white top-level under the drag.
  HWND WhiteTop(RECT r) {
    HWND top = Top(r);
    On(top, WM_PAINT, [](HWND h, WPARAM, LPARAM) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT all{};
      GetClientRect(h, &all);
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      EndPaint(h, &ps);
      return LRESULT{0};
    });
    return top;
  }
};

TEST_F(DragImageTest, TheImageSitsAtThePointLessTheHotSpotHalfSeenAndTheWindowBeneathIsStillFound) {
  HWND under = WhiteTop(RECT{0, 0, 300, 200});
  t::Pump();
  HWND active = GetActiveWindow();
  // Counted before the list is made, so the equal count at the end covers both the list and the
  // drag's copy.
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  HIMAGELIST list = q7test::SolidImageList(40, 20, RGB(0, 0, 0));
  ASSERT_TRUE(ImageList_BeginDrag(list, 0, 5, 3));
  ImageList_Destroy(list);  // the drag keeps a copy of its own
  ASSERT_TRUE(ImageList_DragEnter(nullptr, 100, 50));
  t::Pump();
  HWND image = plat::ui::DragImageWindow();
  ASSERT_NE(image, nullptr);
  // Hot spot (5, 3) at point (100, 50) puts the corner at (95, 47); the 40 by 20 image then ends
  // at (135, 67).
  EXPECT_EQ(WindowRect(image), (RECT{95, 47, 135, 67}));
  EXPECT_TRUE(GetWindowLongW(image, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetActiveWindow(), active) << "the image never activates";
  EXPECT_EQ(WindowFromPoint(POINT{100, 50}), under);
  // Black at half opacity over white gives about 255 / 2 = 127; the tolerance of 2 allows for
  // rounding in the blend.
  COLORREF half = ScreenPixel(POINT{100, 50});
  EXPECT_NEAR(GetRValue(half), 127, 2) << std::hex << half;
  // One pixel left of the image's edge at 95.
  EXPECT_EQ(ScreenPixel(POINT{94, 50}), kWhite);

  ASSERT_TRUE(ImageList_DragMove(200, 120));
  t::Pump();
  EXPECT_EQ(WindowRect(image), (RECT{195, 117, 235, 137}));
  EXPECT_EQ(ScreenPixel(POINT{100, 50}), kWhite) << "nothing left behind";

  ASSERT_TRUE(ImageList_DragShowNolock(FALSE));
  t::Pump();
  // This point lies inside the image's rectangle, so white here means hidden and not merely moved.
  EXPECT_EQ(ScreenPixel(POINT{200, 120}), kWhite);
  ASSERT_TRUE(ImageList_DragShowNolock(TRUE));
  t::Pump();
  EXPECT_NE(ScreenPixel(POINT{200, 120}), kWhite);

  ImageList_DragLeave(nullptr);
  EXPECT_FALSE(IsWindow(image));
  EXPECT_FALSE(ImageList_DragMove(1, 1)) << "no longer entered";
  ImageList_EndDrag();
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
}

TEST_F(DragImageTest, ALockWindowsPositionsAreItsWindowCoordinates) {
  HWND lock = WhiteTop(RECT{50, 40, 250, 240});
  HIMAGELIST list = q7test::SolidImageList(10, 10, RGB(0, 0, 255));
  ASSERT_TRUE(ImageList_BeginDrag(list, 0, 0, 0));
  ASSERT_TRUE(ImageList_DragEnter(lock, 20, 30));
  EXPECT_EQ(WindowRect(plat::ui::DragImageWindow()), (RECT{70, 70, 80, 80}));
  // DragMove names no window: its point is still measured from the one given to DragEnter, whose
  // corner is at (50, 40).
  ASSERT_TRUE(ImageList_DragMove(0, 0));
  EXPECT_EQ(WindowRect(plat::ui::DragImageWindow()), (RECT{50, 40, 60, 50}));
  // Ending without a DragLeave must take the popup away too.
  ImageList_EndDrag();
  EXPECT_EQ(plat::ui::DragImageWindow(), nullptr);
  ImageList_Destroy(list);
}

TEST_F(DragImageTest, BadCallsAreRefusedAndLeaveNothing) {
  HWND gone = Top(RECT{0, 0, 10, 10});
  DestroyWindow(gone);
  const std::size_t lists = plat::gdi::ImageListLiveCount();
  HIMAGELIST list = q7test::SolidImageList(8, 8, RGB(1, 2, 3));
  EXPECT_FALSE(ImageList_BeginDrag(nullptr, 0, 0, 0));
  EXPECT_FALSE(ImageList_BeginDrag(list, 1, 0, 0));
  EXPECT_FALSE(ImageList_BeginDrag(list, -1, 0, 0));
  EXPECT_FALSE(ImageList_DragEnter(nullptr, 0, 0)) << "not begun";
  EXPECT_FALSE(ImageList_DragShowNolock(TRUE));
  // A drag has to be begun first, or the next refusal would come from its absence and not from the
  // destroyed window.
  ASSERT_TRUE(ImageList_BeginDrag(list, 0, 0, 0));
  EXPECT_FALSE(ImageList_DragEnter(gone, 0, 0));
  EXPECT_EQ(plat::ui::DragImageWindow(), nullptr);
  // A second drag replaces the first, its copy included.
  ASSERT_TRUE(ImageList_DragEnter(nullptr, 5, 5));
  HWND first = plat::ui::DragImageWindow();
  ASSERT_TRUE(ImageList_BeginDrag(list, 0, 0, 0));
  EXPECT_FALSE(IsWindow(first));
  ImageList_EndDrag();
  ImageList_Destroy(list);
  EXPECT_EQ(plat::gdi::ImageListLiveCount(), lists);
}

TEST_F(DragImageTest, TheRecorderListsTheCallsAsGiven) {
  HIMAGELIST list = q7test::SolidImageList(8, 8, RGB(1, 2, 3));
  // Made before the first call, since the list it returns is expected to start with BeginDrag.
  t::DragImageRecorder recorder;
  ImageList_BeginDrag(list, 0, 4, 5);
  ImageList_DragEnter(nullptr, 10, 20);
  ImageList_DragMove(11, 21);
  ImageList_DragShowNolock(FALSE);
  ImageList_DragLeave(nullptr);
  ImageList_EndDrag();
  EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"BeginDrag 0 4,5", "DragEnter 10,20", "DragMove 11,21",
                                                         "DragShowNolock 0", "DragLeave", "EndDrag"}));
  ImageList_Destroy(list);
}

}  // namespace
