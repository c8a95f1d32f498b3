/*
 * Checks a first-in, first-out packet queue built on a ring that doubles when full, up to an
 * optional cap beyond which new packets are dropped. Ownership travels with the packets: a push
 * hands them to the queue, a pop hands them to the caller, who must release them to the pool.
 * Tests compare the pool's outstanding count before and after to catch a packet lost or released
 * twice. The notify callback fires only when a push finds the queue empty, so a consumer must
 * drain until nothing is left or it will not be woken again.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/log_mgr.h"
#include "platform/base/clock.h"
#include "server/core/packet_queue.h"
#include "server/pipeline/packet.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/log_capture/log_capture.h"

using q7::CPacket;
using q7::CPacketQueue;

namespace {

// The sequence number serves as a tag by which the tests recognise order. The caller owns the
// packet until it is pushed or released.
CPacket* Numbered(std::uint16_t sequence) {
  CPacket* p = q7::AllocPacket();
  p->SetType(q7::kPacketData);
  p->SetSequence(sequence);
  return p;
}

// Pushes n packets in one batch, numbered on from `next`.
void PushNumbered(CPacketQueue& queue, std::uint16_t& next, int n) {
  CPacketQueue::Batch pushed;
  for (int i = 0; i < n; ++i) pushed.push_back(Numbered(next++));
  queue.PushBatch(pushed);
}

// The pool is shared by the whole process, so tests compare with a count taken at their start, not
// with zero.
std::size_t Outstanding() { return q7::CPacketPool::Instance().GetOutstanding(); }

int Count(const q7::testing::CLogCapture& log, std::int32_t level, const std::wstring& text) {
  int n = 0;
  // Each comparison adds 0 or 1. The text must match in full, so the number of packets named in a
  // message is checked too.
  for (const auto& line : log.Lines()) n += line.level == level && line.text == text;
  return n;
}

// Pops until the queue reports nothing left, releasing the packets and returning their sequence
// numbers. With 38 queued the batches are 16, 16 and 6; an empty queue still gives one empty
// batch.
std::vector<std::uint16_t> DrainAll(CPacketQueue& queue, std::vector<std::size_t>* batchSizes = nullptr) {
  std::vector<std::uint16_t> order;
  CPacketQueue::Batch batch;
  bool more = true;
  while (more) {
    // True means packets remain after this batch, not that the batch holds any.
    more = queue.PopBatch(batch);
    if (batchSizes) batchSizes->push_back(batch.size());
    for (CPacket* p : batch) {
      order.push_back(p->GetSequence());
      q7::ReleasePacket(p);
    }
    // These pointers were released just above and must not be seen again.
    batch.clear();
  }
  return order;
}

}  // namespace

TEST(PacketQueue, KeepsOrderThroughWrapAndGrowthAndPopsSixteenAtATime) {
  const std::size_t before = Outstanding();
  CPacketQueue queue(16);
  int notified = 0;
  queue.SetNotify([&] { ++notified; });
  std::uint16_t next = 0;
  auto push = [&](int n) { PushNumbered(queue, next, n); };
  push(20);  // grows to 32
  CPacketQueue::Batch batch;
  EXPECT_TRUE(queue.PopBatch(batch));
  ASSERT_EQ(batch.size(), 16u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i]->GetSequence(), i);
    q7::ReleasePacket(batch[i]);
  }
  // The 4 left over and 24 new ones make 28, which fit in 32 slots without growth.
  push(24);  // wraps round the end of the ring
  EXPECT_EQ(queue.GetCapacity(), 32u);
  // 28 and 10 make 38, more than 32, so the ring doubles and has to unroll the wrapped packets in
  // order.
  push(10);  // grows with the packets wrapped
  EXPECT_EQ(queue.GetCapacity(), 64u);
  EXPECT_EQ(notified, 1);  // only the push that found the queue empty
  std::vector<std::size_t> sizes;
  std::vector<std::uint16_t> expected;
  // 54 were pushed and 16 popped, so 16 to 53 remain: 38 packets.
  for (std::uint16_t i = 16; i < next; ++i) expected.push_back(i);
  EXPECT_EQ(DrainAll(queue, &sizes), expected);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 16, 6}));
  queue.PushBatch(nullptr, 0);
  EXPECT_EQ(notified, 1);  // nothing pushed, nothing told
  push(1);
  EXPECT_EQ(notified, 2);
  DrainAll(queue);
  EXPECT_EQ(Outstanding(), before);
}

TEST(PacketQueue, StatisticsAndFlush) {
  q7::testing::CLogCapture log;
  const std::size_t before = Outstanding();
  CPacketQueue queue;
  queue.Flush();  // empty: nothing logged
  EXPECT_TRUE(log.Lines().empty());

  CPacketQueue::Batch packets;
  for (std::uint16_t i = 0; i < 20; ++i) packets.push_back(Numbered(i));
  queue.PushBatch(packets);
  EXPECT_EQ(queue.GetMaxSize(), 20u);
  // Taking the running maximum also resets it, while the overall maximum stays until a flush.
  EXPECT_EQ(queue.TakeRunningMaxSize(), 20u);
  CPacketQueue::Batch batch;
  EXPECT_TRUE(queue.PopBatch(batch));
  for (CPacket* p : batch) q7::ReleasePacket(p);
  EXPECT_EQ(queue.TakeRunningMaxSize(), 4u);  // what stayed after the pop
  EXPECT_EQ(queue.TakeRunningMaxSize(), 0u);
  EXPECT_EQ(queue.GetMaxSize(), 20u);

  packets.clear();
  packets.push_back(Numbered(100));
  queue.PushBatch(packets);
  // The 4 that stayed and the 1 just pushed are dropped, reported in a single line, and both
  // maxima return to 0.
  queue.Flush();
  EXPECT_EQ(Count(log, kLogWarning, L"Dropped 5 packets"), 1);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(queue.GetSize(), 0u);
  EXPECT_EQ(queue.GetMaxSize(), 0u);
  EXPECT_EQ(queue.TakeRunningMaxSize(), 0u);
  EXPECT_EQ(Outstanding(), before);
}

// A consumer that falls behind costs bounded memory: what finds no room goes back to the pool, counted,
// and the log says so at most once a second. The packets kept are the oldest, in order.
TEST(PacketQueue, AFullQueueDropsWhatFindsNoRoomAndLogsOnceASecond) {
  auto clock = std::make_shared<plat::ManualClock>(5000);
  plat::SetClock(clock);
  q7::testing::CLogCapture log;
  const std::size_t before = Outstanding();
  {
    // The first number is the starting capacity, the second the most packets the queue will hold.
    CPacketQueue queue(16, 64);
    int notified = 0;
    queue.SetNotify([&] { ++notified; });
    std::uint16_t next = 0;
    auto push = [&](int n) { PushNumbered(queue, next, n); };
    push(60);
    push(10);  // 4 taken, 6 dropped: logged at once
    EXPECT_EQ(queue.GetSize(), 64u);
    EXPECT_EQ(queue.GetOverflowCount(), 6u);
    EXPECT_EQ(queue.GetMaxSize(), 64u);
    EXPECT_EQ(Outstanding(), before + 64);  // the dropped ones are back in the pool
    push(3);                               // none taken; within the second: counted, not logged
    clock->Advance(999);
    push(2);
    EXPECT_EQ(Count(log, kLogWarning, L"The packet queue is full: dropped 6 packets"), 1);
    EXPECT_EQ(log.Lines().size(), 1u);
    clock->Advance(1);
    // 3 and 2 dropped unlogged plus this 1 make 6, the same text as the first line, so its count
    // rises to 2. The overflow count is never reset by logging: 6 and 6 give 12.
    push(1);  // a second on: the five since and this one
    EXPECT_EQ(Count(log, kLogWarning, L"The packet queue is full: dropped 6 packets"), 2);
    EXPECT_EQ(queue.GetOverflowCount(), 12u);
    // The queue was never emptied, and pushes that were dropped in full wake nobody.
    EXPECT_EQ(notified, 1);
    std::vector<std::uint16_t> expected;
    for (std::uint16_t i = 0; i < 64; ++i) expected.push_back(i);
    EXPECT_EQ(DrainAll(queue), expected);
    push(1);  // room again
    EXPECT_EQ(queue.GetSize(), 1u);
    EXPECT_EQ(notified, 2);
  }
  EXPECT_EQ(Outstanding(), before);
  plat::SetClock(nullptr);
}

TEST(PacketQueue, ADestroyedQueueReturnsItsPackets) {
  const std::size_t before = Outstanding();
  {
    CPacketQueue queue;
    CPacketQueue::Batch packets{Numbered(1), Numbered(2), Numbered(3)};
    queue.PushBatch(packets);
  }
  EXPECT_EQ(Outstanding(), before);
}

TEST(PacketQueue, NoHeapAllocationPerPacketOnceWarm) {
  CPacketQueue queue(64);
  // The same 40 packets go round again and again, so neither the pool nor the ring of 64 has to
  // grow while allocations are counted.
  std::vector<CPacket*> packets;
  for (std::uint16_t i = 0; i < 40; ++i) packets.push_back(Numbered(i));
  CPacketQueue::Batch batch;
  // Reserved before counting starts, since the batch's own growth would be counted as well.
  batch.reserve(CPacketQueue::kBatchSize);
  std::size_t popped = 0;
  q7test::StartCountingAllocations();
  // 250 rounds of 40 packets, pushed 8 at a time, make 10000.
  for (int round = 0; round < 10000 / 40; ++round) {
    for (std::size_t i = 0; i < packets.size(); i += 8) queue.PushBatch(packets.data() + i, 8);
    bool more = true;
    while (more) {
      more = queue.PopBatch(batch);
      popped += batch.size();
      // Only the pointers are dropped: the packets are not released here because the next round
      // pushes them again.
      batch.clear();
    }
  }
  EXPECT_EQ(q7test::StopCountingAllocations(), 0u);
  EXPECT_EQ(popped, 10000u);
  for (CPacket* p : packets) q7::ReleasePacket(p);
}

TEST(PacketQueue, ManyProducersOneConsumer) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 10000;
  const std::size_t before = Outstanding();
  CPacketQueue queue(256, kProducers * kPerProducer);  // room for all: this is about order, not overflow
  std::atomic<int> wakeups{0};
  queue.SetNotify([&] { wakeups.fetch_add(1); });
  std::atomic<int> producersDone{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; ++t)
    producers.emplace_back([&, t] {
      CPacketQueue::Batch batch;
      for (int i = 0; i < kPerProducer; i += 5) {
        for (int k = 0; k < 5; ++k) {
          CPacket* p = Numbered(static_cast<std::uint16_t>(i + k));
          // Marks the packet with its producer, so the consumer can follow each producer's
          // numbering separately.
          p->Payload()[0] = static_cast<std::uint8_t>(t);
          batch.push_back(p);
        }
        queue.PushBatch(batch);
        batch.clear();
      }
      producersDone.fetch_add(1);
    });
  std::vector<int> nextOf(kProducers, 0);
  int received = 0;
  bool inOrder = true;
  CPacketQueue::Batch batch;
  // Ends on the number received, not on the answer of the pop: the queue may be empty for a moment
  // while producers are still at work.
  while (received < kProducers * kPerProducer) {
    queue.PopBatch(batch);
    for (CPacket* p : batch) {
      const int t = p->Payload()[0];
      // Order is kept within one producer's packets; how those of different producers interleave
      // is left open.
      inOrder = inOrder && p->GetSequence() == static_cast<std::uint16_t>(nextOf[t]);
      ++nextOf[t];
      ++received;
      q7::ReleasePacket(p);
    }
    if (batch.empty()) std::this_thread::yield();
    batch.clear();
  }
  for (auto& thread : producers) thread.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(queue.GetSize(), 0u);
  // How often the queue runs empty depends on timing, so only the first wakeup is certain.
  EXPECT_GE(wakeups.load(), 1);
  EXPECT_EQ(Outstanding(), before);
}
