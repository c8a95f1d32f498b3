#include "platform/base/clock.h"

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
SystemClock g_systemClock;
}  // namespace

ClockRef Clock() {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  if (g_clock) return ClockRef(g_clock);
  // The system clock is a static that outlives every caller: no count to keep.
  return ClockRef(std::shared_ptr<IClock>(std::shared_ptr<IClock>(), &g_systemClock));
}

void SetClock(std::shared_ptr<IClock> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

}  // namespace plat
