// Packet pool and action-tree costs, each printed as a ratio to a bare 1024-byte memcpy of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/pool/pool.hpp>

#include "bench/ratio_report.h"
#include "server/pipeline/action_root.h"
#include "server/pipeline/debug_actions.h"
#include "server/pipeline/packet.h"

namespace {

using namespace q7;

// The middle level of the tree in DataThroughTree. It overrides nothing but the type name, so a
// packet passing through it costs what CPacketAction itself does.
class COutputAction final : public CPacketAction {
 public:
  COutputAction() : CPacketAction(nullptr) {}
  const char* GetTypeName() override { return "Actions"; }
};

void Memcpy1024(benchmark::State& state) {
  static std::uint8_t src[kPacketSize], dst[kPacketSize];
  for (auto _ : state) {
    // The two calls after the copy make the compiler assume dst is read, or it could drop a copy
    // whose result nobody uses.
    std::memcpy(dst, src, kPacketSize);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
}

// Each thread holds at most one packet at a time, so this measures taking and returning a packet,
// not the cost of many being out at once.
void TakeReturn(benchmark::State& state) {
  for (auto _ : state) {
    CPacket* p = AllocPacket();
    benchmark::DoNotOptimize(p);
    ReleasePacket(p);
  }
}

// The reference: boost::pool<> and a mutex, nothing else.
void BarePoolWithMutex(benchmark::State& state) {
  // Static, so all eight threads of the threaded run compete for one pool. boost::pool does no
  // locking itself, so the mutex must cover both malloc and free.
  static boost::pool<> pool(kPacketSize, 32, 0);
  static std::mutex mutex;
  for (auto _ : state) {
    void* p;
    {
      // The inner block releases the lock before the second guard takes it; locking a std::mutex
      // twice on one thread is not allowed.
      std::lock_guard<std::mutex> lock(mutex);
      p = pool.malloc();
    }
    benchmark::DoNotOptimize(p);
    std::lock_guard<std::mutex> lock(mutex);
    pool.free(p);
  }
}

void CloneRelease(benchmark::State& state) {
  CPacket* src = AllocPacket();
  for (auto _ : state) {
    CPacket* c = ClonePacket(*src);
    benchmark::DoNotOptimize(c);
    ReleasePacket(c);
  }
  ReleasePacket(src);
}

void DataThroughTree(benchmark::State& state) {
  CPacketActionRoot root(nullptr);
  auto* output = new COutputAction();
  // The link is made in both directions: SetParent for the way up, AddChild for the way down. The
  // debug actions are given their parent in the constructor.
  output->SetParent(&root);
  root.AddChild(output);
  for (int i = 0; i < 3; ++i) new CPacketDebug(output);
  CPacket* p = AllocPacket();
  p->SetType(kPacketData);
  p->SetPayloadLength(200);
  // Comes after the type and length, so that the checksum is computed on the finished packet. The
  // same packet is sent in each iteration, which keeps this preparation out of the time.
  AsData(*p).UpdateCrc();
  for (auto _ : state) {
    root.OnData(AsData(*p));
    benchmark::ClobberMemory();
  }
  ReleasePacket(p);
}

}  // namespace

BENCHMARK(Memcpy1024);
BENCHMARK(TakeReturn);
BENCHMARK(BarePoolWithMutex);
BENCHMARK(CloneRelease);
BENCHMARK(DataThroughTree);
// UseRealTime and Threads add "/real_time/threads:8" to the benchmark's name. The table in main
// looks results up by that full name, so a change here must be repeated there.
BENCHMARK(Memcpy1024)->Threads(8)->UseRealTime();
BENCHMARK(TakeReturn)->Threads(8)->UseRealTime();
BENCHMARK(BarePoolWithMutex)->Threads(8)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  q7bench::PrintRatios(collector, "Memcpy1024", "\nRatios to a bare 1024-byte memcpy (%.2f ns) in this run:\n",
                       {
                           {"TakeReturn", "take + return", "<= 1.5x"},
                           {"BarePoolWithMutex", "bare boost::pool + mutex", "reference"},
                           {"CloneRelease", "ClonePacket + release", "<= 3x"},
                           {"DataThroughTree", "data packet: root -> output -> 3 Debug", "<= 1.5x"},
                           {"TakeReturn/real_time/threads:8", "take + return, 8 threads", "reported"},
                           {"BarePoolWithMutex/real_time/threads:8", "bare boost::pool + mutex, 8 threads", "reference"},
                       });
  benchmark::Shutdown();
  return 0;
}
