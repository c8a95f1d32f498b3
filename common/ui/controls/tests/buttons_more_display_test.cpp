// The buttons-more and colour-dialog galleries under a real X server: the colour dialog's capture is its
// headless picture, and the menu button's popup hangs from the button's bottom left as a display window of
// its own, closed by a click outside with no command.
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

TEST(ButtonsMoreDisplay, TheColourDialogsCaptureIsItsHeadlessPicture) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " + kHarness +
                                          " colour-dialog --screenshot " + headlessPng);
  const std::string display = RunCommand("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() +
                                         " timeout 60 " + kHarness + " colour-dialog --screenshot " + displayPng);
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  // Inside its client area: the desktop frames it on the display.
  const RECT shown = q7test::harness::PrintedClient(headless, "top-level window");
  EXPECT_EQ(q7test::harness::PrintedClient(display, "top-level window").left, shown.left) << display;
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{shown.left, shown.top, shown.right, shown.bottom}},
                                      &compared))
      << display;
  EXPECT_GT(compared, 50000u);
}

TEST(ButtonsMoreDisplay, TheMenuButtonsPopupHangsFromItsBottomLeftAndAClickOutsideChoosesNothing) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " buttons-more >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  ASSERT_TRUE(Await(out, "button options")) << RunCommand("cat " + out);
  const RECT button = Printed(RunCommand("cat " + out), "button options");
  // A release on the arrow part (the rightmost 16 pixels) opens the menu.
  RunCommand(x + "xdotool mousemove " + std::to_string(button.right - 6) + " " +
             std::to_string((button.top + button.bottom) / 2) + " click 1");
  const bool popup = q7test::harness::AwaitCondition(x + "xwininfo -root -children | grep -q '+" +
                                                     std::to_string(button.left) + "+" + std::to_string(button.bottom) +
                                                     " '");
  RunCommand(x + "xdotool mousemove 700 500 click 1");
  const bool closed = Await(out, "menu closed");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  EXPECT_TRUE(popup) << "no popup window at the button's bottom left";
  EXPECT_TRUE(closed) << text;
  EXPECT_EQ(text.find("menu chose"), std::string::npos) << text;
}

}  // namespace
