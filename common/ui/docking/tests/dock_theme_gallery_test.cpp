// The harness's dock-theme gallery: its headless pictures, light and dark, against their goldens with pixel
// probes of the caption, the hot button, the bars and the slid-out pane; under a real X server the same picture
// inside the frame, and an xdotool press on the close button hides the panel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <map>
#include <sstream>
#include <string>

#include "platform/base/types.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/common/ui/docking/tests/golden";

struct Shown {
  std::string backend;
  std::map<std::string, RECT> places;  // "caption Details", "close Details", "bar right", "tab Log" ...
  RECT frame{};
  std::string text;
};

Shown Parse(const std::string& text) {
  Shown shown;
  shown.text = text;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    RECT r{};
    if (kind == "backend") shown.backend = name;
    if (kind == "top-level") {
      words >> r.left >> r.top >> r.right >> r.bottom >> name;
      words >> shown.frame.left >> shown.frame.top >> shown.frame.right >> shown.frame.bottom;
      continue;
    }
    if (words >> r.left >> r.top >> r.right >> r.bottom) shown.places[kind + " " + name] = r;
  }
  return shown;
}

bool Shot(const std::string& env, const std::string& args, const std::string& png, Shown* shown) {
  const std::string out = RunCommand(env + " timeout 60 " + kHarness + " dock-theme " + args + " --screenshot " + png);
  *shown = Parse(out);
  if (out.find("(exit") != std::string::npos) {
    ADD_FAILURE() << out;
    return false;
  }
  return true;
}

// A PNG's pixels as COLORREFs.
struct Picture {
  explicit Picture(const std::string& png) : surface(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  COLORREF At(long x, long y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(row)[x];
    return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
  }
  cairo_surface_t* surface;
};

TEST(DockThemeGallery, TheHeadlessPicturesLightAndDarkMatchTheirGoldens) {
  struct Case {
    const char* args;
    const char* golden;
    COLORREF colors[4];
  };
  const Case cases[] = {{"", "dock_theme_light.png", {0xE6E6E6, 0xFAFAFA, 0xDADADA, 0x9F9F9F}},
                        {"--dark", "dock_theme_dark.png", {0x929292, 0xA6A6A6, 0x868686, 0x4B4B4B}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    q7test::TempDir dir;
    const std::string png = (dir / "theme.png").string();
    Shown shown;
    ASSERT_TRUE(Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", c.args, png, &shown));
    EXPECT_EQ(shown.backend, "headless");
    const Picture picture(png);
    const RECT caption = shown.places["caption Details"], close = shown.places["close Details"];
    const RECT pane = shown.places["pane Details"];
    EXPECT_EQ(picture.At(caption.left + 1, caption.top), c.colors[1]);
    EXPECT_EQ(picture.At(pane.left, pane.top + 100), c.colors[3]);  // the docked border
    EXPECT_EQ(picture.At(pane.right + 2, pane.top + 100), c.colors[2]);  // the splitter
    // The hot close button: its outline the hot colour's luminance halved, never the caption's.
    EXPECT_NE(picture.At(close.left, close.top + 5), picture.At(close.left - 3, close.top + 5));
    // The bars: colour 2 with the corner between them filled; each tab outlined in colour 3.
    const RECT right = shown.places["bar right"], bottom = shown.places["bar bottom"];
    EXPECT_EQ(picture.At(right.left + 2, bottom.top + 2), c.colors[2]);
    const RECT output = shown.places["tab Output"], log = shown.places["tab Log"];
    EXPECT_EQ(picture.At(output.left, output.top + 5), c.colors[3]);
    EXPECT_EQ(log.left, output.right + 1);
    const RECT slid = shown.places["pane Messages"];
    EXPECT_EQ(picture.At(slid.left + 2, slid.top + 50), c.colors[2]);  // the resize edge facing the middle
    EXPECT_EQ(picture.At(slid.right - 1, slid.top + 50), c.colors[3]);
    EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, c.golden, {8, 1500}));
  }
}

TEST(DockThemeGallery, OnTheDisplayThePictureIsTheHeadlessOneAndTheCloseButtonHidesThePanel) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string headlessPng = (dir / "headless.png").string();
  const std::string displayPng = (dir / "display.png").string();
  Shown headless, display;
  ASSERT_TRUE(Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", "", headlessPng, &headless));
  // The real pointer rests where the gallery's hot button is, or its first move would take the hot look away.
  const RECT close = headless.places["close Details"];
  const long x = (close.left + close.right) / 2, y = (close.top + close.bottom) / 2;
  RunCommand("DISPLAY=" + xvfb.Display() + " timeout 20 xdotool mousemove " + std::to_string(x) + " " +
             std::to_string(y));
  ASSERT_TRUE(Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), "", displayPng, &display));
  EXPECT_EQ(display.backend, "gtk");
  const RECT f = headless.frame;
  std::size_t compared = 0;
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, {{f.left, f.top, f.right, f.bottom}}, &compared));
  EXPECT_EQ(compared, static_cast<std::size_t>((f.right - f.left) * (f.bottom - f.top)));

  // Left running, a press on Details' close button hides it.
  const std::string out = (dir / "run.txt").string();
  const std::string pidFile = (dir / "harness.pid").string();
  RunCommand("(env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() + " timeout 60 " + kHarness +
             " dock-theme >" + out + " 2>&1 & echo $! >" + pidFile + ")");
  std::ostringstream geometry;
  geometry << f.right - f.left << "x" << f.bottom - f.top << "+" << f.left << "+" << f.top;
  const std::string mapped = RunCommand("timeout 30 sh -c 'until DISPLAY=" + xvfb.Display() +
                                        " xwininfo -root -children | grep -qF \" " + geometry.str() +
                                        " \"; do :; done' && echo mapped");
  ASSERT_NE(mapped.find("mapped"), std::string::npos) << RunCommand("cat " + out);
  std::ostringstream press;
  press << "mousemove " << x - 30 << " " << y << " mousemove " << x << " " << y << " click 1";
  RunCommand("DISPLAY=" + xvfb.Display() + " timeout 20 xdotool " + press.str());
  const std::string hidden =
      RunCommand("timeout 30 sh -c 'until grep -q \"^hidden Details\" " + out + "; do :; done' && echo seen");
  RunCommand("kill $(cat " + pidFile + ") 2>/dev/null");
  EXPECT_NE(hidden.find("seen"), std::string::npos) << RunCommand("cat " + out);
}

}  // namespace
