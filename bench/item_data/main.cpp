// Every exported packet tells the user interface which output published: the server's item-data callback
// that the controller binds posts one work item through its host, and the UI thread runs it. The figure is
// that road, drained on the UI thread, as a ratio to as many bare posts of a closure holding the same two
// names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_context.h"
#include "bench/ratio_report.h"
#include "common/app/async_execute.h"
#include "platform/ui/window.h"
#include "server/app/config_hosts.h"
#include "server/app/server_controller.h"
#include "server/core/server.h"

namespace {

constexpr int kBatch = 1000;
const std::wstring kItem = L"Simulator";
const std::wstring kOutput = L"Live";

class CCountingHost final : public q7::CPostingConfigHost {
 public:
  HWND GetOwnerWindow() override { return nullptr; }
  void SelectItemInDetails(const std::wstring&) override {}
  std::size_t count = 0;

 protected:
  void NotifyItemDataArrived(const std::wstring& item, const std::wstring& output) override {
    count += item.size() + output.size() > 0;
  }
  void NotifyServerStarted() override {}
  void NotifyClusterState(bool, q7::CClient::ClusterStateE) override {}
  void NotifyRefresh() override {}
};

void BarePosts(benchmark::State& state) {
  HWND window = GetAsyncExecuteWindow();
  std::size_t count = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      PostAsyncLambda(window, [&count, item = kItem, output = kOutput] { count += item.size() + output.size() > 0; });
    plat::ui::PumpMessages();
  }
  if (count != static_cast<std::size_t>(state.iterations()) * kBatch) state.SkipWithError("posts were lost");
}

void ControllerItemData(benchmark::State& state) {
  CCountingHost host;
  q7::CHeadlessConfigDialogs dialogs;
  q7::CConfig config(host, dialogs);
  plat::ui::PumpMessages();
  host.count = 0;
  q7::CServer& server = *config.GetServer();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) server.OnItemDataArrived(kItem, kOutput);
    plat::ui::PumpMessages();
  }
  if (host.count != static_cast<std::size_t>(state.iterations()) * kBatch) state.SkipWithError("reports were lost");
}

}  // namespace

BENCHMARK(BarePosts);
BENCHMARK(ControllerItemData);

int main(int argc, char** argv) {
  q7bench::CBenchContext context;
  CreateAsyncExecuteWindow();
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const int missing = q7bench::PrintRatios(collector, "BarePosts",
                                           "Item-data reports, 1000 per pass, against bare posts (%.0f ns a pass):\n",
                                           {{"ControllerItemData", "closure, posting host, UI-thread run", "within 2x"}});
  DestroyAsyncExecuteWindow();
  benchmark::Shutdown();
  return missing == 0 ? 0 : 1;
}
