// The tree view's costs: inserting 100,000 items (TVM_INSERTITEMW, as the header tree list and the item
// trees fill it) against pushing the same strings into a vector; painting a 40-row page against 40 DrawTextW
// of the same texts into a DC of that size; and the same page of a tree whose one branch holds 100,000 open
// items against one holding 40, which only paging through the open rows keeps equal.
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/treeview.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// Measures a tree control on two sides, filling and painting, each against plain work on the same
// strings. The timed insertion makes a new tree per iteration, while the painting benchmarks build
// one tree before their loop and force a synchronous repaint on each pass. All trees are children
// of one top window created on first use, and all are sized to the same number of rows, so a page
// means the same amount of visible text everywhere. main reads the results by function name and
// exits with 1 if a ratio could not be printed.
constexpr int kItems = 100000;
constexpr int kPage = 40;

const std::vector<std::wstring>& Texts() {
  static const std::vector<std::wstring> texts = [] {
    std::vector<std::wstring> v;
    v.reserve(kItems);
    for (int i = 0; i < kItems; ++i) v.push_back(L"Channel " + std::to_wstring(i) + L" at 200 Hz");
    return v;
  }();
  return texts;
}

HWND g_top = nullptr;

// Creates the shared parent on the first call and returns the same window afterwards. It is
// visible because a child of a hidden window gets no painting, and 1000 pixels high to leave room
// for the rows of a page.
HWND Top() {
  if (!g_top) {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchTreeTop";
    RegisterClassExW(&wc);
    g_top = CreateWindowExW(0, L"BenchTreeTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 1000, nullptr, nullptr,
                            nullptr, nullptr);
  }
  return g_top;
}

// Empties the thread's queue without waiting for more. It runs after a tree is destroyed, so that
// leftover messages are not carried into later measurements.
void DropQueued() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

HWND NewTree() {
  HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | TVS_HASBUTTONS | TVS_HASLINES |
                                                        TVS_LINESATROOT | TVS_NOHSCROLL,
                              0, 0, 400, 100, Top(), nullptr, nullptr, nullptr);
  // Exactly 40 rows high.
  const int h = static_cast<int>(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0));
  RECT c{};
  GetClientRect(tree, &c);
  // 100 - c.bottom is the height taken by the borders, to which the rows are added. With a client
  // height of 96 and rows of 18 the window becomes 4 + 720 = 724 high. TVS_NOHSCROLL matters here:
  // a horizontal scroll bar would take height from the last rows.
  SetWindowPos(tree, nullptr, 0, 0, 400, 100 - c.bottom + h * kPage, SWP_NOZORDER | SWP_NOMOVE);
  return tree;
}

// Appends after the last child of parent, so items keep the order of the calls. The const_cast is
// there because the structure serves reading as well and has a non-const pointer; an insertion
// only reads the text. The result is null if the control refuses the item.
HTREEITEM Insert(HWND tree, HTREEITEM parent, const std::wstring& text) {
  TVINSERTSTRUCTW in{};
  in.hParent = parent;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT;
  in.item.pszText = const_cast<wchar_t*>(text.c_str());
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&in)));
}

void PushIntoVector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::wstring> v;
    // There is no reserve, so the baseline includes the vector's regrowth as well as the string
    // copies.
    for (const std::wstring& t : Texts()) v.push_back(t);
    benchmark::DoNotOptimize(v.data());
    state.PauseTiming();  // freeing is not timed on either side
    v = {};
    state.ResumeTiming();
  }
}

void InsertItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    HWND tree = NewTree();
    state.ResumeTiming();
    // All items go in at the root, one message each. Creating and destroying the tree stay outside
    // the timed part.
    for (const std::wstring& t : Texts()) Insert(tree, TVI_ROOT, t);
    state.PauseTiming();
    DestroyWindow(tree);
    DropQueued();
    state.ResumeTiming();
  }
}

// A tree with one open branch of n items, painted once so its rows are laid out.
HWND BranchTree(int n) {
  HWND tree = NewTree();
  HTREEITEM branch = Insert(tree, TVI_ROOT, L"All channels");
  for (int i = 0; i < n; ++i) Insert(tree, branch, Texts()[static_cast<std::size_t>(i)]);
  Insert(tree, TVI_ROOT, L"Outputs");
  // Expanding comes after the inserts, since an item without children has nothing to open. With n
  // = 40 the tree has 42 open rows, the branch, its items and the sibling below, so even the small
  // tree fills the 40-row page.
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(branch));
  RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  return tree;
}

void PaintPage(benchmark::State& state, int items) {
  HWND tree = BranchTree(items);
  // RDW_UPDATENOW makes the paint happen before the call returns. With invalidation alone the
  // passes would merge into one pending paint and the loop would time almost nothing.
  for (auto _ : state) RedrawWindow(tree, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  DestroyWindow(tree);
  DropQueued();
}

// These wrappers fix the item count and supply the names that main looks up.
void PaintPageOf40(benchmark::State& state) { PaintPage(state, kPage); }
void PaintPageOf100000(benchmark::State& state) { PaintPage(state, kItems); }

void DrawTextOfThePage(benchmark::State& state) {
  // This tree is never painted by the loop; it only supplies the row height and client size, so
  // the baseline draws at the tree's own measure.
  HWND tree = NewTree();
  const int h = static_cast<int>(SendMessageW(tree, TVM_GETITEMHEIGHT, 0, 0));
  RECT c{};
  GetClientRect(tree, &c);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // Made from the screen DC, because a new memory DC holds a 1x1 monochrome bitmap and a bitmap
  // compatible with it would be monochrome too.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, c.right, c.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  HGDIOBJ oldFont = SelectObject(mem, GetStockObject(DEFAULT_GUI_FONT));
  for (auto _ : state) {
    for (int r = 0; r < kPage; ++r) {
      const std::wstring& text = Texts()[static_cast<std::size_t>(r)];
      // Row r covers r * h up to (r + 1) * h: with h = 18, row 2 runs from 36 to 54. The left edge
      // of 40 stands in for the room a tree leaves before its text.
      RECT row{40, r * h, c.right, (r + 1) * h};
      DrawTextW(mem, text.c_str(), static_cast<int>(text.size()), &row, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    }
  }
  // The old objects go back first, since a bitmap cannot be deleted while it is selected into a
  // DC.
  SelectObject(mem, oldFont);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  DestroyWindow(tree);
}

BENCHMARK(PushIntoVector)->Unit(benchmark::kMillisecond);
BENCHMARK(InsertItems)->Unit(benchmark::kMillisecond);
BENCHMARK(DrawTextOfThePage);
BENCHMARK(PaintPageOf40);
BENCHMARK(PaintPageOf100000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(collector, "PushIntoVector",
                                     "Tree view, 100,000 items inserted, against pushing the strings into a vector "
                                     "(%.0f ns):\n",
                                     {{"InsertItems", "TVM_INSERTITEMW: handle, links, text", "at most 20x"}});
  missing += q7bench::PrintRatios(collector, "DrawTextOfThePage",
                                  "Painting a 40-row page, against 40 DrawTextW of its texts (%.0f ns):\n",
                                  {{"PaintPageOf40", "a branch of 40 open items", "at most 4x"}});
  // The 40-item result, just measured against DrawTextW, now serves as the baseline. Both trees
  // show one page of the same texts, so a ratio above 1 comes from the rows that are not visible.
  missing += q7bench::PrintRatios(collector, "PaintPageOf40",
                                  "The same page with 100,000 open items, against 40 (%.0f ns):\n",
                                  {{"PaintPageOf100000", "a branch of 100,000 open items", "within 1.5x"}});
  return missing == 0 ? 0 : 1;
}
