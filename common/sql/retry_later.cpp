/*
 * Holds at most one pending attempt per owner and runs it on a detached thread when it falls due.
 * Arm stores the attempt with its due time and starts the thread if none is running; the thread
 * then sleeps between attempts until the destructor sets closing. Both sides share the state
 * through a shared pointer, and its lock guards each field they exchange.
 */
#include "common/sql/retry_later.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/thread.h"

namespace q7 {

// Shared with the thread, which outlives its owner by its last wake-up at most.
struct CRetryLater::CState {
  std::mutex lock;
  std::condition_variable wake;
  std::string kernelName;
  bool closing = false;
  bool running = false;  // the thread exists
  int first = 5000;
  int longest = 80000;
  int period = 0;  // 0 while the last write landed
  std::function<void()> attempt;  // empty while nothing is armed
  std::chrono::steady_clock::time_point due;
};

CRetryLater::CRetryLater(std::string kernelName) : m_state(std::make_shared<CState>()) {
  m_state->kernelName = std::move(kernelName);
}

CRetryLater::~CRetryLater() {
  {
    std::lock_guard lock(m_state->lock);
    m_state->closing = true;
    m_state->attempt = nullptr;
  }
  m_state->wake.notify_all();
}

void CRetryLater::SetPeriods(int first, int longest) {
  std::lock_guard lock(m_state->lock);
  m_state->first = std::max(first, 0);
  m_state->longest = std::max(longest, m_state->first);
}

void CRetryLater::Landed() {
  std::lock_guard lock(m_state->lock);
  m_state->period = 0;
}

bool CRetryLater::Arm(std::function<void()> attempt) {
  const std::shared_ptr<CState> state = m_state;
  std::lock_guard lock(state->lock);
  // With the defaults the waits are 5, 10, 20, 40 and 80 seconds, and 80 from then on.
  state->period = state->period == 0 ? state->first : std::min(state->period * 2, state->longest);
  state->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(state->period);
  state->attempt = std::move(attempt);
  state->wake.notify_all();
  if (state->running) return true;
  try {
    std::thread([state] {
      plat::SetCurrentThreadName(state->kernelName, state->kernelName);
      std::unique_lock lock(state->lock);
      while (!state->closing) {
        if (!state->attempt) {
          state->wake.wait(lock);
          continue;
        }
        if (state->wake.wait_until(lock, state->due) == std::cv_status::no_timeout) continue;
        // An Arm may slip in between the timeout and the retaking of the lock, so the due time is
        // checked again.
        if (std::chrono::steady_clock::now() < state->due || !state->attempt) continue;
        std::function<void()> attempt = std::move(state->attempt);
        state->attempt = nullptr;
        // The attempt may call Arm or Landed, which take this same lock.
        lock.unlock();
        attempt();  // may arm again
        attempt = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
      }
      state->running = false;
    }).detach();
    // Arm still holds the lock, so the new thread cannot clear the flag before it is set here.
    state->running = true;
  } catch (const std::system_error&) {
    state->attempt = nullptr;
    return false;
  }
  return true;
}

}  // namespace q7
