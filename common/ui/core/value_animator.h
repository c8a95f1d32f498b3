// A linear, time-based sweep of an integer between two values, optionally back and forth, paced by the
// playback stopwatch (so tests drive it with a manual clock).
#pragma once

#include <cstdint>
#include <memory>

#include "common/app/stopwatch.h"


class CValueAnimator {
 public:
  // rate: clock ticks per second; Step changes the value at most once a tick.
  explicit CValueAnimator(std::uint32_t rate, std::shared_ptr<q7::IPlaybackClock> clock = nullptr);

  void SetRepeat(bool repeat) { m_repeat = repeat; }
  bool GetRepeat() const { return m_repeat; }
  void SetFrom(int from) { m_from = from; }
  int GetFrom() const { return m_from; }
  void SetTo(int to) { m_to = to; }
  int GetTo() const { return m_to; }
  void SetCurrent(int current) { m_current = current; }
  int GetCurrent() const { return m_current; }
  void SetDuration(int ms) { m_duration = ms; }
  int GetDuration() const { return m_duration; }
  q7::CStopwatch& Clock() { return m_clock; }

  // current := from, and the sweep's time starts now.
  void Start();
  // Moves the value by the time passed; false once a sweep without repeat has reached its end.
  bool Step();
  // Swaps from and to and starts the sweep again from now.
  void Reverse();

 private:
  bool m_repeat = false;
  int m_from = 0;
  int m_to = 1;
  int m_current = 0;
  int m_duration = 600;
  q7::CStopwatch m_clock;
  double m_start = 0;
};

