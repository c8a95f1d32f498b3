// Counts heap allocations through a replaced global operator new while a test asks for it.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <new>
#include <vector>

#include "server/transports/packet_sequencer.h"
#include "server/transports/serial_buffer.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};

void* Allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace q7;

namespace {

TEST(NoAllocation, FramingAllocatesPerRunNotPerPacket) {
  std::vector<std::uint8_t> block;
  constexpr int kPackets = 200;
  for (int i = 0; i < kPackets; ++i) {
    block.insert(block.end(), {0x71, 0x37, 2, 0, 100, 0, std::uint8_t(i)});
    block.resize(block.size() + 100, std::uint8_t(i));
    block.insert(block.end(), {1, 2, 3});  // garbage between packets
  }
  boost::asio::io_context io;
  auto buffer = CSerialBuffer::Create(io);
  std::size_t framed = 0;
  buffer->Start([&](CPacket* p) {
    ++framed;
    ReleasePacket(p);
  },
                [](const std::uint8_t*, std::size_t) {});
  for (int warm = 0; warm < 3; ++warm) {
    buffer->Append(block.data(), block.size());
    io.poll();
    io.restart();
  }
  framed = 0;
  g_allocations = 0;
  g_counting = true;
  for (int round = 0; round < 10; ++round) {
    buffer->Append(block.data(), block.size());
    io.poll();
    io.restart();
  }
  g_counting = false;
  EXPECT_EQ(framed, std::size_t{10 * kPackets});
  // At most the posted run of each append; nothing for the 2000 packets.
  EXPECT_LE(g_allocations.load(), 10u);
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
  g_allocations = 0;
  g_counting = true;
  for (int round = 0; round < 200; ++round) {
    // Pairs swapped and one number in nine never sent: queueing, sorting and window releases with drops.
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const std::size_t j = i ^ 1;
      packets[i]->SetSequence(std::uint16_t(next + j + j / 8));
      out.clear();
      sequencer.Push(packets[i], out);  // released packets are simply pushed again next round
    }
    next = std::uint16_t(next + packets.size() + packets.size() / 8);
    out.clear();
    sequencer.Flush(out);
  }
  g_counting = false;
  sequencer.SetStatus(nullptr);
  EXPECT_EQ(g_allocations.load(), 0u);
  EXPECT_GT(status.Packets.GetTotal(), 0u);
  EXPECT_GT(status.DroppedPackets.GetTotal(), 0u);
  EXPECT_GT(status.SequenceErrors.GetTotal(), 0u);
  for (CPacket* p : packets) ReleasePacket(p);
}

}  // namespace
