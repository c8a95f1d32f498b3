// The terminal's two costs. The UI thread's flush of 64 chunks (16 KiB, alternating directions) into a
// terminal that already holds its 250 lines (so the oldest are cut) against the same flush into an empty
// one: the kept lines must not make a tick dearer. The transport thread's capture of 1 MiB in 1 KiB blocks
// (filter, lock, merge or drop past the cap) against copying the same bytes into a std::string.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "common/ui/core/register_controls.h"
#include "platform/ui/window.h"
#include "server/ui/resources.h"
#include "server/ui/transport_view.h"

namespace {

HWND g_top = nullptr;
q7::CDefaultTransportView* g_view = nullptr;

q7::CDefaultTransportView& View() {
  if (!g_view) {
    RegisterFrameworkControls();
    q7::ui::AddServerUiResources();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchTerminalTop";
    RegisterClassExW(&wc);
    g_top = CreateWindowExW(0, L"BenchTerminalTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 700, 500, nullptr, nullptr,
                            nullptr, nullptr);
    g_view = new q7::CDefaultTransportView();
    g_view->Create(g_top);
    g_view->SetItemRect(RECT{0, 0, 700, 500}, 0);
  }
  return *g_view;
}

const std::vector<std::uint8_t>& Block(std::size_t size) {
  static std::vector<std::uint8_t> block = [size] {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i % 96 + 30);  // a few filtered
    return b;
  }();
  return block;
}

void Queue64Chunks(q7::CDefaultTransportView& v) {
  const auto& block = Block(1024);
  for (int i = 0; i < 64; ++i) v.OnTransportBytes(i % 2 == 0, block.data(), 256);
}

void FlushIntoEmpty(benchmark::State& state) {
  q7::CDefaultTransportView& v = View();
  for (auto _ : state) {
    state.PauseTiming();
    v.OnClear();
    Queue64Chunks(v);
    state.ResumeTiming();
    v.FlushTerminal();
  }
}

void FlushIntoFull(benchmark::State& state) {
  q7::CDefaultTransportView& v = View();
  for (auto _ : state) {
    state.PauseTiming();
    v.OnClear();
    const auto& block = Block(1024);
    for (int line = 0; line < 250; ++line) v.OnTransportBytes(line % 2 == 0, block.data(), 64);
    v.FlushTerminal();
    Queue64Chunks(v);
    state.ResumeTiming();
    v.FlushTerminal();
  }
}

void CopyIntoString(benchmark::State& state) {
  const auto& block = Block(1024);
  for (auto _ : state) {
    std::string text;
    for (int i = 0; i < 1024; ++i) text.append(reinterpret_cast<const char*>(block.data()), block.size());
    benchmark::DoNotOptimize(text.data());
  }
}

void Capture1MiB(benchmark::State& state) {
  q7::CDefaultTransportView& v = View();
  const auto& block = Block(1024);
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) v.OnTransportBytes(true, block.data(), block.size());
    state.PauseTiming();
    v.OnClear();
    state.ResumeTiming();
  }
}

BENCHMARK(FlushIntoEmpty);
BENCHMARK(FlushIntoFull);
BENCHMARK(CopyIntoString);
BENCHMARK(Capture1MiB);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(collector, "FlushIntoEmpty",
                                     "Terminal flush of 64 chunks (16 KiB), against one into an empty terminal (%.0f ns):\n",
                                     {{"FlushIntoFull", "into a terminal holding 250 lines", "at most 1.5x"}});
  missing += q7bench::PrintRatios(collector, "CopyIntoString",
                                  "Capturing 1 MiB in 1 KiB blocks, against copying it into a std::string (%.0f ns):\n",
                                  {{"Capture1MiB", "filter, lock, merge or drop past the cap", "at most 10x"}});
  return missing == 0 ? 0 : 1;
}
