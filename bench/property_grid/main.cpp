// The property grid's costs: adding 100,000 rows (and removing them again) against pushing the same labels
// into a vector; painting a 40-row page against 40 DrawTextW of its labels; and that page in a grid of
// 100,000 open rows against one of 40. Every painting walks all open rows to record their places, so the
// last ratio says what that walk costs.
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "common/ui/views/property_grid.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// Times a CVrnPropertyGrid inside a real top-level window. NewGrid and Fill build the grid that
// the timed functions fill, empty or redraw, while PushIntoVector and DrawTextOfThePage supply the
// baselines. Building and destroying grids stays off the clock, either outside the loop or between
// PauseTiming and ResumeTiming. The labels and the parent window are built on first use and then
// shared. main runs the benchmarks first, then looks their times up by name.
constexpr int kRows = 100000;
constexpr int kPage = 40;

const std::vector<std::wstring>& Labels() {
  static const std::vector<std::wstring> labels = [] {
    std::vector<std::wstring> v;
    v.reserve(kRows);
    for (int i = 0; i < kRows; ++i) v.push_back(L"Channel " + std::to_wstring(i) + L" rate");
    return v;
  }();
  return labels;
}

HWND Top() {
  // The initialiser runs once, so the class is registered a single time and every grid gets the
  // same parent. The window is visible because children of a hidden window get no WM_PAINT.
  static HWND top = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchGridTop";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"BenchGridTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 1000, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  return top;
}

// Empties the queue without waiting, so that messages left by building or destroying a grid are
// not handled inside a later timed stretch.
void DropQueued() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// A grid whose list is exactly 40 rows high.
std::unique_ptr<CVrnPropertyGrid> NewGrid() {
  auto grid = std::make_unique<CVrnPropertyGrid>();
  grid->Create(Top());
  grid->SetWindowRect(RECT{0, 0, 400, kPage * 22});
  DropQueued();
  return grid;
}

// n must not exceed kRows, the number of labels. The category goes in first because the rows name
// it as their parent, and it is expanded so that they count as open. The grid receives n + 1
// items.
void Fill(CVrnPropertyGrid& grid, int n) {
  auto* category = new CPropTreeItem();
  category->SetLabel(L"All channels");
  category->SetExpanded(true);
  grid.AddItem(category);
  for (int i = 0; i < n; ++i) {
    auto* row = new CPropTreeItem();
    row->SetLabel(Labels()[static_cast<std::size_t>(i)]);
    grid.AddItem(row, category);
  }
}

void PushIntoVector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::wstring> v;
    for (const std::wstring& t : Labels()) v.push_back(t);
    benchmark::DoNotOptimize(v.data());
    state.PauseTiming();
    // Frees the strings off the clock, as AddRows does with its grid.
    v = {};
    state.ResumeTiming();
  }
}

void AddRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto grid = NewGrid();
    state.ResumeTiming();
    Fill(*grid, kRows);
    state.PauseTiming();
    grid.reset();
    DropQueued();
    state.ResumeTiming();
  }
}

void RemoveRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto grid = NewGrid();
    // RemoveAllItems empties the grid, so each iteration needs a newly filled one, built off the
    // clock.
    Fill(*grid, kRows);
    state.ResumeTiming();
    grid->RemoveAllItems();
    state.PauseTiming();
    grid.reset();
    DropQueued();
    state.ResumeTiming();
  }
}

void PaintPage(benchmark::State& state, int rows) {
  auto grid = NewGrid();
  Fill(*grid, rows);
  HWND list = grid->GetTree()->GetListWindow();
  // One painting before the loop keeps first-time work out of the figure. RDW_UPDATENOW has
  // WM_PAINT handled before the call returns, so the loop times the painting and not just the
  // invalidation.
  RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  for (auto _ : state) RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  grid.reset();
  DropQueued();
}

void PaintPageOf40(benchmark::State& state) { PaintPage(state, kPage); }
void PaintPageOf100000(benchmark::State& state) { PaintPage(state, kRows); }

void DrawTextOfThePage(benchmark::State& state) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 400, kPage * 22);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  HGDIOBJ oldFont = SelectObject(mem, GetStockObject(DEFAULT_GUI_FONT));
  for (auto _ : state) {
    for (int r = 0; r < kPage; ++r) {
      const std::wstring& text = Labels()[static_cast<std::size_t>(r)];
      RECT row{14, r * 22, 140, (r + 1) * 22};
      DrawTextW(mem, text.c_str(), static_cast<int>(text.size()), &row, DT_SINGLELINE | DT_VCENTER);
    }
  }
  // GDI does not delete a bitmap that is still selected into a DC, so the old objects go back
  // first.
  SelectObject(mem, oldFont);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
}

BENCHMARK(PushIntoVector)->Unit(benchmark::kMillisecond);
BENCHMARK(AddRows)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveRows)->Unit(benchmark::kMillisecond);
BENCHMARK(DrawTextOfThePage);
BENCHMARK(PaintPageOf40);
BENCHMARK(PaintPageOf100000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(collector, "PushIntoVector",
                                     "Property grid, 100,000 rows, against pushing the labels into a vector "
                                     "(%.0f ns):\n",
                                     {{"AddRows", "AddItem: links, id, notification, repaint", "at most 60x"},
                                      {"RemoveRows", "RemoveAllItems: vetoes asked, unlinked, freed", "at most 60x"}});
  missing += q7bench::PrintRatios(collector, "DrawTextOfThePage",
                                  "Painting a 40-row page, against 40 DrawTextW of its labels (%.0f ns):\n",
                                  {{"PaintPageOf40", "40 open rows, buffer filled and copied", "at most 10x"}});
  missing += q7bench::PrintRatios(collector, "PaintPageOf40",
                                  "The same page with 100,000 open rows, against 40 (%.0f ns):\n",
                                  {{"PaintPageOf100000", "100,000 open rows, all recorded", "within 2.5x"}});
  // Only a missing figure makes the exit code 1. The targets are printed beside the ratios but not
  // compared with them.
  return missing == 0 ? 0 : 1;
}
