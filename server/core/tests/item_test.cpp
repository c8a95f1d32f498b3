#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
#include "server/runtime/run_to_completion.h"
#include "server/transports/udp_transport.h"
#include "tests/core/core_fixtures.h"
#include "tests/log_capture/log_capture.h"
#include "tests/net_namespace.h"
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

// An item with one output whose tree is a recording action, on a transport that opens when told (or the
// input given).
struct TestItem {
  explicit TestItem(std::unique_ptr<q7::CTransport> given = nullptr) {
    item = CItem::Create();
    item->SetName(L"Car 1");
    auto output = item->CreateOutput();
    output->Bind(item.get(), L"Out");
    record = q7::testing::AddAction<CRecordAction>(*output);
    item->GetOutputs().Add(output);
    if (!given) {
      auto owned = std::make_unique<q7::testing::CRecordingTransport>(log);
      transport = owned.get();
      given = std::move(owned);
    }
    input = given.get();
    item->GetInputStream()->SetTransport(std::move(given));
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
  q7::testing::CRecordingTransport* transport = nullptr;  // the transport made here
  q7::CTransport* input;
};

// Sends data packets with rising sequence numbers to v0's address, one a datagram, until told to stop.
class Stream {
 public:
  explicit Stream(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(port);
    m_to.sin_addr.s_addr = htonl(0x0A090001);  // 10.9.0.1
  }
  ~Stream() {
    Stop();
    ::close(m_fd);
  }
  void Start() {
    m_running = true;
    m_thread = std::thread([this] {
      while (m_running) {
        const q7::testing::PacketPtr packet(Data(m_next));
        if (::sendto(m_fd, packet->Bytes(), packet->GetLength(), 0, reinterpret_cast<const sockaddr*>(&m_to),
                     sizeof m_to) > 0)
          ++m_next;
        if (m_next % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a logger, not a flood
      }
    });
  }
  void Stop() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  int m_fd;
  sockaddr_in m_to{};
  std::atomic<bool> m_running{false};
  std::uint16_t m_next = 1;
  std::thread m_thread;
};

// Each number after the one before, as sequence numbers go (wrapping at 65536).
bool Rising(const std::vector<std::uint16_t>& sequences) {
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    const auto step = static_cast<std::uint16_t>(sequences[i] - sequences[i - 1]);
    if (step == 0 || step >= 0x8000) return false;
  }
  return true;
}

std::unique_ptr<q7::CNetworkUDPUnicastTransport> UdpInput(std::uint16_t port) {
  auto input = std::make_unique<q7::CNetworkUDPUnicastTransport>();
  input->SetAddress("v0", port, q7::udp::Endpoint(boost::asio::ip::address_v4::any(), 0));
  return input;
}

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

TEST_F(ServerItem, AStopWhileDatagramsAreRunOnTheReadingThreadEndsCleanlyAndInOrder) {
  Q7_IN_TEST_NETWORK();
  TestItem t(UdpInput(40311));
  Stream stream(40311);
  stream.Start();
  for (int cycle = 0; cycle < 4; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::size_t seen = t.record->Count();
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(WaitUntil([&] { return t.record->Count() >= seen + 200; }));
    ASSERT_TRUE(t.Stop());  // the stream goes on meanwhile
    EXPECT_FALSE(t.input->IsOpen());
  }
  stream.Stop();
  EXPECT_TRUE(Rising(t.record->Sequences()));
  EXPECT_EQ(t.record->Overlaps(), 0u);
}

// An input whose watchdog counts its silent periods in milliseconds, so that a test need not be silent
// for seconds.
class CQuickInput final : public q7::CNetworkUDPUnicastTransport {
 public:
  explicit CQuickInput(std::uint16_t port) {
    SetWatchdogPeriod(15);
    SetAddress("v0", port, q7::udp::Endpoint(boost::asio::ip::address_v4::any(), 0));
  }
};

// The data packets' sequence numbers, in the order the action saw them (silence packets left out).
std::vector<std::uint16_t> DataSequences(const CRecordAction& record) {
  std::vector<std::uint16_t> sequences;
  for (const auto& bytes : record.Of('D')) sequences.push_back(static_cast<std::uint16_t>(bytes[5] << 8 | bytes[6]));
  return sequences;
}

TEST_F(ServerItem, AVehicleBackFromASilenceLosesNothingAndStartsItsInputAtOnce) {
  Q7_IN_TEST_NETWORK();
  TestItem t(std::make_unique<CQuickInput>(40313));
  t.record->keepBytes = true;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(40313);
  to.sin_addr.s_addr = htonl(0x0A090001);  // 10.9.0.1
  std::uint16_t next = 1;
  std::vector<std::uint16_t> expected;
  auto send = [&](int count) {
    for (int i = 0; i < count; ++i, ++next) {
      const q7::testing::PacketPtr packet(Data(next));
      ASSERT_GT(::sendto(fd, packet->Bytes(), packet->GetLength(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
      expected.push_back(next);
    }
  };
  // No client here: nothing but the input's own datagram starts it again.
  ASSERT_TRUE(t.Start());
  for (int silence = 0; silence < 3; ++silence) {
    SCOPED_TRACE(silence);
    send(20);
    ASSERT_TRUE(WaitUntil([&] { return DataSequences(*t.record).size() == expected.size(); }));
    ASSERT_TRUE(WaitUntil([&] { return t.item->GetState() == CItem::kInputDown; })) << "no silence seen";
    send(400);  // the vehicle is back: a burst, while the input is down
    ASSERT_TRUE(WaitUntil([&] { return DataSequences(*t.record).size() == expected.size(); }))
        << DataSequences(*t.record).size() << " of " << expected.size() << ", item state " << t.item->GetState();
    EXPECT_EQ(DataSequences(*t.record), expected);
  }
  // Down after a silence, its socket kept for the restart: a stop gives the port up.
  ASSERT_TRUE(WaitUntil([&] { return t.item->GetState() == CItem::kInputDown; }));
  ::close(fd);
  ASSERT_TRUE(t.Stop());
  EXPECT_EQ(t.record->Overlaps(), 0u);
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << "the port is still held";
  ::close(probe);
}

TEST_F(ServerItem, AnActionThatClosesTheInputWithinTheDeliveryEndsTheReadsThere) {
  Q7_IN_TEST_NETWORK();
  TestItem t(UdpInput(40312));
  std::atomic<int> closes{0};
  std::atomic<std::size_t> atClose{0};
  t.record->during = [&](const q7::CPacket&) {
    if (t.record->Count() != 50) return;
    t.input->Stop();
    t.input->Close();
    atClose = t.record->Count();
    closes.fetch_add(1);  // last: the test looks once the close is through
  };
  ASSERT_TRUE(t.Start());
  Stream stream(40312);
  stream.Start();
  ASSERT_TRUE(WaitUntil([&] { return closes.load() == 1; }));
  EXPECT_FALSE(t.input->IsOpen());
  // The socket's read loop saw the close it ran and left it closed (a closed input is not a silent one:
  // the item does not open it again); what was queued before still reaches the actions.
  EXPECT_GE(t.record->Count(), atClose.load());
  stream.Stop();
  ASSERT_TRUE(WaitUntil([&] { return t.item->GetQueue().GetSize() == 0; }));
  EXPECT_FALSE(t.input->IsOpen());
  ASSERT_TRUE(t.Stop());
  EXPECT_EQ(closes.load(), 1);
  EXPECT_TRUE(Rising(t.record->Sequences()));
}

TEST_F(ServerItem, TwoReadingThreadsOfOneItemRunItsPacketsOneAtATimeAndInOrder) {
  // As two sockets' reads do: each thread hands packets over within a completion scope of its own and
  // drains the item itself as the scope closes, unless another run holds it. The threads take turns, each
  // handing over its next packet while the other may still be draining.
  TestItem t;
  ASSERT_TRUE(t.Start());
  constexpr std::uint16_t kPackets = 4000;
  std::atomic<std::uint16_t> turn{1};
  std::atomic<bool> stuck{false};
  std::vector<std::thread> readers;
  for (std::uint16_t first : {1, 2})
    readers.emplace_back([&, first] {
      for (std::uint16_t s = first; s <= kPackets; s = static_cast<std::uint16_t>(s + 2)) {
        const auto giveUp = std::chrono::steady_clock::now() + q7test::kWaitLimit;
        while (turn.load() != s && !stuck) {
          if (std::chrono::steady_clock::now() > giveUp) stuck = true;
          std::this_thread::yield();
        }
        if (stuck) return;
        q7::CCompletionScope read;
        t.transport->OnPacket(Data(s));
        turn = static_cast<std::uint16_t>(s + 1);
      }
    });
  for (auto& reader : readers) reader.join();
  ASSERT_FALSE(stuck.load());
  ASSERT_TRUE(WaitUntil([&] { return t.record->Count() == kPackets; })) << t.record->Count();
  std::vector<std::uint16_t> expected;
  for (std::uint16_t s = 1; s <= kPackets; ++s) expected.push_back(s);
  EXPECT_EQ(t.record->Sequences(), expected);
  EXPECT_EQ(t.record->Overlaps(), 0u);
  ASSERT_TRUE(t.Stop());
}
