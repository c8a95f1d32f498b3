#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server/transports/file_players.h"
#include "common/app/stopwatch.h"
#include "tests/clock/manual_playback_clock.h"

namespace q7 {
namespace {

TEST(Clamp64, RaisesToLowThenLowersToHigh) {
  struct Case {
    std::uint64_t value, low, high, expected;
  } cases[] = {
      {5, 1, 9, 5},           {0, 1, 9, 1}, {10, 1, 9, 9}, {1, 1, 9, 1}, {9, 1, 9, 9},
      {5, 9, 1, 1},           // low > high: high wins
      {UINT64_MAX, 0, UINT64_MAX, UINT64_MAX},
  };
  for (const Case& c : cases) {
    std::uint64_t v = c.value;
    Clamp64(v, c.low, c.high);
    EXPECT_EQ(v, c.expected) << c.value << " in [" << c.low << ", " << c.high << "]";
  }
}

TEST(CallbackHolder, StartsAsDoNothingAndEmptyRestoresIt) {
  CCallbackHolder<int(int)> holder;
  EXPECT_EQ(holder(7), 0);  // never an empty callable
  holder.Set([](int x) { return x * 2; });
  EXPECT_EQ(holder(7), 14);
  holder.Set([](int x) { return x + 1; });
  EXPECT_EQ(holder(7), 8);
  holder.Set({});
  EXPECT_EQ(holder(7), 0);
}

// A caller keeps calling while another thread replaces the callable: every call runs one whole
// callable (no torn or empty one), and a late caller of an old callable is never overwritten under it.
TEST(CallbackHolder, ReplacedWhileCalledFromAnotherThread) {
  CCallbackHolder<void(int&)> holder;
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, bad{0};
  std::thread caller([&] {
    while (!stop) {
      int seen = -1;
      holder(seen);
      if (seen != -1 && (seen < 0 || seen >= 1000)) ++bad;
      ++calls;
    }
  });
  for (int i = 0; i < 1000; ++i) {
    auto tag = std::make_shared<std::string>(std::to_string(i));  // a capture that dies with its slot
    holder.Set([tag, i](int& out) { out = (std::stoi(*tag) == i) ? i : -2; });
  }
  while (calls < 100) std::this_thread::yield();
  stop = true;
  caller.join();
  EXPECT_EQ(bad, 0);
}

TEST(Stopwatch, IntervalFromRateAndTicks) {
  auto clock = std::make_shared<q7test::ManualPlaybackClock>(5000);
  CStopwatch watch(100, clock);
  EXPECT_EQ(watch.GetInterval(), 10u);
  EXPECT_EQ(watch.GetFrequency(), 1000);
  EXPECT_EQ(watch.Now(), 5000u);

  std::uint32_t elapsed = 0;
  EXPECT_TRUE(watch.Tick(&elapsed));  // a restart makes the first tick fire at once
  EXPECT_EQ(elapsed, 10u);
  EXPECT_EQ(watch.GetMeasuredRate(), 100u);

  clock->Advance(4);
  elapsed = 0;
  EXPECT_FALSE(watch.Tick(&elapsed));
  EXPECT_EQ(elapsed, 0u);  // untouched when not fired
  EXPECT_EQ(watch.GetRemaining(), 6u);
  EXPECT_EQ(watch.GetRunningTime(), 4u);

  clock->Advance(21);
  EXPECT_TRUE(watch.Tick(&elapsed));
  EXPECT_EQ(elapsed, 25u);
  EXPECT_EQ(watch.GetMeasuredRate(), 40u);
  EXPECT_EQ(watch.GetRunningTime(), 25u);
  EXPECT_TRUE(watch.Tick(nullptr) == false);

  clock->Advance(100);
  watch.Restart();
  EXPECT_TRUE(watch.Tick());
  EXPECT_EQ(watch.GetRunningTime(), 0u);
}

TEST(Stopwatch, MillisecondsWrapAt32Bits) {
  auto clock = std::make_shared<q7test::ManualPlaybackClock>(0xFFFFFFFFull - 3);
  CStopwatch watch(1000, clock);  // interval 1 ms
  EXPECT_TRUE(watch.Tick());
  clock->Advance(10);  // past the wrap
  std::uint32_t elapsed = 0;
  EXPECT_TRUE(watch.Tick(&elapsed));
  EXPECT_EQ(elapsed, 10u);
  EXPECT_EQ(watch.Now(), 6u);
}

// The wait pacing does on the clock: the deadline ends it, the wake event cuts it short.
TEST(ManualPlaybackClock, WaitEndsAtDeadlineOrWake) {
  q7test::ManualPlaybackClock clock(100);
  plat::Event wake(true);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = clock.Wait(wake, 50) ? 1 : 0; });
  std::uint64_t deadline = 0;
  ASSERT_TRUE(clock.WaitForSleeper(&deadline));
  EXPECT_EQ(deadline, 150u);
  clock.Advance(49);
  EXPECT_EQ(result, -1);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result, 0);

  std::thread woken([&] { result = clock.Wait(wake, 5000) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForSleeper(&deadline));
  wake.Set();
  clock.Interrupt();
  woken.join();
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace q7
