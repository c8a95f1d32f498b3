// Time sources. Code that waits or times out reads its clock through IClock,
// which tests replace with a ManualClock so that nothing sleeps for real.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace plat {

// Milliseconds from CLOCK_MONOTONIC, wrapping at 2^32 like a Win32 tick count.
std::uint32_t GetTickCount32();
std::uint64_t GetTickCount64();
// Seconds since 1970-01-01 UTC from the system clock.
std::int64_t UnixTimeNow();

class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic milliseconds.
  virtual std::uint64_t NowMs() const = 0;
};

class SystemClock final : public IClock {
 public:
  std::uint64_t NowMs() const override { return GetTickCount64(); }
};

// A clock that moves only when told to.
class ManualClock final : public IClock {
 public:
  explicit ManualClock(std::uint64_t startMs = 0) : m_now(startMs) {}
  std::uint64_t NowMs() const override { return m_now.load(); }
  void Advance(std::uint64_t ms) { m_now += ms; }
  void Set(std::uint64_t ms) { m_now = ms; }

 private:
  std::atomic<std::uint64_t> m_now;
};

// A counted handle on the process clock: the clock it names stays alive as long
// as the handle does, even when SetClock replaces it meanwhile on another thread.
class ClockRef {
 public:
  explicit ClockRef(std::shared_ptr<IClock> clock) : m_clock(std::move(clock)) {}
  std::uint64_t NowMs() const { return m_clock->NowMs(); }
  IClock& operator*() const { return *m_clock; }
  IClock* operator->() const { return m_clock.get(); }

 private:
  std::shared_ptr<IClock> m_clock;
};

// The process clock; SetClock replaces it (tests), nullptr restores the system clock.
ClockRef Clock();
void SetClock(std::shared_ptr<IClock> clock);

}  // namespace plat
