// The recorder's packet path and its file work against a bare write() loop: each batch is 1000 packets
// handed to Write, then the segment closed and waited for (its append and fdatasync on the strand);
// the baseline writes the same record bytes with one write() each into the same folder and syncs once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "server/runtime/io_service.h"
#include "server/playback/image_items.h"
#include "server/playback/image_recorder.h"

namespace {

// Compares CImageRecorder with plain write() calls at packet sizes of 200 and 1024 bytes.
// BareWriteLoop and RecorderWrite handle kBatch packets per iteration and do not finish one before
// its data has been synced or reported written, so their times per iteration can be divided. Both
// take their bytes from Packet and their files from Folder. main pairs them by size and prints the
// ratios.
constexpr int kBatch = 1000;

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/q7-recorder-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return folder;
}

// Bytes 3 and 4 hold the length after the 7-byte header, high byte first: size 200 gives 193,
// stored as 0x00 0xC1. size must be at least 7.
std::vector<std::uint8_t> Packet(std::size_t size) {
  std::vector<std::uint8_t> p(size, 0x5A);
  p[0] = 0x71, p[1] = 0x37, p[2] = 2;
  p[3] = static_cast<std::uint8_t>((size - 7) >> 8), p[4] = static_cast<std::uint8_t>(size - 7);
  return p;
}

void BareWriteLoop(benchmark::State& state) {
  // The 4 extra bytes bring the packet up to the size of a stored record, so 200 becomes 204.
  // RecorderWrite adds the same 4 to its byte count.
  const std::vector<std::uint8_t> record = Packet(static_cast<std::size_t>(state.range(0)) + 4);
  const std::string path = (Folder() / "bare.bin").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) state.SkipWithError("write");
    ::fdatasync(fd);
  }
  ::close(fd);
  ::unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<std::int64_t>(record.size()));
}

void RecorderWrite(benchmark::State& state) {
  q7::stream::RegisterImageFileItems();
  q7::CIOService io(4);
  io.Start();
  q7::CImageRecorderOptions options;
  options.io = &io;
  const std::filesystem::path file = Folder() / "rec.q7img";
  std::filesystem::remove(file);
  {
    // The inner scope destroys the recorder before io stops and the file is removed, since the
    // recorder works through options.io.
    q7::CImageRecorder recorder(file.wstring(), options);
    recorder.Start();
    const std::vector<std::uint8_t> packet = Packet(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
      for (int i = 0; i < kBatch; ++i)
        if (!recorder.Write(packet.data(), packet.size())) state.SkipWithError("refused");
      recorder.StartNewSegment();
      std::promise<void> done;
      // The callback refers to a promise on this stack frame, so the wait must finish before the
      // iteration ends.
      recorder.WhenWritten([&done] { done.set_value(); });
      done.get_future().wait();
    }
    recorder.Stop();
    std::promise<void> closed;
    recorder.WhenWritten([&closed] { closed.set_value(); });
    closed.get_future().wait();
  }
  io.Stop();
  std::filesystem::remove(file);
  state.SetBytesProcessed(state.iterations() * kBatch * (state.range(0) + 4));
}

}  // namespace

BENCHMARK(BareWriteLoop)->Arg(200)->Arg(1024);
BENCHMARK(RecorderWrite)->Arg(200)->Arg(1024);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // The names carry the Arg value after a slash. A run ended by SkipWithError is not collected, so
  // its line reads "missing" and the exit code becomes 1.
  int missing = q7bench::PrintRatios(collector, "BareWriteLoop/200",
                                     "\nRatios to a bare write() loop of the same 200-byte records, one fdatasync "
                                     "per 1000 (%.2f ns per batch) in this run:\n",
                                     {{"RecorderWrite/200", "Write x1000 + segment append and fdatasync", "reported"}});
  missing += q7bench::PrintRatios(collector, "BareWriteLoop/1024",
                                  "\nRatios to a bare write() loop of the same 1024-byte records, one fdatasync "
                                  "per 1000 (%.2f ns per batch) in this run:\n",
                                  {{"RecorderWrite/1024", "Write x1000 + segment append and fdatasync", "reported"}});
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return missing == 0 ? 0 : 1;
}
