#include "tests/net_namespace.h"

#include "tests/command.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace q7test {
namespace {

bool Put(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool EnterNetNamespace() {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  return Put("/proc/self/setgroups", "deny") && Put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         Put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

}  // namespace

int RunInNetNamespace(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return kNoNamespace;
  if (pid == 0) {
    if (!EnterNetNamespace()) ::_exit(kNoNamespace);
    const int result = body();
    std::fflush(nullptr);
    ::_exit(result);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

bool Ip(const std::string& arguments) {
  std::vector<std::string> words{"ip"};
  std::istringstream in(arguments);
  for (std::string word; in >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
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
  Put("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
  if (!Ip("link add " + name + " type dummy") && !Ip("link add " + name + " type ifb")) return false;
  Put(("/proc/sys/net/ipv6/conf/" + name + "/addr_gen_mode").c_str(), "1");
  return !up || Ip("link set " + name + " up");
}

bool SpinUntilTrue(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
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

}  // namespace q7test
