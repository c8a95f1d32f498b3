// q7 needs no screen: with DISPLAY unset, and with DISPLAY naming a display where no X server runs, the
// example configuration starts headless, serves its items and stops on SIGINT with 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/child_process.h"
#include "tests/command.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"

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

}  // namespace

TEST(HeadlessDisplay, TheExampleRunsWithoutADisplayAndWithAnUnreachableOne) {
  Q7_IN_TEST_NETWORK();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  const std::string config = (std::filesystem::path(Q7_EXAMPLES_DIR) / "default.q7cfg").string();
  for (std::optional<std::string> display : {std::optional<std::string>{}, std::optional<std::string>{":99"}}) {
    SCOPED_TRACE(display ? "DISPLAY=" + *display : std::string("DISPLAY unset"));
    // No X server answers :99 here: a stale socket would make the case mean nothing.
    if (display) ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X99"));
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
    const std::string items = q7test::RunCommand(
        "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/ui/Items | python3 -c " +
        q7test::ShellQuote("import json,sys; print(len(json.load(sys.stdin)['Items']))"));
    EXPECT_EQ(items, "1");
    kill(q7.process.pid, SIGINT);
    const int status = q7.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << q7.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
  }
}
