#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/packet_consumer.h"
#include "server/core/packet_queue.h"
#include "server/runtime/io_service.h"
#include "server/runtime/run_to_completion.h"
#include "server/pipeline/packet.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"

using q7::CPacketConsumer;
using q7::CPacketQueue;
using q7::testing::CTestItem;
using q7::testing::CRecordAction;

namespace {

std::size_t Outstanding() { return q7::CPacketPool::Instance().GetOutstanding(); }

class ConsumerTest : public ::testing::Test {
 protected:
  ConsumerTest() {
    trace = new CRecordAction(&item.AddOutput(L"out").Action());
    consumer.OnState = [this](CPacketConsumer::EState s) { states.push_back(s); };
    consumer.OnControlPeer = [this](std::uint32_t address, std::uint16_t port) {
      peers.emplace_back(address, port);
      return true;
    };
    io.Start();
  }
  ~ConsumerTest() override { io.Stop(); }

  // Lets every posted run finish, then goes on.
  void Settle() {
    io.Stop();
    io.Start();
  }
  void Push(q7::testing::PacketPtr packet) {
    CPacket* raw = packet.release();
    queue.PushBatch(&raw, 1);
  }
  void PushMany(int n) {
    CPacketQueue::Batch batch;
    for (int i = 0; i < n; ++i) batch.push_back(q7::testing::MakeType2({1}).release());
    queue.PushBatch(batch);
  }

  using CPacket = q7::CPacket;
  std::size_t before = Outstanding();
  q7::CIOService io{4};
  CTestItem item;
  CRecordAction* trace;
  CPacketQueue queue;
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  CPacketConsumer consumer{io, queue, item.Root(), [this] { return std::shared_ptr<void>(owner); }};
  std::vector<CPacketConsumer::EState> states;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> peers;
};

}  // namespace

TEST_F(ConsumerTest, PacketsGoToTheRootByTypeAndAllGoBackToThePool) {
  consumer.Start();
  Settle();
  ASSERT_EQ(consumer.GetState(), CPacketConsumer::eRunning);
  EXPECT_EQ(trace->Ops(), "s");
  Push(q7::testing::MakeStreamInfo(1));
  Push(q7::testing::MakeData(1, 2, 100, {1, 2, 3}));
  Push(q7::testing::MakeType2({1}));
  Push(q7::testing::MakeSilence(3));
  Push(q7::testing::MakeEndOfPlayback());
  Push(q7::testing::MakeControlInfo(0xC0A80102, 4242));
  Push(q7::testing::MakeRaceControl());
  Push(q7::testing::MakeType7());
  auto invalid = q7::testing::MakeData(1, 2, 100, {1});
  invalid->Bytes()[0] = 'x';  // no magic: released undispatched
  Push(std::move(invalid));
  Settle();
  EXPECT_EQ(trace->Ops(), "sSDPQ4P7");  // type 5 never reaches the tree
  EXPECT_EQ(peers, (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{0xC0A80102, 4242}}));
  consumer.Stop();
  Settle();
  EXPECT_EQ(trace->Ops(), "sSDPQ4P7x");
  EXPECT_EQ(states, (std::vector<CPacketConsumer::EState>{CPacketConsumer::eRunning, CPacketConsumer::eStopped}));
  EXPECT_EQ(Outstanding(), before);
}

TEST_F(ConsumerTest, StopWhileStartingStillStopsTheRoot) {
  io.Stop();  // the start handler cannot run before the stop
  consumer.Start();
  consumer.Stop();
  io.Start();
  Settle();
  EXPECT_EQ(consumer.GetState(), CPacketConsumer::eStopped);
  EXPECT_EQ(trace->Ops(), "x");
  EXPECT_EQ(states, (std::vector<CPacketConsumer::EState>{CPacketConsumer::eStopped}));
}

TEST_F(ConsumerTest, PacketsLeftAtAStopReachTheRootAfterARestart) {
  io.Stop();  // hold the drain back until the queue holds more than a batch
  PushMany(20);
  io.Start();
  Settle();  // a drain of a stopped consumer releases one batch undispatched and leaves the rest
  EXPECT_EQ(queue.GetSize(), 4u);
  EXPECT_TRUE(trace->Ops().empty());
  consumer.Start();
  Settle();
  EXPECT_EQ(trace->Ops(), "sPPPP");
  EXPECT_EQ(queue.GetSize(), 0u);
  consumer.Stop();
  Settle();
  EXPECT_EQ(Outstanding(), before);
}

TEST_F(ConsumerTest, NothingIsPostedOnceTheOwnerIsGone) {
  consumer.Start();
  Settle();
  std::weak_ptr<int> weak = owner;
  owner.reset();
  PushMany(3);  // no drain can be posted now: the packets wait in the queue, which returns them at its end
  Settle();
  EXPECT_EQ(trace->Ops(), "s");
  EXPECT_EQ(queue.GetSize(), 3u);
  EXPECT_TRUE(weak.expired());
}

// The owner's last other holder lets go while a push is asking for a drain, under the lock the pusher holds
// (the producer's): the owner must not go inside that lock, but after it, with the drain. With a scope open
// and without one.
TEST_F(ConsumerTest, AnOwnerLetGoDuringAPushIsNeverDestroyedInsideThePushersLock) {
  consumer.Start();
  Settle();
  std::mutex producerLock;
  std::atomic<int> goneUnderTheLock{0}, gone{0};
  auto last = [&] {
    // Each keep handed out is the owner's only reference: the pusher's own let go at once.
    return std::shared_ptr<void>(new int(0), [&](void* p) {
      delete static_cast<int*>(p);
      if (producerLock.try_lock())
        producerLock.unlock();
      else
        ++goneUnderTheLock;
      ++gone;
    });
  };
  CPacketQueue lonelyQueue;
  CPacketConsumer lonely{io, lonelyQueue, item.Root(), last};
  lonely.Start();
  Settle();
  gone = 0;
  for (bool scoped : {false, true}) {
    SCOPED_TRACE(scoped);
    {
      std::unique_ptr<q7::CCompletionScope> scope(scoped ? new q7::CCompletionScope : nullptr);
      std::lock_guard<std::mutex> hold(producerLock);
      CPacket* raw = q7::testing::MakeType2({1}).release();
      lonelyQueue.PushBatch(&raw, 1);
      if (scope) {
        // The scope's deferred drain keeps the owner until it has run, after the lock here is let go.
        producerLock.unlock();
        scope.reset();
        producerLock.lock();
      }
    }
    Settle();
    EXPECT_EQ(goneUnderTheLock.load(), 0);
    EXPECT_EQ(lonelyQueue.GetSize(), 0u) << "the drain ran";
  }
  EXPECT_GT(gone.load(), 0);
  lonely.Stop();
  Settle();
}

// A push made within a completion scope (a socket's read being delivered) is drained on the pushing thread
// when the scope runs its work, with the pool held back; a push outside one is posted. Two pushes of one
// read make one drain. While the scope is open nothing is dispatched yet.
TEST_F(ConsumerTest, APushWithinAReadIsDrainedOnThatThreadOnceTheReadIsDelivered) {
  consumer.Start();
  Settle();
  io.Stop();  // no pool thread may take a drain
  {
    q7::CCompletionScope scope;
    PushMany(3);
    PushMany(2);
    EXPECT_EQ(trace->Ops(), "s");
    EXPECT_TRUE(q7::CCompletionScope::HasDeferred());
  }
  EXPECT_EQ(trace->Ops(), "sPPPPP");
  EXPECT_EQ(queue.GetSize(), 0u);
  PushMany(1);  // outside a scope: waits for the pool
  EXPECT_EQ(trace->Ops(), "sPPPPP");
  io.Start();
  Settle();
  EXPECT_EQ(trace->Ops(), "sPPPPPP");
  consumer.Stop();
  Settle();
  EXPECT_EQ(Outstanding(), before);
}

// The scope keeps each target once and at most its capacity; beyond it the caller is told to post.
TEST(CompletionScope, DefersOncePerTargetUpToItsCapacityAndOnlyWithinAScope) {
  std::vector<int> ran;
  struct Target {
    std::vector<int>* ran;
    int id;
  };
  std::vector<Target> targets;
  for (int i = 0; i < static_cast<int>(q7::CCompletionScope::kCapacity) + 1; ++i) targets.push_back({&ran, i});
  auto note = [](void* target) {
    auto* t = static_cast<Target*>(target);
    t->ran->push_back(t->id);
  };
  EXPECT_FALSE(q7::CCompletionScope::Defer(note, &targets[0], nullptr));  // no scope
  auto keep = std::make_shared<int>(0);
  std::weak_ptr<int> kept = keep;
  {
    q7::CCompletionScope outer;
    {
      q7::CCompletionScope inner;  // shares the outer scope: nothing runs as it closes
      for (std::size_t i = 0; i < q7::CCompletionScope::kCapacity; ++i)
        EXPECT_TRUE(q7::CCompletionScope::Defer(note, &targets[i], i == 0 ? std::move(keep) : nullptr));
      EXPECT_TRUE(q7::CCompletionScope::Defer(note, &targets[1], nullptr));  // already kept
      EXPECT_FALSE(q7::CCompletionScope::Defer(note, &targets.back(), nullptr));  // full
    }
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(kept.expired());
  }
  std::vector<int> expected;
  for (std::size_t i = 0; i < q7::CCompletionScope::kCapacity; ++i) expected.push_back(static_cast<int>(i));
  EXPECT_EQ(ran, expected);
  EXPECT_TRUE(kept.expired());  // released once run
  EXPECT_FALSE(q7::CCompletionScope::HasDeferred());
}
