// The harness's html gallery, headless: the frame around the view, the page's
// colours, and its title and text lines where the engine draws them.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/golden/golden.h"

namespace {

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";

struct Rgb {
  int r, g, b;
};

// The surface must hold 32-bit pixels, read as one native word with red in bits 16 to 23, green in
// 8 to 15 and blue in 0 to 7. Rows are found by the stride, which may exceed 4 * width. Nothing
// checks x and y, so callers must keep them inside the picture.
Rgb At(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const auto px = *reinterpret_cast<const std::uint32_t*>(row + 4 * x);
  return Rgb{static_cast<int>((px >> 16) & 0xFF), static_cast<int>((px >> 8) & 0xFF), static_cast<int>(px & 0xFF)};
}

// Pixels of the band (screen rows top..bottom, columns left..right) near white: the page's text.
int WhitePixels(cairo_surface_t* s, int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const Rgb c = At(s, x, y);
      // The comparison adds 0 or 1. The page's background 30a050 never counts, since its largest
      // channel is 160.
      n += c.r > 200 && c.g > 200 && c.b > 200;
    }
  return n;
}

TEST(HtmlGallery, ShowsTheTitleAndLinesOfItsPageInAFrame) {
  const std::string png = q7test::ActualPicturePath("html_gallery_run.png");
  std::filesystem::create_directories(std::filesystem::path(png).parent_path());
  const std::string out = png + ".txt";
  // Without either display variable the harness can't attach to a desktop, and a hang ends after
  // 60 seconds with a nonzero status. Both output streams go to one file, which the assertions
  // print.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 " + kHarness + " html --screenshot " + png + " >" + out + " 2>&1";
  const int rc = std::system(command.c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_EQ(rc, 0) << text.str();
  long l = 0, t = 0, r = 0, b = 0;
  const std::string all = text.str();
  // The four numbers are the view's edges in screenshot pixels; the samples below are placed
  // relative to them.
  ASSERT_EQ(std::sscanf(all.substr(all.find("view ")).c_str(), "view %ld %ld %ld %ld", &l, &t, &r, &b), 4) << all;
  EXPECT_NE(all.find("complete res://"), std::string::npos) << all;

  cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  // Ten pixels in from the lower right corner, clear of the text lines, so only the page's
  // background shows.
  const Rgb page = At(shot, static_cast<int>(r) - 10, static_cast<int>(b) - 10);
  EXPECT_EQ(page.r, 0x30);
  EXPECT_EQ(page.g, 0xa0);
  EXPECT_EQ(page.b, 0x50);
  const Rgb frame = At(shot, static_cast<int>(l) - 6, static_cast<int>(t) - 6);
  EXPECT_FALSE(frame.r == 0x30 && frame.g == 0xa0) << "the frame is the layer's, not the page's";
  // Bands a line apart from the top: the title, the heading, two text lines; nothing below them.
  const int x0 = static_cast<int>(l), x1 = static_cast<int>(l) + 200;
  const int y = static_cast<int>(t);
  EXPECT_GT(WhitePixels(shot, x0, y + 8, x1, y + 28), 60) << "title";
  EXPECT_GT(WhitePixels(shot, x0, y + 36, x1, y + 52), 40) << "heading";
  EXPECT_GT(WhitePixels(shot, x0, y + 54, x1, y + 68), 30) << "first line";
  EXPECT_GT(WhitePixels(shot, x0, y + 68, x1, y + 82), 30) << "second line";
  // The limit is zero, so a line that wraps or is drawn too low fails here.
  EXPECT_EQ(WhitePixels(shot, x0, y + 110, x1, y + 200), 0) << "below the page's lines";
  cairo_surface_destroy(shot);
  EXPECT_TRUE(q7test::PngMatchesGolden(png, Q7_TEST_SOURCE_DIR "/common/ui/rich/tests/golden", "html_gallery.png"));
}

}  // namespace
