// The harness's list-view gallery: its headless picture against the golden; under a real X server a right
// click that shows the list's own menu at the pointer, a picture of list and menu equal to the headless one,
// and a click on "Select All" that selects every row. Its drag form: rows dragged onto a second list,
// headless against the golden and, under X, a press, move and release of xdotool's.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ui/core/drag_rows_image.h"
#include "common/ui/core/gradient.h"
#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_output.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;

// The colour of a pixel of a PNG file, CLR_INVALID when it cannot be read.
COLORREF PngPixel(const std::string& png, int x, int y) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  COLORREF colour = CLR_INVALID;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && x >= 0 && y >= 0 &&
      x < cairo_image_surface_get_width(surface) && y < cairo_image_surface_get_height(surface)) {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t argb = 0;
    std::memcpy(&argb, row + 4 * x, 4);
    colour = RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
  }
  cairo_surface_destroy(surface);
  return colour;
}
using q7test::harness::Await;
using q7test::harness::Printed;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/views/tests/golden";
const std::string kHeadless = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1";

TEST(ListViewGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "list.png").string();
  const std::string out = RunCommand(kHeadless + " timeout 60 " + kHarness + " list-view --screenshot " + png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  const RECT frame = Printed(out, "top-level window");
  const RECT at = Printed(out, "menu-at");  // two numbers: left and top hold the point
  EXPECT_GT(at.left, frame.left);
  EXPECT_LT(at.top, frame.bottom);
  // Glyph edges may move a little with another FreeType; fills, grid lines, boxes and pictures may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "list_view_gallery.png", {8, 600}));
}

TEST(ListViewGallery, OnTheDisplayTheMenuShowsAtThePointerLikeHeadlessAndSelectsEveryRow) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless =
      RunCommand(kHeadless + " timeout 60 " + kHarness + " list-view --menu --screenshot " + headlessPng);
  ASSERT_NE(headless.find("menu-shot written"), std::string::npos) << headless;

  // Left running on the display: the X server's own right click opens the menu, a click chooses its first item.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " list-view --menu-shot " +
             displayPng + " >" + out + " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const RECT at = Printed(RunCommand("cat " + out), "menu-at");
  RunCommand(x + "xdotool mousemove " + std::to_string(at.left) + " " + std::to_string(at.top) + " click 3");
  const bool shot = Await(out, "menu-shot written");
  const RECT menu = Printed(RunCommand("cat " + out), "menu");
  if (shot) RunCommand(x + "xdotool mousemove " + std::to_string(menu.left + 20) + " " + std::to_string(menu.top + 8) +
                       " click 1");
  const bool selected = Await(out, "selected 7");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_NE(text.find("backend gtk"), std::string::npos) << text;
  ASSERT_TRUE(shot) << text;
  EXPECT_EQ(menu.left, at.left) << "the menu opens at the pointer";
  EXPECT_EQ(menu.top, at.top);
  EXPECT_EQ(Printed(headless, "menu").left, menu.left);
  const RECT frame = Printed(headless, "top-level window");
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng,
                                      {{frame.left, frame.top, frame.right, frame.bottom},
                                       {menu.left, menu.top, menu.right, menu.bottom}},
                                      &compared));
  EXPECT_GT(compared, static_cast<std::size_t>((frame.right - frame.left) * (frame.bottom - frame.top)));
  EXPECT_TRUE(selected) << text;
}

TEST(ListViewGallery, RowsDraggedOverTheSecondListShowTheirPictureAtThePointerAndTheMark) {
  q7test::TempDir dir;
  const std::string png = (dir / "drag.png").string();
  const std::string out = RunCommand(kHeadless + " timeout 60 " + kHarness + " list-view --drag 5 --screenshot " + png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("begin-drag 2 0 1 3 4\n"), std::string::npos) << out;
  const RECT dropAt = Printed(out, "drop-at");
  const RECT image = Printed(out, "drag-image");
  EXPECT_EQ(image.left, dropAt.left) << out;  // hot spot 0, 0
  EXPECT_EQ(image.top, dropAt.top);
  EXPECT_EQ((image.bottom - image.top) % 5, 0) << "five rows of one height";
  EXPECT_EQ(out.find("drop "), std::string::npos) << "held, not dropped";
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "list_view_drag_gallery.png", {8, 600}));

  // 25 rows give a picture of 20.
  const std::string many = RunCommand(kHeadless + " timeout 60 " + kHarness + " list-view --drag 25 --screenshot " +
                                      (dir / "many.png").string());
  const RECT tall = Printed(many, "drag-image");
  EXPECT_EQ((tall.bottom - tall.top) * 5, (image.bottom - image.top) * 20) << many;

  // Released there: the drop on row 3 is told, the picture and the mark go.
  const std::string dropped = RunCommand(kHeadless + " timeout 60 " + kHarness +
                                         " list-view --drag 5 --drop --screenshot " + (dir / "dropped.png").string());
  EXPECT_NE(dropped.find("\ndrop 3\n"), std::string::npos) << dropped;
}

TEST(ListViewGallery, OnTheDisplayARealDragDropsOnRowThreeAndItsPictureGoesWithIt) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string heldPng = (dir / "held.png").string(), droppedPng = (dir / "dropped.png").string();
  const std::string held = RunCommand(kHeadless + " timeout 60 " + kHarness + " list-view --drag 5 --screenshot " + heldPng);
  const std::string dropped =
      RunCommand(kHeadless + " timeout 60 " + kHarness + " list-view --drag 5 --drop --screenshot " + droppedPng);
  ASSERT_NE(dropped.find("drop 3"), std::string::npos) << dropped;

  const std::string movePng = (dir / "move.png").string(), afterPng = (dir / "after.png").string();
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " list-view --drag 5 --move-shot " +
             movePng + " --after-shot " + afterPng + " >" + out + " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const std::string started = RunCommand("cat " + out);
  const RECT from = Printed(started, "drag-from"), at = Printed(started, "drop-at");
  EXPECT_EQ(from.left, Printed(held, "drag-from").left);
  EXPECT_EQ(at.top, Printed(held, "drop-at").top);
  auto point = [](const RECT& r, int dx = 0) { return std::to_string(r.left + dx) + " " + std::to_string(r.top); };
  RunCommand(x + "xdotool mousemove " + point(from) + " mousedown 1");
  RunCommand(x + "xdotool mousemove " + point(from, 12));
  RunCommand(x + "xdotool mousemove " + point(at));
  const bool moved = Await(out, "move-shot written");
  RunCommand(x + "xdotool mouseup 1");
  const bool after = Await(out, "after-shot written");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_NE(text.find("backend gtk"), std::string::npos) << text;
  ASSERT_TRUE(moved) << text;
  ASSERT_TRUE(after) << text;
  EXPECT_NE(text.find("begin-drag 2 0 1 3 4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ndrop 3\n"), std::string::npos) << text;
  // During the move the picture sits at the pointer, where the headless drag put it; after, it is gone.
  const RECT image = Printed(text, "drag-image");
  EXPECT_EQ(image.left, at.left) << text;
  EXPECT_EQ(image.top, at.top);
  EXPECT_EQ(image.right, Printed(held, "drag-image").right);
  EXPECT_EQ(image.bottom, Printed(held, "drag-image").bottom);
  // The window around the picture is the headless one, before and after. The picture itself is a
  // half-seen popup: headless composes it so, an X server without a compositor shows it whole, so there
  // its corner is the frame's own dark tone (or the headless blend where opacity is honoured).
  const RECT frame = Printed(held, "top-level window");
  const std::vector<q7test::PixelBox> around = {
      {frame.left, frame.top, frame.right, image.top},
      {frame.left, image.bottom, frame.right, frame.bottom},
      {frame.left, image.top, image.left, image.bottom},
      {image.right, image.top, frame.right, image.bottom}};
  EXPECT_TRUE(q7test::PngsEqualInside(heldPng, movePng, around));
  EXPECT_TRUE(q7test::PngsEqualInside(droppedPng, afterPng, around));
  const std::vector<q7test::PixelBox> picture = {{image.left, image.top, image.right, image.bottom}};
  EXPECT_TRUE(q7test::PngsEqualInside(droppedPng, afterPng, picture)) << "no picture after the drop";
  EXPECT_FALSE(q7test::PngsEqualInside(movePng, afterPng, picture));
  COLORREF light = 0, dark = 0;
  BevelShades(kDragImageBase, 2, light, dark);
  const COLORREF corner = PngPixel(movePng, image.left, image.top);
  EXPECT_TRUE(corner == dark || corner == PngPixel(heldPng, image.left, image.top)) << std::hex << corner;
}

}  // namespace
