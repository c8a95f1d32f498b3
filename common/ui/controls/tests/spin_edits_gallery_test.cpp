// The harness's spin-edits gallery: headless against its golden (in the "C" locale, so the dates read the
// same everywhere), with the month open too; under a real X server the picture of the open month is the
// headless one.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/xvfb/xvfb.h"

namespace {

// Runs the harness program's spin-edits page as a child process and judges it by what it prints
// and by the PNG it saves. One test compares headless pictures with stored goldens. The other runs
// the page once headless and once on a virtual X server, then compares the two pictures inside the
// window boxes that the headless run printed. Both tests therefore depend on the wording of the
// printed lines as well as on the pixels.
const std::string kGoldenFolder = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";
const std::string kHeadless = "env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C Q7_HEADLESS=1";

// The "month window l t r b" line, or an empty box.
RECT MonthWindow(const std::string& printed) {
  std::istringstream lines(printed);
  std::string line;
  RECT r{};
  // 13 is the length of "month window ", so the stream starts at the first number. If several
  // lines match, the last one wins.
  while (std::getline(lines, line))
    if (line.rfind("month window ", 0) == 0) std::istringstream(line.substr(13)) >> r.left >> r.top >> r.right >> r.bottom;
  return r;
}

std::string RunGallery(const std::string& env, const std::string& args, const std::string& png) {
  // The env text comes first because it is itself a command that starts timeout, which ends a hung
  // harness after 60 seconds instead of blocking the test.
  return q7test::RunCommand(env + " timeout 60 " + q7test::harness::HarnessPath() + " spin-edits " + args +
                            " --screenshot " + png);
}

TEST(SpinEditsGallery, PicturesMatchTheirGoldens) {
  const struct {
    const char* args;
    const char* golden;
  } cases[] = {{"", "spin_edits.png"}, {"--open-month", "spin_edits_month.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string png = q7test::ActualPicturePath(std::string("harness_") + c.golden);
    std::filesystem::create_directories(std::filesystem::path(png).parent_path());
    const std::string printed = RunGallery(kHeadless, c.args, png);
    EXPECT_NE(printed.find("top-level window 10 10 321 390"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("(exit"), std::string::npos) << printed;
    EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldenFolder, c.golden, {8, 1500}));
  }
}

TEST(SpinEditsGallery, OnTheDisplayTheOpenMonthIsTheHeadlessOne) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  const std::string headless = RunGallery(kHeadless, "--open-month", headlessPng);
  const std::string display =
      RunGallery("env -u WAYLAND_DISPLAY -u Q7_HEADLESS LC_ALL=C DISPLAY=" + xvfb.Display(), "--open-month", displayPng);
  // Without this check a second run that fell back to headless drawing would match the first and
  // pass.
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  const q7test::harness::Shown shown = q7test::harness::ParseShown(headless);
  const RECT month = MonthWindow(headless);
  // A missing month line leaves an all-zero box, which stops here.
  ASSERT_GT(month.bottom, month.top) << headless;
  EXPECT_EQ(MonthWindow(display).top, month.top) << display;
  EXPECT_EQ(MonthWindow(display).left, month.left) << display;
  auto box = [](const RECT& r) { return q7test::PixelBox{r.left, r.top, r.right, r.bottom}; };
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {box(shown.window), box(month)}, &compared));
  // Empty boxes would compare equal, so the count must prove that a real area was looked at.
  EXPECT_GT(compared, 100000u);
}

}  // namespace
