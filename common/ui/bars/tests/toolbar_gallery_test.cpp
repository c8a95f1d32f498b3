// The harness's tool-bar gallery: its headless picture against the golden, and under a real X server the
// same picture, the tip shown by the pointer's rest, a click's one command and a drop-down's popup menu.
#include <gtest/gtest.h>

#include <sstream>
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
using q7test::ShellQuote;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/bars/tests/golden";

std::string Shot(const std::string& env, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " toolbar --screenshot " + png);
}

TEST(ToolbarGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "toolbar.png").string();
  const std::string out = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  const RECT save = Printed(out, "button save");
  EXPECT_EQ(save.right - save.left, 23);
  // Glyph edges may move a little with another FreeType; frames, fills and pictures may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "toolbar_gallery.png", {8, 800}));
}

std::size_t Lines(const std::string& file, const std::string& text) {
  return std::stoul(RunCommand("grep -c -F " + ShellQuote(text) + " " + file + " || true"));
}

TEST(ToolbarGallery, OnTheDisplayThePictureTipClickAndDropDownAreTheHeadlessOnes) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng);
  const std::string display = Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng);
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  const RECT frame = q7test::harness::PrintedClient(headless, "top-level window");  // the desktop frames it there
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{frame.left, frame.top, frame.right, frame.bottom}},
                                      &compared));
  EXPECT_GT(compared, 100000u);

  // Left running: the pointer rests on Save, clicks it, then presses the drop-down arrow.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " toolbar >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const RECT save = Printed(RunCommand("cat " + out), "button save");
  const RECT arrow = Printed(RunCommand("cat " + out), "button arrow");
  auto centre = [](const RECT& r) {
    return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
  };
  RunCommand(x + "xdotool mousemove " + centre(save));
  const bool tip = Await(out, "Save the file (Ctrl+S)");
  RunCommand(x + "xdotool click 1");
  const bool command = Await(out, "command 103");
  RunCommand(x + "xdotool mousemove " + centre(arrow) + " click 1");
  const bool dropped = Await(out, "dropdown 108");
  // The popup hangs from the button's lower left corner as a display window of its own.
  const bool popup = q7test::harness::AwaitCondition(
      x + "xwininfo -root -children | grep -q '+" + std::to_string(Printed(RunCommand("cat " + out), "dropdown 108").left) +
      "+" + std::to_string(arrow.bottom) + " '");
  RunCommand(x + "xdotool key Down Return");
  const bool chose = Await(out, "menu chose 301");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_TRUE(tip) << text;
  const RECT shown = Printed(text, "tip");
  EXPECT_GE(shown.top, save.top) << "the tip by the pointer";
  EXPECT_LT(shown.top, save.bottom + 40);
  EXPECT_NEAR(shown.left, (save.left + save.right) / 2, 30);
  EXPECT_TRUE(command) << text;
  EXPECT_EQ(Lines(out, "command "), 1u) << "one click, one command";
  EXPECT_TRUE(dropped) << text;
  EXPECT_TRUE(popup) << "no popup window at the button's corner";
  EXPECT_TRUE(chose) << text;
  EXPECT_EQ(Lines(out, "command 108"), 0u) << "the arrow part runs no command";
}

}  // namespace
