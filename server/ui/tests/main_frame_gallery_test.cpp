// The harness's main-frame gallery: the headless picture of the frame with its start page against the
// golden, the Details panel and the slid-out log by the layer's own input, and under a real X server the
// same bars and auto-hide tab around the page WebKit draws.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/base/types.h"
#include "platform/registry/registry.h"
#include "tests/command.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/ui_harness/harness_output.h"
#include "tests/xvfb/xvfb.h"

namespace {

using q7test::RunCommand;
using q7test::harness::Printed;
using q7test::harness::PrintedClient;

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kGoldens = std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/golden";
const std::string kExample = std::string(Q7_TEST_SOURCE_DIR) + "/examples/default.q7cfg";

std::string Shot(const std::string& env, const std::string& args, const std::string& png) {
  return RunCommand(env + " timeout 60 " + kHarness + " main-frame " + args + " --screenshot " + png + " 2>&1");
}

TEST(MainFrameGallery, TheHeadlessPictureMatchesItsGolden) {
  q7test::TempHome home;
  const std::string png = (home / "main_frame.png").string();
  const std::string out = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", "", png);
  EXPECT_NE(out.find("backend headless"), std::string::npos) << out;
  const RECT frame = Printed(out, "top-level window");
  EXPECT_EQ(frame.left, 448);
  EXPECT_EQ(frame.top, 290);
  EXPECT_EQ(frame.right, 1472);
  EXPECT_EQ(frame.bottom, 890);
  // Glyph edges may move a little with another FreeType; frames, fills and pictures may not.
  EXPECT_TRUE(q7test::PngMatchesGolden(png, kGoldens, "main_frame_gallery.png", {8, 800}));
}

TEST(MainFrameGallery, CtrlAltDDocksDetailsAndAClickOnTheTabSlidesTheLogOut) {
  q7test::TempHome home;
  const std::string png = (home / "main_frame_panels.png").string();
  const std::string out =
      Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", kExample + " --details --messages", png);
  EXPECT_NE(out.find("page loaded"), std::string::npos) << out;
  // Details docked at the client area's left below the bars, 550 wide; the log over its lower part, inside
  // the frame's border.
  const RECT client = PrintedClient(out, "top-level window");
  EXPECT_EQ(client.left, 448 + 4) << out;
  EXPECT_EQ(client.right, 1472 - 4) << out;
  const RECT details = Printed(out, "details");
  EXPECT_EQ(details.left, client.left) << out;
  EXPECT_EQ(details.right - details.left, 550) << out;
  const RECT messages = Printed(out, "messages");
  EXPECT_EQ(messages.left, client.left) << out;
  EXPECT_EQ(messages.right, client.right) << out;
  EXPECT_GT(messages.bottom - messages.top, 100) << out;
}

TEST(MainFrameGallery, OnTheDisplayTheBarsAndTheTabAreTheHeadlessOnes) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempHome home;
  const std::string headlessPng = (home / "headless.png").string();
  const std::string displayPng = (home / "display.png").string();
  const std::string headless = Shot("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", "", headlessPng);
  // The display's run places the frame afresh on its own screen, not where the headless one left it.
  std::filesystem::remove(plat::RegHiveFile(plat::RegHive::CurrentUser));
#ifdef __SANITIZE_ADDRESS__
  const std::string leaks = " ASAN_OPTIONS=detect_leaks=0";  // a WebKit view's process (see the run tests)
#else
  const std::string leaks;
#endif
  const std::string display =
      Shot("env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display() + leaks, "", displayPng);
  ASSERT_NE(display.find("backend gtk"), std::string::npos) << display;
  // Client areas: the frame around them is the layer's headless and the desktop's on the display.
  const RECT h = PrintedClient(headless, "top-level window");
  const RECT d = PrintedClient(display, "top-level window");
  ASSERT_GT(h.right - h.left, 0) << headless;
  ASSERT_EQ(d.right - d.left, h.right - h.left) << display;
  ASSERT_EQ(d.bottom - d.top, h.bottom - h.top) << display;
  // The bars (the rebar's two rows) and the bottom auto-hide bar with its tab, pixel for pixel at the client
  // area's own place in each picture; the page between is WebKit's own.
  cairo_surface_t* a = cairo_image_surface_create_from_png(headlessPng.c_str());
  cairo_surface_t* b = cairo_image_surface_create_from_png(displayPng.c_str());
  ASSERT_EQ(cairo_surface_status(a), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(b), CAIRO_STATUS_SUCCESS);
  const auto at = [](cairo_surface_t* s, LONG x, LONG y) {
    const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  };
  const int width = static_cast<int>(h.right - h.left), height = static_cast<int>(h.bottom - h.top);
  int compared = 0, differing = 0;
  for (int y = 0; y < height; ++y) {
    if (y >= 72 && y < height - 20) continue;
    for (int x = 0; x < width; ++x) {
      ++compared;
      differing += at(a, h.left + x, h.top + y) != at(b, d.left + x, d.top + y);
    }
  }
  cairo_surface_destroy(a);
  cairo_surface_destroy(b);
  EXPECT_EQ(compared, width * 92);
  EXPECT_EQ(differing, 0) << "of " << compared;
}

}  // namespace

namespace {

// Pixels of exactly that colour inside the rectangle of the PNG.
int CountColour(const std::string& png, RECT r, std::uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return -1;
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  int n = 0;
  for (int y = r.top; y < r.bottom && y < cairo_image_surface_get_height(s); ++y)
    for (int x = r.left; x < r.right && x < cairo_image_surface_get_width(s); ++x) {
      const auto* p = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
      if ((*p & 0xFFFFFF) == rgb) ++n;
    }
  cairo_surface_destroy(s);
  return n;
}

}  // namespace

TEST(MainFrameGallery, DetailsOfASelectedUdpItemShowWhatARealSenderSentLive) {
  q7test::TempHome home;
  const int port = 27000 + static_cast<int>(::getpid() % 2000);
  const std::string config = (home / "udp.q7cfg").string();
  q7test::WriteFile(config, "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items><Item Name=\"Car UDP\" Team=\"Q7\">"
                            "<Input><Protocol id=\"Voren.Q7\"><Settings stim=\"0\"/></Protocol>"
                            "<Transport id=\"Network.UDPServer\"><Address name=\"\" port=\"" + std::to_string(port) +
                            "\"/></Transport></Input><Outputs/></Item></Items></Telemetry>\n");
  const std::string png = (home / "details_live.png").string();
  const std::string out = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1 timeout 60 python3 " +
                                     std::string(Q7_TEST_SOURCE_DIR) + "/server/ui/tests/live_terminal.py " + kHarness +
                                     " " + config + " 'Car UDP' " + std::to_string(port) +
                                     " 'hello\\x00\\x7f world' " + png + " 2>&1");
  EXPECT_NE(out.find("selected Car UDP Q7"), std::string::npos) << out;
  EXPECT_NE(out.find("\nlive\n"), std::string::npos) << out;
  EXPECT_NE(out.find("terminal hello.. world\n"), std::string::npos) << out;
  const RECT details = Printed(out, "details");
  // Green glyphs on the terminal's black in the panel.
  EXPECT_GT(CountColour(png, details, 0x00C000), 20) << out;
  EXPECT_GT(CountColour(png, details, 0x000000), 5000) << out;
}
