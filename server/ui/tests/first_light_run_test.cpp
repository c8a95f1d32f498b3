// q7 itself with its window, headless: the screen it writes once its page has loaded, the one q7 per user
// (a second one ends with the message while the first serves on and registration still works), and a q7
// started by COM that shows nothing until a client makes it visible and ends when the client exits it.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/remote/socket_dir.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/temp_home.h"
#include "tests/wait.h"
#include "typelib/q7.h"

namespace {

namespace fs = std::filesystem;

// The tests start the built q7 as a child process and judge it from outside: by its output, its
// exit status, its answers over HTTP and the picture it writes. SetUp finds the program and a free
// port, Start launches a process and can wait for a phrase in its output, and then either Stop
// interrupts it or Wait collects a process that ends by itself. The order of the starts matters,
// since a test's processes meet through the port, the one instance per user or the registration.
class FirstLightRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program is found from the test's own path: a test in /b/server/ui gives
    // /b/server/app/q7.
    program = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "q7").string();
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
    port = q7test::FreeTcpPort();
    ASSERT_GT(port, 0);
  }
  // An empty phrase means no waiting, for processes that run to their end and are collected with
  // Wait. The ASSERT macros return from the function they stand in, so this one must return void.
  void Start(q7test::ScopedChild& child, std::vector<std::string> args, const std::string& until,
             std::vector<std::string> env = {}) {
    // The -u options take both displays away, which keeps the run headless. The NAME=value words
    // must stand before the program, because env takes the first word without an equals sign as
    // the command.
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
  // The result is a raw wait status, which callers take apart with WIFEXITED and WEXITSTATUS.
  static int Stop(q7test::ScopedChild& child) {
    kill(child.process.pid, SIGINT);
    return child.Wait();
  }
  std::string Example() const { return std::string(Q7_TEST_SOURCE_DIR) + "/examples/default.q7cfg"; }
  // The time limit turns a server that does not answer into a failed search of the text instead of
  // a hang.
  std::string Items() const {
    return q7test::RunCommand("curl -sS --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/ui/Items");
  }

  q7test::TempHome home;
  std::string program;
  int port = 0;
};

// The picture's pixels as 0xRRGGBB.
struct Picture {
  // Cairo returns a surface in an error state, not null, when the file cannot be read; ok() tells
  // the two apart, and the destructor may release either.
  explicit Picture(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::uint32_t at(int x, int y) const {
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels. The mask drops the top byte: 0xFF1E3C8C becomes 0x1E3C8C.
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  cairo_surface_t* surface;
};

TEST_F(FirstLightRun, TheSnapshotShowsTheFrameWithThePageAndTheLog) {
  const std::string png = (home / "first_light.png").string();
  q7test::ScopedChild q7;
  // Waiting for this phrase means the picture is opened only after q7 has reported it written.
  Start(q7, {"-f", Example(), "-p", std::to_string(port)}, "The screen was written", {"Q7_UI_SNAPSHOT=" + png});
  EXPECT_NE(q7.text.find("Server started with 1 item(s)"), std::string::npos) << q7.text;
  Picture picture(png);
  ASSERT_TRUE(picture.ok());
  // The page: a white area whose first rows hold dark text (its title and lines as fetched from the port).
  int pageLeft = -1, pageTop = -1;
  // Only two pixels 200 apart are compared, not those between them. White at 10,90 and 210,90
  // gives left 10 and top 90; the break ends the row and the set pageTop ends the outer loop.
  for (int y = 0; y < picture.height() && pageTop < 0; ++y)
    for (int x = 0; x + 200 < picture.width(); ++x)
      if (picture.at(x, y) == 0xFFFFFF && picture.at(x + 200, y) == 0xFFFFFF) {
        pageLeft = x;
        pageTop = y;
        break;
      }
  ASSERT_GE(pageTop, 0) << "no page on the screen";
  int dark = 0;
  // Of these 60 x 300 pixels, those with a blue channel below 0x40 count as dark; white has 0xFF
  // there.
  for (int y = pageTop; y < pageTop + 60; ++y)
    for (int x = pageLeft; x < pageLeft + 300; ++x) dark += (picture.at(x, y) & 0xFF) < 0x40;
  EXPECT_GT(dark, 50) << "no text in the page";
  // The log below it: rows with the information icon's blue.
  int blue = 0;
  for (int y = pageTop + 300; y < std::min(picture.height(), pageTop + 800); ++y)
    for (int x = pageLeft; x < pageLeft + 40; ++x) {
      const std::uint32_t c = picture.at(x, y);
      // Strong blue with weak red: white fails on its red, black on its blue.
      blue += (c & 0xFF) > 0xA0 && ((c >> 16) & 0xFF) < 0x80;
    }
  EXPECT_GT(blue, 10) << "no log rows with their icons";
  EXPECT_NE(Items().find("Simulator"), std::string::npos);
  const int status = Stop(q7);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
}

TEST_F(FirstLightRun, ASecondQ7EndsWithTheMessageWhileTheFirstServesOn) {
  q7test::ScopedChild first;
  Start(first, {"-f", Example(), "-p", std::to_string(port)}, "Server started");
  q7test::ScopedChild second;
  // The second q7 gets a port of its own, so a port in use cannot be what ends it.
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
  // Asked after both other processes have ended, this shows that the first still serves.
  EXPECT_NE(Items().find("Simulator"), std::string::npos);
  status = Stop(first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.text;
}

TEST_F(FirstLightRun, StartedByComItShowsNothingUntilAClientMakesItVisibleAndExitEndsIt) {
  q7test::ScopedChild reg;
  Start(reg, {"-RegServer"}, "");
  int status = reg.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reg.text;
  const std::string hive = std::string(std::getenv("VOREN_REGISTRY_DIR")) + "/classes.reg";
  q7test::ScopedChild q7;
  // The client starts only after this phrase, when q7 says it is serving.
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
  // No signal is sent here: q7 has to end through the client's exit call, and with status 0.
  status = q7.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << q7.text;
}

}  // namespace
