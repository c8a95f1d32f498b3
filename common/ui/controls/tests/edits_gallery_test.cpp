// The harness's edits gallery: its headless picture against the golden, and under a real X server the same
// picture inside the window and the balloon.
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

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";

struct Shown {
  std::string backend;
  RECT window{};
  RECT balloon{};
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
    std::string kind, what;
    words >> kind;
    if (kind == "backend") words >> shown.backend;
    if (kind == "balloon" || kind == "top-level") {
      words >> what;
      (kind == "balloon" ? shown.balloon : shown.window) = ReadRect(words);
    }
  }
  return shown;
}

bool Shot(const std::string& env, const std::string& png, Shown* shown) {
  const std::string out = RunCommand(env + " timeout 60 " + kHarness + " edits --screenshot " + png);
  *shown = Parse(out);
  if (out.find("(exit") != std::string::npos) {
    ADD_FAILURE() << out;
    return false;
  }
  return true;
}

TEST(EditsGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempDir dir;
  const std::string png = (dir / "edits.png").string();
  Shown shown;
  ASSERT_TRUE(Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", png, &shown));
  EXPECT_EQ(shown.backend, "headless");
  // The balloon stands above the first field, its stem over the window's top edge.
  EXPECT_LT(shown.balloon.top, shown.window.top);
  EXPECT_GT(shown.balloon.bottom, shown.window.top);
  // Glyph edges may move a little with another FreeType; fields, frames, the selection and the balloon may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "edits.png", {8, 1500}));
}

TEST(EditsGallery, OnTheDisplayThePictureIsTheHeadlessOne) {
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
  EXPECT_EQ(display.balloon.top, headless.balloon.top);
  auto box = [](const RECT& r) { return q7test::PixelBox{r.left, r.top, r.right, r.bottom}; };
  std::size_t compared = 0;
  EXPECT_TRUE(
      q7test::PngsEqualInside(headlessPng, displayPng, {box(headless.window), box(headless.balloon)}, &compared));
  EXPECT_GT(compared, 100000u);
}

}  // namespace
