/*
 * Checks that ParallelForEach processes each item once, keeps overlapping callbacks within the
 * worker limit, and rethrows an item's exception only after the others are done.
 */
#include "common/app/parallel_for_each.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ParallelForEach, RunsEveryItemOnceOnAtMostTheWorkersAndTheCaller) {
  for (unsigned workers : {1u, 2u, 4u, 9u}) {
    SCOPED_TRACE(workers);
    std::vector<int> items(200, 0);
    std::atomic<int> active{0}, most{0};
    std::atomic<bool> callerTookPart{false};
    const auto caller = std::this_thread::get_id();
    ParallelForEach(
        items,
        [&](int& item) {
          const int now = ++active;
          // Raises the peak to now unless another thread has stored more; a failed exchange
          // reloads seen before the next try.
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          if (std::this_thread::get_id() == caller) callerTookPart = true;
          ++item;
          --active;
        },
        workers);
    for (int item : items) ASSERT_EQ(item, 1);
    EXPECT_LE(most.load(), static_cast<int>(workers));
    // With a limit of one the caller must do the work itself; with more it may find no item left.
    if (workers == 1) {
      EXPECT_TRUE(callerTookPart.load());
    }
  }
  std::vector<int> none;
  ParallelForEach(none, [](int&) { FAIL(); });
}

TEST(ParallelForEach, AThrowingItemEndsOnlyItselfAndIsRethrownAtTheEnd) {
  std::vector<int> items(50, 0);
  std::atomic<int> done{0};
  EXPECT_THROW(ParallelForEach(items,
                               [&](int& item) {
                                 if (&item == &items[7]) throw std::runtime_error("bad item");
                                 ++done;
                               }),
               std::runtime_error);
  // Fifty items less the one that threw.
  EXPECT_EQ(done.load(), 49);
}
