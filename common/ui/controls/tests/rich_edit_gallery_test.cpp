// The harness's rich-edit gallery, headless, against its golden: the terminal's coloured runs on black, the
// link, and the licence streamed in as RTF; under a real X server the picture inside the window is the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/xvfb/xvfb.h"

namespace {

TEST(RichEditGallery, ThePictureMatchesItsGolden) {
  const std::string png = q7test::ActualPicturePath("rich_edit_harness.png");
  std::filesystem::create_directories(std::filesystem::path(png).parent_path());  // a fresh tree has none yet
  q7test::harness::Shown shown;
  ASSERT_TRUE(q7test::harness::Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", "rich-edit", png, &shown));
  EXPECT_EQ(shown.backend, "headless");
  EXPECT_EQ(shown.window.left, 10);
  EXPECT_EQ(shown.window.top, 10);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden",
                                       "rich_edit.png", {8, 1500}));
}

TEST(RichEditGalleryDisplay, OnTheDisplayThePictureIsTheHeadlessOne) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  q7test::harness::Shown headless, display;
  ASSERT_TRUE(q7test::harness::Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", "rich-edit", headlessPng,
                                    &headless));
  ASSERT_TRUE(q7test::harness::Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), "rich-edit",
                                    displayPng, &display));
  EXPECT_EQ(display.backend, "gtk");
  const RECT& w = headless.window;
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{w.left, w.top, w.right, w.bottom}}, &compared));
  EXPECT_GT(compared, 100000u);
}

}  // namespace
