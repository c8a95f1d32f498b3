#include "common/ui/core/value_animator.h"

#include <cmath>
#include <utility>


CValueAnimator::CValueAnimator(std::uint32_t rate, std::shared_ptr<q7::IPlaybackClock> clock)
    : m_clock(rate, std::move(clock)) {}

void CValueAnimator::Start() {
  m_current = m_from;
  m_clock.Tick();
  m_start = m_clock.GetRunningTime();
}

void CValueAnimator::Reverse() {
  std::swap(m_from, m_to);
  m_start = m_clock.GetRunningTime();
}

bool CValueAnimator::Step() {
  if (!m_clock.Tick()) return true;
  // A sweep of no length has nothing to divide: it is at its end at once, repeating or not.
  if (m_duration <= 0) {
    m_current = m_to;
    return false;
  }
  const double duration = m_duration;
  double x = static_cast<double>(m_clock.GetRunningTime()) - m_start;
  if (x > duration) {
    if (!m_repeat) {
      m_current = m_to;
      return false;
    }
    Reverse();
    x = std::fmod(x, duration);
  }
  const double value = (static_cast<double>(m_to) - m_from) * (x / duration);
  m_current = static_cast<int>(std::trunc(value) + m_from);
  return true;
}

