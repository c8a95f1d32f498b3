// Prints the window layer's paint costs as ratios to the bare drawing they do,
// measured in the same run: the first paint of N labelled children against N
// DrawTextW calls of the same labels on one memory DC, and N scattered
// invalidations of one window then its one paint against N FillRect calls of
// the same rectangles. For both, N = 10,000 should cost at most 13 times
// N = 1,000 (10 is linear). Times are the process's processor time. Then a text measure on a screen DC
// (GetDC(nullptr), measure, ReleaseDC) against the same measure on a memory
// DC, with windows on the screen: it should stay within 20 times, so a screen
// DC taken to measure costs no composition of the screen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_clock.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

constexpr wchar_t kLabel[] = L"Q7BenchLabel";
constexpr wchar_t kPlain[] = L"Q7BenchPlain";
constexpr int kColumns = 50;
constexpr int kCell = 20;

int painted = 0;  // labels painted, so a paint that left some out is seen

std::wstring LabelText(int i) { return L"Channel " + std::to_wstring(i); }

LRESULT LabelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    ++painted;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    wchar_t text[64];
    GetWindowTextW(hwnd, text, 64);
    RECT r;
    GetClientRect(hwnd, &r);
    DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Register() {
  for (const wchar_t* name : {kLabel, kPlain}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = name == kLabel ? LabelProc : DefWindowProcW;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
  }
}

// Processor time: on a machine busy with other work the wall clock measures the queue for a processor.
using Clock = q7bench::ProcessCpuClock;
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

RECT CellOf(int i) {
  const int x = (i % kColumns) * kCell * 4, y = (i / kColumns) * kCell;
  return RECT{x, y, x + kCell * 4, y + kCell};
}

double created = 0;  // the time the last FirstPaint took to create its children

// The first paint of a parent holding n labelled children in a grid, clipping their siblings as the
// framework's windows do.
double FirstPaint(int n) {
  const int rows = (n + kColumns - 1) / kColumns;
  HWND top = CreateWindowExW(0, kPlain, L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, kColumns * kCell * 4, rows * kCell, nullptr,
                             nullptr, nullptr, nullptr);
  const auto making = Clock::now();
  for (int i = 0; i < n; ++i) {
    const RECT r = CellOf(i);
    CreateWindowExW(0, kLabel, LabelText(i).c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, r.left, r.top, r.right - r.left,
                    r.bottom - r.top, top, nullptr, nullptr, nullptr);
  }
  plat::ui::PumpMessages();
  created = Since(making);
  painted = 0;
  const auto start = Clock::now();
  ShowWindow(top, SW_SHOWNA);
  plat::ui::PumpMessages();  // as a message loop paints a window just shown
  const double seconds = Since(start);
  if (painted != n) {
    std::fprintf(stderr, "ui_paint: %d of %d children painted\n", painted, n);
    std::exit(1);
  }
  DestroyWindow(top);
  plat::ui::PumpMessages();
  return seconds;
}

double DrawLabels(int n) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, kCell * 4, kCell);
  HGDIOBJ old = SelectObject(dc, bmp);
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    RECT r{0, 0, kCell * 4, kCell};
    DrawTextW(dc, LabelText(i).c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
  }
  const double seconds = Since(start);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return seconds;
}

// Scattered rectangles of 1-10 pixels over a window of 1,000 x 1,000.
std::vector<RECT> Scattered(int n) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> pos(0, 990), side(1, 10);
  std::vector<RECT> out;
  for (int i = 0; i < n; ++i) {
    const int x = pos(rng), y = pos(rng);
    out.push_back(RECT{x, y, x + side(rng), y + side(rng)});
  }
  return out;
}

double InvalidateThenPaint(int n) {
  const std::vector<RECT> rects = Scattered(n);
  HWND top = CreateWindowExW(0, kPlain, L"", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 1000, nullptr, nullptr, nullptr, nullptr);
  UpdateWindow(top);
  plat::ui::PumpMessages();
  const auto start = Clock::now();
  for (const RECT& r : rects) InvalidateRect(top, &r, TRUE);
  UpdateWindow(top);
  const double seconds = Since(start);
  DestroyWindow(top);
  plat::ui::PumpMessages();
  return seconds;
}

double FillRects(int n) {
  const std::vector<RECT> rects = Scattered(n);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 1000, 1000);
  HGDIOBJ old = SelectObject(dc, bmp);
  HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
  const auto start = Clock::now();
  for (const RECT& r : rects) FillRect(dc, &r, brush);
  const double seconds = Since(start);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return seconds;
}

constexpr wchar_t kMeasured[] = L"Lap 12 sector 3";

double MeasureOnScreenDc(int n) {
  long total = 0;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    HDC dc = GetDC(nullptr);
    SIZE size{};
    GetTextExtentPoint32W(dc, kMeasured, 15, &size);
    total += size.cx;
    ReleaseDC(nullptr, dc);
  }
  const double seconds = Since(start);
  if (total <= 0) std::exit(1);
  return seconds;
}

double MeasureOnMemoryDc(int n) {
  HDC dc = CreateCompatibleDC(nullptr);
  long total = 0;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    SIZE size{};
    GetTextExtentPoint32W(dc, kMeasured, 15, &size);
    total += size.cx;
  }
  const double seconds = Since(start);
  DeleteDC(dc);
  if (total <= 0) std::exit(1);
  return seconds;
}

// A pixel read of the screen DC composes the screen: reported beside the measure.
double ReadScreenDc(int n) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    HDC dc = GetDC(nullptr);
    if (GetPixel(dc, 10, 10) == CLR_INVALID) std::exit(1);
    ReleaseDC(nullptr, dc);
  }
  return Since(start);
}

// The best of a few runs: the machine is shared.
template <class F>
double Best(F f, int n, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, f(n));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("Q7_HEADLESS", "1", 1);
  Register();
  if (argc > 1) {  // one size, in seconds, to look at a cost alone
    const int n = std::atoi(argv[1]);
    std::printf("first paint of %d children %.3f s, %d invalidations then one paint %.3f s\n", n, FirstPaint(n), n,
                InvalidateThenPaint(n));
    return 0;
  }
  Best(FirstPaint, 200, 1);  // fonts and glyphs loaded before anything is timed
  int failed = 0;
  auto report = [&](const char* what, double small, double large, double baseSmall, double baseLarge) {
    const double growth = large / small;
    std::printf("ui_paint: %s: 1,000 at %.1fx and 10,000 at %.1fx the bare drawing; 10,000 cost %.1fx 1,000 (at most 13x)\n",
                what, small / baseSmall, large / baseLarge, growth);
    if (growth > 13) ++failed;
  };
  const double paintSmall = Best(FirstPaint, 1000, 3), madeSmall = created;
  const double paintLarge = Best(FirstPaint, 10000, 3), madeLarge = created;
  report("first paint of N labelled children", paintSmall, paintLarge, Best(DrawLabels, 1000, 3), Best(DrawLabels, 10000, 3));
  std::printf("ui_paint: creating 10,000 children cost %.1fx creating 1,000 (10x is linear; reported)\n", madeLarge / madeSmall);
  report("N scattered invalidations then one paint", Best(InvalidateThenPaint, 1000, 3), Best(InvalidateThenPaint, 10000, 3),
         Best(FillRects, 1000, 3), Best(FillRects, 10000, 3));

  std::vector<HWND> shown;
  for (int i = 0; i < 4; ++i) {
    shown.push_back(CreateWindowExW(0, kPlain, L"", WS_POPUP | WS_VISIBLE, i * 300, i * 150, 800, 600, nullptr, nullptr, nullptr,
                                    nullptr));
  }
  plat::ui::PumpMessages();
  const double measureBase = Best(MeasureOnMemoryDc, 10000, 3);
  const double measureScreen = Best(MeasureOnScreenDc, 10000, 3);
  const double readScreen = Best(ReadScreenDc, 20, 3) * 10000 / 20;
  std::printf("ui_paint: GetDC(nullptr), a text measure and ReleaseDC at %.1fx a memory DC's measure (at most 20x); "
              "a pixel read of it, which composes the screen, at %.0fx (reported)\n",
              measureScreen / measureBase, readScreen / measureBase);
  if (measureScreen / measureBase > 20) ++failed;
  for (HWND w : shown) DestroyWindow(w);
  return failed == 0 ? 0 : 1;
}
