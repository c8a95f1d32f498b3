// The harness's property grid gallery: its headless picture against the golden and its printed rows; under a
// real X server the same picture, and a split drag with xdotool from 140 to 200 that the grid takes.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/display_match.h"
#include "tests/ui_harness/harness_output.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;
using q7test::harness::Await;
using q7test::harness::Printed;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/views/tests/golden";

// Runs the harness once on the property-grid page and returns what it printed. env goes in front
// of the command line, so each caller chooses the backend through variables set or unset there.
// The paths are not quoted for the shell, so they must hold no spaces.
std::string Shot(const std::string& env, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " property-grid --screenshot " + png);
}

TEST(PropertyGridGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "grid.png").string();
  const std::string out = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png);
  // Stops here on a failed run, since the rectangles below are read from this same output.
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  // Rows of 22 pixels, one after the other, the second category after the first one's whole subtree.
  const RECT logger = Printed(out, "row Logger"), name = Printed(out, "row Name");
  const RECT channels = Printed(out, "row Channels"), rate = Printed(out, "row Sample rate");
  EXPECT_EQ(logger.bottom - logger.top, 22);
  EXPECT_EQ(name.top, logger.bottom);
  EXPECT_EQ(channels.top, rate.bottom);
  // The starting split, from which the drag in the next test counts: 140 + 60 = 200.
  EXPECT_NE(out.find("split 140"), std::string::npos);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "property_grid_gallery.png", {8, 400}));
}

TEST(PropertyGridGallery, OnTheDisplayThePictureIsTheHeadlessOneAndTheSplitDrags) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng);
  // Unsetting Q7_HEADLESS and WAYLAND_DISPLAY keeps inherited settings from steering this run away
  // from the X server.
  const std::string display = Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng);
  // Without this check a run that stayed headless would be compared with its own kind and pass.
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  EXPECT_TRUE(q7test::harness::DisplayShowsTheHeadlessWindow(headless, headlessPng, displayPng));

  // Left running: press on the divider, move 60 pixels right, release.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  // The trailing & lets the shell return while the harness runs on, and $! saves the process id
  // for the kill below. If an assertion leaves the test before that kill, timeout still ends the
  // harness after 60 seconds.
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " property-grid >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const RECT divider = Printed(RunCommand("cat " + out), "divider");
  const std::string at = std::to_string(divider.left) + " " + std::to_string(divider.top);
  const std::string to = std::to_string(divider.left + 60) + " " + std::to_string(divider.top);
  // One xdotool call keeps the press, move and release in order. The height stays the same, so
  // only the horizontal distance counts.
  RunCommand(x + "xdotool mousemove " + at + " mousedown 1 mousemove " + to + " mouseup 1");
  // The result is kept rather than asserted, so the output is read and the harness stopped before
  // the verdict.
  const bool moved = Await(out, "split 200");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  EXPECT_TRUE(moved) << text;
}

}  // namespace
