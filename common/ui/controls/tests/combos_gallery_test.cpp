// The harness's combos gallery under a real X server: the picture inside the window and the dropped list is
// the headless one (whose golden gallery_golden_test.cpp holds).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/xvfb/xvfb.h"

namespace {

// Scans the harness's printed text line by line. If several lines match, the last one wins; if
// none does, the rectangle stays 0,0,0,0, and the height check in the test then fails.
RECT DroppedList(const std::string& printed) {
  std::istringstream lines(printed);
  std::string line;
  RECT r{};
  while (std::getline(lines, line))
    if (line.rfind("dropped list ", 0) == 0) {
      // The prefix is 13 characters long, so the stream starts at the first number: "dropped list
      // 10 40 200 160" reads as left 10, top 40, right 200, bottom 160.
      std::istringstream words(line.substr(13));
      words >> r.left >> r.top >> r.right >> r.bottom;
    }
  return r;
}

TEST(CombosGallery, OnTheDisplayTheDroppedListIsTheHeadlessPicture) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string run = " timeout 60 " + q7test::harness::HarnessPath() + " combos --screenshot ";
  // Both runs share the same tail. The environment alone picks the backend, so variables inherited
  // from the calling session are removed first.
  const std::string headless =
      q7test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1" + run + headlessPng);
  const std::string display =
      q7test::RunCommand("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() + run + displayPng);
  const q7test::harness::Shown a = q7test::harness::ParseShown(headless), b = q7test::harness::ParseShown(display);
  EXPECT_EQ(a.backend, "headless");
  EXPECT_EQ(b.backend, "gtk") << display;
  const RECT listA = DroppedList(headless), listB = DroppedList(display);
  // Two missing list lines would give two equal zero rectangles and pass the left and top
  // comparisons; the height rules that out.
  EXPECT_GT(listA.bottom - listA.top, 50) << headless;
  EXPECT_EQ(listA.left, listB.left);
  EXPECT_EQ(listA.top, listB.top);
  EXPECT_GT(listA.top, a.window.top);  // inside the window's height: under the adapter chooser's face
  EXPECT_LT(listA.top, a.window.bottom);
  auto box = [](const RECT& r) { return q7test::PixelBox{r.left, r.top, r.right, r.bottom}; };
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {box(a.window), box(listA)}, &compared));
  // Equality over tiny or empty boxes would prove little, so the count of compared pixels needs a
  // floor too.
  EXPECT_GT(compared, 60000u);
}

}  // namespace
