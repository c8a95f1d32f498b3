// The playback clock: a millisecond clock on a counter that tests replace, and the wait that pacing
// does on it, which a wake event cuts short.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/sync.h"

namespace q7 {

class IPlaybackClock {
 public:
  virtual ~IPlaybackClock() = default;
  virtual std::int64_t Counter() = 0;
  virtual std::int64_t Frequency() = 0;
  // Waits until wake is set (true) or the clock has moved ms on (false).
  virtual bool Wait(plat::Event& wake, std::uint32_t ms) = 0;
  // Called after a wake event that a Wait may be watching was set.
  virtual void Interrupt() {}
};

// The process's playback clock (CLOCK_MONOTONIC, nanoseconds); SetPlaybackClock replaces it, null
// restores it. Stopwatches and waits made before a replacement keep the clock they took.
std::shared_ptr<IPlaybackClock> PlaybackClock();
void SetPlaybackClock(std::shared_ptr<IPlaybackClock> clock);

// A millisecond stopwatch that ticks at a rate (ticks per second).
class CStopwatch {
 public:
  explicit CStopwatch(std::uint32_t rate, std::shared_ptr<IPlaybackClock> clock = PlaybackClock());

  // Milliseconds of the counter, truncated to 32 bits.
  std::uint32_t Now() const;
  // Start now; the next Tick fires at once.
  void Restart();
  // True when an interval has passed since the last tick, which then moves to now; elapsed (when
  // given) receives the milliseconds since the previous tick.
  bool Tick(std::uint32_t* elapsed = nullptr);

  std::int64_t GetFrequency() const { return m_frequency; }
  std::uint32_t GetInterval() const { return m_interval; }
  std::uint32_t GetRunningTime() const { return m_runningTime; }
  std::uint32_t GetMeasuredRate() const { return m_measuredRate; }
  std::uint32_t GetRemaining() const { return m_remaining; }
  IPlaybackClock& Clock() const { return *m_clock; }

 private:
  std::shared_ptr<IPlaybackClock> m_clock;
  std::uint32_t m_runningTime = 0;
  std::uint32_t m_measuredRate = 0;
  std::uint32_t m_remaining = 0;
  std::int64_t m_frequency;
  std::uint32_t m_interval;
  std::uint32_t m_start = 0;
  std::uint32_t m_lastTick = 0;
};

}  // namespace q7
