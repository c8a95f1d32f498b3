/*
 * Drives a packet sequencer with hand-numbered packets and checks the order in which they come
 * out, the counts in a status record and what stays queued. Push either takes a packet, appending
 * whatever it can now release to the caller's list, or refuses it, and then the caller still owns
 * it. Released packets belong to the caller too, so the tests hand them back to the pool. Later
 * tests cover flushing, destruction with a packet still queued, a sequencer behind a device's
 * transport, and running without heap allocation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/core/packet_sequencer.h"
#include "server/pipeline/buffer_pool.h"
#include "server/transports/device.h"
#include "tests/alloc/alloc_counter.h"
#include "tests/transports/test_transport.h"

using namespace q7;

namespace {

CPacket* Numbered(std::uint16_t sequence) {
  CPacket* p = AllocPacket();
  p->SetType(kPacketData);
  p->SetSequence(sequence);
  return p;
}

std::vector<std::uint16_t> Numbers(const CPacketSequencer::PacketList& list) {
  std::vector<std::uint16_t> n;
  for (const CPacket* p : list) n.push_back(p->GetSequence());
  return n;
}

std::vector<std::uint16_t> Range(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> v;
  // The counter is wider than a sequence number: with last at 65535 a 16-bit counter would wrap to
  // 0 and the loop would never end.
  for (unsigned s = first; s <= last; ++s) v.push_back(static_cast<std::uint16_t>(s));
  return v;
}

std::vector<std::uint16_t> Join(std::initializer_list<std::vector<std::uint16_t>> parts) {
  std::vector<std::uint16_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Each case runs on a fresh sequencer. Distances count from the expected number, one past the last
// released: after 1000 that is 1001, so 938 is 63 behind and queued, while 937 is 64 behind and
// resets.
TEST(Sequencer, Cases) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> pushed;
    std::vector<std::uint16_t> released;  // in release order, over all pushes
    // Packets counts what was released, not what was pushed, so it equals the length of the
    // released list in every case.
    std::uint64_t packets, errors, dropped;
    std::size_t queued;
    std::uint16_t expected;
    std::vector<std::uint16_t> refused = {};
  };
  // An error counts when a queued packet does not follow the one queued before it. In "three
  // reversed" 13 and 12 count one each, then 11 is the expected number and lets all three out.
  // Range(12, 31) counts once, at 12.
  const Case cases[] = {
      {"in order", {10, 11, 12}, {10, 11, 12}, 3, 0, 0, 0, 13},
      {"one swapped", {10, 12, 11}, {10, 11, 12}, 3, 1, 0, 0, 13},
      {"three reversed", {10, 13, 12, 11}, {10, 11, 12, 13}, 4, 2, 0, 0, 14},
      // After 20 are queued the first is released and the one skipped number is dropped.
      {"a gap that never fills", Join({{10}, Range(12, 31)}), Join({{10}, Range(12, 31)}), 21, 1, 1, 0, 32},
      {"two gaps", Join({{10}, Range(12, 15), Range(17, 32)}), Join({{10}, Range(12, 15)}), 5, 2, 1, 16, 16},
      // 100 behind: the queue goes, the stage starts again, and the packet is refused.
      {"far behind resets", {999, 1005, 900, 5, 6}, {999, 5, 6}, 3, 1, 1, 0, 7, {900}},
      {"64 behind resets", {1000, 937}, {1000}, 1, 0, 1, 0, 0, {937}},
      // 10 behind is queued, and released out of order once the window fills.
      {"a little behind", Join({{999, 990}, Range(1001, 1019)}), {999, 990}, 2, 2, 1, 19, 991},
      {"63 behind is queued", {1000, 938}, {1000}, 1, 1, 0, 1, 1001},
      {"a duplicate is queued", {10, 10}, {10}, 1, 1, 0, 1, 11},
      {"wrap in order", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, 4, 0, 0, 0, 2},
      {"wrap out of order", {65534, 1, 65535, 0}, {65534, 65535, 0, 1}, 4, 1, 0, 0, 2},
      // 65535 + 1 as a plain number is 65536, not 0: queuing 0 after 65535 counts an error.
      {"wrap inside the queue", {65533, 65535, 0, 65534}, {65533, 65534, 65535, 0}, 4, 2, 0, 0, 1},
      {"32767 ahead is queued", {10, 32778}, {10}, 1, 1, 0, 1, 11},
      {"32768 ahead counts as behind", {10, 32779}, {10}, 1, 0, 1, 0, 0, {32779}},
  };
  for (const Case& c : cases) {
    CDeviceStatus status;
    CPacketSequencer sequencer;
    sequencer.SetStatus(&status);
    CPacketSequencer::PacketList out;
    out.reserve(CPacketSequencer::kWindow);
    std::vector<std::uint16_t> released;
    std::vector<std::uint16_t> refused;
    for (std::uint16_t s : c.pushed) {
      CPacket* p = Numbered(s);
      out.clear();
      if (!sequencer.Push(p, out)) {
        refused.push_back(s);
        ReleasePacket(p);
      }
      // One push may release a full window at most, which is what lets callers reserve kWindow
      // entries once.
      EXPECT_LE(out.size(), CPacketSequencer::kWindow) << c.name;
      // The numbers are read before the packets go back to the pool, where they may be reused.
      for (std::uint16_t n : Numbers(out)) released.push_back(n);
      for (CPacket* r : out) ReleasePacket(r);
    }
    EXPECT_EQ(released, c.released) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
    EXPECT_EQ(status.Packets.GetTotal(), c.packets) << c.name;
    EXPECT_EQ(status.SequenceErrors.GetTotal(), c.errors) << c.name;
    EXPECT_EQ(status.DroppedPackets.GetTotal(), c.dropped) << c.name;
    EXPECT_EQ(sequencer.GetQueued(), c.queued) << c.name;
    EXPECT_EQ(sequencer.GetExpected(), c.expected) << c.name;
  }
}

TEST(Sequencer, FlushReleasesTheQueueAndStartsAgain) {
  CDeviceStatus status;
  CPacketSequencer sequencer;
  sequencer.SetStatus(&status);
  CPacketSequencer::PacketList out;
  // Push appends and does not clear the list: 10 comes out at once and is still there after 14 and
  // 12 were queued.
  for (std::uint16_t s : {10, 14, 12}) sequencer.Push(Numbered(s), out);
  ASSERT_EQ(Numbers(out), std::vector<std::uint16_t>{10});
  ReleasePacket(out[0]);
  out.clear();
  // Flush does not wait for the missing 11 and 13; it hands out both queued packets in sequence
  // order.
  EXPECT_EQ(sequencer.Flush(out), 2u);
  EXPECT_EQ(Numbers(out), (std::vector<std::uint16_t>{12, 14}));
  EXPECT_EQ(status.Packets.GetTotal(), 3u);
  EXPECT_FALSE(sequencer.IsStarted());
  for (CPacket* p : out) ReleasePacket(p);
  out.clear();
  sequencer.Push(Numbered(500), out);  // a new sequence starts anywhere
  EXPECT_EQ(Numbers(out), std::vector<std::uint16_t>{500});
  ReleasePacket(out[0]);
}

TEST(Sequencer, ResetAndDestructionReturnQueuedPacketsToThePool) {
  CPacketSequencer::PacketList out;
  CPacket* queued;
  {
    CPacketSequencer sequencer;  // no status record: nothing counts, nothing breaks
    sequencer.Push(Numbered(1), out);
    queued = Numbered(3);
    sequencer.Push(queued, out);
    EXPECT_EQ(sequencer.GetQueued(), 1u);
  }
  // Free answers false for a packet the pool already holds. Nothing is allocated in between, so
  // the pointer cannot have been handed out again.
  EXPECT_FALSE(CPacketPool::Instance().Free(queued));  // already returned
  ReleasePacket(out[0]);
}

// A packet handler that puts packets through a sequencer, as the item's producer does.
class CSequencingHandler final : public IPacketHandler {
 public:
  CSequencingHandler() { m_out.reserve(CPacketSequencer::kWindow); }
  void SetStatus(CDeviceStatus* status) override { m_sequencer.SetStatus(status); }
  // Passes on the answer of Push: false leaves the packet with the transport, which then has to
  // release it.
  bool HandlePacket(CPacket* packet) override {
    m_out.clear();
    const bool taken = m_sequencer.Push(packet, m_out);
    for (CPacket* p : m_out) ReleasePacket(p);
    return taken;
  }

 private:
  CPacketSequencer m_sequencer;
  CPacketSequencer::PacketList m_out;
};

TEST(Sequencer, AStalePacketCountsTwiceWithTheTransportsOwnCount) {
  q7::testing::CTestServerContext context;
  CSequencingHandler handler;
  CDevice device;
  device.SetPacketHandler(&handler);
  device.SetTransport(std::make_unique<q7::testing::CRecordingTransport>());
  CPacket* stale = Numbered(900);
  device.GetTransport()->OnPacket(Numbered(999));
  // After 999 the expected number is 1000, so 900 is 100 behind. The sequencer counts one drop and
  // the transport counts another for the refusal, which makes 2.
  device.GetTransport()->OnPacket(stale);
  EXPECT_EQ(device.GetStatus()->DroppedPackets.GetTotal(), 2u);
  EXPECT_EQ(device.GetStatus()->Packets.GetTotal(), 1u);
  EXPECT_FALSE(CPacketPool::Instance().Free(stale));  // the transport released it
}

TEST(NoAllocation, SequencingAllocatesNothing) {
  std::vector<CPacket*> packets;
  for (int i = 0; i < 64; ++i) packets.push_back(AllocPacket());
  CDeviceStatus status;
  CPacketSequencer sequencer;
  sequencer.SetStatus(&status);
  CPacketSequencer::PacketList out;
  out.reserve(CPacketSequencer::kWindow);
  std::uint16_t next = 0;
  q7test::StartCountingAllocations();
  for (int round = 0; round < 200; ++round) {
    // Pairs swapped and one number in nine never sent: queueing, sorting and window releases with drops.
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const std::size_t j = i ^ 1;
      // j / 8 leaves the holes: j = 7 gives next + 7 and j = 8 gives next + 9, so next + 8 is
      // never sent.
      packets[i]->SetSequence(std::uint16_t(next + j + j / 8));
      out.clear();
      sequencer.Push(packets[i], out);  // released packets are simply pushed again next round
    }
    next = std::uint16_t(next + packets.size() + packets.size() / 8);
    out.clear();
    // Emptying the queue here is what allows the same 64 packets to be pushed again; otherwise one
    // could be queued twice.
    sequencer.Flush(out);
  }
  EXPECT_EQ(q7test::StopCountingAllocations(), 0u);
  sequencer.SetStatus(nullptr);
  // These three show that releases, drops and reordering really took place, so the zero above was
  // not reached by doing nothing.
  EXPECT_GT(status.Packets.GetTotal(), 0u);
  EXPECT_GT(status.DroppedPackets.GetTotal(), 0u);
  EXPECT_GT(status.SequenceErrors.GetTotal(), 0u);
  for (CPacket* p : packets) ReleasePacket(p);

  // The counter does count in this binary.
  q7test::StartCountingAllocations();
  auto* probe = new std::vector<int>(100);
  const std::size_t counted = q7test::StopCountingAllocations();
  delete probe;
  EXPECT_GE(counted, 1u);
}

}  // namespace
