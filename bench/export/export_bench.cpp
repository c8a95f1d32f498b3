// Publishing costs, each printed as a ratio to a bare lock + 64 KiB memcpy + unlock of a process-shared
// mutex over a shared-memory mapping, measured in the same run.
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

constexpr std::size_t kImageBytes = 64 * 1024;
constexpr int kChannels = 500;

std::wstring BenchName(const char* what) {
  return L"bench-" + std::to_wstring(::getpid()) + L"-" + std::wstring(what, what + std::strlen(what));
}

// The baseline: a plain process-shared mutex in one segment, a 1 MiB mapping in another.
void BareLockCopyUnlock(benchmark::State& state) {
  const std::string mutexName = plat::SharedObjectName(BenchName("bare-mutex"));
  const std::string mapName = plat::SharedObjectName(BenchName("bare-map"));
  int mfd = ::shm_open(mutexName.c_str(), O_RDWR | O_CREAT, 0600);
  int dfd = ::shm_open(mapName.c_str(), O_RDWR | O_CREAT, 0600);
  if (mfd < 0 || dfd < 0 || ::ftruncate(mfd, sizeof(pthread_mutex_t)) != 0 ||
      ::ftruncate(dfd, mmap::kMappingSize) != 0) {
    state.SkipWithError("shared memory");
    return;
  }
  auto* mutex = static_cast<pthread_mutex_t*>(
      ::mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0));
  auto* view = static_cast<std::uint8_t*>(::mmap(nullptr, mmap::kMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, dfd, 0));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(mutex, &attr);
  std::vector<std::uint8_t> image(kImageBytes, 0x5A);
  for (auto _ : state) {
    pthread_mutex_lock(mutex);
    std::memcpy(view, image.data(), image.size());
    pthread_mutex_unlock(mutex);
    benchmark::ClobberMemory();
  }
  pthread_mutex_destroy(mutex);
  ::munmap(mutex, sizeof(pthread_mutex_t));
  ::munmap(view, mmap::kMappingSize);
  ::close(mfd);
  ::close(dfd);
  ::shm_unlink(mutexName.c_str());
  ::shm_unlink(mapName.c_str());
}

void WriteImage64K(benchmark::State& state) {
  const std::wstring mutexName = L"Local\\" + BenchName("mutex");
  const std::wstring mapName = BenchName("map");
  {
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
    document = this->document;
    return true;
  }
  IItemInput* GetInput() override { return this; }
  IClient* GetClient() override { return nullptr; }
  void ReportSilence(std::uint32_t) override {}
  std::vector<std::uint8_t> document;
};

class COutputAction final : public CPacketAction {
 public:
  COutputAction() : CPacketAction(nullptr) {}
  const char* GetTypeName() override { return "Actions"; }
};

// One data packet of 500 Int16 channels (1000 value bytes) through root → output → Export: the same
// values in every packet (a steady stream), or every value changed in each one (the worst case).
void DataPacketThroughExport(benchmark::State& state, bool everyValueChanges) {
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

  CBenchItem item;
  m.SaveToBuffer(item.document);
  CPacketActionRoot root(&item);
  auto* output = new COutputAction();
  output->SetParent(&root);
  root.AddChild(output);
  auto* exporter = new CPacketDataAPI(output);

  CPacket* info = AllocPacket();
  info->SetType(kPacketStreamInfo);
  info->SetPayloadLength(26);
  auto& si = AsStreamInfo(*info);
  const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  si.SetStreamId(id);
  si.SetMetaDataVersion(1);
  si.UpdateCrc();
  root.OnStreamInfo(si);
  if (exporter->GetPublishState() != CPacketDataAPI::kPublishing) {
    state.SkipWithError("the metadata image was not published");
    ReleasePacket(info);
    return;
  }

  CPacket* data = AllocPacket();
  data->SetType(kPacketData);
  data->SetPayloadLength(16 + 2 * kChannels);
  auto& d = AsData(*data);
  d.SetMetaDataVersion(1);
  d.SetPacketId(1);
  for (int i = 0; i < kChannels; ++i)
    vrn::stream::StoreBe16(d.Bytes() + CDataPacket::kValuesOffset + 2 * i, static_cast<std::uint16_t>(i * 7));
  std::uint32_t time = 0;
  for (auto _ : state) {
    d.SetTimeStamp(++time);
    if (everyValueChanges) {
      for (int i = 0; i < kChannels; ++i)
        vrn::stream::StoreBe16(d.Bytes() + CDataPacket::kValuesOffset + 2 * i, static_cast<std::uint16_t>(i * 7 + time));
    }
    d.UpdateCrc();
    root.OnData(d);
    benchmark::ClobberMemory();
  }
  if (exporter->GetStatistics().GetPackets() != time) state.SkipWithError("packets failed to publish");
  ReleasePacket(data);
  ReleasePacket(info);
}

void DataPacketThroughExport(benchmark::State& state) { DataPacketThroughExport(state, false); }
void DataPacketThroughExportAllChanging(benchmark::State& state) { DataPacketThroughExport(state, true); }

}  // namespace

BENCHMARK(BareLockCopyUnlock);
BENCHMARK(WriteImage64K);
BENCHMARK(DataPacketThroughExport);
BENCHMARK(DataPacketThroughExportAllChanging);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const int missing = q7bench::PrintRatios(
      collector, "BareLockCopyUnlock",
      "\nRatios to a bare lock + 64 KiB memcpy + unlock over shared memory (%.2f ns) in this run:\n",
      {
          {"WriteImage64K", "WriteImage 64 KiB, robust named mutex", "<= 2x"},
          {"DataPacketThroughExport", "data packet, 500 channels: root -> output -> Export", "<= 20x"},
          {"DataPacketThroughExportAllChanging", "the same, every value changed in each packet", "reported"},
      });
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}
