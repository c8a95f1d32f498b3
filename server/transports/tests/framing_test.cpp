#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "server/transports/device.h"
#include "server/transports/serial_buffer.h"
#include "tests/transports/test_transport.h"

using namespace q7;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Header(std::uint8_t byte2, std::uint16_t length, std::uint16_t sequence = 0) {
  return {0x71, 0x37, byte2, std::uint8_t(length >> 8), std::uint8_t(length), std::uint8_t(sequence >> 8),
          std::uint8_t(sequence)};
}

// A whole packet whose payload bytes are `fill`.
Bytes Packet(std::uint8_t byte2, std::uint16_t length, std::uint8_t fill = 0) {
  Bytes b = Header(byte2, length);
  b.resize(b.size() + length, fill);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A buffer framed on this thread: each append is followed by every run it posts. Framing at once (a
// datagram input's way), an append to an empty buffer frames the bytes where they stand.
struct Framer {
  explicit Framer(bool atOnce = false) {
    buffer->Start([this](CPacket* p) {
      packets.emplace_back(p->Bytes(), p->Bytes() + p->GetLength());
      ReleasePacket(p);
    },
                  [this](const std::uint8_t*, std::size_t n) { consumed += n; }, atOnce);
  }
  bool Append(const Bytes& b) {
    const bool taken = buffer->Append(b.data(), b.size());
    io.poll();
    io.restart();
    return taken;
  }
  boost::asio::io_context io;
  std::shared_ptr<CSerialBuffer> buffer = CSerialBuffer::Create(io);
  std::vector<Bytes> packets;
  std::size_t consumed = 0;
};

TEST(Framing, Cases) {
  const Bytes garbage10 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Bytes type2 = Packet(2, 5, 0xAB);
  struct Case {
    const char* name;
    std::vector<Bytes> appends;
    std::vector<std::size_t> packetsAfterEach;  // packets delivered after each append
    std::vector<Bytes> packets;
    std::size_t consumed;
    std::size_t held;
  };
  const Bytes chance = Cat({Header(2, 100), {0xEE, 0xEE, 0xEE}, type2});  // a valid header inside garbage
  const Bytes rest = Cat({Bytes(85, 0xEE), type2});
  const Bytes split = Packet(0, 26, 0x11);
  const Case cases[] = {
      {"type 2, length 0, alone", {Header(2, 0)}, {1}, {Header(2, 0)}, 7, 0},
      {"type 6 below its minimum", {Packet(6, 142)}, {0}, {}, 142, 7},
      {"type 6 at its minimum", {Packet(6, 143)}, {1}, {Packet(6, 143)}, 150, 0},
      {"length 1017 fills the buffer", {Packet(2, 1017, 0x55)}, {1}, {Packet(2, 1017, 0x55)}, 1024, 0},
      {"length 1018 is too long", {Packet(2, 1018)}, {0}, {}, 1018, 7},
      {"length 65535 is too long", {Cat({Header(2, 65535), Bytes(20, 0)})}, {0}, {}, 20, 7},
      {"garbage before a packet", {Cat({garbage10, type2})}, {1}, {type2}, 10 + type2.size(), 0},
      {"five garbage bytes alone", {{1, 2, 3, 4, 5}}, {0}, {}, 0, 5},
      {"a packet over three appends",
       {Bytes(split.begin(), split.begin() + 3), Bytes(split.begin() + 3, split.begin() + 20),
        Bytes(split.begin() + 20, split.end())},
       {0, 0, 1},
       {split},
       split.size(),
       0},
      {"type 7 with the upper bits set", {Packet(0xE7, 17)}, {1}, {Packet(0xE7, 17)}, 24, 0},
      {"magic with a type of 8 or more", {Cat({Header(0x08, 0), Header(0x1F, 0), type2})}, {1}, {type2}, 26, 0},
      // The chance header holds framing back until its 107 bytes are there, then covers the packet inside it.
      {"a valid header by chance inside garbage",
       {chance, rest},
       {0, 2},
       {Bytes(chance.begin(), chance.end()) /* completed below */, type2},
       chance.size() + rest.size(),
       0},
      {"two packets in one append, garbage after", {Cat({type2, split, {9, 9, 9}})}, {2}, {type2, split}, 45, 3},
  };
  for (const bool atOnce : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (atOnce ? ", framed at once" : ""));
      Framer f(atOnce);
      for (std::size_t i = 0; i < c.appends.size(); ++i) {
        EXPECT_TRUE(f.Append(c.appends[i]));
        EXPECT_EQ(f.packets.size(), c.packetsAfterEach[i]) << "append " << i;
      }
      std::vector<Bytes> expected = c.packets;
      if (std::string(c.name) == "a valid header by chance inside garbage") {
        const Bytes all = Cat({chance, rest});
        expected[0] = Bytes(all.begin(), all.begin() + 107);
      }
      EXPECT_EQ(f.packets, expected);
      EXPECT_EQ(f.consumed, c.consumed);
      EXPECT_EQ(f.buffer->GetSize(), c.held);
    }
  }
}

TEST(Framing, AppendsThatWouldReachTheCapacityAreRefusedWhole) {
  {
    Framer f;
    EXPECT_FALSE(f.buffer->Append(Bytes(CSerialBuffer::kCapacity).data(), CSerialBuffer::kCapacity));
    EXPECT_EQ(f.buffer->GetSize(), 0u);
  }
  // Nothing is framed while the pool does not run, so the bytes pile up.
  q7::testing::CTestServerContext context(/*startPool=*/false);
  CDevice device;
  auto owned = std::make_unique<q7::testing::CTestStreamTransport>();
  CTransport* transport = owned.get();
  device.SetTransport(std::move(owned));
  std::size_t observed = 0;
  transport->ConnectRxObserver([&](const std::uint8_t*, std::size_t n) { observed += n; });
  ASSERT_TRUE(device.Start());
  const Bytes almost(CSerialBuffer::kCapacity - 1, 0);
  transport->OnReceived(almost.data(), almost.size());
  const std::uint8_t one = 0;
  transport->OnReceived(&one, 1);
  const CDeviceStatus& s = *device.GetStatus();
  EXPECT_EQ(s.RxBytes.GetTotal(), almost.size());
  EXPECT_EQ(s.RxDroppedBytes.GetTotal(), 1u);
  EXPECT_EQ(observed, almost.size());
  device.Stop();
  // Stopped: no buffer, so bytes count as refused.
  transport->OnReceived(&one, 1);
  EXPECT_EQ(s.RxDroppedBytes.GetTotal(), 1u);  // counted from zero again: the stop's reset cleared the first
  EXPECT_EQ(observed, almost.size());
  device.SetTransport(nullptr);
}

// Valid packets of every type and length (noted in `sent`) with garbage between them (holding "q7" magic
// whose headers fail the check), and an 11-byte tail whose last 7 bytes stay held.
Bytes RandomStream(std::mt19937& rng, std::vector<Bytes>& sent) {
  Bytes stream;
  for (int i = 0; i < 150; ++i) {  // at most ~160 KiB: below the capacity even if framing lags
    if (rng() % 3 == 0) {  // garbage: no 0x71 except as "q7" with a type of 8 or more
      const std::size_t n = rng() % 40;
      for (std::size_t k = 0; k < n; ++k) {
        if (rng() % 8 == 0) {
          stream.insert(stream.end(), {0x71, 0x37, std::uint8_t(0x08 | (rng() & 0xF7))});
        } else {
          std::uint8_t b;
          do b = std::uint8_t(rng()); while (b == 0x71);
          stream.push_back(b);
        }
      }
    }
    const std::uint8_t type = std::uint8_t(rng() % 8);
    const int minimum = CPacket::MinimumPayload(type);
    const int pick = int(rng() % 4);
    const std::uint16_t length = std::uint16_t(pick == 0   ? minimum
                                               : pick == 1 ? 1017
                                                           : minimum + int(rng() % (1018 - minimum)));
    Bytes p = Header(std::uint8_t(type | (rng() & 0xE0)), length, std::uint16_t(i));
    for (int k = 0; k < length; ++k) p.push_back(std::uint8_t(rng()));
    sent.push_back(p);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  stream.insert(stream.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});  // a tail: its last 7 bytes stay
  return stream;
}

// Valid packets of every type and length with garbage between them (holding "q7" magic whose headers
// fail the check), cut at random points and framed on the I/O pool: every packet arrives once and in
// order, and consumed plus held bytes are all that was appended.
TEST(Framing, RandomisedStream) {
  q7::testing::CTestServerContext context;
  std::mt19937 rng(20260);
  for (int round = 0; round < 4; ++round) {
    std::vector<Bytes> sent;
    const Bytes stream = RandomStream(rng, sent);

    q7::testing::CCollectingHandler handler;
    CDevice device;
    device.SetPacketHandler(&handler);
    auto owned = std::make_unique<q7::testing::CTestStreamTransport>();
    auto* transport = owned.get();
    device.SetTransport(std::move(owned));
    ASSERT_TRUE(device.Start());
    for (std::size_t pos = 0; pos < stream.size();) {
      const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + rng() % 3000);
      transport->OnReceived(stream.data() + pos, n);
      pos += n;
    }
    ASSERT_TRUE(handler.WaitFor(sent.size()));
    const CDeviceStatus& s = *device.GetStatus();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The sum holds once everything is appended; the run that frames the last packet trims after it.
    while (transport->GetBuffer()->GetSize() != 7 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(transport->GetBuffer()->GetSize(), 7u) << round;
    EXPECT_EQ(s.RxDroppedBytes.GetTotal() + transport->GetBuffer()->GetSize(), stream.size()) << round;
    EXPECT_EQ(s.RxBytes.GetTotal(), stream.size()) << round;
    EXPECT_EQ(handler.Packets(), sent) << round;
    device.Stop();
  }
}

// The same kind of stream cut at random points and framed on this thread, into a buffer that frames at
// once and one that does not: every packet arrives once and in order, also when a datagram's packets are
// framed where they stand and its incomplete rest waits in the buffer for the next.
TEST(Framing, RandomCutsFramedAtOnceOrNot) {
  std::mt19937 rng(4417);
  for (const bool atOnce : {false, true}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message() << "round " << round << (atOnce ? ", framed at once" : ""));
      std::vector<Bytes> sent;
      const Bytes stream = RandomStream(rng, sent);
      Framer f(atOnce);
      for (std::size_t pos = 0; pos < stream.size();) {
        // Mostly whole-datagram sizes, sometimes a cut inside a packet.
        const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + rng() % (round % 2 == 0 ? 3000 : 200));
        ASSERT_TRUE(f.Append(Bytes(stream.begin() + pos, stream.begin() + pos + n)));
        pos += n;
      }
      EXPECT_EQ(f.packets, sent);
      EXPECT_EQ(f.buffer->GetSize(), 7u);
      EXPECT_EQ(f.consumed + f.buffer->GetSize(), stream.size());
    }
  }
}

}  // namespace
