// The harness's tabs gallery: its headless picture against the golden and its printed places; under a real
// X server the same picture, the "Scroll Right" tip after the pointer rests on the narrow bar's button, and
// a click on a tab that selects it with the tab control's events.
#include <gtest/gtest.h>

#include <sstream>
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
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/docking/tests/golden";

std::string Shot(const std::string& env, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " tabs --screenshot " + png);
}

std::string Centre(const RECT& r) {
  return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
}

TEST(TabsGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "tabs.png").string();
  const std::string out = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  // Five tabs side by side under the pages; the narrow bar's scroll button inside the picture.
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(Printed(out, "tab " + std::to_string(i)).left, Printed(out, "tab " + std::to_string(i - 1)).right);
  }
  const RECT frame = Printed(out, "top-level window");
  const RECT right = Printed(out, "scroll-right");
  EXPECT_GT(right.left, frame.left);
  EXPECT_LT(right.bottom, frame.bottom);
  // Glyph edges may move a little with another FreeType; frames, fills and the buttons may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "tabs_gallery.png", {8, 800}));
}

TEST(TabsGallery, OnTheDisplayThePictureIsTheHeadlessOneTheTipShowsAndAClickSelects) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng);
  const std::string display = Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng);
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  EXPECT_TRUE(q7test::harness::DisplayShowsTheHeadlessWindow(headless, headlessPng, displayPng));

  // Left running: the pointer rests on the narrow bar's right scroll button, then clicks the last tab.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " tabs >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "top-level window")) << RunCommand("cat " + out);
  const RECT right = Printed(RunCommand("cat " + out), "scroll-right");
  const RECT last = Printed(RunCommand("cat " + out), "tab 4");
  RunCommand(x + "xdotool mousemove " + Centre(right));
  const bool tip = Await(out, "Scroll Right");
  RunCommand(x + "xdotool mousemove " + Centre(last) + " click 1");
  const bool changed = Await(out, "selchanged 4");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_TRUE(tip) << text;
  const RECT shown = Printed(text, "tip");
  EXPECT_GE(shown.top, right.top) << "the tip by the pointer";
  EXPECT_LT(shown.top, right.bottom + 40);
  EXPECT_TRUE(changed) << text;
  EXPECT_LT(text.find("selchanging 4"), text.find("selchanged 4")) << text;
}

}  // namespace
