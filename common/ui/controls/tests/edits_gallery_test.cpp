// The harness's edits gallery under a real X server: the picture inside the window and the balloon is the
// headless one (whose golden gallery_golden_test.cpp holds).
#include <gtest/gtest.h>

#include <string>

#include "tests/golden/golden.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::harness::Shown;

bool Shot(const std::string& env, const std::string& png, Shown* shown) {
  return q7test::harness::Shot(env, "edits", png, shown);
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
  EXPECT_EQ(headless.backend, "headless");
  EXPECT_EQ(display.backend, "gtk");
  // The balloon stands above the first field, its stem over the window's top edge.
  EXPECT_LT(headless.balloon.top, headless.window.top);
  EXPECT_GT(headless.balloon.bottom, headless.window.top);
  EXPECT_EQ(display.balloon.left, headless.balloon.left);
  EXPECT_EQ(display.balloon.top, headless.balloon.top);
  auto box = [](const RECT& r) { return q7test::PixelBox{r.left, r.top, r.right, r.bottom}; };
  std::size_t compared = 0;
  EXPECT_TRUE(
      q7test::PngsEqualInside(headlessPng, displayPng, {box(headless.window), box(headless.balloon)}, &compared));
  EXPECT_GT(compared, 100000u);
}

}  // namespace
