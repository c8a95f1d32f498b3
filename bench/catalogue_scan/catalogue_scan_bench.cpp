// A recordings catalogue's scan of 200 image files of 1 MiB (one document with details, then ten data
// segments of packets): the first scan into an empty catalogue, and a rescan with nothing changed, each
// against the baseline of hashing the same files one after another with Md5OfFile. The scan hashes on
// four workers and reads only the metadata and segment times; the rescan hashes and compares only. Every
// statement of a scan commits on its own, so the first scan is bound by the disk's syncs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_context.h"
#include "bench/ratio_report.h"
#include "common/app/file_digest.h"
#include "common/stream/src/stream.h"
#include "server/catalogue/image_db.h"
#include "server/metadata/metadata.h"
#include "server/playback/image_items.h"

namespace {

// Each benchmark first asks for the file list, which writes the images once into a temporary
// folder. All three then share those images, and the two scans also share the catalogue database
// beside them. One iteration covers the whole set, whether hashed in a plain loop or scanned on
// the context's pool, so the times divide directly into the ratios main prints.
constexpr int kFiles = 200;
constexpr int kSegments = 10;
constexpr int kPacketsPerSegment = 1008;  // 100-byte packets: about 1 MiB a file
constexpr std::size_t kPacketSize = 100;

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/q7-catalogue-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return folder;
}

std::vector<std::uint8_t> Document(int n) {
  q7::CMetaData metadata;
  // Seven drivers and three venues recur across the files while the session is unique: file 10
  // gets D3, V1 and 10.
  for (const auto& [name, value] : {std::pair<std::string, std::wstring>{"Driver", L"D" + std::to_wstring(n % 7)},
                                    {"Venue", L"V" + std::to_wstring(n % 3)}, {"Session", std::to_wstring(n)}}) {
    auto detail = std::make_shared<q7::CMetaDetail>();
    detail->SetName(name);
    detail->SetValue(value);
    metadata.GetDetails().Add(detail);
  }
  ByteBuffer bytes;
  metadata.SaveToBuffer(bytes);
  return bytes;
}

void WriteImage(const std::filesystem::path& path, int n) {
  vrn::stream::CMemoryStream stream;
  auto* image = new q7::stream::CImageItem();
  image->AddRef();
  // The image goes into the stream before its segments, which are appended behind it: metadata
  // first, then data in time order.
  image->Write(&stream);
  auto* meta = new q7::stream::CImageMetaDataSegmentItem();
  meta->AddRef();
  meta->SetMetaData(Document(n));
  image->AppendSegment(&stream, meta);
  meta->Release();
  std::vector<std::uint8_t> packet(kPacketSize, static_cast<std::uint8_t>(n));
  // Bytes 3 and 4 hold the payload length, high byte first: 100 - 7 header bytes = 93. The rest
  // keeps the fill value n, at most 199, so packets differ between files.
  packet[0] = 0x71, packet[1] = 0x37, packet[2] = 2, packet[3] = 0, packet[4] = kPacketSize - 7;
  CSystemTime time;
  // File times count 100 ns units, so each file starts one hour after the previous one; its ten 10
  // s segments span 100 s and never reach the next file.
  time.FromFileTime(132000000000000000ULL + static_cast<std::uint64_t>(n) * 36000000000ULL);
  for (int s = 0; s < kSegments; ++s) {
    auto* segment = new q7::stream::CImageDataSegmentItem();
    segment->AddRef();
    segment->GetSegmentTime()->SetBegin(time);
    // The last offset is 1007 * 9 = 9063, which fits 16 bits and stays under the 10000 the segment
    // lasts.
    for (int p = 0; p < kPacketsPerSegment; ++p) segment->GetPackets()->AddPacket(static_cast<std::uint16_t>(p * 9), packet.data(), packet.size());
    // The same variable becomes this segment's end and the next one's begin, so segments adjoin
    // without gaps.
    time.AddMilliseconds(10000);
    segment->GetSegmentTime()->SetEnd(time);
    image->AppendSegment(&stream, segment);
    segment->Release();
  }
  image->Release();
  vrn::stream::Bytes bytes;
  stream.GetBuffer(bytes);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const std::vector<std::wstring>& Files() {
  static const std::vector<std::wstring> files = [] {
    q7::stream::RegisterImageFileItems();
    std::vector<std::wstring> out;
    for (int i = 0; i < kFiles; ++i) {
      const std::filesystem::path path = Folder() / ("rec" + std::to_string(i) + ".q7img");
      WriteImage(path, i);
      out.push_back(path.wstring());
    }
    return out;
  }();
  return files;
}

// The 1 ms sleep bounds the resolution: a scan's measured time can include about that much waiting
// after it ends.
void WaitForScan(q7::CImageDB& db) {
  while (db.IsScanning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Md5OfEveryFile(benchmark::State& state) {
  const auto& files = Files();
  for (auto _ : state)
    for (const std::wstring& file : files) benchmark::DoNotOptimize(Md5OfFile(file));
}

void FirstScan(benchmark::State& state) {
  const auto& files = Files();
  q7bench::CBenchContext context;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous iteration's db has gone out of scope by now, so the file is removed with no
    // catalogue object of this loop still holding it.
    std::filesystem::remove(Folder() / "TelemetryImages.db");
    auto db = q7::CImageDB::Create(Folder().wstring(), false);
    state.ResumeTiming();
    db->StartScan();
    WaitForScan(*db);
  }
  auto db = q7::CImageDB::Create(Folder().wstring(), false);
  // An id of 0 means the file is not in the catalogue; names are relative to the scanned folder.
  if (db->GetFileId(L"./rec0.q7img") == 0 || files.empty()) state.SkipWithError("nothing catalogued");
}

void Rescan(benchmark::State& state) {
  Files();
  q7bench::CBenchContext context;
  auto db = q7::CImageDB::Create(Folder().wstring(), false);
  // This untimed scan fills the catalogue, so the benchmark also holds when filtered to run alone.
  db->StartScan();
  WaitForScan(*db);
  for (auto _ : state) {
    db->StartScan();
    WaitForScan(*db);
  }
}

}  // namespace

// Real time is needed because the scans work on pool threads while this one sleeps. Both settings
// become part of the names main looks up, so change them together.
BENCHMARK(Md5OfEveryFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FirstScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Rescan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const int missing = q7bench::PrintRatios(
      collector, "Md5OfEveryFile/iterations:3/real_time",
      "\nRatios to Md5OfFile over the same 200 files of 1 MiB, one after another (%.0f ns) in this run:\n",
      {{"FirstScan/iterations:3/real_time", "first scan into an empty catalogue (4 workers)", "reported"},
       {"Rescan/iterations:3/real_time", "rescan, nothing changed (4 workers)", "reported"}});
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return missing == 0 ? 0 : 1;
}
