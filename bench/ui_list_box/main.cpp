// Prints, for a list box ("LISTBOX") of 100,000 rows, each time as a ratio to a baseline measured in this
// run: adding the rows (LB_ADDSTRING) against pushing the same texts onto a std::vector (at most 25x: a
// message, a copy and the scroll range) and against adding 10,000 (at most 12x: 10 is linear); painting the
// page it shows, scrolled to the middle, against the DrawTextW calls of that page's rows on a memory DC
// (at most 2x: only the rows in view are drawn); and the same page of a list box of 100 rows against it
// (within 1.5x: the paint does not grow with the rows). Each figure is the best of five runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_clock.h"
#include "bench/ui_top.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/listbox.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// Processor time: on a machine busy with other work the wall clock measures the queue for a processor.
using Clock = q7bench::ProcessCpuClock;
constexpr int kWidth = 300, kHeight = 400;

HWND Top() {
  static HWND top = q7bench::MakeTopWindow(L"BenchListBoxTop", 640, 480);
  return top;
}

std::vector<std::wstring> Texts(int count) {
  std::mt19937 random(5);
  std::vector<std::wstring> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) texts.push_back(L"Channel " + std::to_wstring(random() % 10000000) + L" at 200 Hz");
  return texts;
}

HWND ListBox() {
  return CreateWindowExW(0, WC_LISTBOXW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, 0, 0, kWidth, kHeight,
                         Top(), nullptr, nullptr, nullptr);
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class Work>
double Best(Work work) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) best = std::min(best, work());
  return best;
}

void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

void Fill(HWND box, const std::vector<std::wstring>& texts) {
  for (const auto& t : texts) SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
}

double Adding(const std::vector<std::wstring>& texts) {
  return Best([&] {
    HWND box = ListBox();
    const auto start = Clock::now();
    Fill(box, texts);
    const double s = Since(start);
    if (SendMessageW(box, LB_GETCOUNT, 0, 0) != static_cast<LRESULT>(texts.size())) std::exit(1);
    DestroyWindow(box);
    Drain();
    return s;
  });
}

double Pushing(const std::vector<std::wstring>& texts) {
  return Best([&] {
    std::vector<std::wstring> v;
    const auto start = Clock::now();
    for (const auto& t : texts) v.push_back(t);
    return Since(start) + (v.size() == texts.size() ? 0 : 1);
  });
}

// One paint of the page in view, the whole client invalidated.
double Painting(HWND box) {
  constexpr int kPaints = 200;
  return Best([&] {
    const auto start = Clock::now();
    for (int i = 0; i < kPaints; ++i) RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return Since(start) / kPaints;
  });
}

// The page's rows drawn with the list box's font on a memory DC: the text calls a paint cannot do without.
double DrawingThePage(const std::vector<std::wstring>& texts, int first, int rows, int rowHeight) {
  constexpr int kPaints = 200;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, kWidth, kHeight);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const double s = Best([&] {
    const auto start = Clock::now();
    for (int i = 0; i < kPaints; ++i)
      for (int r = 0; r < rows; ++r) {
        const std::wstring& text = texts[static_cast<std::size_t>(first + r)];
        RECT row{2, r * rowHeight, kWidth, (r + 1) * rowHeight};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &row, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      }
    return Since(start) / kPaints;
  });
  SelectObject(dc, oldFont);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return s;
}

}  // namespace

int main() {
  ::setenv("Q7_HEADLESS", "1", 1);
  const std::vector<std::wstring> small = Texts(10000), large = Texts(100000);
  Adding(small);  // fonts, glyphs and the heap warmed before anything is timed
  int failed = 0;
  auto report = [&](const char* what, double ratio, double bound) {
    const bool within = ratio <= bound;
    std::printf("ui_list_box: %s: %.2fx (at most %.1fx)%s\n", what, ratio, bound, within ? "" : "  MISSED");
    if (!within) ++failed;
  };
  const double added10k = Adding(small), added100k = Adding(large);
  report("adding 100,000 rows against pushing them onto a std::vector", added100k / Pushing(large), 25);
  report("adding 100,000 rows against adding 10,000", added100k / added10k, 12);

  HWND big = ListBox(), few = ListBox();
  Fill(big, large);
  Fill(few, std::vector<std::wstring>(large.begin(), large.begin() + 100));
  const int rowHeight = static_cast<int>(SendMessageW(big, LB_GETITEMHEIGHT, 0, 0));
  const int rows = (kHeight + rowHeight - 1) / std::max(1, rowHeight);
  const int middle = 50000;
  SendMessageW(big, LB_SETTOPINDEX, middle, 0);
  SendMessageW(few, LB_SETTOPINDEX, 0, 0);
  UpdateWindow(big);
  UpdateWindow(few);
  const double paintBig = Painting(big), paintFew = Painting(few);
  const double bare = DrawingThePage(large, middle, rows, rowHeight);
  std::printf("ui_list_box: a page of %d rows: %.1f us painted, %.1f us of its text calls\n", rows, paintBig * 1e6,
              bare * 1e6);
  report("painting the page of 100,000 rows against its DrawTextW calls", paintBig / bare, 2);
  report("painting the page of 100,000 rows against a list box of 100", paintBig / paintFew, 1.5);
  DestroyWindow(big);
  DestroyWindow(few);
  return failed == 0 ? 0 : 1;
}
