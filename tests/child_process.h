// Test helpers for running a program as a child: its standard output and
// error into one pipe, and reading that pipe with a bound on the wait.
#pragma once

#include <sys/types.h>

#include <string>

namespace q7test {

struct ChildOutput {
  pid_t pid = -1;  // -1 when it could not be started
  int fd = -1;     // the read end of the child's standard output and error
};

// Starts the program without arguments; the caller closes fd and reaps pid.
ChildOutput StartWithOutput(const std::string& program);

// Appends what fd delivers to text until text holds `until`, or, with an empty
// `until`, until the writer closes its end. False when 30 s pass first (or the
// output ends before `until` appears).
bool ReadOutputUntil(int fd, std::string& text, const std::string& until);

}  // namespace q7test
