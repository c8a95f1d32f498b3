// A bounded wait for tests: a condition another thread or process makes true is polled, never
// slept on for a fixed time, and a hang fails the test instead of stalling the suite.
#pragma once

#include <chrono>
#include <thread>

namespace q7test {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(30);  // generous: a loaded machine is slow

// Polls `done` every `poll` until it holds (true) or `limit` passes (false).
template <class Pred>
bool WaitUntil(Pred&& done, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace q7test
