#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "server/core/item.h"
#include "server/runtime/item_visitor.h"
#include "server/pipeline/packet.h"
#include "tests/core/core_fixtures.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/transports/test_transport.h"
#include "tests/wait.h"

using q7::CItem;
using q7::testing::CRecordAction;
using q7test::WaitUntil;

namespace {

std::size_t Outstanding() { return q7::CPacketPool::Instance().GetOutstanding(); }

q7::CPacket* Data(std::uint16_t sequence) {
  auto p = q7::testing::MakeData(1, 2, sequence, {1, 2, 3});
  p->SetSequence(sequence);
  return p.release();
}

q7::CPacket* Silence(std::uint16_t sequence) {
  auto p = q7::testing::MakeSilence(1);
  p->SetSequence(sequence);
  return p.release();
}

// An item with one output whose tree is a recording action, on a transport that opens when told.
struct TestItem {
  TestItem() {
    item = CItem::Create();
    item->SetName(L"Car 1");
    auto output = item->CreateOutput();
    output->Bind(item.get(), L"Out");
    record = q7::testing::AddAction<CRecordAction>(*output);
    item->GetOutputs().Add(output);
    auto owned = std::make_unique<q7::testing::CRecordingTransport>(log);
    transport = owned.get();
    item->GetInputStream()->SetTransport(std::move(owned));
  }
  bool Start() {
    item->Start();
    return WaitUntil([&] { return item->GetState() == CItem::kRunning; });
  }
  bool Stop() {
    item->Stop();
    return item->WaitUntilStopped(10000);
  }

  std::shared_ptr<q7::testing::CCallLog> log = std::make_shared<q7::testing::CCallLog>();
  std::shared_ptr<CItem> item;
  CRecordAction* record;
  q7::testing::CRecordingTransport* transport;
};

class ServerItem : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(Outstanding(), before); }
  std::size_t before = Outstanding();
  q7::testing::CContextFixture fixture;
};

}  // namespace

TEST_F(ServerItem, PacketsReachTheRootInSequenceAndTypeFiveGoesToTheControlProtocol) {
  TestItem t;
  auto protocol = std::make_unique<q7::testing::CPeerProtocol>();
  auto* peers = protocol.get();
  t.item->GetInputStream()->SetControlProtocol(std::move(protocol));
  ASSERT_TRUE(t.Start());
  EXPECT_EQ(t.log->Joined(), "Open Start");
  EXPECT_EQ(t.record->Ops(), "s");
  for (std::uint16_t s : {1, 3, 2}) t.transport->OnPacket(Data(s));
  auto control = q7::testing::MakeControlInfo(0x0A000001, 5555, 4);
  t.transport->OnPacket(control.release());
  auto invalid = q7::testing::MakeData(1, 2, 0, {1});
  invalid->SetSequence(5);
  invalid->Bytes()[1] = 'x';  // no magic: released undispatched
  t.transport->OnPacket(invalid.release());
  t.transport->OnPacket(Data(6));
  ASSERT_TRUE(WaitUntil([&] { return t.record->Count() == 4; }));
  EXPECT_EQ(t.record->Ops(), "sDDDD");
  EXPECT_EQ(t.record->Sequences(), (std::vector<std::uint16_t>{1, 2, 3, 6}));
  EXPECT_EQ(peers->Peers(), (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{0x0A000001, 5555}}));
  ASSERT_TRUE(t.Stop());
  EXPECT_EQ(t.record->Ops(), "sDDDDx");
  EXPECT_EQ(t.log->Joined(), "Open Start Stop Close");
}

TEST_F(ServerItem, ASilenceLetsOutTheHeldPacketAheadOfItInOneBatch) {
  TestItem t;
  int pushes = 0;
  q7::CPacketQueue queue;
  queue.SetNotify([&] { ++pushes; });
  q7::CPacketProducer producer(queue);
  EXPECT_TRUE(producer.HandlePacket(Data(1)));
  EXPECT_TRUE(producer.HandlePacket(Data(3)));  // held: 2 is missing
  EXPECT_EQ(queue.GetSize(), 1u);
  EXPECT_TRUE(producer.HandlePacket(Silence(9)));
  EXPECT_EQ(queue.GetSize(), 3u);
  q7::CPacketQueue::Batch batch;
  queue.PopBatch(batch);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[1]->GetSequence(), 3);
  EXPECT_EQ(batch[2]->GetType(), q7::kPacketSilence);
  EXPECT_EQ(queue.GetMaxSize(), 3u);  // 3 and the silence came in one push
  EXPECT_EQ(pushes, 1);
  for (auto* p : batch) q7::ReleasePacket(p);
}

// A full queue's refusals are the input's loss: counted as dropped beside the sequencer's gaps.
TEST_F(ServerItem, WhatAFullQueueRefusesCountsAsDroppedInTheInputsStatus) {
  TestItem t;
  q7::CPacketQueue queue(q7::CPacketQueue::kBatchSize, q7::CPacketQueue::kBatchSize);  // the smallest maximum
  q7::CDeviceStatus status;
  q7::CPacketProducer producer(queue);
  producer.SetStatus(&status);
  const std::uint16_t pushed = q7::CPacketQueue::kBatchSize + 2;
  for (std::uint16_t sequence = 1; sequence <= pushed; ++sequence) EXPECT_TRUE(producer.HandlePacket(Data(sequence)));
  EXPECT_EQ(queue.GetSize(), q7::CPacketQueue::kBatchSize);
  EXPECT_EQ(status.DroppedPackets.GetTotal(), 2u);
  EXPECT_EQ(status.SequenceErrors.GetTotal(), 0u);
  queue.Flush();
  EXPECT_TRUE(producer.HandlePacket(Data(pushed + 1)));  // room again: taken, nothing more counted
  EXPECT_EQ(queue.GetSize(), 1u);
  EXPECT_EQ(status.DroppedPackets.GetTotal(), 2u);
  queue.Flush();
}

TEST_F(ServerItem, StopWhileStartingEndsStoppedWithTheRootStoppedAndTheInputNeverOpened) {
  TestItem t;
  fixture.Context().GetIOService().Stop();  // both steps are queued before either runs
  t.item->Start();
  t.item->Stop();
  // A start still queued means the item is not stopped yet, though its state still reads so.
  EXPECT_EQ(t.item->GetState(), CItem::kStopped);
  EXPECT_FALSE(t.item->WaitUntilStopped(0));
  fixture.Context().GetIOService().Start();
  ASSERT_TRUE(t.item->WaitUntilStopped(10000));
  EXPECT_EQ(t.item->GetState(), CItem::kStopped);
  ASSERT_TRUE(WaitUntil([&] { return t.record->Ops().find('x') != std::string::npos; }));
  EXPECT_EQ(t.log->Joined(), "Stop Close");  // the device stops what it never opened: nothing of it ran
}

TEST_F(ServerItem, ALateSilenceReportNeverTakesAStoppedOrStartingItemDown) {
  TestItem t;
  t.item->OnInputState(1, q7::kTransportSilent);
  fixture.Context().GetIOService().Stop();
  fixture.Context().GetIOService().Start();
  EXPECT_EQ(t.item->GetState(), CItem::kStopped);

  fixture.Context().GetIOService().Stop();
  t.item->Start();
  t.item->OnInputState(1, q7::kTransportSilent);  // reaches the strand while the item is starting
  fixture.Context().GetIOService().Start();
  ASSERT_TRUE(WaitUntil([&] { return t.item->GetState() == CItem::kRunning; }));
  t.transport->OnPacket(Data(1));
  ASSERT_TRUE(WaitUntil([&] { return t.record->Count() == 1; }));

  t.item->OnInputState(1, q7::kTransportSilent);  // a running item goes down to wait for its input
  ASSERT_TRUE(WaitUntil([&] { return t.item->GetState() == CItem::kInputDown; }));
  t.item->Start();  // the client starts it again: the input only
  ASSERT_TRUE(WaitUntil([&] { return t.item->GetState() == CItem::kRunning; }));
  EXPECT_EQ(t.log->Joined(), "Open Start Stop Close Open Start");
  ASSERT_TRUE(t.Stop());
}

TEST_F(ServerItem, FlushLogsTheDroppedCountOnceAndLeftPacketsReachTheRootAfterARestart) {
  q7::testing::CLogCapture capture;
  TestItem t;
  auto& pool = fixture.Context().GetIOService();
  pool.Stop();
  q7::CPacketQueue::Batch five;
  for (std::uint16_t s = 0; s < 5; ++s) five.push_back(Data(s));
  t.item->GetQueue().PushBatch(five);
  t.item->FlushQueue();
  pool.Start();
  int dropped = 0;
  for (const auto& line : capture.Lines()) dropped += line.level == kLogWarning && line.text == L"Dropped 5 packets";
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(t.item->GetMaxQueueSize(), 0u);

  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.Stop());
  pool.Stop();  // packets that arrive while the consumer is stopped
  q7::CPacketQueue::Batch twenty;
  for (std::uint16_t s = 0; s < 20; ++s) twenty.push_back(Data(s));
  t.item->GetQueue().PushBatch(twenty);
  pool.Start();
  ASSERT_TRUE(WaitUntil([&] { return t.item->GetQueue().GetSize() == 4; }));  // one batch went back unsent
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(WaitUntil([&] { return t.record->Count() == 4; }));
  EXPECT_EQ(t.record->Sequences(), (std::vector<std::uint16_t>{16, 17, 18, 19}));
  ASSERT_TRUE(t.Stop());
}

TEST_F(ServerItem, ManyItemsFedFromManyThreads) {
  constexpr int kItems = 8;
  constexpr int kPackets = 10000;
  std::vector<std::unique_ptr<TestItem>> items;
  for (int i = 0; i < kItems; ++i) {
    items.push_back(std::make_unique<TestItem>());
    items.back()->record->record = false;
    ASSERT_TRUE(items.back()->Start());
  }
  std::vector<std::thread> feeders;
  for (int i = 0; i < kItems; ++i)
    feeders.emplace_back([&, i] {
      for (int s = 0; s < kPackets; ++s) items[i]->transport->OnPacket(Data(static_cast<std::uint16_t>(s)));
    });
  for (auto& thread : feeders) thread.join();
  for (auto& t : items) {
    ASSERT_TRUE(WaitUntil([&] { return t->record->Count() == kPackets; }));
    ASSERT_TRUE(t->Stop());
  }
}

TEST_F(ServerItem, AnItemLetGoRightAfterStopWithWorkQueuedGoesCleanly) {
  std::weak_ptr<CItem> weak;
  {
    TestItem t;
    ASSERT_TRUE(t.Start());
    for (std::uint16_t s = 0; s < 200; ++s) t.transport->OnPacket(Data(s));
    t.item->Stop();
    weak = t.item;
  }
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  fixture.Context().GetIOService().Stop();
  fixture.Context().GetIOService().Start();
}

namespace {

// A transport whose last act is a silence report, as a watchdog tick does that runs while its item is being
// destroyed.
class CSilentAtTheEndTransport final : public q7::testing::CRecordingTransport {
 public:
  ~CSilentAtTheEndTransport() override { SetState(q7::kTransportSilent); }
};

}  // namespace

TEST_F(ServerItem, ASilenceReportDuringTheItemsDestructionFindsNoOwner) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "started, then stopped" : "never started");
    std::shared_ptr<CItem> item = CItem::Create();
    item->GetInputStream()->SetTransport(std::make_unique<CSilentAtTheEndTransport>());
    if (started) {
      item->Start();
      ASSERT_TRUE(WaitUntil([&] { return item->GetState() == CItem::kRunning; }));
      item->Stop();
      ASSERT_TRUE(item->WaitUntilStopped(10000));
    }
    std::weak_ptr<CItem> weak = item;
    item.reset();  // without an owner check the report throws out of the destructor
    ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));
  }
}

namespace {

class CCountingVisitor final : public q7::CItemVisitor {
 public:
  explicit CCountingVisitor(bool enter) : m_enter(enter) {}
  bool VisitItem(CItem*) override {
    trace += "item ";
    return m_enter;
  }
  bool VisitInputStream(q7::CInputStream*) override {
    trace += "input ";
    return false;
  }
  bool BeginOutputs() override {
    trace += "outputs ";
    return true;
  }
  bool VisitOutputStream(q7::COutputStream*) override {
    trace += "output ";
    return false;
  }
  void EndVisit() override { trace += "end "; }
  std::string trace;

 private:
  bool m_enter;
};

std::string Print(CItem& item) {
  return q7::testing::PrintXml("Item", [&](IChunkWriter* w) { item.Save(w); });
}

}  // namespace

TEST_F(ServerItem, DescribeVisitSaveAndLoad) {
  auto bare = CItem::Create();
  bare->SetName(L"Bare");
  EXPECT_EQ(bare->Describe(), L"Input=");
  const std::string xml = Print(*bare);
  EXPECT_NE(xml.find("Name=\"Bare\""), std::string::npos);
  EXPECT_NE(xml.find("<Input"), std::string::npos);
  for (const char* absent : {"Team", "Description", "Garage", "Outputs", "Recording"})
    EXPECT_EQ(xml.find(absent), std::string::npos) << absent;

  TestItem t;
  auto second = t.item->CreateOutput();
  second->Bind(t.item.get(), L"Second");
  t.item->GetOutputs().Add(second);
  EXPECT_EQ(t.item->Describe(), L"Input=recording transport, Output=, ");

  CCountingVisitor out(false);
  t.item->Accept(out);
  EXPECT_EQ(out.trace, "item end ");
  CCountingVisitor in(true);
  t.item->Accept(in);
  EXPECT_EQ(in.trace, "item input end outputs output end output end end end ");

  const std::string doc =
      "<Item Name=\"Loaded\" Team=\"T\" Garage=\"7\"><Outputs><Output Name=\"A\"/><Output/><Output Name=\"B\"/></Outputs>"
      "<Input ExportId=\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\"/></Item>";
  auto loaded = CItem::Create();
  EXPECT_TRUE(q7::testing::ReadXml(doc, [&](IChunkReader* r) { return loaded->Load(r); }));
  EXPECT_EQ(loaded->GetName(), L"Loaded");
  EXPECT_EQ(loaded->GetTeam(), L"T");
  EXPECT_EQ(loaded->GetGarage(), 7u);
  EXPECT_EQ(loaded->GetOutputs().Size(), 2u);  // the nameless output is left out
  EXPECT_EQ(loaded->GetOutputs().Find(L"B")->GetItem(), loaded.get());
  EXPECT_EQ(loaded->GetRoot().GetChildCount(), 2u);  // their trees hang under the root

  EXPECT_FALSE(q7::testing::ReadXml("<Item Team=\"T\"/>", [&](IChunkReader* r) { return loaded->Load(r); }));
  EXPECT_EQ(loaded->GetName(), L"Loaded");

  loaded->GetOutputs().Clear();  // removing detaches and releases the trees
  EXPECT_EQ(loaded->GetRoot().GetChildCount(), 0u);
}
