// Framing and sequencing costs, printed as ratios to a bare memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_report.h"
#include "server/core/packet_sequencer.h"
#include "server/transports/serial_buffer.h"

namespace {

using namespace q7;

// 256 packets of random valid lengths with a little garbage between some of them, about 130 KiB.
const std::vector<std::uint8_t>& Stream() {
  static const std::vector<std::uint8_t> stream = [] {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> s;
    for (int i = 0; i < 256; ++i) {
      if (i % 8 == 0) s.insert(s.end(), {1, 2, 3, 4, 5});
      const std::uint16_t length = std::uint16_t(26 + rng() % (1018 - 26));
      s.insert(s.end(), {0x71, 0x37, 0, std::uint8_t(length >> 8), std::uint8_t(length), 0, std::uint8_t(i)});
      for (int k = 0; k < length; ++k) s.push_back(std::uint8_t(rng()));
    }
    return s;
  }();
  return stream;
}

void MemcpyStream(benchmark::State& state) {
  const auto& src = Stream();
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    // In 1500-byte runs, as FrameStream appends them (about one network frame each).
    for (std::size_t pos = 0; pos < src.size(); pos += 1500)
      std::memcpy(dst.data() + pos, src.data() + pos, std::min<std::size_t>(1500, src.size() - pos));
    benchmark::ClobberMemory();
  }
}

// A framing buffer that counts and releases what it frames.
std::shared_ptr<CSerialBuffer> CountingBuffer(boost::asio::io_context& io, std::size_t& packets, bool atOnce) {
  auto buffer = CSerialBuffer::Create(io);
  buffer->Start([&packets](CPacket* p) {
    ++packets;
    ReleasePacket(p);
  },
                [](const std::uint8_t*, std::size_t) {}, atOnce);
  return buffer;
}

void FrameStream(benchmark::State& state) {
  const auto& src = Stream();
  boost::asio::io_context io;
  std::size_t packets = 0;
  auto buffer = CountingBuffer(io, packets, false);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < src.size(); pos += 1500) {
      buffer->Append(src.data() + pos, std::min<std::size_t>(1500, src.size() - pos));
      io.poll();
      io.restart();
    }
  }
  benchmark::DoNotOptimize(packets);
}

// The stream's packets one per append, as a datagram input hands them over (framing at once).
void FrameDatagrams(benchmark::State& state) {
  const auto& src = Stream();
  std::vector<std::pair<std::size_t, std::size_t>> datagrams;  // offset, length of each packet
  for (std::size_t pos = CSerialBuffer::Scan(src.data(), src.size(), 0); pos + kPacketHeaderSize <= src.size();
       pos = CSerialBuffer::Scan(src.data(), src.size(), pos)) {
    const std::size_t total = std::size_t{vrn::stream::LoadBe16(src.data() + pos + 3)} + kPacketHeaderSize;
    datagrams.emplace_back(pos, total);
    pos += total;
  }
  boost::asio::io_context io;
  std::size_t packets = 0;
  auto buffer = CountingBuffer(io, packets, /*atOnce=*/true);
  for (auto _ : state) {
    for (const auto& [pos, length] : datagrams) {
      buffer->Append(src.data() + pos, length);
      io.poll();
      io.restart();
    }
  }
  benchmark::DoNotOptimize(packets);
}

// 256 packets with every fourth pair swapped, through the sequencer, as one stream's worth.
void SequenceStream(benchmark::State& state) {
  std::vector<CPacket*> packets;
  for (int i = 0; i < 256; ++i) {
    CPacket* p = AllocPacket();
    p->SetSequence(std::uint16_t(i % 4 == 0 && i + 1 < 256 ? i + 1 : (i % 4 == 1 ? i - 1 : i)));
    packets.push_back(p);
  }
  CDeviceStatus status;
  CPacketSequencer sequencer;
  sequencer.SetStatus(&status);
  CPacketSequencer::PacketList out;
  out.reserve(CPacketSequencer::kWindow);
  for (auto _ : state) {
    for (CPacket* p : packets) {
      out.clear();
      sequencer.Push(p, out);
    }
    out.clear();
    sequencer.Flush(out);
  }
  for (CPacket* p : packets) ReleasePacket(p);
}

}  // namespace

BENCHMARK(MemcpyStream);
BENCHMARK(FrameStream);
BENCHMARK(FrameDatagrams);
BENCHMARK(SequenceStream);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const double base = collector.times["MemcpyStream"];
  std::printf("\nRatios to a bare memcpy of the same %zu bytes (%.0f ns) in this run:\n", Stream().size(), base);
  for (const auto& [name, label] : {std::pair{"FrameStream", "framing into pool packets"},
                                    std::pair{"FrameDatagrams", "framing one packet per datagram, at once"},
                                    std::pair{"SequenceStream", "sequencing 256 packets, a quarter swapped"}}) {
    auto it = collector.times.find(name);
    if (it != collector.times.end() && base > 0) std::printf("  %-44s %6.2fx\n", label, it->second / base);
  }
  benchmark::Shutdown();
  return 0;
}
