// The program runs its message loop until SIGINT or SIGTERM and then stops cleanly.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/sanitizers.h"
#include "tests/temp_home.h"

namespace {

// Reads from fd until the text holds `until` (or, when empty, to the end); 30 s at most.
bool ReadUntil(int fd, std::string& text, const std::string& until) {
  char buf[4096];
  for (;;) {
    if (!until.empty() && text.find(until) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return until.empty();
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

TEST(StopSignal, SigintAndSigtermEndTheLoopWithExitCodeZero) {
  // The program is built beside this test binary.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;  // the program reads its preferences from this home's registry
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    bool started = ReadUntil(out[0], text, "starting");
    if (started) kill(pid, sig);
    else kill(pid, SIGKILL);
    ReadUntil(out[0], text, "");
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started) << text;
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    auto received = text.find("Signal " + std::to_string(sig) + " received");
    ASSERT_NE(received, std::string::npos) << text;
    EXPECT_NE(text.find("Q7 stopped", received), std::string::npos) << text;
  }
}

TEST(StopSignal, SigsegvSentByKillLeavesADumpAndEndsTheProgramByIt) {
  if (Q7_UNDER_ASAN || Q7_UNDER_TSAN) GTEST_SKIP() << "the sanitizer owns the fatal signals";
  std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;
  const std::filesystem::path folder = home / "appdata" / "Voren";
  std::filesystem::create_directories(folder);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("APPDATA", (home / "appdata").c_str(), 1);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  bool started = ReadUntil(out[0], text, "starting");
  kill(pid, started ? SIGSEGV : SIGKILL);
  ReadUntil(out[0], text, "");
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(started) << text;
  ASSERT_TRUE(WIFSIGNALED(status)) << text;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string dump = q7test::ReadFile(folder / "q7.dmp");
  EXPECT_NE(dump.find("Signal: 11 (SIGSEGV)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("sent by process " + std::to_string(getpid())), std::string::npos) << dump;
  EXPECT_NE(text.find((folder / "q7.dmp").string()), std::string::npos) << text;
}
