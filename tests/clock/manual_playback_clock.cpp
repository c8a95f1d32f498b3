/*
 * The methods here share one mutex and one condition variable: a wait files its deadline and
 * sleeps, and a change of the clock or of the sleepers wakes everybody to look again. A test can
 * ask WaitForSleeper for the next deadline and then move the clock there. Setting a wake event
 * does not end a wait by itself; Interrupt must follow it.
 */
#include "tests/clock/manual_playback_clock.h"

#include <algorithm>

namespace q7test {

std::int64_t ManualPlaybackClock::Counter() {
  std::lock_guard lock(m_mutex);
  return static_cast<std::int64_t>(m_now);
}

std::uint64_t ManualPlaybackClock::NowMs() {
  std::lock_guard lock(m_mutex);
  return m_now;
}

bool ManualPlaybackClock::Wait(plat::Event& wake, std::uint32_t ms) {
  std::unique_lock lock(m_mutex);
  ++m_waits;
  const std::uint64_t deadline = m_now + ms;
  m_sleepers.push_back(deadline);
  m_cv.notify_all();
  // From 1000, a wait of 20 ends once the clock reads 1020 or more, and one of 0 returns at once.
  m_cv.wait(lock, [&] { return wake.IsSet() || m_now >= deadline; });
  // Removes a single entry, so another wait with the same deadline stays listed.
  m_sleepers.erase(std::find(m_sleepers.begin(), m_sleepers.end(), deadline));
  m_cv.notify_all();
  return wake.IsSet();
}

void ManualPlaybackClock::Interrupt() {
  std::lock_guard lock(m_mutex);
  m_cv.notify_all();
}

void ManualPlaybackClock::Advance(std::uint64_t ms) {
  std::lock_guard lock(m_mutex);
  m_now += ms;
  m_cv.notify_all();
}

void ManualPlaybackClock::Set(std::uint64_t ms) {
  std::lock_guard lock(m_mutex);
  m_now = ms;
  m_cv.notify_all();
}

bool ManualPlaybackClock::WaitForSleeper(std::uint64_t* deadline, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  const bool found = m_cv.wait_for(lock, timeout, [&] {
    // A sleeper whose deadline the clock has reached is left out: it is only waiting to run.
    return std::any_of(m_sleepers.begin(), m_sleepers.end(), [&](std::uint64_t d) { return d > m_now; });
  });
  if (found && deadline != nullptr) {
    std::uint64_t earliest = UINT64_MAX;
    for (std::uint64_t d : m_sleepers)
      if (d > m_now) earliest = std::min(earliest, d);
    *deadline = earliest;
  }
  return found;
}

std::size_t ManualPlaybackClock::Sleeping() {
  std::lock_guard lock(m_mutex);
  return m_sleepers.size();
}

std::uint64_t ManualPlaybackClock::Waits() {
  std::lock_guard lock(m_mutex);
  return m_waits;
}

}  // namespace q7test
