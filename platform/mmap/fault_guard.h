// Copies out of a file mapping that survive the file shrinking underneath.
//
// Touching a mapped page past the end of a file that was truncated raises
// SIGBUS. GuardedCopy catches that fault (and SIGSEGV) on the calling thread,
// for addresses inside the guarded range only, and reports failure instead.
// Every other fault goes to the handler that was installed before the guard,
// or kills the process the default way. A fault handler installed after the
// guard (the crash handler) must call RecoverGuardedFault first.
#pragma once

#include <csignal>
#include <cstddef>
#include <type_traits>

namespace plat {

// Installs the SIGBUS/SIGSEGV handler once per process (done by the first GuardedCopy too).
void InstallFaultGuard();

// memcpy of n bytes; false when reading the source faulted (dst then holds a partial copy).
bool GuardedCopy(void* dst, const void* src, std::size_t n);
// The same for a destination inside a mapping (shared memory another process may shrink):
// false when writing dst faulted; faults on the source are not caught.
bool GuardedCopyTo(void* dst, const void* src, std::size_t n);

// Runs fn(arg) with faults on [begin, begin + n) recovered: false when it faulted there (fn is
// left where it faulted, so it must hold nothing that needs undoing: no lock, no allocation).
bool GuardedCall(const void* begin, std::size_t n, void (*fn)(void*), void* arg);
template <class F>
bool GuardedRun(const void* begin, std::size_t n, F&& f) {
  return GuardedCall(begin, n, [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
                     const_cast<void*>(static_cast<const void*>(&f)));
}

// For a later SIGBUS/SIGSEGV handler: does not return when the fault belongs to a
// guarded copy of the current thread (the copy then reports failure); otherwise false.
bool RecoverGuardedFault(int sig, const siginfo_t* info);

}  // namespace plat
