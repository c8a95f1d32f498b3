// The harness's menu-bar gallery: the headless picture of the open File menu against its golden, and on a
// real X server the same picture, then a click outside that closes the menu and a click on File that drops
// it down again at the button's corner.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;
using q7test::ShellQuote;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/bars/tests/golden";

// The rectangle on the last line that starts with the words.
RECT Printed(const std::string& output, const std::string& words) {
  // A line counts only when the words stand at its start with a space after them, and a later
  // match overwrites an earlier one. Output holding two "menu shown" lines thus gives the second
  // rectangle.
  std::istringstream lines(output);
  std::string line;
  // With no matching line the result stays all -1.
  RECT r{-1, -1, -1, -1};
  while (std::getline(lines, line))
    if (line.rfind(words + " ", 0) == 0) {
      std::istringstream numbers(line.substr(words.size()));
      numbers >> r.left >> r.top >> r.right >> r.bottom;
    }
  return r;
}

// The env part comes first because it sets or clears the display variables for the harness. The
// timeout ends a run that hangs after 60 seconds.
std::string Shot(const std::string& env, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " menubar --screenshot " + png);
}

TEST(MenuBarGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "menubar.png").string();
  const std::string out = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png);
  // A failed run leaves "(exit" in the output. The test stops here then, as its rectangles would
  // mean nothing.
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  const RECT bar = Printed(out, "bar");
  const RECT menu = Printed(out, "open menu");
  // Under the File button, whose bottom lies within the bar.
  EXPECT_GT(menu.top, bar.top + 10) << out;
  EXPECT_LE(menu.top, bar.bottom) << out;
  EXPECT_EQ(menu.left, bar.left) << out;
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "menubar_gallery.png", {8, 800}));
  // Another menu by name; an unknown name is refused.
  EXPECT_EQ(RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " + kHarness +
                       " menubar --open View --screenshot " + (dir / "view.png").string())
                .find("(exit"),
            std::string::npos);
  // The refusal has to show twice: as the message and as a failed exit.
  const std::string none = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " + kHarness +
                                      " menubar --open Nothing --screenshot " + (dir / "none.png").string());
  EXPECT_NE(none.find("no menu named Nothing"), std::string::npos) << none;
  EXPECT_NE(none.find("(exit"), std::string::npos) << none;
}

// Reads the file from its first line, so text written before the call counts as well, then follows
// it until count lines hold the text literally. Running out of the 20 seconds gives false, not a
// test failure, which lets the caller clean up first.
bool Await(const std::string& file, const std::string& text, std::size_t count = 1) {
  const std::string wait = "timeout 20 sh -c " + ShellQuote("tail -n +1 -f " + file + " | grep -m" +
                                                           std::to_string(count) + " -F " + ShellQuote(text));
  return RunCommand(wait).find("(exit") == std::string::npos;
}

TEST(MenuBarGallery, OnTheDisplayTheMenuIsTheHeadlessOneAndClicksCloseAndOpenIt) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng);
  const std::string display = Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng);
  // Without this check two headless pictures could be compared with each other.
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  const RECT frame = Printed(headless, "frame");
  const RECT menu = Printed(headless, "open menu");
  EXPECT_EQ(Printed(display, "open menu").top, menu.top) << display;
  // Only the frame and the open menu are compared, at the places the headless run printed. The
  // count guards against an equality found over next to nothing.
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng,
                                      {{frame.left, frame.top, frame.right, frame.bottom},
                                       {menu.left, menu.top, menu.right, menu.bottom}},
                                      &compared));
  EXPECT_GT(compared, 50000u);

  // Left running: File is open; a click outside closes it, a click on File opens it again.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  // Put in the background so that clicks can follow while it runs. The process id is kept for the
  // kill below, and the timeout ends the harness even if that kill is never reached.
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS " + x + "timeout 60 " + kHarness + " menubar >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  // The outcomes are kept in variables and asserted after the kill, since an assertion that
  // returned here would leave the harness running.
  const bool shown = Await(out, "menu shown");
  const RECT first = Printed(RunCommand("cat " + out), "menu shown");
  // Thirty pixels in from the frame's bottom right corner, away from the menu at the upper left.
  RunCommand(x + "xdotool mousemove " + std::to_string(frame.right - 30) + " " + std::to_string(frame.bottom - 30) +
             " click 1");
  const bool closed = Await(out, "menu closed");
  const RECT bar = Printed(headless, "bar");
  // File is the leftmost button, so 8 pixels in from the bar's left edge at half its height lies
  // on it.
  RunCommand(x + "xdotool mousemove " + std::to_string(bar.left + 8) + " " + std::to_string((bar.top + bar.bottom) / 2) +
             " click 1");
  // The first opening's line is still in the file, so the second opening is the second match.
  const bool again = Await(out, "menu shown", 2);
  const std::string text = RunCommand("cat " + out);
  RunCommand("kill $(cat " + pidFile + ")");
  ASSERT_TRUE(shown) << text;
  EXPECT_EQ(first.left, menu.left) << text;
  EXPECT_EQ(first.top, menu.top) << text;
  EXPECT_TRUE(closed) << text;
  EXPECT_TRUE(again) << text;
  const RECT second = Printed(text, "menu shown");
  EXPECT_EQ(second.left, menu.left) << text;
  EXPECT_EQ(second.top, menu.top) << text;
}

}  // namespace
