// The harness's log gallery, headless: the picture against its golden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/golden/golden.h"

namespace {

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldenFolder = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";

TEST(LogGallery, LevelsIconsShadingAndSelectionMatchTheirPicture) {
  const std::string png = q7test::ActualPicturePath("log_harness.png");
  const std::string text = png + ".txt";
  std::system(("mkdir -p \"$(dirname " + png + ")\"").c_str());
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " + kHarness +
                              " log --screenshot " + png + " >" + text + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(text);
  std::stringstream all;
  all << in.rdbuf();
  ASSERT_EQ(status, 0) << command << ":\n" << all.str();
  EXPECT_NE(all.str().find("top-level window 10 10 470 210"), std::string::npos) << all.str();
  // Glyph edges may move a little with another FreeType; icons, shading and the selection may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldenFolder, "log.png", {8, 1500}));
}

}  // namespace
