/*
 * Supplies the shared playback clock and a stopwatch that paces work against it. A stopwatch takes
 * its clock and frequency once, at construction, and Tick then measures from m_lastTick in 32-bit
 * milliseconds.
 */
#include "common/app/stopwatch.h"

#include <time.h>

#include <mutex>

namespace q7 {

namespace {

class CMonotonicClock final : public IPlaybackClock {
 public:
  std::int64_t Counter() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  std::int64_t Frequency() override { return 1000000000; }
  bool Wait(plat::Event& wake, std::uint32_t ms) override { return wake.Wait(ms); }
};

// Guards g_clock, which is created on first use.
std::mutex g_mutex;
std::shared_ptr<IPlaybackClock> g_clock;

}  // namespace

std::shared_ptr<IPlaybackClock> PlaybackClock() {
  std::lock_guard lock(g_mutex);
  if (!g_clock) g_clock = std::make_shared<CMonotonicClock>();
  return g_clock;
}

void SetPlaybackClock(std::shared_ptr<IPlaybackClock> clock) {
  std::lock_guard lock(g_mutex);
  g_clock = std::move(clock);
}

CStopwatch::CStopwatch(std::uint32_t rate, std::shared_ptr<IPlaybackClock> clock)
    : m_clock(clock ? std::move(clock) : PlaybackClock()),
      m_frequency(m_clock->Frequency()),
      m_interval(rate == 0 ? 0 : 1000 / rate) {
  Restart();
}

std::uint32_t CStopwatch::Now() const {
  // Through a double as the counter conversion does; the 32-bit wrap is what callers expect.
  const double ms = 1000.0 * static_cast<double>(m_clock->Counter()) / static_cast<double>(m_frequency);
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(ms));
}

void CStopwatch::Restart() {
  m_start = Now();
  // One interval in the past, which makes the next Tick due immediately.
  m_lastTick = m_start - m_interval;
}

bool CStopwatch::Tick(std::uint32_t* elapsed) {
  const std::uint32_t now = Now();
  // Unsigned subtraction stays right across the wrap: now 5 and last tick 4294967290 give 11.
  const std::uint32_t since = now - m_lastTick;
  bool fired = false;
  if (since >= m_interval) {
    m_lastTick = now;
    m_measuredRate = since == 0 ? 0 : 1000 / since;
    if (elapsed != nullptr) *elapsed = since;
    fired = true;
  }
  m_runningTime = now - m_start;
  m_remaining = m_interval - since;
  return fired;
}

}  // namespace q7
