// Heap allocations on the hot paths, counted through the replaced global operator new.
#include <gtest/gtest.h>

#include "server/pipeline/debug_actions.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"

using namespace q7;

TEST(NoAllocation, PacketsThroughATreeAfterWarmUp) {
  q7::testing::CTestItem item;
  auto* debug = new CPacketDebug(&item.AddOutput(L"out").Action());
  auto* leaf = new q7::testing::CRecordAction(debug, /*cloning=*/true);
  // Recording would grow the leaf's own storage and be counted as an allocation of the tree.
  leaf->record = false;
  item.input.recordStreamIds = false;

  std::vector<q7::testing::PacketPtr> packets;
  packets.push_back(q7::testing::MakeStreamInfo(1));
  for (int i = 0; i < 8; ++i) packets.push_back(q7::testing::MakeData(1, 2, static_cast<std::uint32_t>(i), {1, 2, 3}));
  packets.push_back(q7::testing::MakeType2({1}));
  packets.push_back(q7::testing::MakeType7());
  for (int round = 0; round < 10; ++round)
    for (auto& p : packets) item.Deliver(*p);  // warm-up

  q7test::StartCountingAllocations();
  std::size_t delivered = 0;
  // Each pass delivers all 11 packets, so the loop ends after 910 passes with 10010 deliveries,
  // 910 of them stream information.
  while (delivered < 10000)
    for (auto& p : packets) {
      item.Deliver(*p);
      ++delivered;
    }
  // Counting stops before the result is compared, so whatever the test framework allocates later
  // does not matter.
  EXPECT_EQ(q7test::StopCountingAllocations(), 0u);
  EXPECT_GE(leaf->Count(), 10000u);
  EXPECT_GE(item.input.streamIdCalls, 900u);  // stream information went the whole way too

  // The counter does count.
  q7test::StartCountingAllocations();
  // A hundred characters do not fit the string's internal buffer, so this must reach operator new;
  // a counter stuck at zero would make the check above meaningless.
  std::string* s = new std::string(100, 'x');
  const std::size_t counted = q7test::StopCountingAllocations();
  delete s;
  EXPECT_GE(counted, 1u);
}
