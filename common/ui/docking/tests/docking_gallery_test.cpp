// The harness's dock gallery: its headless picture against the golden and its printed places; under a real X
// server the same picture inside the frame, and the Details pane dragged by its caption with xdotool to the
// bottom edge, where it docks beside the Messages pane.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/docking/tests/golden";

struct Shown {
  std::string backend;
  std::map<std::string, RECT> places;  // "pane Details", "caption Messages", "view view", "docked Details" ...
  std::map<std::string, int> sides;    // the side of the last "docked" line of a pane
  RECT frame{};                        // the frame's client rectangle on the screen
};

RECT ReadRect(std::istringstream& words) {
  RECT r{};
  words >> r.left >> r.top >> r.right >> r.bottom;
  return r;
}

Shown Parse(const std::string& text) {
  Shown shown;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind;
    if (kind == "backend") words >> shown.backend;
    if (kind == "pane" || kind == "caption" || kind == "view") {
      words >> name;
      shown.places[kind + " " + name] = ReadRect(words);
    }
    if (kind == "docked") {
      int side = -1;
      words >> name >> side;
      shown.sides[name] = side;
      shown.places["docked " + name] = ReadRect(words);
    }
    if (kind == "top-level") {
      words >> name;
      ReadRect(words);
      words >> name;
      shown.frame = ReadRect(words);
    }
  }
  return shown;
}

bool Shot(const std::string& env, const std::string& png, Shown* shown) {
  const std::string out = RunCommand(env + " timeout 60 " + kHarness + " dock --screenshot " + png);
  *shown = Parse(out);
  if (out.find("(exit") != std::string::npos) {
    ADD_FAILURE() << out;
    return false;
  }
  return true;
}

long Width(const RECT& r) { return r.right - r.left; }
long Height(const RECT& r) { return r.bottom - r.top; }

TEST(DockGallery, TheHeadlessPictureMatchesItsGoldenWithThePanesInTheirPlaces) {
  q7test::TempDir dir;
  const std::string png = (dir / "dock.png").string();
  Shown shown;
  ASSERT_TRUE(Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png, &shown));
  EXPECT_EQ(shown.backend, "headless");
  const RECT details = shown.places["pane Details"], messages = shown.places["pane Messages"];
  const RECT view = shown.places["view view"];
  EXPECT_EQ(Width(details), 200);
  EXPECT_EQ(Height(messages), 150);
  EXPECT_EQ(messages.left, shown.frame.left);
  EXPECT_EQ(messages.right, shown.frame.right);
  EXPECT_EQ(details.bottom + 5, messages.top);  // a splitter between
  EXPECT_EQ(view.left, details.right + 5);
  EXPECT_EQ(view.bottom, details.bottom);
  EXPECT_EQ(shown.places["caption Details"].top, details.top + 1);
  // Glyph edges may move a little with another FreeType; frames, fills and bars may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "dock_gallery.png", {8, 1500}));
}

TEST(DockGallery, OnTheDisplayThePictureIsTheHeadlessOneAndACaptionDragDocksThePaneAtTheBottom) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  Shown headless, display;
  ASSERT_TRUE(Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng, &headless));
  ASSERT_TRUE(Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), displayPng, &display));
  EXPECT_EQ(display.backend, "gtk");
  EXPECT_EQ(display.places["pane Details"].right, headless.places["pane Details"].right);
  const RECT f = headless.frame;
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{f.left, f.top, f.right, f.bottom}}, &compared));
  EXPECT_EQ(compared, static_cast<std::size_t>(Width(f) * Height(f)));

  // Left running, the gallery's Details pane is dragged by its caption to the frame's bottom edge.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() + " timeout 60 " + kHarness +
             " dock >" + out + " 2>&1 & echo $! >" + pidFile + ")");
  std::ostringstream geometry;
  geometry << Width(f) << "x" << Height(f) << "+" << f.left << "+" << f.top;
  const std::string mapped = RunCommand("timeout 30 sh -c 'until DISPLAY=" + xvfb.Display() +
                                        " xwininfo -root -children | grep -qF \" " + geometry.str() +
                                        " \"; do :; done' && echo mapped");
  ASSERT_NE(mapped.find("mapped"), std::string::npos) << RunCommand("cat " + out);
  const RECT caption = headless.places["caption Details"];
  const long x = caption.left + 30, y = (caption.top + caption.bottom) / 2;
  const long bottom = headless.places["pane Messages"].bottom;
  std::ostringstream drag;
  drag << "mousemove " << x << " " << y << " mousedown 1 mousemove " << x + 10 << " " << y + 10 << " mousemove "
       << x + 200 << " " << y + 200 << " mousemove " << x + 300 << " " << bottom - 5 << " mouseup 1";
  RunCommand("DISPLAY=" + xvfb.Display() + " timeout 20 xdotool " + drag.str());
  const std::string docked = RunCommand("timeout 30 sh -c 'until grep -q \"^docked Details 0 \" " + out +
                                        "; do :; done' && echo seen");
  RunCommand("kill $(cat " + pidFile + ") 2>/dev/null");
  ASSERT_NE(docked.find("seen"), std::string::npos) << RunCommand("cat " + out);
  const Shown after = Parse(RunCommand("cat " + out));
  EXPECT_EQ(after.sides.at("Details"), 0);
  // In the bottom row beside Messages: its height, down to the status bar.
  const RECT now = after.places.at("docked Details");
  EXPECT_EQ(now.top, headless.places["pane Messages"].top);
  EXPECT_EQ(now.bottom, bottom);
}

}  // namespace
