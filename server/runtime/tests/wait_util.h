// Bounded waits for the pool tests: a hang fails the test instead of stalling the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "server/runtime/io_service.h"
#include "tests/wait.h"

namespace q7test {

inline constexpr auto kPoolLimit = kWaitLimit;

// Stops the pool on another thread; a Stop that does not return within the limit ends the
// process, since the threads it waits for cannot be unwound.
inline void StopWithin(q7::CIOService& pool, std::chrono::milliseconds limit = kPoolLimit) {
  auto stopped = std::async(std::launch::async, [&pool] { pool.Stop(); });
  if (stopped.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "CIOService::Stop did not return within the limit\n");
    std::abort();
  }
}

}  // namespace q7test
