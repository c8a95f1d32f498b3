/*
 * Starts other programs with posix_spawn and collects their exit status. Spawn is the common base:
 * RunAndWait waits for the child in the calling thread, with or without a time limit, while
 * OpenInBackground hands it to ReapWhenEnded and returns at once. Each started child must be
 * waited for in exactly one of these ways. The two functions that open a target look up xdg-open
 * with FindOnPath first, because Spawn expects a path.
 */
#include "platform/shell/launcher.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

// POSIX leaves this declaration to the program; Spawn passes it on so that the child gets the
// current environment.
extern char** environ;

namespace plat::shell {

std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    // Without a colon, the npos length takes the whole rest, so the last entry is handled before
    // the loop ends.
    std::string_view dir = rest.substr(0, colon);
    // Relative entries would run whatever the current folder holds.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st {};
      // Folders usually pass the X_OK test too, so the check for a regular file is needed. stat
      // follows links, so a link to a program counts.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

pid_t Spawn(const std::vector<std::string>& args, bool newSession, int* error) {
  if (args.empty()) {
    *error = EINVAL;
    return -1;
  }
  // argv needs writable char pointers, which the const args cannot give. The copy must outlive the
  // posix_spawn call, because argv points into its strings.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors opened without close-on-exec elsewhere stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawn returns the error number itself and does not search PATH for the program.
  const int rc = ::posix_spawn(&pid, copy[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  return pid;
}

namespace {

void Reap(pid_t pid, LaunchOutcome& outcome) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      outcome.error = errno;
      return;
    }
  }
  // A child ended by a signal has no exit code, so exitCode keeps its initial -1.
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
}

}  // namespace

LaunchOutcome RunAndWait(const std::vector<std::string>& args) {
  LaunchOutcome outcome;
  const pid_t pid = Spawn(args, false, &outcome.error);
  if (pid < 0) return outcome;
  outcome.started = true;
  Reap(pid, outcome);
  return outcome;
}

LaunchOutcome RunAndWait(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  LaunchOutcome outcome;
  const pid_t pid = Spawn(args, false, &outcome.error);
  if (pid < 0) return outcome;
  outcome.started = true;
  // A descriptor of the child, readable once it ends: the wait needs no polling loop.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (handle >= 0) {
    pollfd p{handle, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    // poll gives 0 when the limit passed and a positive count when the child ended.
    ended = rc > 0;
    ::close(handle);
  }
  // Must come before Reap, which would otherwise wait for as long as the program runs. The child
  // is not yet reaped, so its pid cannot have passed to another process.
  if (!ended) ::kill(pid, SIGKILL);
  Reap(pid, outcome);
  // The program may still exit by itself between the end of the wait and the kill; a run over the
  // limit counts as failed even then.
  if (!ended) outcome.exitCode = -1;
  return outcome;
}

// The caller must not wait for this pid itself, since a child can be reaped only once. The thread
// holds just a copy of the pid, so it may outlive the caller.
void ReapWhenEnded(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool OpenWithDesktop(const std::string& path) {
  if (path.empty() || path.front() == '-') return false;
  const std::string program = FindOnPath("xdg-open");
  if (program.empty()) return false;
  return RunAndWait({program, path}, std::chrono::seconds(10)).Succeeded();
}

LaunchOutcome OpenInBackground(const std::string& target) {
  LaunchOutcome outcome;
  if (target.empty() || target.front() == '-') {
    outcome.error = EINVAL;
    return outcome;
  }
  const std::string program = FindOnPath("xdg-open");
  if (program.empty()) {
    outcome.error = ENOENT;
    return outcome;
  }
  // The session of its own detaches xdg-open from the program's terminal, so a hangup there or
  // Ctrl+C does not reach it.
  const pid_t pid = Spawn({program, target}, true, &outcome.error);
  if (pid < 0) return outcome;
  // Tells only that xdg-open was started; its exit code is dropped by the reaping thread, so
  // exitCode stays -1 and Succeeded() is false here.
  outcome.started = true;
  ReapWhenEnded(pid);
  return outcome;
}

}  // namespace plat::shell
