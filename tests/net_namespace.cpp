/*
 * Gets test code into a network namespace and works on the interfaces there. RunInNetNamespace
 * runs a function in a forked child that enters a fresh namespace, while RunCurrentTestThrough
 * starts this same binary again through a launcher, filtered to the running test, and turns its
 * exit status and output into this test's result. Both read exit status kNoNamespace as a refused
 * namespace. The `ip` and /proc helpers act on the calling process's own namespace, so where they
 * are called decides what they change.
 */
#include "tests/net_namespace.h"

#include "tests/command.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace q7test {
namespace {

// How long a test run through a launcher may take: generous for a loaded machine, and short of ctest's 120 s.
constexpr std::chrono::seconds kRunLimit{110};

// The stream is closed before it is tested because the buffered text may reach the file only then,
// and that is when the kernel refuses a /proc write.
bool Put(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// A privileged process needs only the network namespace; any other makes a user namespace with it,
// where it holds the rights to set up interfaces.
bool EnterNetNamespace() {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  // Read before unshare: in a new user namespace without a map both calls would give the overflow
  // id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  // The order counts: an unprivileged process may write gid_map only after setgroups is denied.
  // For uid 1000 the map is "0 1000 1", so root inside is user 1000 outside.
  return Put("/proc/self/setgroups", "deny") && Put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         Put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

}  // namespace

int RunInNetNamespace(const std::function<int()>& body) {
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return kNoNamespace;
  if (pid == 0) {
    if (!EnterNetNamespace()) ::_exit(kNoNamespace);
    // The result travels as an exit status, which keeps its low eight bits: 256 would arrive as 0.
    const int result = body();
    std::fflush(nullptr);
    ::_exit(result);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

bool Ip(const std::string& arguments) {
  std::vector<std::string> words{"ip"};
  std::istringstream in(arguments);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<char*> argv;
  // The pointers are taken once words is complete, since a growing vector may move its strings.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Hides the complaints of `ip`, as a failed attempt can be expected, such as the first link
    // type in AddTestInterface.
    if (FILE* null = std::fopen("/dev/null", "w")) ::dup2(::fileno(null), 2);
    ::execvp("ip", argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool AddTestInterface(const std::string& name, bool up) {
  // The default applies to interfaces made afterwards; the interface's own setting is written as
  // well, before the link goes up, because that is when a link-local address would be generated.
  Put("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
  if (!Ip("link add " + name + " type dummy") && !Ip("link add " + name + " type ifb")) return false;
  Put(("/proc/sys/net/ipv6/conf/" + name + "/addr_gen_mode").c_str(), "1");
  return !up || Ip("link set " + name + " up");
}

std::vector<ListedInterface> IpBriefAddresses() {
  std::vector<ListedInterface> listed;
  std::istringstream lines(RunCommand("ip -br addr"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    ListedInterface entry;
    std::string state;
    if (!(words >> entry.name >> state)) continue;
    if (const auto at = entry.name.find('@'); at != std::string::npos) entry.name.resize(at);
    for (std::string address; words >> address;) entry.addresses.push_back(address.substr(0, address.find('/')));
    listed.push_back(entry);
  }
  return listed;
}

std::string TestNetworkScript() {
  return (std::filesystem::path(Q7_TESTING_SOURCE_DIR) / "net_namespace.sh").string();
}

// Must be true in the inner run, or Q7_IN_TEST_NETWORK would start yet another run from there.
bool InTestNetwork() {
  const char* inside = std::getenv("Q7_TEST_NETWORK");
  return inside != nullptr && std::string(inside) == "1";
}

void RunCurrentTestInTestNetwork() { RunCurrentTestThrough(TestNetworkScript(), {}); }

void RunCurrentTestThrough(const std::string& launcher, const std::vector<std::string>& launcherArgs) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  ASSERT_NE(test, nullptr);
  std::error_code error;
  // Resolved here, because in the launcher /proc/self/exe would name the launcher's own program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(error) << "cannot read /proc/self/exe";
  std::string script = launcher;
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> words = launcherArgs;
  words.push_back(self);
  words.push_back(filter);
  std::vector<char*> argv{script.data()};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);  // a group of its own, which a run that outlives its bound is ended with
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(script.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The output ends when the last process of the run lets it go. One that never does (a process that waits
  // for ever) is ended before ctest's own limit, so that what the run printed so far is reported.
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  std::string text;
  char buffer[4096];
  bool overran = false;
  for (;;) {
    // Recomputed each round, so output that keeps trickling in cannot extend the limit: 30 s into
    // the run, 80000 ms are left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{out[0], POLLIN, 0};
    const int n = left > 0 ? ::poll(&ready, 1, static_cast<int>(left)) : 0;
    if (n < 0 && errno == EINTR) continue;
    // Zero means that time ran out; a negative value is a poll error, which ends the reading
    // without counting as an overrun.
    if (n <= 0) {
      overran = n == 0;
      break;
    }
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  // The negative pid addresses the child's whole group, so processes the launcher started end too.
  // It precedes the wait, which could otherwise block for ever.
  if (overran) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_FALSE(overran) << "the run in " << script << " did not end within " << kRunLimit.count()
                        << " s; it printed:\n" << text;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == kNoNamespace) GTEST_SKIP() << "the test network is not available here: " << text;
  // A test that skipped itself inside skips here too.
  if (code == 0 && text.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << text;
  EXPECT_EQ(code, 0) << "in the test network:\n" << text;
  // Exit status 0 is not proof enough, since a filter that matches no test also succeeds.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << "the test did not run in the test network:\n" << text;
}

long long KernelUdpDrops(unsigned port) {
  char hex[8];
  // The table gives ports as four hex digits after the address: 5000 is sought as ":1388". The
  // colon keeps the match to the whole port field.
  std::snprintf(hex, sizeof hex, ":%04X", port);
  long long drops = -1;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, field, last;
      fields >> slot >> local;
      if (local.size() < 5 || local.compare(local.size() - 5, 5, hex) != 0) continue;
      while (fields >> field) last = field;
      // The first matching socket replaces the -1 by 0 before adding, so a bound socket without
      // drops gives 0.
      drops = (drops < 0 ? 0 : drops) + std::atoll(last.c_str());
    }
  }
  return drops;
}

}  // namespace q7test
