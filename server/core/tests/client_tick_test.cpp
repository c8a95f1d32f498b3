// The client's periodic restart pass on the real I/O pool: it runs every period for as long as q7 runs.
#include <gtest/gtest.h>

#include <atomic>

#include "server/core/client.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/pipeline/test_context.h"
#include "tests/wait.h"

namespace {

class CTickCounter : public q7::CClient {
 public:
  using CClient::CClient;
  void OnTimer() override { ++ticks; }
  std::atomic<int> ticks{0};
};

TEST(NoAllocation, TheClientsRestartPassAllocatesNothingPerTick) {
  q7::testing::CTestServerContext context;
  CTickCounter client(2);
  client.Start();
  ASSERT_TRUE(q7test::WaitUntil([&] { return client.ticks.load() >= 5; }));  // warm-up
  ASSERT_TRUE(context.WaitUntilPoolServes());
  const int from = client.ticks.load();
  q7test::StartCountingAllocations();
  const bool ticked = q7test::WaitUntil([&] { return client.ticks.load() >= from + 50; });
  const std::size_t allocations = q7test::StopCountingAllocations();
  client.Stop();
  ASSERT_TRUE(ticked);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
