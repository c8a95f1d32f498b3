// Publishing costs, each printed as a ratio to a bare lock + memcpy + unlock of a process-shared mutex over
// a shared-memory mapping, measured in the same run: a 64 KiB copy for the image write, a copy of the
// values image's own size (what a writer of the whole image would copy per packet) for the export.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "common/stream/src/byte_order.h"
#include "platform/ipc/shared_object.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/action_root.h"
#include "server/pipeline/data_api.h"
#include "server/pipeline/host.h"
#include "server/pipeline/shared_memory.h"

namespace {

using namespace q7;

// Shared by the baseline and WriteImage64K, as their ratio means something only for equal sizes.
constexpr std::size_t kImageBytes = 64 * 1024;
constexpr int kChannels = 500;
// The values image of the export below, measured in main before the benchmarks run.
std::size_t g_valuesImageBytes = 0;

// The pid keeps the names of two runs at the same time apart. Characters are widened one by one,
// which suits plain ASCII names.
std::wstring BenchName(const char* what) {
  return L"bench-" + std::to_wstring(::getpid()) + L"-" + std::wstring(what, what + std::strlen(what));
}

// The baseline: a plain process-shared mutex in one segment, a 1 MiB mapping in another, `bytes` copied.
void BareLockCopyUnlock(benchmark::State& state, std::size_t bytes) {
  const std::string mutexName = plat::SharedObjectName(BenchName("bare-mutex"));
  const std::string mapName = plat::SharedObjectName(BenchName("bare-map"));
  int mfd = ::shm_open(mutexName.c_str(), O_RDWR | O_CREAT, 0600);
  int dfd = ::shm_open(mapName.c_str(), O_RDWR | O_CREAT, 0600);
  // New segments have length zero and must be sized before they are mapped, or touching the pages
  // would raise SIGBUS.
  if (mfd < 0 || dfd < 0 || ::ftruncate(mfd, sizeof(pthread_mutex_t)) != 0 ||
      ::ftruncate(dfd, mmap::kMappingSize) != 0) {
    state.SkipWithError("shared memory");
    return;
  }
  // The mutex lives inside the mapping itself, apart from the data it guards.
  auto* mutex = static_cast<pthread_mutex_t*>(
      ::mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0));
  auto* view = static_cast<std::uint8_t*>(::mmap(nullptr, mmap::kMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, dfd, 0));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A mutex is private to its process by default; this attribute makes it fit for shared memory,
  // so the baseline pays for the same kind of lock.
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(mutex, &attr);
  // Filled before the loop, so only the copy is timed. The size must not exceed kMappingSize,
  // since the copy below does not check it.
  std::vector<std::uint8_t> image(bytes, 0x5A);
  for (auto _ : state) {
    pthread_mutex_lock(mutex);
    std::memcpy(view, image.data(), image.size());
    pthread_mutex_unlock(mutex);
    // Makes the compiler treat the copied bytes as used, so the memcpy is not dropped.
    benchmark::ClobberMemory();
  }
  // Destroyed while still mapped, as the mutex's memory goes away with the munmap.
  pthread_mutex_destroy(mutex);
  ::munmap(mutex, sizeof(pthread_mutex_t));
  ::munmap(view, mmap::kMappingSize);
  ::close(mfd);
  ::close(dfd);
  ::shm_unlink(mutexName.c_str());
  ::shm_unlink(mapName.c_str());
}

// BENCHMARK takes a function with a State alone, so this overload is the one registered and
// supplies the size.
void BareLockCopyUnlock(benchmark::State& state) { BareLockCopyUnlock(state, kImageBytes); }
void BareLockCopyUnlockValuesImage(benchmark::State& state) {
  // Still 0 if the trial packet in main yielded no image length; a copy of nothing would be a
  // meaningless baseline.
  if (g_valuesImageBytes == 0) {
    state.SkipWithError("the values image's size is not known");
    return;
  }
  BareLockCopyUnlock(state, g_valuesImageBytes);
}

void WriteImage64K(benchmark::State& state) {
  const std::wstring mutexName = L"Local\\" + BenchName("mutex");
  const std::wstring mapName = BenchName("map");
  {
    // The inner scope ends the mapping's use before both names are unlinked below.
    mmap::CSharedMemory memory;
    if (!memory.Create(mutexName, mapName)) {
      state.SkipWithError("shared memory");
      return;
    }
    std::vector<std::uint8_t> image(kImageBytes, 0x5A);
    for (auto _ : state) {
      if (!memory.WriteImage(image)) state.SkipWithError("WriteImage failed");
      benchmark::ClobberMemory();
    }
  }
  plat::UnlinkSharedObject(mutexName);
  plat::UnlinkSharedObject(mapName);
}

// An item whose input hands out one document.
class CBenchItem final : public IItem, public IItemInput {
 public:
  bool SendToPeer(const CPacket&) override { return false; }
  void SetStreamId(const std::uint8_t*) override {}
  bool GetMetaData(std::vector<std::uint8_t>& document) override {
    // The parameter hides the member of the same name, so this-> is needed to avoid assigning the
    // document to itself.
    document = this->document;
    return true;
  }
  // The item is its own input, so the document is reached through the same object.
  IItemInput* GetInput() override { return this; }
  IClient* GetClient() override { return nullptr; }
  void ReportSilence(std::uint32_t) override {}
  std::vector<std::uint8_t> document;
};

// A bare node between root and exporter, needed because the exporter is constructed on a parent
// action.
class COutputAction final : public CPacketAction {
 public:
  COutputAction() : CPacketAction(nullptr) {}
  const char* GetTypeName() override { return "Actions"; }
};

// Root -> output -> Export for one stream of 500 Int16 channels (1000 value bytes a data packet).
class CExportRig {
 public:
  // m_root is given the address of m_item, which is declared first and so is built before it and
  // destroyed after it. The constructor then fills the document, builds the action chain and sends
  // the stream info, in that order, so a finished rig can already be asked whether it is
  // publishing.
  CExportRig() : m_root(&m_item) {
    CMetaData m;
    auto packet = std::make_shared<CDAQPacketDescriptor>();
    packet->SetId(1);
    for (int i = 0; i < kChannels; ++i) {
      auto c = std::make_shared<CChannelDescriptor>();
      c->SetId(static_cast<std::uint16_t>(i));
      c->SetName(fmt::format("C{}", i));
      c->SetRate(50);
      c->GetEncoding().SetType(DataType::Int16);
      c->GetEncoding().SetDiv(10);
      c->GetDisplay().SetDPS(1);
      m.GetDecode().GetChannels().Add(c);
      packet->AddChannel(static_cast<std::uint16_t>(i));
    }
    m.GetDecode().GetPackets().Add(packet);
    m.GetDecode().GetPackets().SetRate(50);
    m.SaveToBuffer(m_item.document);
    auto* output = new COutputAction();
    output->SetParent(&m_root);
    m_root.AddChild(output);
    m_exporter = new CPacketDataAPI(output);

    m_info = AllocPacket();
    m_info->SetType(kPacketStreamInfo);
    m_info->SetPayloadLength(26);
    auto& si = AsStreamInfo(*m_info);
    const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    si.SetStreamId(id);
    // The data packet below carries the same version, 1, and the packet id set in the descriptor,
    // also 1; keep these pairs equal.
    si.SetMetaDataVersion(1);
    // Computed after the fields are set, as a later change would leave the checksum stale.
    si.UpdateCrc();
    m_root.OnStreamInfo(si);

    m_data = AllocPacket();
    m_data->SetType(kPacketData);
    // 16 bytes plus two for each channel: 16 + 1000 = 1016.
    m_data->SetPayloadLength(16 + 2 * kChannels);
    auto& d = AsData(*m_data);
    d.SetMetaDataVersion(1);
    d.SetPacketId(1);
    // Starting values run from 0 to 499 * 7 = 3493, stored big-endian. No checksum is set here,
    // because Send computes it for each packet.
    for (int i = 0; i < kChannels; ++i)
      vrn::stream::StoreBe16(d.Bytes() + CDataPacket::kValuesOffset + 2 * i, static_cast<std::uint16_t>(i * 7));
  }
  ~CExportRig() {
    ReleasePacket(m_data);
    ReleasePacket(m_info);
  }
  bool IsPublishing() const { return m_exporter->GetPublishState() == CPacketDataAPI::kPublishing; }
  // One data packet: the same values as the last one, or `changed` values (from the first) changed.
  void Send(int changed) {
    auto& d = AsData(*m_data);
    // Counts up from 1 with each packet, so even with no values changed the packets differ in
    // their time stamp.
    d.SetTimeStamp(++m_time);
    // Adding the time makes each chosen value differ from the last packet's: channel 3 holds 21 +
    // 5 = 26 at time 5 and 27 at time 6. Large sums wrap to 16 bits.
    for (int i = 0; i < changed; ++i)
      vrn::stream::StoreBe16(d.Bytes() + CDataPacket::kValuesOffset + 2 * i, static_cast<std::uint16_t>(i * 7 + m_time));
    // Follows the edits to the time and values, and its cost is part of the measured figure.
    d.UpdateCrc();
    m_root.OnData(d);
  }
  // m_time doubles as the number of packets sent, so equality means none failed to publish.
  bool AllPublished() const { return m_exporter->GetStatistics().GetPackets() == m_time; }
  std::size_t ImageLength() const {
    // Gives 0 when there is no publisher, which the values-image baseline treats as size unknown.
    return m_exporter->GetPublisher() ? m_exporter->GetPublisher()->LastImageLength() : 0;
  }

 private:
  CBenchItem m_item;
  CPacketActionRoot m_root;
  CPacketDataAPI* m_exporter;
  CPacket* m_info;
  CPacket* m_data;
  std::uint32_t m_time = 0;
};

// The rig is built and checked outside the loop, so only sending is timed. Success is checked once
// afterwards, keeping the check out of the figure.
void DataPacketThroughExport(benchmark::State& state, int changed) {
  CExportRig rig;
  if (!rig.IsPublishing()) {
    state.SkipWithError("the metadata image was not published");
    return;
  }
  for (auto _ : state) {
    rig.Send(changed);
    benchmark::ClobberMemory();
  }
  if (!rig.AllPublished()) state.SkipWithError("packets failed to publish");
}

// These wrappers fix the number of changing values at 0, 10 and all 500.
void DataPacketThroughExport(benchmark::State& state) { DataPacketThroughExport(state, 0); }
void DataPacketThroughExportTenChanging(benchmark::State& state) { DataPacketThroughExport(state, 10); }
void DataPacketThroughExportAllChanging(benchmark::State& state) { DataPacketThroughExport(state, kChannels); }

}  // namespace

BENCHMARK(BareLockCopyUnlock);
BENCHMARK(BareLockCopyUnlockValuesImage);
BENCHMARK(WriteImage64K);
BENCHMARK(DataPacketThroughExport);
BENCHMARK(DataPacketThroughExportTenChanging);
BENCHMARK(DataPacketThroughExportAllChanging);

int main(int argc, char** argv) {
  {
    // A throwaway rig sends one packet to learn the image size. It must run before the benchmarks,
    // which read the global, and its scope ends before they build rigs of their own.
    CExportRig rig;
    rig.Send(0);
    g_valuesImageBytes = rig.ImageLength();
  }
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(
      collector, "BareLockCopyUnlock",
      "\nRatios to a bare lock + 64 KiB memcpy + unlock over shared memory (%.2f ns) in this run:\n",
      {
          {"WriteImage64K", "WriteImage 64 KiB, robust named mutex", "<= 2x"},
      });
  // Only the {} is filled in here; %.2f passes through fmt untouched and is left for PrintRatios
  // to fill with the baseline time.
  const std::string title = fmt::format(
      "\nRatios to a bare lock + memcpy of the values image's {} bytes + unlock over shared memory (%.2f ns) "
      "in this run:\n",
      g_valuesImageBytes);
  missing += q7bench::PrintRatios(
      collector, "BareLockCopyUnlockValuesImage", title.c_str(),
      {
          {"DataPacketThroughExport", "data packet, 500 channels: root -> output -> Export", "<= 20x"},
          {"DataPacketThroughExportTenChanging", "the same, 10 values changed in each packet", "reported"},
          {"DataPacketThroughExportAllChanging", "the same, every value changed in each packet", "reported"},
      });
  benchmark::Shutdown();
  // Any missing figure turns into exit status 1, whatever the count.
  return missing == 0 ? 0 : 1;
}
