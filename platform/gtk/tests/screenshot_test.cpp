// The UI harness's pictures (the two windows, the panels, the splitters, a UI description's tree) on the display
// equal the headless ones inside every top-level's client rectangle, pixel
// for pixel: both backends show the same backing surfaces.
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tests/golden/golden.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

const std::string kHarness = std::string(Q7_TEST_BINARY_DIR) + "/tests/ui_harness/q7-ui-harness";
const std::string kOut = std::string(Q7_TEST_BINARY_DIR) + "/golden-actual";

struct Shown {
  std::string backend;
  std::vector<RECT> windows, clients;  // in the order printed, which is the stacking order, bottom first
};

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

// Runs the harness's gallery with the environment prefix, its screenshot to png; what it printed.
bool RunHarness(const std::string& gallery, const std::string& env, const std::string& png, Shown* shown) {
  const std::string text = png + ".txt";
  std::string command =
      env + " timeout 60 " + kHarness + " " + gallery + " --screenshot " + png + " >" + text + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(text);
    std::stringstream all;
    all << in.rdbuf();
    ADD_FAILURE() << command << ":\n" << all.str();
    return false;
  }
  std::ifstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, what;
    words >> kind;
    if (kind == "backend") words >> shown->backend;
    if (kind != "top-level" && kind != "menu") continue;  // a menu's windows are top-levels too
    RECT window{}, client{};
    words >> what >> window.left >> window.top >> window.right >> window.bottom;
    words >> what >> client.left >> client.top >> client.right >> client.bottom;
    shown->windows.push_back(window);
    shown->clients.push_back(client);
  }
  return true;
}

TEST(GtkScreenshot, TheDisplaysPictureIsTheHeadlessOneInsideEveryClientArea) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  std::system(("mkdir -p " + kOut).c_str());
  struct Gallery {
    std::string name;  // the subcommand and its arguments
    std::size_t topLevels;
    std::string file;  // in the pictures' names
  };
  for (const Gallery& gallery : {Gallery{"windows", 2, "windows"}, Gallery{"panels", 1, "panels"},
                                 Gallery{"menus", 3, "menus"}, Gallery{"pages", 1, "pages"},
                                 Gallery{"buttons", 1, "buttons"}, Gallery{"dialog", 3, "dialog"},
                                 Gallery{"splitters", 1, "splitters"},
                                 Gallery{"ui Q7_FILTER_DLG.UI", 1, "ui_filter"}}) {
    SCOPED_TRACE(gallery.name);
    const std::string headlessPng = kOut + "/harness_" + gallery.file + "_headless.png";
    const std::string displayPng = kOut + "/harness_" + gallery.file + "_gtk.png";
    Shown headless, display;
    ASSERT_TRUE(RunHarness(gallery.name, "env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1", headlessPng, &headless));
    ASSERT_TRUE(RunHarness(gallery.name, "env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display(),
                           displayPng, &display));
    EXPECT_EQ(headless.backend, "headless");
    EXPECT_EQ(display.backend, "gtk");
    ASSERT_EQ(headless.clients.size(), gallery.topLevels);
    ASSERT_EQ(display.clients.size(), gallery.topLevels);

    // Each client area where no window above covers it: a frame above is ours headless and the desktop's
    // (none without a window manager) on the display.
    std::vector<q7test::PixelBox> boxes;
    for (std::size_t i = 0; i < headless.clients.size(); ++i) {
      const RECT& r = headless.clients[i];
      EXPECT_EQ(r.left, display.clients[i].left);
      EXPECT_EQ(r.top, display.clients[i].top);
      EXPECT_EQ(r.right, display.clients[i].right);
      EXPECT_EQ(r.bottom, display.clients[i].bottom);
      std::vector<RECT> seen{r};
      for (std::size_t j = i + 1; j < headless.windows.size(); ++j) {
        std::vector<RECT> left;
        for (const RECT& part : seen)
          for (const RECT& rest : Without(part, headless.windows[j])) left.push_back(rest);
        seen = left;
      }
      for (const RECT& part : seen) boxes.push_back(q7test::PixelBox{part.left, part.top, part.right, part.bottom});
    }
    std::size_t compared = 0;
    EXPECT_TRUE(q7test::PngsEqualInside(headlessPng, displayPng, boxes, &compared));
    EXPECT_GT(compared, 40000u);
  }
}

// The harness's screenshot target is the user's: a FIFO there is refused at once under either
// backend (the harness says so and fails), never opened to wait for a reader.
TEST(GtkScreenshot, AScreenshotTargetThatIsNoRegularFileIsRefusedUnderEitherBackend) {
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  q7test::TempDir dir;
  const std::string fifo = (dir / "shot.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& env : {std::string("env -u DISPLAY -u WAYLAND_DISPLAY Q7_HEADLESS=1"),
                                 "env -u WAYLAND_DISPLAY -u Q7_HEADLESS DISPLAY=" + xvfb.Display()}) {
    SCOPED_TRACE(env);
    const std::string text = (dir / "out.txt").string();
    const int status = std::system((env + " timeout 30 " + kHarness + " windows --screenshot " + fifo + " >" + text +
                                    " 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "124: it blocked";
    EXPECT_NE(q7test::ReadFile(text).find("could not write " + fifo), std::string::npos) << q7test::ReadFile(text);
  }
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
