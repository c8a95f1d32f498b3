#include "platform/base/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace plat {

std::uint64_t GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

std::uint32_t GetTickCount32() { return static_cast<std::uint32_t>(GetTickCount64()); }

std::int64_t UnixTimeNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

namespace {
std::mutex g_clockMutex;
std::shared_ptr<IClock> g_clock;
// Set while g_clock holds a replacement. Counters stamp every packet with the clock, from every
// I/O thread: with the system clock in use they read it without taking g_clockMutex.
std::atomic<bool> g_replaced{false};
SystemClock g_systemClock;

ClockRef SystemClockRef() {
  // The system clock is a static that outlives every caller: no count to keep.
  return ClockRef(std::shared_ptr<IClock>(std::shared_ptr<IClock>(), &g_systemClock));
}
}  // namespace

ClockRef Clock() {
  if (!g_replaced.load(std::memory_order_acquire)) return SystemClockRef();
  std::lock_guard<std::mutex> lock(g_clockMutex);
  if (g_clock) return ClockRef(g_clock);
  return SystemClockRef();
}

void SetClock(std::shared_ptr<IClock> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  // Cleared before the old clock goes, set once the new one is in place: a reader that sees the
  // flag clear may take the system clock, one that sees it set finds the clock under the lock.
  if (!clock) g_replaced.store(false, std::memory_order_release);
  g_clock = std::move(clock);
  if (g_clock) g_replaced.store(true, std::memory_order_release);
}

}  // namespace plat
