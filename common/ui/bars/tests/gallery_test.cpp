// The harness's menus gallery, headless: the popup and its submenu where the
// loop placed them, and the picture against its golden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/golden/golden.h"

namespace {

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldenFolder = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/bars/tests/golden";

TEST(MenusGallery, HeldOpenWithItsSubmenuMatchesItsPicture) {
  const std::string png = q7test::ActualPicturePath("menus_harness.png");
  const std::string text = png + ".txt";
  std::system(("mkdir -p \"$(dirname " + png + ")\"").c_str());
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " + kHarness +
                              " menus --screenshot " + png + " >" + text + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(text);
  std::stringstream all;
  all << in.rdbuf();
  ASSERT_EQ(status, 0) << command << ":\n" << all.str();
  std::vector<std::string> menus;
  std::istringstream lines(all.str());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("menu ", 0) == 0) menus.push_back(line);
  ASSERT_EQ(menus.size(), 2u) << all.str();
  EXPECT_EQ(menus[0].substr(0, 18), "menu window 60 50 ") << "the popup opens at the asked point";
  EXPECT_NE(all.str().find("chosen 0"), std::string::npos) << all.str();
  // Glyph edges may move a little with another FreeType; frames, fills and the selection may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldenFolder, "menus.png", {8, 1500}));
}

}  // namespace
