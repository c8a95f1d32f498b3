// The log window's two costs: a worker adding 100,000 lines (lock, count, trim check, one refresh request)
// against the same strings pushed onto a bare deque by a worker, and painting the visible page of a full
// log (its rows drawn on demand from the queue) against DrawTextW of the same texts into a DC of that size.
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_report.h"
#include "common/ui/controls/window_logger.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// Four Google Benchmark functions share one set of prepared lines and one top window made on first
// use, and main pairs their times into two ratios. The adding pair starts each iteration with an
// empty queue or a new log, while the painting pair shares a single filled log that whichever runs
// first builds. Windows are created, painted and destroyed on the main thread; the workers only
// push strings or call AddEntry.
constexpr int kLines = 100000;

const std::vector<std::wstring>& Lines() {
  static const std::vector<std::wstring> lines = [] {
    std::vector<std::wstring> v;
    v.reserve(kLines);
    for (int i = 0; i < kLines; ++i) v.push_back(L"12:00:00:    channel " + std::to_wstring(i) + L" sampled at 200 Hz");
    return v;
  }();
  return lines;
}

HWND g_top = nullptr;

HWND Top() {
  if (!g_top) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchLogTop";
    RegisterClassExW(&wc);
    g_top = CreateWindowExW(0, L"BenchLogTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                            nullptr, nullptr);
  }
  return g_top;
}

// Dispatches what is already waiting and returns once the queue is empty; it does not wait for
// later messages. It must run on the thread that owns the windows.
void DropQueued() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

void BareDequeFromWorker(benchmark::State& state) {
  for (auto _ : state) {
    std::deque<std::wstring> queue;
    std::thread worker([&] {
      for (const std::wstring& line : Lines()) queue.push_back(line);
    });
    worker.join();
    benchmark::DoNotOptimize(queue.size());
    state.PauseTiming();  // freeing is not timed on either side
    // Emptied here because the destructor at the end of the iteration would otherwise free 100,000
    // strings with the timer running.
    queue = {};
    state.ResumeTiming();
  }
}

// Starting and joining the thread is timed here as in the bare version, so it weighs on both sides
// of the ratio. Making and destroying the log is not.
void AddEntryFromWorker(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CWindowLogger* log = CWindowLogger::CreateInstance();
    log->Create(Top());
    log->SetWindowRect(RECT{0, 0, 640, 480});
    state.ResumeTiming();
    std::thread worker([&] {
      for (const std::wstring& line : Lines()) log->AddEntry(CWindowLogger::LogEntry{line, 2, 0});
    });
    // While this thread waits it dispatches nothing, so posted refresh requests stay queued and no
    // painting enters the time. An AddEntry that waited for the window's thread would hang here.
    worker.join();
    state.PauseTiming();
    // Requests still queued are delivered while the window exists; then the window is destroyed,
    // and the reference from CreateInstance is given up last.
    DropQueued();
    log->DestroyWindow();
    log->Release();
    state.ResumeTiming();
  }
}

CWindowLogger* FullLog() {
  static CWindowLogger* log = [] {
    CWindowLogger* l = CWindowLogger::CreateInstance();
    l->Create(Top());
    l->SetWindowRect(RECT{0, 0, 640, 480});
    std::deque<CWindowLogger::LogEntry> entries;
    for (int i = 0; i < kLines; ++i) entries.push_back(CWindowLogger::LogEntry{Lines()[static_cast<std::size_t>(i)], i % 4, 0});
    // The messages this causes are handled before the log is returned, so they do not fall into
    // the first timed paint.
    l->SetEntries(entries);
    DropQueued();
    return l;
  }();
  return log;
}

// Rounds up, so a partly visible last row counts: 470 pixels at 16 a row give (470 + 15) / 16 =
// 30, of which 29 are whole. The item height must not be zero.
int VisibleRows(HWND list) {
  RECT c{};
  GetClientRect(list, &c);
  const int h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  return (c.bottom + h - 1) / h;
}

void PaintVisiblePage(benchmark::State& state) {
  HWND list = FullLog()->GetList()->GetHwnd();
  for (auto _ : state) {
    // RDW_UPDATENOW makes the paint happen inside the call; invalidating alone would time only the
    // marking.
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
}

void DrawTextOfThePage(benchmark::State& state) {
  HWND list = FullLog()->GetList()->GetHwnd();
  RECT c{};
  GetClientRect(list, &c);
  const int rows = VisibleRows(list);
  const int h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  std::vector<std::wstring> texts;
  CWindowLogger::LogEntry e;
  const int first = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  // Starts at the row now at the top and ends early if GetEntry has no such entry. The texts are
  // copied before the timed loop, so that it only draws.
  for (int r = 0; r < rows && FullLog()->GetEntry(first + r, e); ++r) texts.push_back(e.text);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, c.right, c.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  HGDIOBJ oldFont = SelectObject(mem, FullLog()->FontResource().GetFont());
  for (auto _ : state) {
    for (std::size_t r = 0; r < texts.size(); ++r) {
      // Row r covers r * h to (r + 1) * h: with h = 16, row 3 runs from 48 to 64.
      RECT row{18, static_cast<int>(r) * h, c.right, static_cast<int>(r + 1) * h};
      DrawTextW(mem, texts[r].c_str(), static_cast<int>(texts[r].size()), &row,
                DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    }
  }
  // The original font and bitmap go back before the bitmap and the DC are deleted. The font
  // belongs to the log and is only deselected.
  SelectObject(mem, oldFont);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
}

BENCHMARK(BareDequeFromWorker);
BENCHMARK(AddEntryFromWorker);
BENCHMARK(DrawTextOfThePage);
BENCHMARK(PaintVisiblePage);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(collector, "BareDequeFromWorker",
                                     "Log window, 100,000 lines from a worker, against a bare deque push (%.0f ns):\n",
                                     {{"AddEntryFromWorker", "AddEntry: lock, count, trim check, refresh request",
                                       "within 3x"}});
  missing += q7bench::PrintRatios(collector, "DrawTextOfThePage",
                                  "Painting the visible page of 100,000 lines, against DrawTextW of its texts (%.0f ns):\n",
                                  {{"PaintVisiblePage", "fill, shading, icons, text per visible row", "within 3x"}});
  return missing == 0 ? 0 : 1;
}
