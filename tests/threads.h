// This process's threads, read from /proc/self/task: how many bear a name, and whether they wait in a call.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace q7test {

// The system call the thread (a /proc/self/task/<tid> folder) sits in now (SYS_...), -1 when it runs in
// user space or cannot be read.
inline long SyscallOf(const std::filesystem::path& task) {
  std::ifstream syscall(task / "syscall");
  long number = -1;
  return syscall >> number ? number : -1;
}

// Whether thread `tid` of this process sits in system call `number` now (SYS_...): seen waiting, not
// merely passing through (a call that returns at once leaves the thread running).
inline bool ThreadWaitsIn(pid_t tid, long number) {
  return SyscallOf(std::filesystem::path("/proc/self/task") / std::to_string(tid)) == number;
}

// Threads whose name begins with `prefix` (the kernel keeps 15 characters of a name); with `inSyscall`,
// only those that sit in that system call now (SYS_...).
inline int CountThreadsNamed(const std::string& prefix, long inSyscall = -1) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind(prefix, 0) != 0) continue;
    if (inSyscall >= 0 && SyscallOf(task.path()) != inSyscall) continue;
    ++count;
  }
  return count;
}

}  // namespace q7test
