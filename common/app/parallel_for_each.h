// A bounded parallel for-each for the catalogue scans: the calling thread and at most workers - 1 threads
// of the call's own take the items one at a time, in order, until none is left; the call returns when
// every item is done. An exception thrown by fn ends that item only; the first one is rethrown to the
// caller once all threads have finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

inline constexpr unsigned kDefaultParallelWorkers = 4;

// Runs fn(i) for every i in [0, count). threadName names the extra threads (kernel names are cut to 15 bytes).
void ParallelForEachIndex(std::size_t count, const std::function<void(std::size_t)>& fn,
                          unsigned workers = kDefaultParallelWorkers, const std::string& threadName = "Q7 parallel");

template <class Container, class Fn>
void ParallelForEach(Container& items, Fn&& fn, unsigned workers = kDefaultParallelWorkers,
                     const std::string& threadName = "Q7 parallel") {
  ParallelForEachIndex(
      items.size(), [&](std::size_t i) { fn(items[i]); }, workers, threadName);
}
