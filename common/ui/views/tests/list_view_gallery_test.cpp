// The harness's list-view gallery: its headless picture against the golden; under a real X server a right
// click that shows the list's own menu at the pointer, a picture of list and menu equal to the headless one,
// and a click on "Select All" that selects every row.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_output.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;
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

}  // namespace
