// Locks and events in place of Win32 critical sections and event objects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// A critical section: recursive, so code that re-enters under the same lock keeps working.
class CriticalSection {
 public:
  void Lock() { m_mutex.lock(); }
  bool TryLock() { return m_mutex.try_lock(); }
  void Unlock() { m_mutex.unlock(); }
  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() { m_mutex.lock(); }
  bool try_lock() { return m_mutex.try_lock(); }
  void unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

using CriticalSectionLock = std::lock_guard<CriticalSection>;

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// A manual- or auto-reset event. Wait returns true when signalled, false on time-out.
class Event {
 public:
  explicit Event(bool manualReset, bool initialState = false) : m_manual(manualReset), m_signalled(initialState) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // timeoutMs of kInfinite waits for ever.
  bool Wait(std::uint32_t timeoutMs = kInfinite);
  bool IsManualReset() const { return m_manual; }

 private:
  const bool m_manual;
  bool m_signalled;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
};

}  // namespace plat
