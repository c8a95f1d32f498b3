// The harness's file-dialog gallery: headless, the save dialog's picture with its matches; under a real X
// server the same picture inside its client area, and keys (xdotool) that type an
// existing name and Enter, which brings the overwrite question over the dialog; Enter again answers Yes.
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

std::string Shot(const std::string& env, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " file-dialog save --screenshot " + png);
}

TEST(FileDialogGallery, OnTheDisplayTheListedPartIsTheHeadlessOneAndEnterOnAnExistingNameAsks) {
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string(), displayPng = (dir / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng);
  ASSERT_NE(headless.find("backend headless"), std::string::npos) << headless;
  ASSERT_NE(headless.find("result 0"), std::string::npos) << headless;  // Escape closed it
  const RECT dialog = Printed(headless, "dialog window");
  ASSERT_GT(dialog.right, dialog.left) << headless;

  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  const std::string display = Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng);
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  EXPECT_EQ(Printed(display, "dialog window").left, dialog.left);
  // The whole client area (the fixture tree is the same on both runs; the frame is the desktop's there).
  const RECT client = q7test::harness::PrintedClient(headless, "dialog window");
  EXPECT_EQ(q7test::harness::PrintedClient(display, "dialog window").top, client.top);
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{client.left, client.top, client.right, client.bottom}},
                                      &compared));
  EXPECT_EQ(compared, static_cast<std::size_t>((client.right - client.left) * (client.bottom - client.top)));

  // Left running: the name field gets "Round 10" and Enter; the file exists, so the question comes.
  const std::string out = (dir / "run.txt").string(), pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " file-dialog save >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  ASSERT_TRUE(Await(out, "name edit")) << RunCommand("cat " + out);
  const RECT name = Printed(RunCommand("cat " + out), "name edit");
  RunCommand(x + "xdotool mousemove " + std::to_string(name.right - 4) + " " +
             std::to_string((name.top + name.bottom) / 2) + " click 1");
  RunCommand(x + "xdotool key --delay 40 End BackSpace BackSpace BackSpace BackSpace BackSpace");
  RunCommand(x + "xdotool type --delay 40 'Round 10'");
  RunCommand(x + "xdotool key Return");
  const bool asked = Await(out, "already exists");
  RunCommand(x + "xdotool key Return");
  const bool chosen = Await(out, "result 1");
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ") 2>/dev/null");
  EXPECT_TRUE(asked) << text;
  EXPECT_TRUE(chosen) << text;
  EXPECT_NE(text.find("/Setups/Round 10.q7cfg"), std::string::npos) << text;
}

}  // namespace
