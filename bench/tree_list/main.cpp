// The tree-list view's costs, as ratios within one run:
// - Update(1) of 100,000 two-cell items (1,000 open branches of one item and 99 children) into a new view,
//   against inserting the same 100,000 rows with their two texts into a bare CVrnListView: at most 1.5;
// - the same Update(1) of 200,000 items against that of 100,000: at most 2.2.
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/ui_top.h"
#include "common/ui/views/list_view.h"
#include "common/ui/views/tree_list_view.h"
#include "platform/ui/window.h"

namespace {

// Compares the cost of filling two kinds of list control. Each iteration makes a new control under
// one shared top window with the timer paused, times only the row inserts or the one Update(1),
// then checks the row count and destroys the control with the timer paused again. Both benchmarks
// take their texts from the same cached sets and their columns from the same set-up function, so
// the data is equal on the two sides. main finds the results by their full registered names, and a
// nonzero count from the ratio printer becomes exit code 1.
HWND Top() {
  static HWND top = q7bench::MakeTopWindow(L"BenchTreeListTop", 400, 700);
  return top;
}

// Two parallel vectors: index i gives both cells of row i. For i = 150 the value is 150 * 7 % 1000
// = 50, so the text is "50.25".
struct Texts {
  std::vector<std::wstring> name, value;
  explicit Texts(int n) {
    for (int i = 0; i < n; ++i) {
      name.push_back(L"Channel " + std::to_wstring(i) + L" pressure");
      value.push_back(std::to_wstring(i * 7 % 1000) + L".25");
    }
  }
};

// The first call builds both sets, whatever n is, and the benchmarks call it before their loops so
// this is not timed. An n above 200,000 would index past the end of the larger set.
const Texts& TextsOf(int n) {
  static const Texts small(100000), large(200000);
  return n <= 100000 ? small : large;
}

template <class List>
std::unique_ptr<List> NewList() {
  auto list = std::make_unique<List>();
  list->GetColumns().Add(new CVrnListViewColumn(L"Channel", 200, CVrnListViewColumn::Weight{1}));
  list->GetColumns().Add(new CVrnListViewColumn(L"Value", 100, CVrnListViewColumn::Weight{0}));
  list->Create(Top());
  list->SetWindowRect(RECT{0, 0, 400, 600});
  // Handles the messages left by creation and sizing here, while the callers have the timer
  // paused, so they do not run inside the timed part.
  plat::ui::PumpMessages();
  return list;
}

void BareList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Texts& t = TextsOf(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto list = NewList<CVrnListView>();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      const int row = list->InsertItem(i, t.name[static_cast<std::size_t>(i)]);
      // The Ctrl:: qualifier picks that class's own SetItemText, past any override or overload in
      // the view.
      list->Ctrl::SetItemText(row, 1, t.value[static_cast<std::size_t>(i)].c_str());
    }
    state.PauseTiming();
    // A fill that lost rows would look fast, so a wrong count turns the run into an error instead
    // of a figure.
    if (list->Ctrl::GetItemCount() != n) state.SkipWithError("rows missing");
    list.reset();
    plat::ui::PumpMessages();
    state.ResumeTiming();
  }
}

void TreeUpdate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Texts& t = TextsOf(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto view = NewList<CVrnTreeListViewEx>();
    CVrnTreeListViewEx::CItem* parent = nullptr;
    for (int i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      // Every hundredth item opens a branch at the root and the next 99 go under it: 100 is a
      // branch, 101 to 199 are its children. Item 0 is a branch too, so parent is set before it is
      // first read.
      CVrnTreeListViewEx::CItem* item =
          i % 100 == 0 ? (parent = view->GetRootItem().AddChild(t.name[k])) : parent->AddChild(t.name[k]);
      item->AddCell(t.value[k]);
    }
    view->SetNeedsRefresh();
    state.ResumeTiming();
    view->Update(1);
    state.PauseTiming();
    if (view->Ctrl::GetItemCount() != n) state.SkipWithError("rows missing");
    view.reset();
    plat::ui::PumpMessages();
    state.ResumeTiming();
  }
}

// The count is fixed because the paused set-up takes real time that the library does not see when
// it chooses a count itself. It also adds "/iterations:5" to the names, which main must spell in
// the same way.
BENCHMARK(BareList)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(TreeUpdate)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(
      collector, "BareList/100000/iterations:5",
      "Update(1) of 100,000 two-cell items, against inserting the rows into a bare list view (%.0f ns):\n",
      {{"TreeUpdate/100000/iterations:5", "Update(1), 100,000 items", "at most 1.5x"}});
  // The numerator of the first ratio is the baseline here. Purely linear growth would print 2.0,
  // so the limit of 2.2 leaves a tenth for anything steeper.
  missing += q7bench::PrintRatios(collector, "TreeUpdate/100000/iterations:5",
                                  "Update(1) of 200,000 items, against 100,000 (%.0f ns):\n",
                                  {{"TreeUpdate/200000/iterations:5", "Update(1), 200,000 items", "at most 2.2x"}});
  return missing == 0 ? 0 : 1;
}
