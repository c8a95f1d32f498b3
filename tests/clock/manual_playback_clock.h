// A playback clock that moves only when a test moves it. Waits block until their wake event is set
// or the clock reaches their deadline, so pacing runs to the millisecond without real time passing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/app/stopwatch.h"

namespace q7test {

class ManualPlaybackClock final : public q7::IPlaybackClock {
 public:
  explicit ManualPlaybackClock(std::uint64_t startMs = 1000) : m_now(startMs) {}

  std::int64_t Counter() override;
  std::int64_t Frequency() override { return 1000; }
  bool Wait(plat::Event& wake, std::uint32_t ms) override;
  void Interrupt() override;

  std::uint64_t NowMs();
  void Advance(std::uint64_t ms);
  void Set(std::uint64_t ms);
  // The deadline of the earliest wait that is blocked, once one is (bounded by a real timeout).
  bool WaitForSleeper(std::uint64_t* deadline, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // How many waits have begun so far (including those of 0 ms).
  std::uint64_t Waits();
  // How many waits are blocked now, their deadline reached or not (a woken wait counts until it runs).
  std::size_t Sleeping();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::uint64_t m_now;
  std::uint64_t m_waits = 0;
  std::vector<std::uint64_t> m_sleepers;  // deadlines of the blocked waits
};

}  // namespace q7test
