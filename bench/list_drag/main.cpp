// The list view's costs under a drag, as ratios within one run:
// - a drag move (the drag object's DragMove: over, DragOver asked, the mark moved and repainted, the
//   picture moved) alternating between two rows of a list of 100,000 rows, scrolled to its middle, against
//   the same over a list of 100 rows: within 1.5;
// - CreateDragImage of 1,000 selected rows against 20 (the picture shows 20 at most): within 1.5.
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/ui_top.h"
#include "common/ui/core/drag_drop.h"
#include "common/ui/views/list_view.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/window.h"

namespace {

HWND Top() {
  static HWND top = q7bench::MakeTopWindow(L"BenchListDragTop", 400, 700);
  return top;
}

void DropQueued() { plat::ui::PumpMessages(); }

// A handler that accepts every row, as a drop target's owner does.
struct AcceptAll {
  void Over(CVrnListView::CDropArgs* a) { a->accept = a->row >= 0; }
};

std::unique_ptr<CVrnListView> NewList(int rows) {
  auto list = std::make_unique<CVrnListView>();
  list->SetSingleSelection(false);
  list->GetColumns().Add(new CVrnListViewColumn(L"Channel", 1, 0));
  list->Create(Top());
  list->SetWindowRect(RECT{0, 0, 400, 600});
  for (int i = 0; i < rows; ++i) list->InsertItem(i, L"Channel " + std::to_wstring(i) + L" pressure");
  DropQueued();
  return list;
}

void DragMoves(benchmark::State& state, int rows) {
  auto list = NewList(rows);
  AcceptAll owner;
  list->DragOver.Add(new vrn::CEventHandlerImplT<AcceptAll, CVrnListView::CDropArgs>(&owner, &AcceptAll::Over));
  list->Ctrl::EnsureVisible(rows / 2, FALSE);
  DropQueued();
  const int top = list->GetTopIndex();
  POINT at[2];
  for (int k = 0; k < 2; ++k) {
    RECT r{};
    list->Ctrl::GetItemRect(top + 4 + 3 * k, &r, LVIR_BOUNDS);
    at[k] = POINT{60, (r.top + r.bottom) / 2};
    ::ClientToScreen(list->m_hWnd, &at[k]);
  }
  CVrnDragDrop drag(nullptr);
  drag.Prepare(at[0]);
  drag.BeginDrag(list->CreateDragImage({top, top + 1, top + 2}));
  int k = 0;
  for (auto _ : state) {
    drag.DragMove(at[k]);
    k ^= 1;
  }
  if (list->GetDropRow() < 0) state.SkipWithError("no target marked");
  drag.EndDragImage();
  drag.EndDrag(false);
  list.reset();
  DropQueued();
}

void DragMoveOver100(benchmark::State& state) { DragMoves(state, 100); }
void DragMoveOver100000(benchmark::State& state) { DragMoves(state, 100000); }

void DragImage(benchmark::State& state, int selected) {
  auto list = NewList(1000);
  std::vector<std::int32_t> rows;
  for (int i = 0; i < selected; ++i) rows.push_back(i);
  for (auto _ : state) {
    HIMAGELIST image = list->CreateDragImage(rows);
    if (!image) {
      state.SkipWithError("no picture");
      break;
    }
    ImageList_Destroy(image);
  }
  list.reset();
  DropQueued();
}

void DragImageOf20(benchmark::State& state) { DragImage(state, 20); }
void DragImageOf1000(benchmark::State& state) { DragImage(state, 1000); }

BENCHMARK(DragMoveOver100);
BENCHMARK(DragMoveOver100000);
BENCHMARK(DragImageOf20);
BENCHMARK(DragImageOf1000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(collector, "DragMoveOver100",
                                     "A drag move changing the target row, against one over 100 rows (%.0f ns):\n",
                                     {{"DragMoveOver100000", "over 100,000 rows, scrolled to the middle", "at most 1.5x"}});
  missing += q7bench::PrintRatios(collector, "DragImageOf20",
                                  "CreateDragImage, against the picture of 20 selected rows (%.0f ns):\n",
                                  {{"DragImageOf1000", "1,000 selected rows", "at most 1.5x"}});
  return missing == 0 ? 0 : 1;
}
