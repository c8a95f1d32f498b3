// One second of a logged-data file's packets at 200 slots a second with 500 16-bit channels (1000 sample
// bytes a packet), built by CLogFile::GetPackets from the mapped file, against a loop that copies the same
// sample bytes into as many pool packets and computes the same CRCs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "common/app/checksum.h"
#include "platform/base/unicode.h"
#include "server/pipeline/packet.h"
#include "server/playback/log_file.h"

namespace {

// Times two ways of producing one second of packets and prints the second as a ratio to the first.
// The log file is generated on first use and kept for the process, so repeated calls of the
// benchmark function reuse it. Each pass of either benchmark makes 201 packets, and both give
// every packet back to the pool within the pass. The temporary folder is deleted only after the
// results are printed.
constexpr int kChannels = 500;
constexpr int kRate = 200;
constexpr int kSeconds = 5;

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/q7-ld-packets-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return folder;
}

// Written once by the project's generator: codes 1 to 125 over and over keep every channel in group 0.
const std::string& File() {
  // An empty path records that the generator failed; being static, that result is kept and the
  // command is not run again.
  static const std::string path = [] {
    const std::string file = (Folder() / "bench.ld").string();
    std::string json = "{\"header_rate\": 200, \"channels\": [";
    for (int i = 0; i < kChannels; ++i)
      json += (i ? ", " : "") + std::string("{\"code\": ") + std::to_string(1 + i % 125) +
              ", \"rate\": 200, \"samples\": {\"ramp\": " + std::to_string(kRate * kSeconds) + "}}";
    json += "]}";  // single-quoted below: it holds no single quote
    const std::string command = "python3 " Q7_LD_FIXTURE " " + file + " '" + json + "'";
    return std::system(command.c_str()) == 0 ? file : std::string();
  }();
  return path;
}

void CopyLoop(benchmark::State& state) {
  std::vector<std::uint8_t> samples(kChannels * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t(i * 7);
  std::uint8_t id[16] = {1, 2, 3};
  // Runs on across passes and wraps at 65536, which at 201 packets a pass first happens in the
  // 327th.
  std::uint16_t counter = 0;
  for (auto _ : state) {
    for (int slot = 0; slot < kRate; ++slot) {
      if (slot == 0) {
        q7::CPacket* info = q7::AllocPacket();
        info->SetType(q7::kPacketStreamInfo);
        info->SetPayloadLength(26);
        info->SetSequence(counter++);
        std::memset(info->Payload(), 0, 26);
        q7::AsStreamInfo(*info).SetStreamId(id);
        q7::AsStreamInfo(*info).UpdateCrc();
        benchmark::DoNotOptimize(info->Bytes()[7]);
        q7::ReleasePacket(info);
      }
      q7::CPacket* packet = q7::AllocPacket();
      std::memset(packet->Payload(), 0, 16);
      std::memcpy(packet->Bytes() + q7::CDataPacket::kValuesOffset, samples.data(), samples.size());
      packet->SetType(q7::kPacketData);
      // 16 bytes ahead of the samples plus 1000 of samples: a payload of 1016.
      packet->SetPayloadLength(std::uint16_t(16 + samples.size()));
      packet->SetSequence(counter++);
      // Slots are 1000 / 200 = 5 ms apart, so slot 199 is stamped 995; the CRC is taken after
      // this, once the contents are final.
      q7::AsData(*packet).SetTimeStamp(std::uint32_t(slot * 5));
      q7::AsData(*packet).UpdateCrc();
      benchmark::DoNotOptimize(packet->Bytes()[15]);
      q7::ReleasePacket(packet);
    }
  }
  state.SetItemsProcessed(state.iterations() * (kRate + 1));
}

void GetPackets(benchmark::State& state) {
  if (File().empty()) {
    state.SkipWithError("the generator did not write the file");
    return;
  }
  q7::CLogFile file(plat::Utf8ToWideString(File()));
  // The loop below and the item count both assume kRate slots to a second.
  if (file.GetSlotsPerSecond() != kRate) {
    state.SkipWithError("the file does not play at 200 slots a second");
    return;
  }
  std::vector<q7::CPacket*> packets;
  std::uint64_t second = 0;
  for (auto _ : state) {
    // The file holds kSeconds of samples, so the sixth pass starts again from the beginning.
    if (second == kSeconds) {
      file.Reset(0);
      second = 0;
    }
    for (int slot = 0; slot < kRate; ++slot) {
      // With 5 ms slots, slot 10 of second 3 asks for 3050 as both start and end, a single slot.
      const std::uint64_t t = second * 1000 + std::uint64_t(slot) * file.GetSlotDuration();
      file.GetPackets(packets, t, t);
      for (q7::CPacket* p : packets) q7::ReleasePacket(p);
      // The packets are already released here, so only the vector's size may be used; clear then
      // drops the stale pointers before the next slot.
      if (slot == 0 && packets.size() != 2) state.SkipWithError("not one stream information and one data packet");
      packets.clear();
    }
    ++second;
  }
  state.SetItemsProcessed(state.iterations() * (kRate + 1));
}

}  // namespace

BENCHMARK(CopyLoop);
BENCHMARK(GetPackets);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const int missing =
      q7bench::PrintRatios(collector, "CopyLoop",
                           "\nRatios to copying 1000 sample bytes into 200 pool packets and a stream information, "
                           "with their CRCs (%.2f ns a second of log) in this run:\n",
                           {{"GetPackets", "GetPackets, 200 slots x 500 channels from the mapping", "reported"}});
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return missing == 0 ? 0 : 1;
}
