// The logged-data catalogue's scan of a folder of 1000 files of 192 KiB (a leading block, a main header and
// an event block with its venue, the rest padding): the first scan into an empty catalogue and a rescan with
// nothing changed, each against the baseline of reading the first 128 KiB of every file and taking its
// CRC-32, one file after another. Both scans read every file's header blocks and hash it on four workers;
// the first scan writes the details of every file, the rescan only marks the rows it found again.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "common/app/checksum.h"
#include "common/app/file_digest.h"
#include "common/ld/src/ld_db.h"
#include "common/ld/src/ld_format.h"

namespace {

constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 192 * 1024;
constexpr std::uint64_t kHashed = 128 * 1024;

std::filesystem::path Root() {
  static const std::filesystem::path root = [] {
    char pattern[] = "/tmp/q7-ld-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return root;
}
std::filesystem::path Logs() { return Root() / "logs"; }

void PutWord(std::vector<char>& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
void PutText(std::vector<char>& bytes, std::size_t at, const std::string& text) {
  std::memcpy(&bytes[at], text.data(), text.size());
}

void WriteFile(const std::filesystem::path& path, int n) {
  using namespace vrn::LD;
  std::vector<char> bytes(kFileSize, 0);
  const std::size_t header = kLeadingBlockSize;
  const std::size_t event = header + kMainHeaderSize;
  const std::size_t venue = event + kEventBlockSize;
  PutWord(bytes, kMainHeaderOffsetAt, header);
  PutWord(bytes, kEventBlockOffsetAt, event);
  PutText(bytes, header + 30, "05/11/2013");
  PutText(bytes, header + 62, "09:05:07");
  PutText(bytes, header + 94, "Driver " + std::to_string(n % 13));
  PutText(bytes, header + 1444, "Session " + std::to_string(n));
  PutText(bytes, event, "Event " + std::to_string(n % 5));
  PutWord(bytes, event + kVenueOffsetAt, venue);
  PutText(bytes, venue, "Venue " + std::to_string(n % 7));
  for (std::size_t i = venue + kVenueBlockSize; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + n);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::vector<std::wstring>& Files() {
  static const std::vector<std::wstring> files = [] {
    std::filesystem::create_directories(Logs());
    std::vector<std::wstring> out;
    for (int i = 0; i < kFiles; ++i) {
      const std::filesystem::path path = Logs() / ("run" + std::to_string(i) + ".ld");
      WriteFile(path, i);
      out.push_back(path.wstring());
    }
    return out;
  }();
  return files;
}

void HashEveryFile(benchmark::State& state) {
  const auto& files = Files();
  ByteBuffer bytes;
  for (auto _ : state)
    for (const std::wstring& file : files) {
      ReadFileContents(bytes, file, kHashed);
      benchmark::DoNotOptimize(vrn::Crc32(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
}

void FirstScan(benchmark::State& state) {
  Files();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(Root() / "db" / "LD.db");
    auto db = std::make_shared<ld::CLoggedDataDB>((Root() / "db").wstring());
    state.ResumeTiming();
    if (!db->ScanFolder(Logs().wstring())) state.SkipWithError("nothing catalogued");
  }
}

void Rescan(benchmark::State& state) {
  Files();
  auto db = std::make_shared<ld::CLoggedDataDB>((Root() / "db").wstring());
  db->ScanFolder(Logs().wstring());
  for (auto _ : state)
    if (db->ScanFolder(Logs().wstring())) state.SkipWithError("a rescan rewrote details");
}

}  // namespace

BENCHMARK(HashEveryFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FirstScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Rescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const int missing = q7bench::PrintRatios(
      collector, "HashEveryFile/iterations:3/real_time",
      "\nRatios to reading and CRC-ing the first 128 KiB of the same 1000 files, one after another (%.0f ns):\n",
      {{"FirstScan/iterations:3/real_time", "first scan into an empty catalogue (4 workers)", "reported"},
       {"Rescan/iterations:3/real_time", "rescan, nothing changed (4 workers)", "reported"}});
  benchmark::Shutdown();
  std::filesystem::remove_all(Root());
  return missing == 0 ? 0 : 1;
}
