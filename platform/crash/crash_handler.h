// Fatal-signal handling: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT run a
// handler on an alternate stack (so a stack overflow is caught too) that
// records the faulting thread and hands over to a filter; the filter wakes a
// healthy thread to write the dump. Afterwards the default action is restored
// and the signal raised again, so the process still ends by it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace plat::crash {

inline constexpr int kMaxFrames = 64;

// What the handler records of a crash. Fixed-size, so it is filled and copied in signal context.
struct CrashInfo {
  int signo = 0;
  int code = 0;                   // si_code
  std::uintptr_t address = 0;     // si_addr: the faulting address
  pid_t sender = 0;               // si_pid of a signal sent by a process (code <= 0)
  pid_t thread = 0;               // kernel id of the faulting thread
  char threadName[16] = {};       // its kernel name
  bool hasContext = false;        // the registers below are known
  std::uintptr_t ip = 0, sp = 0, fp = 0;
  void* frames[kMaxFrames] = {};  // backtrace of the faulting thread
  int frameCount = 0;
};

// Runs on the crashing thread in signal context, so it may use only
// async-signal-safe calls. Guarded mapping faults and floating-point traps
// never reach it.
using CrashFilter = void (*)(const CrashInfo& info);

// Installs the handlers (after the mapping fault guard, which they consult
// first) and the calling thread's alternate stack. Returns the filter it
// replaces (null at first).
CrashFilter InstallCrashHandlers(CrashFilter filter);

// Gives the calling thread an alternate signal stack, freed when the thread
// ends; without one a stack overflow on that thread ends the process without
// a dump. False when the stack cannot be made. Safe to call again.
bool PrepareThreadForCrash();

// Writes the text dump: signal and code, fault address, thread id and name,
// instruction, stack and frame pointers, backtrace (info may be null: a dump
// without a crash), the thread list and the memory map. No memory contents.
// Uses no heap, so a thread that crashed inside the allocator cannot block it.
bool WriteTextDump(int fd, const CrashInfo* info);

// "SIGSEGV" for 11; "signal N" for others.
const char* SignalName(int signo);

// Sleeps in signal context (nanosleep); used for bounded waits in handlers.
void SleepMs(int ms);
// CLOCK_MONOTONIC milliseconds, safe in signal context.
std::uint64_t MonotonicMs();

}  // namespace plat::crash
