// The harness's video gallery: a clip made for the test plays in a preview and pauses at 1 s; headless its
// picture shows the frame's bars letterboxed above the bar, and under Xvfb (GTK's top-level) the display's
// picture is the headless one.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/golden/golden.h"
#include "tests/media/media_clips.h"
#include "tests/xvfb/xvfb.h"

namespace {

// The harness runs as a process of its own, so one test can start it twice with different display
// variables.
const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";

// A field whose line is never printed keeps its default, so a missing "paused" line leaves state
// at -1 and the expectation of 1 fails. The boxes are left, top, right, bottom.
struct GalleryRun {
  std::string text;
  long video[4] = {0, 0, 0, 0};
  long client[4] = {0, 0, 0, 0};
  int state = -1;
  long long position = -1;
};

// The gallery with the environment prefix; false (with what it printed) when it failed.
bool RunGallery(const std::string& env, const std::string& clip, const std::string& png, GalleryRun* run) {
  // Both output streams go to a file beside the picture, and it is read before the exit code is
  // judged, so a failed run still has its text for the assertion message.
  const std::string out = png + ".txt";
  const std::string command = env + " timeout 60 " + kHarness + " video " + clip + " --screenshot " + png + " >" + out + " 2>&1";
  const int rc = std::system(command.c_str());
  std::ifstream in(out);
  std::stringstream all;
  all << in.rdbuf();
  run->text = all.str();
  if (rc != 0) return false;
  std::istringstream lines(run->text);
  std::string line;
  while (std::getline(lines, line)) {
    // A line that does not start with the literal word leaves the targets as they were, so the
    // three patterns can be tried on any line in any order.
    std::sscanf(line.c_str(), "video %ld %ld %ld %ld", &run->video[0], &run->video[1], &run->video[2], &run->video[3]);
    std::sscanf(line.c_str(), "paused %d %lld", &run->state, &run->position);
    long w[4];
    std::sscanf(line.c_str(), "top-level window %ld %ld %ld %ld client %ld %ld %ld %ld", &w[0], &w[1], &w[2], &w[3],
                &run->client[0], &run->client[1], &run->client[2], &run->client[3]);
  }
  return true;
}

// The row is found by the stride, since cairo may pad rows. The mask drops the top byte, leaving
// 0xRRGGBB. The coordinates are not checked against the surface.
unsigned At(cairo_surface_t* s, long x, long y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return *reinterpret_cast<const std::uint32_t*>(row + 4 * x) & 0xFFFFFF;
}

// Compares channel by channel: a difference of 47 passes and 48 fails, which leaves room for what
// decoding and scaling do to a colour.
bool Near(unsigned a, unsigned b) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) >= 48) return false;
  return true;
}

TEST(VideoGallery, PausesAtOneSecondWithTheFrameAboveTheBarAndTheDisplayShowsTheSame) {
  q7test::MediaClips clips;
  ASSERT_TRUE(clips.Ok()) << clips.error;
  const std::string headlessPng = q7test::ActualPicturePath("video_gallery_headless.png");
  // The folder must exist before the run, because the shell opens the redirected text file there
  // before the harness starts.
  std::system(("mkdir -p " + std::string(headlessPng, 0, headlessPng.rfind('/'))).c_str());
  GalleryRun headless;
  ASSERT_TRUE(RunGallery("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", clips.videoAudio, headlessPng, &headless))
      << headless.text;
  EXPECT_EQ(headless.text.find("not played"), std::string::npos) << headless.text;
  EXPECT_EQ(headless.state, 1) << headless.text;
  // The position counts 100 ns units, so 1e7 is one second; the tolerance is a thirtieth of a
  // second plus one unit.
  EXPECT_NEAR(double(headless.position), 1e7, 1e7 / 30 + 1) << headless.text;
  const long width = headless.video[2] - headless.video[0], height = headless.video[3] - headless.video[1];
  ASSERT_GT(width, 0) << headless.text;
  ASSERT_GT(height, 0) << headless.text;

  cairo_surface_t* shot = cairo_image_surface_create_from_png(headlessPng.c_str());
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  // The 4:3 picture in the middle of the video's width, its bars at their places.
  const long picture = height * 4 / 3, left = headless.video[0] + (width - picture) / 2;
  for (int bar = 0; bar < 7; ++bar) {
    // Samples the middle of a bar: with a picture 700 wide, bar 0 is read at 50 and bar 6 at 650
    // from its left edge.
    const unsigned c = At(shot, left + (2 * bar + 1) * picture / 14, headless.video[1] + height / 4);
    EXPECT_TRUE(Near(c, q7test::kPatternBars[bar])) << "bar " << bar << ": " << std::hex << c;
  }
  cairo_surface_destroy(shot);

  q7test::Xvfb xvfb;
  // The skip comes after the headless checks, so those still count on a machine without an X
  // server.
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  const std::string displayPng = q7test::ActualPicturePath("video_gallery_gtk.png");
  GalleryRun display;
  ASSERT_TRUE(RunGallery("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(), clips.videoAudio,
                         displayPng, &display))
      << display.text;
  EXPECT_NE(display.text.find("backend gtk"), std::string::npos) << display.text;
  EXPECT_EQ(display.state, 1) << display.text;
  // One box is used to compare both pictures, so the two client areas have to be equal first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(display.client[i], headless.client[i]) << display.text;
  std::size_t compared = 0;
  const std::vector<q7test::PixelBox> boxes{
      q7test::PixelBox{int(headless.client[0]), int(headless.client[1]), int(headless.client[2]), int(headless.client[3])}};
  EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, boxes, &compared));
  // Guards against a comparison that passes because the box covered almost nothing.
  EXPECT_GT(compared, 90000u);
}

}  // namespace
