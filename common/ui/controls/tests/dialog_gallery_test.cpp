// The harness's dialog gallery, headless: a dialog run modally over its main window with a message box over
// the dialog, its picture against the golden, the three top-levels where the run put them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"

namespace {

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";

std::vector<RECT> TopLevels(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::vector<RECT> found;
  while (std::getline(lines, line)) {
    if (line.rfind("top-level window ", 0) != 0) continue;
    std::istringstream numbers(line.substr(17));
    RECT r{};
    numbers >> r.left >> r.top >> r.right >> r.bottom;
    found.push_back(r);
  }
  return found;
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

TEST(DialogGallery, TheHeadlessPictureMatchesItsGoldenAndTheBoxIsCentredOnTheDialog) {
  q7test::TempHome home;
  const std::string png = (home / "dialog.png").string();
  const std::string out =
      q7test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 " + kHarness +
                         " dialog --screenshot " + png);
  ASSERT_EQ(out.find("(exit"), std::string::npos) << out;
  EXPECT_NE(out.find("backend headless"), std::string::npos);
  // Both ended by Escape: the box with its Cancel button, the dialog with the cancel its work asked for.
  EXPECT_NE(out.find("dialog 2 box 2"), std::string::npos) << out;
  const std::vector<RECT> tops = TopLevels(out);
  ASSERT_EQ(tops.size(), 3u) << out;
  const RECT& main = tops[0];
  const RECT& dialog = tops[1];
  const RECT& box = tops[2];
  EXPECT_LE(std::abs(Centre(dialog).x - Centre(main).x), 1);
  EXPECT_LE(std::abs(Centre(dialog).y - Centre(main).y), 1);
  EXPECT_LE(std::abs(Centre(box).x - Centre(dialog).x), 1);
  EXPECT_LE(std::abs(Centre(box).y - Centre(dialog).y), 1);
  // Glyph edges may move a little with another FreeType; frames, fills and the icon may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "dialog_gallery.png", {8, 800}));
}

}  // namespace
