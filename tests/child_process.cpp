/*
 * Runs programs and functions in child processes for tests, with time limits so that a stuck child
 * doesn't hang the test run while its output is being read. StartWithOutput gives a pid and the
 * read end of a pipe, which ScopedChild drains, reaps and closes. StartHoldingChild and InChild
 * fork without exec, and the tmpfs helpers change the mounts of the process that calls them.
 */
#include "tests/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace q7test {

ChildOutput StartWithOutput(const std::string& program) { return StartWithOutput(program, {}); }

ChildOutput StartWithOutput(const std::string& program, const std::vector<std::string>& args) {
  // Built before the fork, so the child has nothing to allocate. The pointers borrow the callers'
  // strings, and execv needs the closing null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and buffers copied from the parent;
    // 127 is the shell's code for a command not found.
    _exit(127);
  }
  // While the parent held a write end, reading would never reach the end of the output.
  close(out[1]);
  return {pid, out[0]};
}

ScopedChild::~ScopedChild() {
  if (process.pid > 0) {
    kill(process.pid, SIGKILL);
    waitpid(process.pid, nullptr, 0);
  }
  if (process.fd >= 0) close(process.fd);
}

int ScopedChild::Wait() {
  // The output is drained before waiting, because a child blocked on a full pipe could not exit.
  // The result is the raw wait status, or -1 when there is no child to reap.
  if (process.fd >= 0) {
    ReadOutputUntil(process.fd, text, "");
    close(process.fd);
    process.fd = -1;
  }
  int status = -1;
  if (process.pid > 0 && waitpid(process.pid, &status, 0) != process.pid) status = -1;
  process.pid = -1;
  return status;
}

bool ScopedChild::Ended(int* status) {
  if (process.fd >= 0) ReadOutputFor(process.fd, text, 1);
  if (process.pid <= 0 || waitpid(process.pid, status, WNOHANG) != process.pid) return false;
  // The child is reaped now, so the pid is cleared before Wait, which then just collects output.
  // The pid may be reused and must not be signalled later.
  process.pid = -1;
  Wait();  // the rest of its output
  return true;
}

bool ReadOutputUntil(int fd, std::string& text, const std::string& until) {
  // One bound for the whole wait: a writer that keeps printing without ever printing `until` must
  // not hold the test until the suite's own limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  for (;;) {
    // Tested before reading, so text collected earlier counts. An empty `until` means reading to
    // the end of the output, which is then the successful result.
    if (!until.empty() && text.find(until) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return until.empty();
    text.append(buf, static_cast<std::size_t>(n));
  }
}

const std::string& ReadOutputFor(int fd, std::string& text, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

pid_t StartHoldingChild(const std::function<bool()>& setUp) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (!setUp()) _exit(3);
    const char c = 'R';
    if (write(ready[1], &c, 1) != 1) _exit(4);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that exits during setUp ends the pipe, so the read
  // returns 0 at once instead of waiting out the 30 seconds.
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char c = 0;
  const bool ok = pid > 0 && poll(&p, 1, 30000) == 1 && read(ready[0], &c, 1) == 1 && c == 'R';
  close(ready[0]);
  if (!ok && pid > 0) {
    KillChild(pid);
    return -1;
  }
  return ok ? pid : -1;
}

void KillChild(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int InChild(const std::function<int()>& body, unsigned seconds) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A body that runs too long is ended by SIGALRM, which the caller sees as -14 on Linux. A
    // normal exit gives its code, 0 to 255.
    alarm(seconds);
    // An exception must not unwind into the test framework's copy in the child.
    try {
      _exit(body());
    } catch (...) {
      _exit(125);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool MountOwnTmpfs(const std::filesystem::path& folder, const char* options) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The order matters: a mount namespace of its own first, then private propagation for all
  // mounts, so that the tmpfs mounted last doesn't show up outside. The process keeps this
  // namespace afterwards.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
}

bool MountFullTmpfs(const std::filesystem::path& folder) {
  if (!MountOwnTmpfs(folder, "size=16k")) return false;
  const int filler = ::open((folder / ".filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (filler < 0) return false;
  const char block[4096] = {};
  // Writes until the 16 KiB are used up. The filler file stays, which keeps the folder full.
  while (::write(filler, block, sizeof block) > 0) {
  }
  // Read before close, which may change errno. An error other than ENOSPC means the folder isn't
  // known to be full.
  const bool full = errno == ENOSPC;
  ::close(filler);
  return full;
}

}  // namespace q7test
