// The edit's costs as its text grows: a character typed at the end of a multi-line edit of 100,000 lines
// (the change, its layout and both notifications) and setting a text of 100,000 lines, against a character
// typed into an edit of ten lines; painting the page it shows, against painting a page of forty lines.
#include <string>

#include "bench/ratio_report.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/edit.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

constexpr int kLines = 100000;

std::wstring Text(int lines) {
  std::wstring text;
  for (int i = 0; i < lines; ++i) text += L"12:00:00  channel " + std::to_wstring(i) + L" sampled at 200 Hz\r\n";
  return text;
}

HWND Top() {
  static HWND top = [] {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchEditTop";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"BenchEditTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                           nullptr);
  }();
  return top;
}

HWND Edit(int lines) {
  const std::wstring text = Text(lines);
  HWND h = CreateWindowExW(0, WC_EDITW, text.c_str(), WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE |
                                                          ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                           0, 0, 640, 480, Top(), nullptr, nullptr, nullptr);
  SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(text.size()), static_cast<LPARAM>(text.size()));
  return h;
}

// A character typed and taken away again, so the text stays the same size.
void TypeInto(benchmark::State& state, HWND h) {
  for (auto _ : state) {
    SendMessageW(h, WM_CHAR, L'x', 0);
    SendMessageW(h, WM_CHAR, L'\b', 0);
  }
}

void TypeTenLines(benchmark::State& state) {
  static HWND h = Edit(10);
  TypeInto(state, h);
}

void TypeHundredThousandLines(benchmark::State& state) {
  static HWND h = Edit(kLines);
  TypeInto(state, h);
}

void Paint(benchmark::State& state, HWND h) {
  for (auto _ : state) RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// Forty lines fill the page as the long text does.
void PaintPageOfFortyLines(benchmark::State& state) {
  static HWND h = Edit(40);
  SendMessageW(h, EM_SETSEL, 0, 0);
  Paint(state, h);
}

void PaintPageOfHundredThousandLines(benchmark::State& state) {
  static HWND h = Edit(kLines);
  Paint(state, h);
}

void SetHundredThousandLines(benchmark::State& state) {
  static HWND h = Edit(10);
  const std::wstring text = Text(kLines);
  for (auto _ : state) SetWindowTextW(h, text.c_str());
}

BENCHMARK(TypeTenLines);
BENCHMARK(TypeHundredThousandLines);
BENCHMARK(PaintPageOfFortyLines);
BENCHMARK(PaintPageOfHundredThousandLines);
BENCHMARK(SetHundredThousandLines);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(
      collector, "TypeTenLines", "Edit, against a character typed and erased in ten lines (%.0f ns):\n",
      {{"TypeHundredThousandLines", "the same in 100,000 lines", "within 20x"},
       {"SetHundredThousandLines", "setting a text of 100,000 lines", "reported"}});
  missing += q7bench::PrintRatios(collector, "PaintPageOfFortyLines",
                                  "Edit, against painting a page of forty lines (%.0f ns):\n",
                                  {{"PaintPageOfHundredThousandLines", "the page shown of 100,000 lines", "within 2x"}});
  return missing == 0 ? 0 : 1;
}
