#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/sync.h"
#include "platform/base/thread.h"
#include "server/runtime/deadline_timer.h"
#include "server/runtime/io_service.h"
#include "server/runtime/tests/wait_util.h"
#include "tests/threads.h"

using q7::CDeadlineTimer;
using q7::CIOService;
using q7test::StopWithin;
using q7test::WaitUntil;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::uint64_t kPeriodMs = 30;

struct TimerFixture : ::testing::Test {
  void SetUp() override { pool.Start(); }
  void TearDown() override { StopWithin(pool); }

  CIOService pool{4};
  std::shared_ptr<CDeadlineTimer::Strand> strand = std::make_shared<CDeadlineTimer::Strand>(pool);
};

}  // namespace

TEST_F(TimerFixture, HandlerThatCancelsItselfIsNotCalledAgain) {
  auto timer = std::make_shared<CDeadlineTimer>(strand);
  std::atomic<int> calls{0};
  std::atomic<bool> onStrand{false}, onPool{false};
  timer->Start(kPeriodMs, [&] {
    onStrand = strand->running_in_this_thread();
    onPool = plat::CurrentThreadName().rfind("Q7 io_service thread ", 0) == 0;
    if (++calls == 2) timer->Cancel();
  });
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 2; }));
  // Stop returns once no wait is pending: a cancelled timer keeps none.
  StopWithin(pool);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(timer->IsRunning());
  EXPECT_EQ(timer.use_count(), 1);
  EXPECT_TRUE(onStrand.load());
  EXPECT_TRUE(onPool.load());
}

TEST_F(TimerFixture, CancelFromAnotherThreadWaitsForTheRunningHandler) {
  auto timer = std::make_shared<CDeadlineTimer>(strand);
  plat::Event entered(true), release(true);
  std::atomic<int> calls{0};
  std::atomic<bool> handlerReturned{false};
  timer->Start(kPeriodMs, [&] {
    ++calls;
    entered.Set();
    release.Wait(10000);
    handlerReturned = true;
  });
  ASSERT_TRUE(entered.Wait(10000));
  std::atomic<bool> cancelReturned{false};
  bool returnedAfterHandler = false;
  int callsAtReturn = 0;
  std::thread canceller([&] {
    pthread_setname_np(pthread_self(), "q7t canceller");
    timer->Cancel();
    returnedAfterHandler = handlerReturned.load();
    callsAtReturn = calls.load();
    cancelReturned = true;
  });
  // Cancel waits in the kernel for the running handler.
  EXPECT_TRUE(WaitUntil([] { return q7test::CountThreadsNamed("q7t canceller", SYS_futex) == 1; }));
  EXPECT_FALSE(cancelReturned.load());
  release.Set();
  canceller.join();
  EXPECT_TRUE(returnedAfterHandler);
  StopWithin(pool);
  // No call starts once Cancel has returned. A Cancel that waits on the running call leaves that one; on a
  // busy machine it may reach the lock only after that call returned and the next period began another.
  EXPECT_EQ(calls.load(), callsAtReturn);
  EXPECT_GE(callsAtReturn, 1);
}

// The owner starts its timer under a lock of its own that the handler also takes (an owner arming
// under its state's lock); asking the timer from another thread meanwhile never waits on that lock.
TEST_F(TimerFixture, TheHandlerRunsOutsideTheLockTheOwnerStartsAndAsksItUnder) {
  auto timer = std::make_shared<CDeadlineTimer>(strand);
  std::mutex owner;
  plat::Event entered(true);
  std::atomic<int> calls{0};
  std::unique_lock held(owner);
  timer->Start(kPeriodMs, [&] {
    entered.Set();
    std::lock_guard lock(owner);
    ++calls;
  });
  ASSERT_TRUE(entered.Wait(10000));  // the handler now waits for the owner's lock
  std::atomic<bool> answered{false};
  std::thread asker([&] {
    EXPECT_TRUE(timer->IsRunning());
    answered = true;
  });
  const bool answeredWhileHeld = WaitUntil([&] { return answered.load(); });
  held.unlock();
  asker.join();
  EXPECT_TRUE(answeredWhileHeld) << "asking the timer waited for its running handler";
  ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 1; }));
  timer->Cancel();
  const int after = calls.load();
  StopWithin(pool);
  EXPECT_EQ(calls.load(), after);
}

TEST_F(TimerFixture, ArmedTimerKeepsItselfAliveUntilCancelled) {
  auto timer = std::make_shared<CDeadlineTimer>(strand);
  std::atomic<int> calls{0};
  timer->Start(kPeriodMs, [&] { ++calls; });
  std::weak_ptr<CDeadlineTimer> weak = timer;
  timer.reset();
  ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 3; }));
  auto held = weak.lock();
  ASSERT_TRUE(held);
  held->Cancel();
  held.reset();
  StopWithin(pool);
  EXPECT_TRUE(weak.expired());
}

TEST_F(TimerFixture, NextCallIsOnePeriodAfterTheHandlerReturns) {
  auto timer = std::make_shared<CDeadlineTimer>(strand);
  constexpr auto kHandlerTime = milliseconds(15);
  std::mutex m;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> calls;  // (entry, return)
  timer->Start(kPeriodMs, [&] {
    const auto entry = Clock::now();
    std::this_thread::sleep_for(kHandlerTime);
    std::lock_guard lock(m);
    calls.emplace_back(entry, Clock::now());
    if (calls.size() == 4) timer->Cancel();
  });
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(m);
    return calls.size() == 4;
  }));
  StopWithin(pool);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i].first - calls[i - 1].second, milliseconds(kPeriodMs)) << i;
    EXPECT_GE(calls[i].first - calls[i - 1].first, milliseconds(kPeriodMs) + kHandlerTime) << i;
  }
}

TEST_F(TimerFixture, PoolStopWaitsForALiveTimer) {
  auto timer = std::make_shared<CDeadlineTimer>(strand);
  std::atomic<int> calls{0};
  timer->Start(kPeriodMs, [&] { ++calls; });
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    // Cancelled once the timer has run; until then the pool's Stop has to wait.
    EXPECT_TRUE(WaitUntil([&] { return calls.load() >= 1; }));
    cancelled = true;
    timer->Cancel();
  });
  StopWithin(pool);
  EXPECT_TRUE(cancelled.load());
  EXPECT_GE(calls.load(), 1);
  canceller.join();
}

TEST_F(TimerFixture, CancelBeforeTheFirstExpiryAndOnAnIdleTimer) {
  auto idle = std::make_shared<CDeadlineTimer>(strand);
  idle->Cancel();  // never started: nothing to do
  EXPECT_FALSE(idle->IsRunning());
  auto timer = std::make_shared<CDeadlineTimer>(strand);
  std::atomic<int> calls{0};
  timer->Start(60000, [&] { ++calls; });
  EXPECT_TRUE(timer->IsRunning());
  timer->Cancel();
  StopWithin(pool);  // the minute-long wait ends with the cancel
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(timer.use_count(), 1);
}
