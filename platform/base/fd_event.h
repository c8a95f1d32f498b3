// An event on an eventfd, so a wait can mix it with other descriptors in one
// poll() (a command signal beside an inotify descriptor).
#pragma once

#include <cstdint>

namespace plat {

class FdEvent {
 public:
  // manualReset: stays set until Reset; otherwise a successful Wait resets it.
  // Throws std::system_error when the kernel refuses the descriptor.
  explicit FdEvent(bool manualReset, bool initialState = false);
  ~FdEvent();
  FdEvent(const FdEvent&) = delete;
  FdEvent& operator=(const FdEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // timeoutMs of 0xFFFFFFFF waits for ever; true when set, false on time-out or a failed wait.
  bool Wait(std::uint32_t timeoutMs);
  // Readable (POLLIN) while set.
  int Fd() const { return m_fd; }

 private:
  const bool m_manual;
  int m_fd;
};

// Moves the calling thread to the idle scheduling class (SCHED_IDLE): it runs
// only when nothing else wants the CPU. False when the kernel refuses.
bool SetCurrentThreadIdlePriority();

}  // namespace plat
