// q7 itself with its main window, headless: the screen it writes once its page has loaded, the one q7 per
// user (a second one ends with the message while the first serves on and registration still works), and a
// q7 started by COM that shows nothing until a client makes it visible and ends when the client exits it.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/com/remote/socket_dir.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/temp_home.h"
#include "tests/wait.h"
#include "typelib/q7.h"

namespace {

namespace fs = std::filesystem;

class MainFrameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    program = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "q7").string();
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    port = q7test::FreeTcpPort();
    ASSERT_GT(port, 0);
  }
  void Start(q7test::ScopedChild& child, std::vector<std::string> args, const std::string& until,
             std::vector<std::string> env = {}) {
    std::vector<std::string> words{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    words.insert(words.end(), env.begin(), env.end());
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    child.process = q7test::StartWithOutput(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    ASSERT_GT(child.process.pid, 0);
    if (!until.empty()) {
      ASSERT_TRUE(q7test::ReadOutputUntil(child.process.fd, child.text, until)) << child.text;
    }
  }
  static int Stop(q7test::ScopedChild& child) {
    kill(child.process.pid, SIGINT);
    return child.Wait();
  }
  std::string Example() const { return std::string(Q7_TEST_SOURCE_DIR) + "/examples/default.q7cfg"; }
  std::string Items() const {
    return q7test::RunCommand("curl -sS --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/ui/Items");
  }

  q7test::TempHome home;
  std::string program;
  int port = 0;
};

// The picture's pixels as 0xRRGGBB.
struct Picture {
  explicit Picture(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::uint32_t at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  cairo_surface_t* surface;
};

// Pixels of the colour in the rectangle (right and bottom exclusive).
int Count(const Picture& p, RECT r, const std::function<bool(std::uint32_t)>& match) {
  int n = 0;
  for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, p.height()); ++y)
    for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, p.width()); ++x) n += match(p.at(x, y));
  return n;
}
bool Dark(std::uint32_t c) { return ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60; }

TEST_F(MainFrameRun, TheSnapshotShowsTheFrameWithItsBarsThePageAndTheMessagesTab) {
  const std::string png = (home / "frame.png").string();
  q7test::ScopedChild q7;
  Start(q7, {"-f", Example(), "-p", std::to_string(port)}, "The screen was written",
        {"Q7_HEADLESS=1", "Q7_UI_SNAPSHOT=" + png});
  EXPECT_NE(q7.text.find("Server started with 1 item(s)"), std::string::npos) << q7.text;
  EXPECT_NE(q7.text.find("Meta Data Folder is '"), std::string::npos) << q7.text;
  Picture picture(png);
  ASSERT_TRUE(picture.ok());
  ASSERT_EQ(picture.width(), 1920);
  ASSERT_EQ(picture.height(), 1080);
  // The frame: 1024 x 500 centred, grown to its least height of 600; the screen around it is the desktop's.
  const std::uint32_t desktop = picture.at(0, 0);
  RECT frame{1920, 1080, 0, 0};
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.at(x, y) != desktop) {
        frame.left = std::min<LONG>(frame.left, x);
        frame.top = std::min<LONG>(frame.top, y);
        frame.right = std::max<LONG>(frame.right, x + 1);
        frame.bottom = std::max<LONG>(frame.bottom, y + 1);
      }
  EXPECT_EQ(frame.left, 448);
  EXPECT_EQ(frame.top, 290);
  EXPECT_EQ(frame.right - frame.left, 1024);
  EXPECT_EQ(frame.bottom - frame.top, 600);
  // The client area inside the layer's frame: a 4 px border and the 22 px caption above.
  const LONG cl = 448 + 4, ct = 290 + 4 + 22, cr = 1472 - 4, cb = 890 - 4;
  // The caption: the window's text in the active caption's band.
  EXPECT_GT(Count(picture, RECT{cl, 294, 800, ct}, Dark), 60);
  // The menu row: "File View Tools Help" as dark text at its left, nothing after them.
  EXPECT_GT(Count(picture, RECT{cl, ct + 2, 600, ct + 22}, Dark), 60);
  EXPECT_EQ(Count(picture, RECT{600, ct + 2, 1300, ct + 22}, Dark), 0);
  // The logo at the row's right end, resting on frame 0: its blue Q and red 7.
  EXPECT_GT(Count(picture, RECT{cr - 152, ct, cr, ct + 26}, [](std::uint32_t c) { return c == 0x285AC8; }), 20);
  EXPECT_GT(Count(picture, RECT{cr - 152, ct, cr, ct + 26}, [](std::uint32_t c) { return c == 0xC82828; }), 20);
  // The tool bar's row below it: the open folder's gold and the filter's blue.
  EXPECT_GT(Count(picture, RECT{cl, ct + 28, 800, ct + 70}, [](std::uint32_t c) { return c == 0xE6AA1E; }), 10);
  EXPECT_GT(Count(picture, RECT{cl, ct + 28, 800, ct + 70}, [](std::uint32_t c) { return c == 0x285AC8; }), 10);
  // The page as fetched from the port: a white area with dark text below the bars.
  EXPECT_EQ(picture.at(1000, 600), 0xFFFFFFu);
  EXPECT_GT(Count(picture, RECT{cl + 4, ct + 76, 900, ct + 130}, Dark), 50);
  // The bottom auto-hide bar's "Messages" tab where a status bar would be: text in the frame's last rows.
  EXPECT_GT(Count(picture, RECT{cl, cb - 20, 560, cb}, Dark), 20);
  EXPECT_EQ(Count(picture, RECT{600, cb - 20, cr, cb}, Dark), 0) << "no status bar text";
  EXPECT_NE(Items().find("Simulator"), std::string::npos);
  const int status = Stop(q7);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
}

TEST_F(MainFrameRun, ASecondQ7EndsWithTheMessageWhileTheFirstServesOn) {
  q7test::ScopedChild first;
  Start(first, {"-f", Example(), "-p", std::to_string(port)}, "Server started");
  q7test::ScopedChild second;
  Start(second, {"-f", Example(), "-p", std::to_string(q7test::FreeTcpPort())}, "");
  int status = second.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.text;
  EXPECT_NE(second.text.find("Multiple Instances: A Q7 Server is already running"), std::string::npos)
      << second.text;
  EXPECT_EQ(second.text.find("Server started"), std::string::npos) << second.text;
  // Registration is no second instance.
  q7test::ScopedChild reg;
  Start(reg, {"-RegServer"}, "");
  status = reg.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reg.text;
  EXPECT_NE(Items().find("Simulator"), std::string::npos);
  status = Stop(first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.text;
}

TEST_F(MainFrameRun, StartedByComItShowsNothingUntilAClientMakesItVisibleAndExitEndsIt) {
  q7test::ScopedChild reg;
  Start(reg, {"-RegServer"}, "");
  int status = reg.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reg.text;
  const std::string hive = std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg";
  q7test::ScopedChild q7;
  Start(q7, {"-Embedding"}, "Serving automation clients");
  q7test::ScopedChild client;
  client.process = q7test::StartWithOutput(
      "/usr/bin/python3", {std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/automation_client.py", hive,
                           "visible", "show:1", "visible", "show:0", "visible", "exit"});
  ASSERT_GT(client.process.pid, 0);
  status = client.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client.text;
  EXPECT_EQ(client.text,
            "visible 00000000 0\nshow 00000000\nvisible 00000000 1\nshow 00000000\nvisible 00000000 0\nexit 00000000\n");
  status = q7.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
}

}  // namespace
