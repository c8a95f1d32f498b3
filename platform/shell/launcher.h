// Starting other programs: always from an argument vector (never through a shell), with the program's
// environment and folder and no descriptor beyond the standard three.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace plat::shell {

// The first executable regular file of that name in the absolute folders of PATH; empty when none.
std::string FindOnPath(std::string_view name);

struct LaunchOutcome {
  bool started = false;  // false: the program could not be run
  int exitCode = -1;     // its exit status; -1 when it did not exit normally or not within the limit
  int error = 0;         // errno when it could not be started
  bool Succeeded() const { return started && exitCode == 0; }
};

// Starts args[0] (a path) with args; with newSession it leads a session of its own. The pid, or -1 with
// the reason in *error.
pid_t Spawn(const std::vector<std::string>& args, bool newSession, int* error);

// Reaps the child when it ends, on a thread of its own, so that a long-running program leaves no zombie.
void ReapWhenEnded(pid_t pid);

// Runs args to its end and reaps it.
LaunchOutcome RunAndWait(const std::vector<std::string>& args);
// The same within limit: a program still running then is killed and reaped, and counts as failed.
LaunchOutcome RunAndWait(const std::vector<std::string>& args, std::chrono::milliseconds limit);

// The desktop's "open" for a file: "xdg-open PATH" from PATH; true when it exits with 0 within 10 s. A
// path that begins with "-" would be read as an option and is refused.
bool OpenWithDesktop(const std::string& path);

// The same "open" for the UI thread, which must not wait: started means xdg-open (from PATH, with the target as
// its one argument, in a session of its own) is running; it is reaped in the background. An empty target or one
// that begins with "-" is refused (error EINVAL), as is a missing xdg-open (ENOENT).
LaunchOutcome OpenInBackground(const std::string& target);

}  // namespace plat::shell
