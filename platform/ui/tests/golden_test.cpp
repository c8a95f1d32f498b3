// The composed screen of two top-level windows with painted children, the
// default child frames and text, against its golden picture.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/paint.h"
#include "platform/ui/tests/wm_fixture.h"
#include "tests/ui/golden.h"
#include "tests/ui_harness/scenes.h"

namespace {

using namespace wmtest;

const std::string kGoldenFolder = std::string(Q7_TEST_SOURCE_DIR) + "/platform/ui/tests/golden";

class PaintGolden : public WmTest {};

// The scene is the UI harness's too (its "windows"), which shows it on a display.
TEST_F(PaintGolden, TwoWindowsMatchTheirPicture) {
  plat::ui::SetMonitors({plat::ui::Monitor{{0, 0, 400, 260}, {0, 0, 400, 260}}});
  std::vector<HWND> tops = q7test::ShowTwoWindows();
  ASSERT_EQ(tops.size(), 2u);
  plat::ui::test::Pump();
  // Glyph edges may move a little with another FreeType; frames and fills may not.
  EXPECT_TRUE(q7test::ScreenMatchesGolden(kGoldenFolder, "two_windows.png", {8, 400 * 260 / 100}));
  for (HWND top : tops) DestroyWindow(top);
}

}  // namespace
