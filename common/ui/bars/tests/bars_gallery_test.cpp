// The harness's bars gallery: its headless picture against the golden, and under a real X server the
// balloon as a display window of its own over the frame at the pane, never focused, the display's picture
// equal to the headless one inside the frame and the balloon.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;
using q7test::harness::Shown;

const std::string kHarness = q7test::harness::HarnessPath();
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/bars/tests/golden";

bool Shot(const std::string& env, const std::string& png, Shown* shown) {
  return q7test::harness::Shot(env, "bars", png, shown);
}

TEST(BarsGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "bars.png").string();
  Shown shown;
  ASSERT_TRUE(Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png, &shown));
  EXPECT_EQ(shown.backend, "headless");
  // The balloon sits over the frame, above the status bar.
  EXPECT_GT(shown.balloon.left, shown.client.left);
  EXPECT_LT(shown.balloon.right, shown.client.right);
  EXPECT_GT(shown.balloon.bottom, shown.client.bottom - 40);
  EXPECT_LT(shown.balloon.bottom, shown.client.bottom);
  // Glyph edges may move a little with another FreeType; frames, fills, the balloon and its stem may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "bars_gallery.png", {8, 1500}));
}

// Runs the gallery on the display until told to stop; the X window whose geometry is the balloon's.
std::string BalloonWindow(const std::string& display, const Shown& shown) {
  std::ostringstream geometry;
  geometry << (shown.balloon.right - shown.balloon.left) << "x" << (shown.balloon.bottom - shown.balloon.top) << "+"
           << shown.balloon.left << "+" << shown.balloon.top;
  // The server lists each mapped window with its geometry; the balloon is mapped after the frame is.
  // Bounded for a loaded machine; the server tells no one when its list changes.
  const std::string find = "while :; do id=$(DISPLAY=" + display + " xwininfo -root -children | grep -F ' " +
                           geometry.str() + " ' | awk '{print $1}'); [ -n \"$id\" ] && DISPLAY=" + display +
                           " xwininfo -id $id | grep -q IsViewable && { echo $id; exit 0; }; done";
  return RunCommand("timeout 20 sh -c " + q7test::ShellQuote(find));
}

TEST(BarsGallery, OnTheDisplayTheBalloonIsAnUnfocusedWindowOverThePaneAndThePictureIsTheHeadlessOne) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  Shown headless, display;
  ASSERT_TRUE(Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng, &headless));
  ASSERT_TRUE(Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng, &display));
  EXPECT_EQ(display.backend, "gtk");
  EXPECT_EQ(display.balloon.left, headless.balloon.left);
  EXPECT_EQ(display.balloon.bottom, headless.balloon.bottom);

  auto box = [](const RECT& r) { return q7test::PixelBox{r.left, r.top, r.right, r.bottom}; };
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {box(headless.client), box(headless.balloon)}, &compared));
  EXPECT_GT(compared, 150000u);

  // Left running, the balloon is a display window of its own at its place, taking no input focus.
  const std::string pidFile = (dir / "harness.pid").string();
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() + " timeout 60 " + kHarness +
             " bars >" + (dir / "run.txt").string() + " 2>&1 & echo $! >" + pidFile + ")");
  const std::string balloon = BalloonWindow(xvfb.Display(), headless);
  const std::string frame =
      RunCommand("DISPLAY=" + xvfb.Display() + " xdotool search --sync --onlyvisible --name '^Q7 bars$' | head -1");
  const std::string hints = RunCommand("DISPLAY=" + xvfb.Display() + " xprop -id " + balloon + " WM_HINTS");
  const std::string focus = RunCommand("DISPLAY=" + xvfb.Display() + " xdotool getwindowfocus");
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_EQ(balloon.find("(exit"), std::string::npos) << "no viewable window at the balloon's place";
  EXPECT_NE(hints.find("Client accepts input or input focus: False"), std::string::npos) << hints;
  EXPECT_EQ(focus, frame) << "the frame keeps the focus";
  EXPECT_NE(std::stoul(focus), std::stoul(balloon, nullptr, 16));
}

}  // namespace
