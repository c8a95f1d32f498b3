// The harness's track-bar gallery: its headless picture against the golden; under a real X server the same
// picture, and a drag of the first bar's thumb with xdotool that the bar tells through its event: tracks,
// the final position, the end.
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
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/rich/tests/golden";

// Runs the harness under env, which goes in front as a command prefix, and returns its output for
// the caller to search. The timeout ends a harness that hangs, so the test fails after 60 seconds
// and does not block.
std::string Shot(const std::string& env, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " track-bar --screenshot " + png);
}

TEST(TrackBarGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "track_bar.png").string();
  const std::string out = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png);
  // The output is checked before the rectangle is read from it, so a failed run stops here with
  // its text.
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  const RECT bar = Printed(out, "bar");
  EXPECT_EQ(bar.right - bar.left, 220) << out;
  EXPECT_EQ(bar.bottom - bar.top, 30);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "track_bar_gallery.png", {8, 0}));
}

TEST(TrackBarGallery, OnTheDisplayThePictureIsTheHeadlessOneAndTheThumbDrags) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng);
  const std::string display = Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng);
  // Without this check a fall back to the headless backend would go unnoticed, and the next line
  // would compare the headless picture with itself.
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  EXPECT_TRUE(q7test::harness::DisplayShowsTheHeadlessWindow(headless, headlessPng, displayPng));

  // Left running: press on the thumb (at 3 of 0..10), move 62 pixels right (three steps of about 20.5), let go.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " track-bar >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  // Of the printed rectangle, left and top serve as the point to press. From position 3 the 62
  // pixels make 62 / 20.5, about 3 steps, hence the 6 in the lines expected below.
  const RECT thumb = Printed(RunCommand("cat " + out), "thumb");
  const std::string at = std::to_string(thumb.left) + " " + std::to_string(thumb.top);
  const std::string mid = std::to_string(thumb.left + 30) + " " + std::to_string(thumb.top);
  const std::string to = std::to_string(thumb.left + 62) + " " + std::to_string(thumb.top);
  RunCommand(x + "xdotool mousemove " + at + " mousedown 1 mousemove " + mid + " mousemove " + to + " mouseup 1");
  // The result is kept and asserted after the kill, so that a drag that fails does not leave the
  // harness running until its timeout.
  const bool ended = Await(out, "scroll 8 6");
  const std::string text = RunCommand("cat " + out);
  // The stored process is timeout, which env turned into; it passes the signal on to the harness.
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_TRUE(ended) << text;
  // The first number is the notification code: 5 is TB_THUMBTRACK, 4 TB_THUMBPOSITION, 8
  // TB_ENDTRACK. A line not found gives npos, the largest value, so a missing position line fails
  // the last comparison.
  const std::size_t track = text.find("scroll 5 "), position = text.find("scroll 4 6"), end = text.find("scroll 8 6");
  EXPECT_NE(track, std::string::npos) << text;
  EXPECT_LT(track, position) << text;
  EXPECT_LT(position, end) << text;
}

}  // namespace
