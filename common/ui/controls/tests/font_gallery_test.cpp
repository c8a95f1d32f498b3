// The harness's links, font panels and font dialog: each headless picture against its golden, and on a real
// display (a private Xvfb, the GTK backend) the same picture; there the font dialog is driven by xdotool.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_run.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::harness::Shown;

const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/controls/tests/golden";
const char* const kGalleries[] = {"font-picker", "font-dialog"};
const char kHeadless[] = "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1";

bool Shot(const std::string& env, const std::string& gallery, const std::string& png, Shown* shown,
          std::string* out) {
  *out = q7test::RunCommand(env + " timeout 60 " + q7test::harness::HarnessPath() + " " + gallery +
                            " --screenshot " + png);
  *shown = q7test::harness::ParseShown(*out);
  return out->find("(exit") == std::string::npos;
}

std::string GoldenName(const std::string& gallery) {
  std::string name = gallery;
  for (char& c : name)
    if (c == '-') c = '_';
  return name + ".png";
}

TEST(FontGallery, EachHeadlessPictureMatchesItsGolden) {
  q7test::TempHome home;
  for (const char* gallery : kGalleries) {
    const std::string png = (home / GoldenName(gallery)).string();
    Shown shown;
    std::string out;
    ASSERT_TRUE(Shot(kHeadless, gallery, png, &shown, &out)) << gallery << ": " << out;
    EXPECT_EQ(shown.backend, "headless") << gallery;
    EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, GoldenName(gallery), {8, 400})) << gallery;
  }
}

TEST(FontGallery, OnTheDisplayEachPictureIsTheHeadlessOne) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempHome home;
  for (const char* gallery : kGalleries) {
    const std::string headlessPng = (home / (std::string(gallery) + "-headless.png")).string();
    const std::string displayPng = (home / (std::string(gallery) + "-display.png")).string();
    Shown headless, display;
    std::string out;
    ASSERT_TRUE(Shot(kHeadless, gallery, headlessPng, &headless, &out)) << gallery << ": " << out;
    ASSERT_TRUE(Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), gallery, displayPng, &display,
                     &out))
        << gallery << ": " << out;
    EXPECT_EQ(display.backend, "gtk") << gallery;
    // The last top-level is the picture's subject: the scene, or the dialog over its owner.
    const RECT& r = headless.client;
    EXPECT_EQ(display.client.left, r.left) << gallery;
    EXPECT_EQ(display.client.top, r.top) << gallery;
    // The hot link follows the pointer, which the harness moves only on the headless screen: its rows aside.
    std::vector<q7test::PixelBox> boxes{{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom)}};
    const std::size_t at = out.find("hot-link ");
    if (at != std::string::npos) {
      std::istringstream words(out.substr(at + 9));
      const RECT hot = q7test::harness::ReadRect(words);
      boxes = {{r.left, r.top, r.right, static_cast<int>(hot.top)}, {r.left, static_cast<int>(hot.bottom), r.right, r.bottom}};
    }
    std::size_t compared = 0;
    EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, boxes, &compared)) << gallery;
    EXPECT_GT(compared, 20000u) << gallery;
  }
}

}  // namespace
