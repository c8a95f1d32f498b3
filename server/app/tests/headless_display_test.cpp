// q7 needs no screen: with DISPLAY unset, and with DISPLAY naming a display where no X server runs, the
// example configuration starts headless, serves its items and stops on SIGINT with 0; in the GUI build a
// live display gets the GTK backend.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"
#include "tests/xvfb/xvfb.h"

namespace {

// Sets or clears an environment variable for the scope's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* was = std::getenv(name)) old_ = was;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The example's one item answers on the control port, and SIGINT stops the program with 0.
void ServesItemsAndStopsOnSigint(q7test::ScopedChild& q7, int port) {
  const std::string items = q7test::RunCommand(
      "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
      q7test::ShellQuote("import json,sys; print(len(json.load(sys.stdin)['Items']))"));
  EXPECT_EQ(items, "1");
  kill(q7.process.pid, SIGINT);
  const int status = q7.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << q7.text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(HeadlessDisplay, TheExampleRunsWithoutADisplayAndWithAnUnreachableOne) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  const std::string config = (std::filesystem::path(Q7_EXAMPLES_DIR) / "default.q7cfg").string();
  for (std::optional<std::string> display : {std::optional<std::string>{}, std::optional<std::string>{":99"}}) {
    SCOPED_TRACE(display ? "DISPLAY=" + *display : std::string("DISPLAY unset"));
    // No X server answers :99 here: a stale socket would make the case mean nothing.
    if (display) {
      ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X99"));
    }
    q7test::TempHome home;
    ScopedEnv env("DISPLAY", display);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv headless("Q7_HEADLESS", std::nullopt);
    const int port = q7test::FreeTcpPort();
    q7test::ScopedChild q7;
    q7.process = q7test::StartWithOutput(program, {"-f", config, "-p", std::to_string(port)});
    ASSERT_GE(q7.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "publishes data")) << q7.text;
    EXPECT_NE(q7.text.find("Windows are drawn by the headless backend"), std::string::npos) << q7.text;
    ServesItemsAndStopsOnSigint(q7, port);
  }
}

// In the GUI build: with a live X display q7 draws its windows there (the GTK backend) unless Q7_HEADLESS is
// 1; a display that cannot be opened costs one line of the log and nothing from GTK; each way it serves and
// stops as above.
TEST(GtkDisplay, TheExampleUsesALiveDisplayUnlessHeadlessAndLogsADeadOneOnce) {
#if !Q7_WITH_GUI
  GTEST_SKIP() << "built without the GTK backend (Q7_WITH_GUI=OFF)";
#endif
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::Xvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "no X server: " << xvfb.Error();
  // No X server answers :99 here: a stale socket would make the case mean nothing.
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X99"));
  const std::string config = (std::filesystem::path(Q7_EXAMPLES_DIR) / "default.q7cfg").string();
  struct Case {
    std::vector<std::string> env;  // for env(1), before the program
    const char* backend;
    int deadDisplayLines;
  };
  const Case cases[] = {
      {{"-u", "WAYLAND_DISPLAY", "-u", "Q7_HEADLESS", "DISPLAY=" + xvfb.Display()}, "gtk", 0},
      {{"-u", "WAYLAND_DISPLAY", "Q7_HEADLESS=1", "DISPLAY=" + xvfb.Display()}, "headless", 0},
      {{"-u", "WAYLAND_DISPLAY", "-u", "Q7_HEADLESS", "DISPLAY=:99"}, "headless", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    q7test::TempHome home;
    const int port = q7test::FreeTcpPort();
    std::vector<std::string> args = c.env;
    for (const std::string& a : {program, std::string("-f"), config, std::string("-p"), std::to_string(port)})
      args.push_back(a);
    q7test::ScopedChild q7;
    q7.process = q7test::StartWithOutput("/usr/bin/env", args);
    ASSERT_GE(q7.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, "publishes data")) << q7.text;
    EXPECT_EQ(Count(q7.text, std::string("Windows are drawn by the ") + c.backend + " backend"), 1) << q7.text;
    EXPECT_EQ(Count(q7.text, "cannot be opened"), c.deadDisplayLines) << q7.text;
    ServesItemsAndStopsOnSigint(q7, port);
    // Nothing of GTK's, GDK's or GLib's own on the output.
    for (const char* noise : {"Gtk-", "Gdk-", "GLib-", "GLib-GObject-", "cannot open display"})
      EXPECT_EQ(q7.text.find(noise), std::string::npos) << noise << " in:\n" << q7.text;
  }
}
