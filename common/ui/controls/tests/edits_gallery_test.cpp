// The harness's edits gallery: its headless picture against the golden, and under a real X server the same
// picture inside the window and the balloon.
#include <gtest/gtest.h>

#include <string>

#include "tests/golden/golden.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::harness::Shown;

const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";

bool Shot(const std::string& env, const std::string& png, Shown* shown) {
  return q7test::harness::Shot(env, "edits", png, shown);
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
