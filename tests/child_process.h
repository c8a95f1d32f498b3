// Test helpers for running a program as a child: its standard output and
// error into one pipe, and reading that pipe with a bound on the wait.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace q7test {

struct ChildOutput {
  pid_t pid = -1;  // -1 when it could not be started
  int fd = -1;     // the read end of the child's standard output and error
};

// Starts the program without arguments; the caller closes fd and reaps pid.
ChildOutput StartWithOutput(const std::string& program);
// The same with arguments after the program name.
ChildOutput StartWithOutput(const std::string& program, const std::vector<std::string>& args);

// A started program (pid -1 until then) that is killed with SIGKILL and reaped, its pipe closed, when the
// object goes, unless Wait reaped it first. Its output collects in text.
struct ScopedChild {
  ChildOutput process;
  std::string text;
  ScopedChild() = default;
  ScopedChild(const ScopedChild&) = delete;
  ScopedChild& operator=(const ScopedChild&) = delete;
  ~ScopedChild();
  // Reads the output until the program closes it, then reaps it: its wait status (-1 when none).
  int Wait();
  // Without blocking (a loop serves between calls): what it printed so far, and true once it has ended,
  // its output read to the end and its wait status in *status.
  bool Ended(int* status);
};

// Appends what fd delivers to text until text holds `until`, or, with an empty
// `until`, until the writer closes its end. False when 30 s pass first (or the
// output ends before `until` appears).
bool ReadOutputUntil(int fd, std::string& text, const std::string& until);
// Appends what fd delivers within `milliseconds` (for a failure message: a running program's output
// so far, without waiting for it to end). Returns text.
const std::string& ReadOutputFor(int fd, std::string& text, int milliseconds);

// Forks a child that runs setUp and, when it returns true, tells the parent and waits to be killed
// (holding whatever setUp took: a lock, a mapping). Returns the child's pid once it is ready, or -1
// when it failed or did not report within 30 s (it is then reaped).
pid_t StartHoldingChild(const std::function<bool()>& setUp);
// SIGKILL and reap: the child dies without running any cleanup of its own.
void KillChild(pid_t pid);

// Runs body in a forked child and gives its exit status (125 when body threw), or -signal when it died
// (a crash, a kill, or the alarm that ends it after `seconds`, so a call that blocks fails the test
// instead of hanging it).
int InChild(const std::function<int()>& body, unsigned seconds = 30);

// Gives the calling thread a mount namespace of its own (children forked later share it: call it in a
// child of InChild, or in a test that lets its process keep it) and mounts an empty tmpfs on the folder
// (made when missing): what is made there no other process sees, e.g. a /dev/shm of its own. False when
// no mount namespace can be had (the test then skips).
bool MountOwnTmpfs(const std::filesystem::path& folder, const char* options = "size=64m,mode=1777");
// The same with a small tmpfs filled to the last byte, so that names can still be made there but no
// byte written.
bool MountFullTmpfs(const std::filesystem::path& folder);

}  // namespace q7test
