// The program runs its message loop until SIGINT or SIGTERM and then stops cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/child_process.h"
#include "tests/sanitizers.h"
#include "tests/temp_home.h"

TEST(StopSignal, SigintAndSigtermEndTheLoopWithExitCodeZero) {
  // The program is built beside this test binary.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;  // the program reads its preferences from this home's registry
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    q7test::ChildOutput child = q7test::StartWithOutput(program);
    ASSERT_GE(child.pid, 0);
    pid_t pid = child.pid;
    std::string text;
    bool started = q7test::ReadOutputUntil(child.fd, text, "starting");
    // The server context's I/O pool runs by now: at least four threads of its own, each naming itself
    // as it begins.
    auto countIoThreads = [pid] {
      int n = 0;
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name.rfind("Q7 io", 0) == 0;
      }
      return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int ioThreads = 0;
    while (started && (ioThreads = countIoThreads()) < 4 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_GE(ioThreads, 4) << text;
    if (started) kill(pid, sig);
    else kill(pid, SIGKILL);
    q7test::ReadOutputUntil(child.fd, text, "");
    close(child.fd);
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
  setenv("APPDATA", (home / "appdata").c_str(), 1);  // the child takes its dump folder from here
  q7test::ChildOutput child = q7test::StartWithOutput(program);
  unsetenv("APPDATA");
  ASSERT_GE(child.pid, 0);
  pid_t pid = child.pid;
  std::string text;
  bool started = q7test::ReadOutputUntil(child.fd, text, "starting");
  kill(pid, started ? SIGSEGV : SIGKILL);
  q7test::ReadOutputUntil(child.fd, text, "");
  close(child.fd);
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
