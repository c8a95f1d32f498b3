// The harness's tree gallery: its headless picture against the golden and its printed places; under a real
// X server the same picture, and a double click (xdotool) on a closed branch that opens it and a second one
// that closes it again.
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

std::string Shot(const std::string& env, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " tree --screenshot " + png);
}

std::string Centre(const RECT& r) {
  return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
}

TEST(TreeGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "tree.png").string();
  const std::string out = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  // The open branch's rows follow each other, one level in; the closed branch's child is not shown.
  const RECT vehicle = Printed(out, "item Vehicle 7"), engine = Printed(out, "item Engine");
  const RECT rpm = Printed(out, "item RPM"), chassis = Printed(out, "item Chassis");
  EXPECT_EQ(engine.top, vehicle.bottom);
  EXPECT_EQ(rpm.top, engine.bottom);
  EXPECT_GT(engine.left, vehicle.left);
  EXPECT_GT(rpm.left, engine.left);
  EXPECT_EQ(chassis.left, engine.left);
  EXPECT_EQ(Printed(out, "item Ride Height").left, -1);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "tree_gallery.png", {8, 400}));
}

TEST(TreeGallery, OnTheDisplayThePictureIsTheHeadlessOneAndADoubleClickToggles) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng);
  const std::string display = Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng);
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  EXPECT_TRUE(q7test::harness::DisplayShowsTheHeadlessWindow(headless, headlessPng, displayPng));

  // Left running: a double click on the closed "Chassis" opens it, a second closes it.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " tree >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const RECT chassis = Printed(RunCommand("cat " + out), "item Chassis");
  RunCommand(x + "xdotool mousemove " + Centre(chassis) + " click --repeat 2 --delay 80 1");
  const bool opened = Await(out, "expanded Chassis");
  RunCommand(x + "xdotool mousemove " + Centre(chassis) + " click --repeat 2 --delay 80 1");
  const bool closed = Await(out, "collapsed Chassis");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  EXPECT_TRUE(opened) << text;
  EXPECT_TRUE(closed) << text;
  EXPECT_NE(text.find("selected Chassis"), std::string::npos) << text;  // the first press selected it
}

}  // namespace
