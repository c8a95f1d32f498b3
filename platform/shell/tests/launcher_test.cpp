#include "platform/shell/launcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/fake_opener.h"
#include "tests/temp_home.h"

namespace {

namespace fs = std::filesystem;
using plat::shell::LaunchOutcome;
using plat::shell::RunAndWait;

TEST(Launcher, ProgramsRunFromAnArgumentVectorWithinTheirLimit) {
  // An exit code of -1 covers both a killed program and one that never ran; started tells the two
  // apart.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool started;
    int exitCode;
  } cases[] = {
      {"exits 0", {"/bin/sh", "-c", "exit 0"}, true, 0},
      {"exits 3", {"/bin/sh", "-c", "exit 3"}, true, 3},
      {"an argument is not read by a shell", {"/bin/sh", "-c", "[ \"$1\" = '$(exit 9); x' ]", "sh", "$(exit 9); x"}, true, 0},
      {"runs past the limit: killed", {"/bin/sh", "-c", "exec sleep 30"}, true, -1},
      {"no such program", {"/nonexistent/program"}, false, -1},
  };
  for (const Case& c : cases) {
    // The sleeping case asks for 30 seconds against a limit of 300 ms. Its exec makes sleep take
    // the shell's place, so the kill hits the sleeper itself and leaves no child behind.
    const LaunchOutcome outcome = RunAndWait(c.args, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.started, c.started) << c.what;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.what;
    if (!c.started) {
      EXPECT_EQ(outcome.error, ENOENT) << c.what;
    }
  }
}

TEST(Launcher, TheDesktopsOpenGetsThePathAndNothingThatLooksLikeAnOption) {
  q7test::TempDir dir;
  fs::create_directories(dir / "bin");
  const fs::path log = dir / "opened";
  // The script ends each argument with "|", so a path split at its space would be logged as
  // "/tmp/a|file;|" and so on instead of as one entry.
  q7test::WriteFile(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log.string() + "'\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  q7test::ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_TRUE(plat::shell::OpenWithDesktop("/tmp/a file; rm -rf x"));
  EXPECT_FALSE(plat::shell::OpenWithDesktop("--help"));
  EXPECT_FALSE(plat::shell::OpenWithDesktop(""));
  // One entry after three calls shows that the two refused targets started nothing. Reading the
  // log at once relies on the opener having ended when OpenWithDesktop returns.
  EXPECT_EQ(q7test::ReadFile(log), "/tmp/a file; rm -rf x|");
  q7test::ScopedEnv none("PATH", (dir / "empty").string());
  EXPECT_FALSE(plat::shell::OpenWithDesktop("/tmp/x"));
}

// The UI thread's open returns once xdg-open started; the stand-in opener proves it ran with the target as
// its one argument, spaces and quotes kept, and that refused targets start nothing.
TEST(Launcher, TheBackgroundOpenStartsTheOpenerWithTheTargetAlone) {
  q7test::FakeOpener opener;
  for (const std::string target : {"https://example.org/a b?q=\"x\"&y='z'", "/tmp/$(touch x); `id`"}) {
    const LaunchOutcome outcome = plat::shell::OpenInBackground(target);
    // The ASSERT stops the test before the opener is asked for a launch that did not happen.
    ASSERT_TRUE(outcome.started) << target;
    EXPECT_EQ(opener.Next(), std::vector<std::string>{target});
  }
  for (const std::string target : {"", "--help"}) {
    const LaunchOutcome outcome = plat::shell::OpenInBackground(target);
    EXPECT_FALSE(outcome.started) << target;
    EXPECT_EQ(outcome.error, EINVAL) << target;
  }
  EXPECT_TRUE(opener.NothingYet());
  // From here on no opener can be found, so a valid target fails with ENOENT, unlike the EINVAL of
  // a refused one.
  q7test::FakeOpener none(false);
  const LaunchOutcome missing = plat::shell::OpenInBackground("/tmp/x");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
}

}  // namespace
