// The harness's galleries of this library, headless: each picture against its golden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/golden/golden.h"

namespace {

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldenFolder = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";

// Runs the gallery with a screenshot; what it printed, or a failure.
::testing::AssertionResult RunGallery(const std::string& gallery, const std::string& png, std::string* printed) {
  const std::string text = png + ".txt";
  std::system(("mkdir -p \"$(dirname " + png + ")\"").c_str());
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " + kHarness + " " +
                              gallery + " --screenshot " + png + " >" + text + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(text);
  std::stringstream all;
  all << in.rdbuf();
  *printed = all.str();
  if (status != 0) return ::testing::AssertionFailure() << command << ":\n" << *printed;
  return ::testing::AssertionSuccess();
}

TEST(HarnessGalleries, PicturesMatchTheirGoldens) {
  // Glyph edges may move a little with another FreeType (the bound on differing pixels); icons, shading,
  // frames, check marks and selections may not.
  const struct {
    const char* gallery;
    const char* window;  // the top-level window's rectangle as the harness prints it
    const char* golden;
  } cases[] = {
      {"log", "top-level window 10 10 470 210", "log.png"},
      {"buttons", "top-level window 10 10 633 250", "buttons.png"},
      {"splitters", "top-level window 10 10 490 310", "splitters.png"},
      {"edits", "top-level window 10 60 378 474", "edits.png"},
      {"combos", "top-level window 10 10 308 266", "combos.png"},
      {"buttons-more", "top-level window 10 10 562 196", "buttons_more.png"},
      {"colour-dialog", "top-level window 10 10 472 314", "colour_dialog.png"},
  };
  for (const auto& c : cases) {
    const std::string png = q7test::ActualPicturePath(std::string(c.gallery) + "_harness.png");
    std::string printed;
    ASSERT_TRUE(RunGallery(c.gallery, png, &printed));
    EXPECT_NE(printed.find(c.window), std::string::npos) << c.gallery << ": " << printed;
    EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldenFolder, c.golden, {8, 1500})) << c.gallery;
  }
}

}  // namespace
