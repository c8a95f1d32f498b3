/*
 * Spreads calls of one function over the caller and some extra threads. All of them draw indexes
 * from one atomic counter until it reaches count, so no index is handed out twice and a slow item
 * holds up just its own thread.
 */
#include "common/app/parallel_for_each.h"

#include <algorithm>

#include "platform/base/thread.h"

void ParallelForEachIndex(std::size_t count, const std::function<void(std::size_t)>& fn, unsigned workers,
                          const std::string& threadName) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::mutex errorLock;
  std::exception_ptr firstError;
  auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(errorLock);
        if (!firstError) firstError = std::current_exception();
      }
    }
  };
  // The early return for 0 keeps count - 1 from wrapping. 3 items with 8 workers start min(7, 2) =
  // 2 threads beside the caller.
  const std::size_t extra = std::min<std::size_t>(workers > 0 ? workers - 1 : 0, count - 1);
  std::vector<std::thread> threads;
  threads.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      threads.emplace_back([&, t] {
        plat::SetCurrentThreadName(threadName + " " + std::to_string(t + 1));
        drain();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running and the caller do the rest
    }
  }
  drain();
  // The threads use this call's locals by reference, so they must be joined before it returns or
  // rethrows.
  for (auto& thread : threads) thread.join();
  if (firstError) std::rethrow_exception(firstError);
}
