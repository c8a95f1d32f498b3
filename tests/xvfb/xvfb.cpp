/*
 * Starts an Xvfb child and learns its display through a pipe: the constructor blocks until a whole
 * line arrives, the pipe ends or the deadline passes. m_pid is set only on success, so the
 * destructor stops only a server that came up; on failure the constructor reaps the child itself
 * and leaves the reason in m_error.
 */
#include "tests/xvfb/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace q7test {
namespace {

constexpr int kStartLimitMs = 30000;  // generous: a loaded machine is slow

// Allows 500 polls of 10 ms, about 5 s, for a clean end before SIGKILL; waiting also leaves no
// zombie.
void Reap(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

Xvfb::Xvfb() {
  int ready[2];
  // Both ends close on exec; the child's dup lacks that flag and alone reaches the server.
  if (pipe2(ready, O_CLOEXEC) != 0) {
    m_error = "no pipe for Xvfb's display number";
    return;
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    m_error = "fork failed";
    return;
  }
  if (pid == 0) {
    // The write end stays open across exec; the server writes its display number there.
    int fd = dup(ready[1]);
    std::string fdText = std::to_string(fd);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    setpgid(0, 0);  // a test's terminal signals stay with the test
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // and a test killed on a time-out leaves no server behind
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Held open here, this end would hide a dead child: read would never see end of file.
  close(ready[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      m_error = "Xvfb gave no display number within 30 s";
      break;
    }
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[32];
    ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) {
      m_error = "Xvfb did not start (is the xvfb package installed?)";
      break;
    }
    number.append(buf, static_cast<std::size_t>(n));
    // The number may come in pieces, "1" then "23\n", so only the newline completes it.
    if (number.find('\n') != std::string::npos) break;
  }
  close(ready[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (!m_error.empty() || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    if (m_error.empty()) m_error = "Xvfb wrote no display number";
    Reap(pid);
    return;
  }
  m_pid = pid;
  m_display = ":" + number;
}

Xvfb::~Xvfb() {
  if (m_pid > 0) Reap(m_pid);
}

}  // namespace q7test
