// The program runs its message loop until SIGINT or SIGTERM and then stops cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/child_process.h"
#include "tests/free_port.h"
#include "tests/net_namespace.h"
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

// A stop signal that comes while q7 is still starting (before its message loop runs, while the configuration
// loads, as the outputs come up) stays pending until the loop serves it: q7 ends with status 0 and removes
// what it exported.
TEST(StopSignal, OneSentAtAnyStepOfTheStartEndsQ7WithStatus0AndNoSharedObjectLeft) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  Q7_IN_TEST_NETWORK();  // a mount namespace too: a /dev/shm of its own shows exactly what q7 left
  ASSERT_EQ(mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
  q7test::TempHome home;
  auto exported = [] {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
      if (entry.path().filename().string().rfind("q7.", 0) == 0) names += entry.path().filename().string() + " ";
    return names;
  };
  const struct {
    const char* after;  // what q7 has printed when the signal is sent
    int sig;
  } moments[] = {
      {"starting; configuration", SIGINT},      {"Windows are drawn", SIGTERM},
      {"Serving the web interface", SIGHUP},    {"loaded: 1 item(s)", SIGQUIT},
      {"Server started with 1 item(s)", SIGINT}, {"output 'Live' publishes data", SIGTERM},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.after);
    q7test::ScopedChild q7;
    q7.process = q7test::StartWithOutput(
        program, {"-f", std::string(Q7_EXAMPLES_DIR) + "/default.q7cfg", "-p", std::to_string(q7test::FreeTcpPort())});
    ASSERT_GE(q7.process.pid, 0);
    ASSERT_TRUE(q7test::ReadOutputUntil(q7.process.fd, q7.text, moment.after)) << q7.text;
    // Publishing, the output's export has its objects: the end must take them away.
    if (std::strstr(moment.after, "publishes")) {
      EXPECT_NE(exported(), "") << q7.text;
    }
    kill(q7.process.pid, moment.sig);
    const int status = q7.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << q7.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << q7.text;
    EXPECT_NE(q7.text.find("Signal " + std::to_string(moment.sig) + " received"), std::string::npos) << q7.text;
    EXPECT_NE(q7.text.find("Q7 stopped"), std::string::npos) << q7.text;
    EXPECT_EQ(exported(), "") << q7.text;
  }
}
