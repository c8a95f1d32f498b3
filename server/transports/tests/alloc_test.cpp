// Heap allocations on the hot paths, counted through the replaced global operator new.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <vector>

#include "server/transports/serial_buffer.h"
#include "tests/alloc/alloc_counter.h"

using namespace q7;

namespace {

TEST(NoAllocation, FramingAllocatesNothingPerRunOrPacket) {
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
  q7test::StartCountingAllocations();
  for (int round = 0; round < 10; ++round) {
    buffer->Append(block.data(), block.size());
    io.poll();
    io.restart();
  }
  const std::size_t allocations = q7test::StopCountingAllocations();
  EXPECT_EQ(framed, std::size_t{10 * kPackets});
  // The posted run lives in the buffer's handler memory; nothing for the 2000 packets either.
  EXPECT_EQ(allocations, 0u);
}

TEST(NoAllocation, TheCounterCountsInThisBinary) {
  q7test::StartCountingAllocations();
  auto* probe = new std::vector<int>(100);
  const std::size_t counted = q7test::StopCountingAllocations();
  delete probe;
  EXPECT_GE(counted, 1u);
}

}  // namespace
