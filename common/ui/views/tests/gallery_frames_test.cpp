// The galleries as a user sees them, headless: every dialog gallery shows its dialog with the classic frame
// and a caption carrying the window's text in the active caption colours; every gallery subcommand and
// each of its forms ends by itself with status 0, two runs draw the same picture, and under an X server its
// client areas are the headless ones.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";

struct Shown {
  RECT window{}, client{};
};

// The top-levels a gallery printed ("... window L T R B client L T R B"), in the order printed.
std::vector<Shown> TopLevels(const std::string& output) {
  std::vector<Shown> all;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t at = line.find("window ");
    if (at == std::string::npos || line.find(" client ") == std::string::npos || line.rfind("window ", 0) == 0)
      continue;
    Shown s;
    std::string word;
    std::istringstream in(line.substr(at + 7));
    in >> s.window.left >> s.window.top >> s.window.right >> s.window.bottom >> word >> s.client.left >>
        s.client.top >> s.client.right >> s.client.bottom;
    if (in) all.push_back(s);
  }
  return all;
}

class Picture {
 public:
  explicit Picture(const std::string& png) : m_s(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Picture() { cairo_surface_destroy(m_s); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  bool Ok() const { return cairo_surface_status(m_s) == CAIRO_STATUS_SUCCESS; }
  COLORREF At(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(m_s) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(m_s);
    const std::uint32_t w = reinterpret_cast<const std::uint32_t*>(row)[x];
    return RGB((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
  }

 private:
  cairo_surface_t* m_s;
};

int Lightness(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); }

// The boxes of r that the rectangle cut leaves (none, one or up to four).
std::vector<RECT> Without(const RECT& r, const RECT& cut) {
  const RECT c{std::max(r.left, cut.left), std::max(r.top, cut.top), std::min(r.right, cut.right),
               std::min(r.bottom, cut.bottom)};
  if (c.left >= c.right || c.top >= c.bottom) return {r};
  std::vector<RECT> out;
  if (r.top < c.top) out.push_back(RECT{r.left, r.top, r.right, c.top});
  if (c.bottom < r.bottom) out.push_back(RECT{r.left, c.bottom, r.right, r.bottom});
  if (r.left < c.left) out.push_back(RECT{r.left, c.top, c.left, c.bottom});
  if (c.right < r.right) out.push_back(RECT{c.right, c.top, r.right, c.bottom});
  return out;
}

// The dialog galleries: the dialog is the last top-level printed, the active window, over its owner.
TEST(GalleryFrames, EachDialogShowsItsFrameAndItsCaptionWithTheWindowsText) {
  const char* forms[] = {"dialog",           "colour-dialog",      "font-dialog",         "file-dialog open",
                         "file-dialog save", "file-dialog folder", "std-dialogs close",   "std-dialogs okcancel",
                         "std-dialogs wait", "std-dialogs paged",  "std-dialogs savediscard"};
  q7test::TempDir dir;
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const std::string png = (dir / "shot.png").string();
    const std::string out =
        RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 ") + kHarness + " " + form +
                   " --screenshot " + png);
    const std::vector<Shown> tops = TopLevels(out);
    ASSERT_FALSE(tops.empty()) << out;
    const Shown& d = tops.back();
    Picture p(png);
    ASSERT_TRUE(p.Ok()) << out;
    const int border = d.client.left - d.window.left;
    ASSERT_GE(border, 3) << out;
    ASSERT_GE(d.client.top - d.window.top, border + 15) << "no caption room";  // the small caption at least
    // The frame: the raised edge's light outer line down the left side.
    EXPECT_EQ(p.At(d.window.left, (d.client.top + d.client.bottom) / 2), GetSysColor(COLOR_3DLIGHT));
    // The band: the active caption colour at its start, the text's dark pixels inside its rows only.
    const int bandTop = d.window.top + border, bandBottom = d.client.top - 1;
    EXPECT_EQ(p.At(d.window.left + border, bandTop + 2), GetSysColor(COLOR_ACTIVECAPTION));
    int text = 0, outside = 0;
    for (int x = d.window.left + border + 2; x < d.window.left + border + 120 && x < d.window.right; ++x) {
      for (int y = bandTop; y < bandBottom; ++y) text += Lightness(p.At(x, y)) < 150;
      outside += Lightness(p.At(x, bandBottom)) < 150;
    }
    EXPECT_GT(text, 20) << "no caption text";
    EXPECT_EQ(outside, 0);
  }
}

// Every subcommand and each of its forms, as the usage lists them, ends by itself with status 0 within its
// bound, twice, drawing the same picture both times. (The video and the configuration view need a clip and
// a running q7: their own tests run them.)
class GalleryRuns : public ::testing::TestWithParam<const char*> {};

TEST_P(GalleryRuns, EndsByItselfAndDrawsTheSamePictureTwice) {
  q7test::TempDir dir;
  std::string pictures[2];
  for (int run = 0; run < 2; ++run) {
    const std::string png = (dir / ("run" + std::to_string(run) + ".png")).string();
    const std::string out = RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 ") +
                                       kHarness + " " + GetParam() + " --screenshot " + png + "; echo status $?");
    ASSERT_NE(out.find("status 0"), std::string::npos) << out;
    std::ifstream in(png, std::ios::binary);
    pictures[run].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_FALSE(pictures[0].empty());
  EXPECT_TRUE(pictures[0] == pictures[1]) << "two runs drew different pictures";
}

// Under an X server every gallery's own capture is its headless picture inside the client areas: each where
// no window above covers it (a frame above is ours headless and the desktop's on the display), an HTML view's
// page aside (WebKit's own drawing there, held to the real page's bound by the web page's tests).
// The HTML galleries' pictures under an X server are taken once WebKit's first frame of the finished page is on
// the screen: the view shows the page's green, not the empty white of a view not painted yet.
TEST(GalleryOnDisplayPage, TheHtmlViewsPictureShowsThePageWebKitPainted) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string png = (dir / "html.png").string();
  const std::string out = RunCommand("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() + " timeout 90 " +
                                     kHarness + " html --screenshot " + png);
  ASSERT_NE(out.find("backend gtk"), std::string::npos) << out;
  ASSERT_NE(out.find("complete "), std::string::npos) << out;
  RECT view{};
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("view ", 0) == 0) std::istringstream(line.substr(5)) >> view.left >> view.top >> view.right >> view.bottom;
  ASSERT_GT(view.right, view.left) << out;
  Picture p(png);
  ASSERT_TRUE(p.Ok());
  int green = 0, all = 0;
  for (int y = view.top + 4; y < view.bottom - 4; y += 2)
    for (int x = view.left + 4; x < view.right - 4; x += 2) {
      const COLORREF c = p.At(x, y);
      ++all;
      green += GetGValue(c) > 140 && GetRValue(c) < 90 && GetBValue(c) < 120;
    }
  EXPECT_GT(green * 2, all) << green << " of " << all << " pixels in the page's green";
}

class GalleryOnDisplay : public ::testing::TestWithParam<const char*> {};

TEST_P(GalleryOnDisplay, TheClientAreasAreTheHeadlessOnes) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string(), displayPng = (dir / "display.png").string();
  const std::string headless = RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 ") +
                                          kHarness + " " + GetParam() + " --screenshot " + headlessPng);
  const std::string display = RunCommand("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() +
                                         " timeout 60 " + kHarness + " " + GetParam() + " --screenshot " + displayPng);
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  const std::vector<Shown> tops = TopLevels(headless), shown = TopLevels(display);
  ASSERT_FALSE(tops.empty()) << headless;
  ASSERT_EQ(shown.size(), tops.size()) << display;
  std::vector<RECT> cuts;
  for (const char* words : {"view "}) {
    std::istringstream lines(headless);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind(words, 0) == 0) {
        RECT r{};
        std::istringstream in(line.substr(std::string(words).size()));
        if (in >> r.left >> r.top >> r.right >> r.bottom) cuts.push_back(r);
      }
  }
  std::vector<q7test::PixelBox> boxes;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    EXPECT_EQ(shown[i].client.left, tops[i].client.left);
    EXPECT_EQ(shown[i].client.top, tops[i].client.top);
    std::vector<RECT> seen{tops[i].client};
    std::vector<RECT> above = cuts;
    for (std::size_t j = i + 1; j < tops.size(); ++j) above.push_back(tops[j].window);
    for (const RECT& cut : above) {
      std::vector<RECT> left;
      for (const RECT& part : seen)
        for (const RECT& rest : Without(part, cut)) left.push_back(rest);
      seen = left;
    }
    for (const RECT& part : seen) boxes.push_back(q7test::PixelBox{part.left, part.top, part.right, part.bottom});
  }
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, boxes, &compared)) << display;
  EXPECT_GT(compared, 0u);
}

std::string FormName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name;
  for (const char* c = info.param; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GalleryRuns,
    ::testing::Values("bars", "buttons", "buttons-more", "colour-dialog", "combos", "dialog", "dock",
                      "dock --state pinned", "dock --state floating", "dock-theme", "dock-theme --dark", "drag",
                      "edits", "file-dialog open", "file-dialog save", "file-dialog folder", "folders", "font-dialog",
                      "font-picker", "html", "html-doc", "image-buttons", "images", "list-view", "list-view --drag 5",
                      "list-view --drag 5 --drop", "log", "menubar",
                      "menus", "pages", "panels", "property-grid", "rich-edit", "spin-edits", "splitters",
                      "std-dialogs close", "std-dialogs okcancel", "std-dialogs wait", "std-dialogs paged",
                      "std-dialogs savediscard", "tabs", "toolbar", "track-bar", "tree", "ui UNIT_CONTROLS.UI",
                      "ui Q7_FILTER_DLG.UI", "unit-dialog", "units", "windows"),
    FormName);

// Not here: "drag" (its drag image is a half-seen layered window, which an X server without a compositor
// shows opaque), "font-picker" (its hot link follows the display's own pointer) and "menubar" (its own
// display test compares its frame and open menu).
INSTANTIATE_TEST_SUITE_P(
    Forms, GalleryOnDisplay,
    ::testing::Values("bars", "buttons", "buttons-more", "colour-dialog", "combos", "dialog", "dock",
                      "dock --state pinned", "dock --state floating", "dock-theme", "dock-theme --dark", "edits",
                      "file-dialog open", "file-dialog save", "file-dialog folder", "folders", "font-dialog", "html",
                      "html-doc", "image-buttons", "images", "list-view", "log", "menus", "pages", "panels",
                      "property-grid", "rich-edit", "spin-edits", "splitters", "std-dialogs close", "std-dialogs okcancel",
                      "std-dialogs wait", "std-dialogs paged", "std-dialogs savediscard", "tabs", "toolbar",
                      "track-bar", "tree", "ui UNIT_CONTROLS.UI", "ui Q7_FILTER_DLG.UI", "unit-dialog", "units",
                      "windows"),
    FormName);

}  // namespace
