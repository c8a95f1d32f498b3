// The harness's picture-button gallery, headless, against its golden.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/ui_harness/harness_run.h"

namespace {

TEST(ImageButtonsGallery, ThePictureMatchesItsGolden) {
  const std::string png = q7test::ActualPicturePath("image_buttons_harness.png");
  std::filesystem::create_directories(std::filesystem::path(png).parent_path());
  const std::string printed = q7test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " +
                                                 q7test::harness::HarnessPath() + " image-buttons --screenshot " +
                                                 q7test::ShellQuote(png) + " 2>&1");
  const q7test::harness::Shown shown = q7test::harness::ParseShown(printed);
  EXPECT_EQ(shown.backend, "headless") << printed;
  EXPECT_GT(shown.window.right - shown.window.left, 300) << printed;
  // Glyph edges of the labels may move a little with another FreeType; faces, edges and pictures may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden",
                                       "image_buttons.png", {8, 600}));
}

}  // namespace
