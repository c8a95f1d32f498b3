// The dock gallery pinned and floating: the headless pictures against their goldens with the tabs, the slid-out
// pane and the floating window where the gallery says; under a real X server the floating panel is an X window
// of its own with the headless picture, and moving that window with xdotool reaches the panel's events and its
// captured placement.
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

// "KIND NAME l t r b" lines by "KIND NAME" (the last of each), and the top-levels' window and client rectangles
// in order (under a display the desktop frames the frame window around its client area).
struct Shown {
  std::string backend;
  std::map<std::string, RECT> places;
  std::vector<RECT> tops, clients;
  std::string text;
};

Shown Parse(const std::string& text) {
  Shown shown;
  shown.text = text;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind;
    if (kind == "backend") {
      words >> shown.backend;
    } else if (kind == "top-level") {
      RECT r{}, c{};
      std::string client;
      words >> name >> r.left >> r.top >> r.right >> r.bottom >> client >> c.left >> c.top >> c.right >> c.bottom;
      shown.tops.push_back(r);
      shown.clients.push_back(c);
    } else if (kind == "docked") {
      int side = 0;
      RECT r{};
      words >> name >> side >> r.left >> r.top >> r.right >> r.bottom;
      shown.places[kind + " " + name] = r;
    } else {
      RECT r{};
      words >> name >> r.left >> r.top >> r.right >> r.bottom;
      if (words) shown.places[kind + " " + name] = r;
    }
  }
  return shown;
}

Shown Shot(const std::string& env, const std::string& state, const std::string& png) {
  const std::string out =
      RunCommand(env + " timeout 60 " + kHarness + " docking --state " + state + " --screenshot " + png);
  EXPECT_EQ(out.find("(exit"), std::string::npos) << out;
  return Parse(out);
}

const char kHeadless[] = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1";

TEST(DockStatesGallery, PinnedBothWaitInTheirBarsAndDetailsIsSlidOutBesideItsTab) {
  q7test::TempDir dir;
  const std::string png = (dir / "pinned.png").string();
  const Shown shown = Shot(kHeadless, "pinned", png);
  ASSERT_EQ(shown.tops.size(), 1u) << shown.text;
  const RECT frame = shown.clients[0];
  const RECT details = shown.places.at("tab Details"), messages = shown.places.at("tab Messages");
  const RECT slid = shown.places.at("slid Details");
  // The left bar's tab runs down the bar; the bottom bar's along it, right of the left bar.
  EXPECT_EQ(details.left, frame.left + 1);
  EXPECT_GT(details.bottom - details.top, details.right - details.left);
  EXPECT_GE(messages.left, details.right);
  EXPECT_GT(messages.right - messages.left, messages.bottom - messages.top);
  // Slid out over the frame from the left bar's inner edge, as wide as the panel's width.
  EXPECT_EQ(slid.left, details.right + 1);
  EXPECT_EQ(slid.right - slid.left, 200);
  EXPECT_EQ(shown.places.at("view view").left, slid.left);  // the middle reaches the bar: the pane lies over it
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "dock_pinned.png", {8, 1500}));
}

TEST(DockStatesGallery, FloatingDetailsIsATopLevelOfItsOwnOverTheFrame) {
  q7test::TempDir dir;
  const std::string png = (dir / "floating.png").string();
  const Shown shown = Shot(kHeadless, "floating", png);
  ASSERT_EQ(shown.tops.size(), 2u) << shown.text;
  EXPECT_EQ(shown.tops[1], (RECT{600, 180, 860, 400}));
  EXPECT_EQ(shown.places.at("floating Details"), shown.tops[1]);
  // Messages alone docked: at the bottom, the view over the rest.
  EXPECT_EQ(shown.places.at("pane Messages").left, shown.clients[0].left);
  EXPECT_EQ(shown.places.at("view view").left, shown.clients[0].left);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "dock_floating.png", {8, 1500}));
}

TEST(DockStatesGallery, OnTheDisplayTheFloatingPanelIsAnXWindowThatReportsItsMoves) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string display = "env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display();
  const Shown headless = Shot(kHeadless, "floating", headlessPng);
  const Shown shown = Shot(display, "floating", displayPng);
  EXPECT_EQ(shown.backend, "gtk");
  ASSERT_EQ(shown.tops.size(), 2u) << shown.text;
  ASSERT_EQ(headless.tops.size(), 2u) << headless.text;
  EXPECT_EQ(shown.tops[1], headless.tops[1]);
  const RECT f = headless.clients[0], p = headless.tops[1];
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng,
                                      {{f.left, f.top, f.right, f.bottom}, {p.left, p.top, p.right, p.bottom}},
                                      &compared));
  EXPECT_GT(compared, 0u);

  // Left running, the gallery's floating panel is found by its title and moved by the display.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  RunCommand("(" + display + " timeout 60 " + kHarness + " docking --state floating >" + out +
             " 2>&1 & echo $! >" + pidFile + ")");
  const std::string x = "DISPLAY=" + xvfb.Display() + " ";
  const std::string found = RunCommand("timeout 30 sh -c 'until " + x +
                                       "xdotool search --onlyvisible --name \"^Details$\" >" + (dir / "wid").string() +
                                       " 2>/dev/null; do :; done' && echo found");
  ASSERT_NE(found.find("found"), std::string::npos) << RunCommand("cat " + out);
  const std::string wid = RunCommand("head -n1 " + (dir / "wid").string());
  ASSERT_FALSE(wid.empty());
  RunCommand(x + "timeout 20 xdotool windowmove " + wid.substr(0, wid.find('\n')) + " 700 250");
  const std::string moved = RunCommand("timeout 30 sh -c 'until grep -q \"^position Details 700 250 \" " + out +
                                       "; do :; done' && echo seen");
  RunCommand("kill $(cat " + pidFile + ") 2>/dev/null");
  ASSERT_NE(moved.find("seen"), std::string::npos) << RunCommand("cat " + out);
  const Shown after = Parse(RunCommand("cat " + out));
  EXPECT_EQ(after.places.at("float Details"), (RECT{700, 250, 960, 470}));
  EXPECT_EQ(after.places.at("position Details"), (RECT{700, 250, 960, 470}));
}

}  // namespace
