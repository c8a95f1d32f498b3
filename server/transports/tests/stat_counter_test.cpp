#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "server/transports/stat_counter.h"

using namespace q7;

namespace {

class CounterTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::SetClock(clock); }
  void TearDown() override { plat::SetClock(nullptr); }
  std::shared_ptr<plat::ManualClock> clock = std::make_shared<plat::ManualClock>(50000);
};

TEST_F(CounterTest, RateOverASecondOrMoreElseTheLastSample) {
  CStatCounter c;
  EXPECT_EQ(c.GetSampleTime(), 50000u);
  EXPECT_EQ(c.GetLastTime(), 50000u);
  c.Add(2048);
  clock->Advance(2000);
  EXPECT_DOUBLE_EQ(c.Rate(), 1024.0);
  EXPECT_EQ(c.GetPending(), 0u);
  EXPECT_EQ(c.GetSampleTime(), 52000u);

  c.Add(500);
  clock->Advance(999);
  EXPECT_DOUBLE_EQ(c.GetRate(), 1024.0);  // too early: the old rate, the window keeps counting
  EXPECT_EQ(c.GetPending(), 500u);
  clock->Advance(1);
  EXPECT_DOUBLE_EQ(c.Rate(), 500.0);
  EXPECT_EQ(c.GetTotal(), 2548u);
}

TEST_F(CounterTest, AddStampsOnlyNonZeroAmounts) {
  CStatCounter c;
  clock->Advance(10);
  c.Add(0);
  EXPECT_EQ(c.GetLastTime(), 50000u);
  c.Add(1);
  EXPECT_EQ(c.GetLastTime(), 50010u);
}

TEST_F(CounterTest, TickCountWrapBetweenSampleAndRead) {
  clock->Set((std::uint64_t{1} << 32) - 1000);
  CStatCounter c;
  c.Add(3000);
  clock->Advance(3000);  // the 32-bit tick count now reads 2000
  EXPECT_EQ(CStatCounter::Now(), 2000u);
  EXPECT_DOUBLE_EQ(c.Rate(), 1000.0);
}

TEST_F(CounterTest, ResetKeepsRatesAndTimesUnlessFull) {
  CDeviceStatus status;
  status.RxBytes.Add(4000);
  status.Packets.Add(3);
  clock->Advance(2000);
  status.RxBytes.Rate();
  status.RxBytes.Add(10);
  status.RxBytesAtStop = 77;
  clock->Advance(5);

  status.Reset(false);
  EXPECT_EQ(status.RxBytes.GetTotal(), 0u);
  EXPECT_EQ(status.Packets.GetTotal(), 0u);
  EXPECT_EQ(status.RxBytesAtStop, 0u);
  EXPECT_DOUBLE_EQ(status.RxBytes.GetLastRate(), 2000.0);
  EXPECT_EQ(status.RxBytes.GetPending(), 10u);
  EXPECT_EQ(status.RxBytes.GetSampleTime(), 52000u);
  EXPECT_EQ(status.RxBytes.GetLastTime(), 52000u);

  status.Reset(true);
  EXPECT_DOUBLE_EQ(status.RxBytes.GetLastRate(), 0.0);
  EXPECT_EQ(status.RxBytes.GetPending(), 0u);
  EXPECT_EQ(status.RxBytes.GetSampleTime(), 52005u);
  EXPECT_EQ(status.RxBytes.GetLastTime(), 52005u);
  EXPECT_EQ(status.Packets.GetSampleTime(), 52005u);
}

// Two readers at once, the first held between reading the clock and taking its sample while the
// second takes one a moment later: the first must keep the second's sample, not move the sample
// time back and report the empty window since as a zero rate.
TEST_F(CounterTest, AReaderOvertakenByAnotherKeepsItsSample) {
  struct CHeldClock final : plat::IClock {
    std::uint64_t NowMs() const override {
      if (std::this_thread::get_id() != held.load()) return now.load();
      entered.set_value();
      go.wait();
      return 51000;
    }
    std::atomic<std::uint64_t> now{50000};
    std::atomic<std::thread::id> held{};
    mutable std::promise<void> entered;
    std::shared_future<void> go;
  };
  auto heldClock = std::make_shared<CHeldClock>();
  std::promise<void> release;
  heldClock->go = release.get_future().share();
  plat::SetClock(heldClock);
  CStatCounter c;
  c.Add(3000);
  double firstRate = -1;
  std::thread first([&] {
    heldClock->held = std::this_thread::get_id();
    firstRate = c.Rate();  // reads 51000 from the clock, then waits
  });
  heldClock->entered.get_future().wait();
  heldClock->now = 52500;
  EXPECT_DOUBLE_EQ(c.Rate(), 1200.0);  // 3000 over 2500 ms
  release.set_value();
  first.join();
  EXPECT_DOUBLE_EQ(firstRate, 1200.0);
  EXPECT_EQ(c.GetSampleTime(), 52500u);
  EXPECT_DOUBLE_EQ(c.GetLastRate(), 1200.0);
}

// Readers take samples while I/O threads add: what the samples took plus what is pending equals
// everything added, to the byte.
TEST_F(CounterTest, ConcurrentAddsAndSamplesLoseNothing) {
  CStatCounter c;
  constexpr int kAdders = 4;
  constexpr int kAddsEach = 50000;
  std::atomic<int> running{kAdders};
  std::vector<std::uint64_t> added(kAdders, 0);
  std::vector<std::thread> adders;
  for (int t = 0; t < kAdders; ++t)
    adders.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < kAddsEach; ++i) {
        const std::uint64_t n = rng() % 1500;
        c.Add(n);
        added[t] += n;
      }
      running.fetch_sub(1);
    });
  std::uint64_t sampled = 0;
  std::thread reader([&] {
    while (running.load() > 0) {
      clock->Advance(1000);  // exactly one second per sample: the rate is the amount taken
      sampled += static_cast<std::uint64_t>(c.Rate());
    }
  });
  for (auto& t : adders) t.join();
  reader.join();
  std::uint64_t total = 0;
  for (std::uint64_t a : added) total += a;
  EXPECT_EQ(c.GetTotal(), total);
  EXPECT_EQ(sampled + c.GetPending(), total);
}

}  // namespace
