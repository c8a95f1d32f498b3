#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/pipeline/buffer_pool.h"
#include "server/transports/device.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/transports/test_transport.h"

using namespace q7;
using q7::testing::CCollectingHandler;
using q7::testing::CRecordingTransport;
using q7::testing::CTestServerContext;

namespace {

// A handler that notes each packet as text: "S<count>" for a silence packet, "T<type>" for others.
class CNotingHandler final : public IPacketHandler {
 public:
  void SetStatus(CDeviceStatus*) override {}
  bool HandlePacket(CPacket* packet) override {
    {
      std::lock_guard lock(mutex);
      if (!noted.empty()) noted += ' ';
      noted += packet->GetType() == kPacketSilence ? "S" + std::to_string(vrn::stream::LoadBe32(packet->Payload()))
                                                   : "T" + std::to_string(packet->GetType());
    }
    ReleasePacket(packet);
    return true;
  }
  std::string Take() {
    std::lock_guard lock(mutex);
    return std::exchange(noted, std::string());
  }
  std::mutex mutex;
  std::string noted;
};

// Notes, at every watchdog tick, the packets handled since the previous tick and the state; at the
// ticks in `inject` it then passes a packet of that type as if the source had sent it.
class CWatchedTransport final : public CRecordingTransport {
 public:
  CWatchedTransport(CNotingHandler& handler, std::map<int, std::uint8_t> inject)
      : m_handler(handler), m_inject(std::move(inject)) {
    SetWatchdogPeriod(30);
  }
  void OnWatchdogTick() override {
    std::lock_guard lock(m_mutex);
    ++m_ticks;
    m_trace.push_back(m_handler.Take() + "/" + std::to_string(GetState()));
    if (auto it = m_inject.find(m_ticks); it != m_inject.end()) {
      auto packet = it->second == kPacketSilence ? q7::testing::MakeSilence(99)
                                                 : q7::testing::MakePacket(it->second, std::vector<std::uint8_t>(26));
      OnPacket(packet.release());
    }
    m_cv.notify_all();
  }
  std::vector<std::string> WaitForTicks(int n) {
    std::unique_lock lock(m_mutex);
    EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_ticks >= n; }));
    return {m_trace.begin(), m_trace.begin() + std::min<std::ptrdiff_t>(n, std::ssize(m_trace))};
  }

 private:
  CNotingHandler& m_handler;
  std::map<int, std::uint8_t> m_inject;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_ticks = 0;
  std::vector<std::string> m_trace;
};

TEST(TransportWatchdog, SilencePacketsAndTheSilentState) {
  struct Case {
    const char* name;
    std::map<int, std::uint8_t> inject;  // tick -> packet type sent by the source after that tick
    std::vector<std::string> trace;      // per tick: packets since the previous tick / state
  };
  const Case cases[] = {
      {"nothing received", {}, {"/1", "S1/1", "S2/2", "/2", "S1/2", "S2/2", "S3/2"}},
      // A silence packet from the source leaves the count running.
      {"type 3 from the source", {{1, kPacketSilence}}, {"/1", "S99 S1/1", "S2/2", "/2", "S1/2", "S2/2"}},
      // Any other packet starts the count again.
      {"type 1 from the source", {{1, kPacketData}}, {"/1", "T1/1", "S1/1", "S2/2", "/2", "S1/2"}},
      {"type 4 after the silent state", {{4, kPacketEndOfPlayback}}, {"/1", "S1/1", "S2/2", "/2", "T4/2", "S1/2"}},
  };
  CTestServerContext context;
  for (const Case& c : cases) {
    CNotingHandler handler;
    CDevice device;
    device.SetPacketHandler(&handler);
    auto owned = std::make_unique<CWatchedTransport>(handler, c.inject);
    CWatchedTransport* transport = owned.get();
    device.SetTransport(std::move(owned));
    ASSERT_TRUE(device.Start()) << c.name;
    const std::vector<std::string> trace = transport->WaitForTicks(static_cast<int>(c.trace.size()));
    device.Stop();
    EXPECT_EQ(trace, c.trace) << c.name;
  }
}

TEST(TransportState, SameStateTwiceCallsNothing) {
  CTestServerContext context;
  struct CCountingTransport final : CRecordingTransport {
    void OnStateChanged(std::uint32_t o, std::uint32_t n) override {
      CRecordingTransport::OnStateChanged(o, n);
      changes.push_back({o, n});
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
  } transport;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> callbacks;
  transport.SetStateCallback([&](std::uint32_t o, std::uint32_t n) {
    // The override has run first.
    EXPECT_EQ(transport.changes.size(), callbacks.size() + 1);
    callbacks.push_back({o, n});
  });
  transport.SetState(1);
  transport.SetState(1);
  transport.SetState(2);
  transport.SetState(2);
  transport.SetState(0);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 1}, {1, 2}, {2, 0}};
  EXPECT_EQ(transport.changes, expected);
  EXPECT_EQ(callbacks, expected);
  EXPECT_EQ(transport.GetState(), 0u);
  // A new callback replaces the old one.
  int second = 0;
  transport.SetStateCallback([&](std::uint32_t, std::uint32_t) { ++second; });
  transport.SetState(1);
  EXPECT_EQ(callbacks.size(), 3u);
  EXPECT_EQ(second, 1);
}

TEST(TransportPackets, WithoutADeviceThePacketGoesBackAndNothingCounts) {
  CTestServerContext context;
  CRecordingTransport transport;
  CPacket* packet = AllocPacket();
  packet->SetType(kPacketData);
  transport.OnPacket(packet);
  // Already on the pool's free list: a second return is refused.
  EXPECT_FALSE(CPacketPool::Instance().Free(packet));
  EXPECT_EQ(AllocPacket(), packet);  // and it is the next buffer handed out
  ReleasePacket(packet);
}

TEST(TransportPackets, RefusedPacketsCountAsDropped) {
  CTestServerContext context;
  CCollectingHandler handler;
  CDevice device;
  device.SetPacketHandler(&handler);
  device.SetTransport(std::make_unique<CRecordingTransport>());
  EXPECT_EQ(handler.status, device.GetStatus());
  handler.accept = false;
  CPacket* refused = AllocPacket();
  device.GetTransport()->OnPacket(refused);
  EXPECT_FALSE(CPacketPool::Instance().Free(refused));
  EXPECT_EQ(device.GetStatus()->DroppedPackets.GetTotal(), 1u);
  handler.accept = true;
  device.GetTransport()->OnPacket(AllocPacket());
  EXPECT_EQ(handler.Packets().size(), 1u);
  EXPECT_EQ(device.GetStatus()->DroppedPackets.GetTotal(), 1u);
}

TEST(TransportPackets, SilencePacketLayout) {
  std::unique_ptr<CPacket, PacketDeleter> p(CTransport::MakeSilencePacket(0x01020304));
  const std::vector<std::uint8_t> expected = {0x71, 0x37, 3, 0, 4, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::vector<std::uint8_t>(p->Bytes(), p->Bytes() + 11), expected);
  EXPECT_TRUE(p->IsValid());
}

TEST(TransportObservers, SharedIdsAndCounting) {
  CTestServerContext context;
  CRecordingTransport a;
  CRecordingTransport b;
  std::string seen;
  const std::int32_t rx = a.ConnectRxObserver([&](const std::uint8_t*, std::size_t n) { seen += "a" + std::to_string(n); });
  const std::int32_t tx = b.ConnectTxObserver([&](const std::uint8_t*, std::size_t n) { seen += "b" + std::to_string(n); });
  const std::int32_t rx2 = b.ConnectRxObserver([&](const std::uint8_t*, std::size_t n) { seen += "c" + std::to_string(n); });
  EXPECT_GE(rx, 1);
  EXPECT_EQ(tx, rx + 1);  // one counter for rx and tx lists of every transport
  EXPECT_EQ(rx2, rx + 2);

  const std::uint8_t bytes[5] = {};
  a.DisconnectRxObserver(tx);  // not in a's rx list: nothing changes
  b.DisconnectRxObserver(rx);
  a.OnReceived(bytes, 5);  // no device: observers still hear it
  b.OnSent(bytes, 3);
  b.OnReceived(bytes, 2);
  EXPECT_EQ(seen, "a5b3c2");

  b.DisconnectRxObserver(rx2);
  b.OnReceived(bytes, 1);
  EXPECT_EQ(seen, "a5b3c2");

  CDevice device;
  auto owned = std::make_unique<CRecordingTransport>();
  CRecordingTransport* t = owned.get();
  device.SetTransport(std::move(owned));
  t->OnReceived(bytes, 5);
  t->OnReceiveDropped(bytes, 4);
  t->OnSent(bytes, 3);
  t->OnSendFailed(bytes, 2);
  const CDeviceStatus& s = *device.GetStatus();
  EXPECT_EQ(s.RxBytes.GetTotal(), 5u);
  EXPECT_EQ(s.RxDroppedBytes.GetTotal(), 4u);
  EXPECT_EQ(s.TxBytes.GetTotal(), 3u);
  EXPECT_EQ(s.TxFailedBytes.GetTotal(), 2u);
  device.SetTransport(nullptr);
}

// The watchdog's reset runs in the transport's Stop, before the device notes the bytes at the stop.
TEST(TransportDevice, RxBytesAtStopReadsZeroAfterAStop) {
  CTestServerContext context;
  CDevice device;
  device.SetTransport(std::make_unique<CRecordingTransport>());
  ASSERT_TRUE(device.Start());
  const std::uint8_t bytes[100] = {};
  device.GetTransport()->OnReceived(bytes, sizeof bytes);
  EXPECT_EQ(device.GetStatus()->RxBytes.GetTotal(), 100u);
  device.Stop();
  EXPECT_EQ(device.GetStatus()->RxBytes.GetTotal(), 0u);
  EXPECT_EQ(device.GetStatus()->RxBytesAtStop, 0u);
}

TEST(TransportContext, NoServerContextIsAClearError) {
  ASSERT_EQ(GetServerContext(), nullptr);
  EXPECT_THROW({ CRecordingTransport transport; }, std::logic_error);
}

}  // namespace
