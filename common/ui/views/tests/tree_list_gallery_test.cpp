// The harness's tree-list gallery: its rows with their depths and its headless pictures (as built, and after
// a click on the closed branch's box and Right) against their goldens; under a real X server xdotool's click
// on the box and Right key, after which the capture equals the headless picture.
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
// Both display variables are removed and the headless switch is set for the child process only, so
// a desktop session around the test run cannot change the backend that the harness reports.
const std::string kHeadless = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1";

TEST(TreeListGallery, TheRowsFollowTheTreeAndTheHeadlessPicturesMatchTheirGoldens) {
  q7test::TempDir dir;
  const std::string png = (dir / "tree_list.png").string();
  const std::string out = RunCommand(kHeadless + " timeout 60 " + kHarness + " tree-list --screenshot " + png);
  // The text "(exit" in the output is taken as a failed run, a hang cut off by timeout included.
  // The whole output is printed then, because rows and picture would tell nothing more.
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  // Three levels depth first, the closed branch's children and the separator's text absent.
  EXPECT_NE(out.find("row 0 0 Vehicle 7\nrow 1 1 Engine\nrow 2 2 RPM\nrow 3 2 Oil Temperature\nrow 4 1 Chassis\n"
                     "row 5 0 \nrow 6 0 Outputs\nrow 7 1 Export\nrow 8 1 Recorder\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Ride Height"), std::string::npos);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "tree_list_gallery.png", {8, 400}));

  const std::string acted = (dir / "acted.png").string();
  const std::string after = RunCommand(kHeadless + " timeout 60 " + kHarness + " tree-list --act --screenshot " + acted);
  // The two lines must follow each other directly: the click on the box only opens the branch, and
  // Right on the now open item moves to its first child. Another selection reported in between
  // fails the test.
  EXPECT_NE(after.find("expanded Chassis\nselected Ride Height\n"), std::string::npos) << after;
  EXPECT_TRUE(q7test::PngMatchesGolden(acted, kGoldens, "tree_list_gallery_opened.png", {8, 400}));
}

TEST(TreeListGallery, TheFactoryBuildsTheRealViewFromADescription) {
  q7test::TempDir dir;
  const std::string out = RunCommand(kHeadless + " timeout 60 " + kHarness + " ui TREE_LIST.UI --screenshot " +
                                     (dir / "ui.png").string());
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("ServersTLV CVrnTreeListViewEx"), std::string::npos) << out;
  EXPECT_NE(out.find("window ServersTLV control"), std::string::npos) << out;
  EXPECT_EQ(out.find("stand-in"), std::string::npos) << out;
}

TEST(TreeListGallery, OnTheDisplayAClickOnTheBoxAndRightGiveTheHeadlessPicture) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  // The headless run performs the click and the key itself through --act. It yields both the
  // reference picture and the box's expected place for the display run below.
  const std::string headless =
      RunCommand(kHeadless + " timeout 60 " + kHarness + " tree-list --act --screenshot " + headlessPng);
  ASSERT_NE(headless.find("selected Ride Height"), std::string::npos) << headless;

  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  // The harness runs in the background of a subshell, so RunCommand returns while the window is
  // still up. The saved number is that of timeout, which passes the later kill on to the harness.
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " tree-list --after-shot " +
             displayPng + " >" + out + " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const RECT box = Printed(RunCommand("cat " + out), "box-at");
  EXPECT_EQ(box.left, Printed(headless, "box-at").left);
  EXPECT_EQ(box.top, Printed(headless, "box-at").top);
  RunCommand(x + "xdotool mousemove " + std::to_string(box.left) + " " + std::to_string(box.top) + " click 1");
  // Right may only be sent once the branch is reported open. On a closed item the key would open
  // it instead of moving to the child, and the selection checked below would never come.
  const bool opened = Await(out, "expanded Chassis");
  RunCommand(x + "xdotool key Right");
  const bool shot = Await(out, "after-shot written");
  // Read the output and stop the process before the first assertion on the results, since a
  // failing ASSERT leaves the test at once and would leave the harness running until its timeout.
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_NE(text.find("backend gtk"), std::string::npos) << text;
  EXPECT_TRUE(opened) << text;
  ASSERT_TRUE(shot) << text;
  EXPECT_NE(text.find("selected Ride Height"), std::string::npos) << text;
  EXPECT_TRUE(q7test::harness::DisplayShowsTheHeadlessWindow(headless, headlessPng, displayPng));
}

}  // namespace
