#include "common/sql/retry_later.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "tests/threads.h"
#include "tests/wait.h"

namespace {

// An attempt that does not land arms the retry again from its own thread, as the catalogues do: each
// such Arm is taken, and the retry runs until the write lands.
TEST(RetryLater, AnAttemptThatArmsAgainIsRunAgainUntilItLands) {
  q7::CRetryLater retry("Q7 test retry");
  retry.SetPeriods(0, 0);
  auto attempts = std::make_shared<std::atomic<int>>(0);
  std::function<void()> attempt;
  attempt = [&retry, &attempt, attempts] {
    if (++*attempts < 3) {
      retry.Arm(attempt);
    } else {
      retry.Landed();
    }
  };
  ASSERT_TRUE(retry.Arm(attempt));
  EXPECT_TRUE(q7test::WaitUntil([&] { return attempts->load() == 3; }));
  EXPECT_EQ(q7test::CountThreadsNamed("Q7 test retry"), 1);  // one thread for every attempt
}

// The owner goes while an attempt waits for a long period: its destruction does not wait for it, the
// attempt never runs, and the thread ends without it.
TEST(RetryLater, AnAttemptStillWaitingWhenTheOwnerGoesNeverRuns) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<int>(0);
  {
    q7::CRetryLater retry("Q7 test gone");
    retry.SetPeriods(600000, 600000);
    ASSERT_TRUE(retry.Arm([ran, held] { *ran = true; }));
    ASSERT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("Q7 test gone") == 1; }));
  }
  EXPECT_TRUE(q7test::WaitUntil([] { return q7test::CountThreadsNamed("Q7 test gone") == 0; }));
  EXPECT_FALSE(ran->load());
  EXPECT_EQ(held.use_count(), 1);  // the attempt, and what it held, went with its owner
}

}  // namespace
