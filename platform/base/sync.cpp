/*
 * Implements an event as a flag under a mutex with a condition variable; setting it twice before a
 * wait counts once.
 */
#include "platform/base/sync.h"

namespace plat {

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
  }
  if (m_manual)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_signalled = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_signalled;
}

bool Event::Wait(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Checking the flag catches a Set made before the wait and ignores spurious wake-ups.
  auto ready = [this] { return m_signalled; };
  if (timeoutMs == kInfinite)
    m_cv.wait(lock, ready);
  else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
    return false;
  // Cleared under the lock, so one waiter takes each signal.
  if (!m_manual) m_signalled = false;
  return true;
}

}  // namespace plat
