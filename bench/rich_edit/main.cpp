// The rich edit's costs as its text grows: 1,000 lines of 64 characters appended at the end (selection,
// format and replacement each, as the transport views append), in a control holding 100,000 lines against one
// holding 1,000, and against appending the same text to a std::wstring; a visible page painted into a
// memory DC against DrawTextW of the same lines on that DC.
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/rich_edit.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/window.h"

namespace {

// Drives a rich edit control through window messages, both to append text and to paint. Terminal
// builds a control of a given length, AppendLines times appends to it and restores its size, and
// Page holds a separate control with a memory DC for the two painting benchmarks. The controls are
// kept in statics, because Google Benchmark may call a function several times while it settles the
// iteration count, and 100,000 lines are slow to build. main turns the collected times into
// ratios.
constexpr int kAppended = 1000;

// Pads with dots to exactly 64 characters: for i = 7 the prefix, digit and space take 18, and 46
// dots follow. Equal lengths keep the work per line the same whatever the number.
std::wstring Line(int i) {
  std::wstring line = L"12:00:00.000 rx " + std::to_wstring(i) + L" ";
  line.resize(64, L'.');
  return line;
}

HWND Top() {
  static HWND top = [] {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&init);
    // The library registers the rich edit class, so it has to be loaded before a control is
    // created. Terminal ensures this by passing Top() as the parent.
    plat::comctl::LoadRichEditLibrary();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchRichTop";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"BenchRichTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                           nullptr);
  }();
  return top;
}

HFONT Mono() {
  static HFONT font = [] {
    LOGFONTW lf{};
    // A negative height asks for a character height of 14 pixels and not a cell height.
    lf.lfHeight = -14;
    lf.lfFaceName[0] = 0;
    const std::wstring face = L"Courier New";
    // copy writes no terminator. The zeroed LOGFONTW supplies it, as the 11 characters leave room
    // in the 32-character field.
    face.copy(lf.lfFaceName, face.size());
    return CreateFontIndirectW(&lf);
  }();
  return font;
}

CHARFORMAT2W Colour(COLORREF c) {
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof cf;
  // The mask limits the change to the colour, so the font set by WM_SETFONT stays.
  cf.dwMask = CFM_COLOR;
  cf.crTextColor = c;
  return cf;
}

const CHARFORMAT2W kFormats[] = {Colour(RGB(0, 192, 0)), Colour(RGB(192, 0, 0)), Colour(RGB(255, 128, 42))};

// The order matters: the empty selection at the end places the insertion point, the format then
// applies to what is inserted there, and the replacement inserts the text. FALSE keeps the
// insertion out of the undo history.
void Append(HWND h, const std::wstring& text, const CHARFORMAT2W& cf) {
  const LONG end = GetWindowTextLengthW(h);
  CHARRANGE r{end, end};
  SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  SendMessageW(h, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
  SendMessageW(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// A terminal of the given lines, 64 columns each, in the three formats.
HWND Terminal(int lines) {
  HWND h = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0,
                           0, 640, 480, Top(), nullptr, nullptr, nullptr);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Mono()), FALSE);
  // Asks for the notifications to the parent, so that their cost is part of each append.
  SendMessageW(h, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_UPDATE | ENM_SELCHANGE | ENM_LINK);
  SendMessageW(h, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < lines; ++i) Append(h, (i ? L"\r\n" : L"") + Line(i), kFormats[i % 3]);
  SendMessageW(h, WM_SETREDRAW, TRUE, 0);
  return h;
}

// 1,000 lines appended, then taken off the end again (not timed) so that the control keeps its size.
void AppendLines(benchmark::State& state, HWND h) {
  std::vector<std::wstring> lines;
  // Built before the loop, so that formatting the strings is not timed.
  for (int i = 0; i < kAppended; ++i) lines.push_back(L"\r\n" + Line(i));
  SendMessageW(h, WM_SETREDRAW, FALSE, 0);
  for (auto _ : state) {
    const LONG before = GetWindowTextLengthW(h);
    for (int i = 0; i < kAppended; ++i) Append(h, lines[static_cast<std::size_t>(i)], kFormats[i % 3]);
    state.PauseTiming();
    // Selects from the old end to the end of the text, which -1 stands for; the empty replacement
    // then deletes it. Without this each iteration would start with 1,000 more lines.
    SendMessageW(h, EM_SETSEL, static_cast<WPARAM>(before), -1);
    SendMessageW(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    state.ResumeTiming();
  }
  SendMessageW(h, WM_SETREDRAW, TRUE, 0);
}

void AppendToThousandLines(benchmark::State& state) {
  static HWND h = Terminal(1000);
  AppendLines(state, h);
}

void AppendToHundredThousandLines(benchmark::State& state) {
  static HWND h = Terminal(100000);
  AppendLines(state, h);
}

void AppendToString(benchmark::State& state) {
  std::wstring text;
  for (int i = 0; i < 1000; ++i) text += L"\r\n" + Line(i);
  std::vector<std::wstring> lines;
  for (int i = 0; i < kAppended; ++i) lines.push_back(L"\r\n" + Line(i));
  for (auto _ : state) {
    const std::size_t before = text.size();
    for (const std::wstring& l : lines) text += l;
    benchmark::DoNotOptimize(text.data());
    state.PauseTiming();
    // Shrinking keeps the capacity, so later iterations append without reallocating.
    text.resize(before);
    state.ResumeTiming();
  }
}

// What the window layer alone costs for the same appends: each line is four messages from the caller and three
// notifications to the parent; here seven messages to a window that answers them with DefWindowProcW.
void SevenMessagesPerLine(benchmark::State& state) {
  static HWND bare = CreateWindowExW(0, L"BenchRichTop", L"", WS_CHILD, 0, 0, 10, 10, Top(), nullptr, nullptr, nullptr);
  for (auto _ : state)
    for (int i = 0; i < kAppended; ++i)
      for (int m = 0; m < 7; ++m) benchmark::DoNotOptimize(SendMessageW(bare, WM_USER + 1, 0, 0));
}

// The page the control shows, painted into a memory DC.
struct Page {
  // Members are initialised in the order they are declared, and the bitmap needs dc, so dc must
  // stay above it.
  HWND h = Terminal(100000);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 640, 480);
  Page() {
    SelectObject(dc, bitmap);
    // Scrolls to the end, so that the visible lines run through to the last one. DrawTextOfPage
    // relies on this when it reads from the first visible line up to the line count.
    SendMessageW(h, WM_VSCROLL, SB_BOTTOM, 0);
  }
};

Page& ThePage() {
  static Page page;
  return page;
}

void PaintPage(benchmark::State& state) {
  Page& p = ThePage();
  for (auto _ : state) SendMessageW(p.h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(p.dc), PRF_CLIENT);
}

void DrawTextOfPage(benchmark::State& state) {
  Page& p = ThePage();
  const auto first = static_cast<LONG>(SendMessageW(p.h, EM_GETFIRSTVISIBLELINE, 0, 0));
  const LONG count = static_cast<LONG>(SendMessageW(p.h, EM_GETLINECOUNT, 0, 0));
  std::vector<std::wstring> shown;
  // Room for a 64-character line and the terminator that EM_GETTEXTRANGE writes, at which c_str()
  // below stops.
  std::wstring buffer(80, L'\0');
  for (LONG line = first; line < count; ++line) {
    const auto at = static_cast<LONG>(SendMessageW(p.h, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
    // EM_LINELENGTH takes a character position and not a line number, hence the EM_LINEINDEX call
    // before it.
    const auto n = static_cast<LONG>(SendMessageW(p.h, EM_LINELENGTH, static_cast<WPARAM>(at), 0));
    TEXTRANGEW r{{at, at + n}, buffer.data()};
    SendMessageW(p.h, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&r));
    shown.emplace_back(buffer.c_str());
  }
  HGDIOBJ old = SelectObject(p.dc, Mono());
  TEXTMETRICW tm{};
  GetTextMetricsW(p.dc, &tm);
  for (auto _ : state) {
    RECT all{0, 0, 640, 480};
    FillRect(p.dc, &all, GetSysColorBrush(COLOR_WINDOW));
    int y = 1;
    for (const std::wstring& s : shown) {
      RECT r{2, y, 638, y + tm.tmHeight};
      DrawTextW(p.dc, s.c_str(), static_cast<int>(s.size()), &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
      y += tm.tmHeight;
    }
  }
  // PaintPage uses the same DC, so the font selected here must not stay in it.
  SelectObject(p.dc, old);
}

BENCHMARK(AppendToString);
BENCHMARK(AppendToThousandLines);
BENCHMARK(SevenMessagesPerLine);
BENCHMARK(AppendToHundredThousandLines);
BENCHMARK(DrawTextOfPage);
BENCHMARK(PaintPage);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  q7bench::CCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  int missing = q7bench::PrintRatios(
      collector, "AppendToThousandLines",
      "Rich edit, against 1,000 lines appended to a terminal of 1,000 lines (%.0f ns):\n",
      {{"AppendToHundredThousandLines", "the same appended to 100,000 lines", "within 1.5x"}});
  // AppendToThousandLines was the baseline above and is a figure here, so its name must match in
  // both places and in its registration.
  missing += q7bench::PrintRatios(collector, "AppendToString",
                                  "Rich edit, against appending the same text to a std::wstring (%.0f ns):\n",
                                  {{"AppendToThousandLines", "1,000 lines appended to the terminal", "within 40x"},
                                   {"SevenMessagesPerLine", "the window layer's seven messages per line alone",
                                    "reference"}});
  missing += q7bench::PrintRatios(collector, "DrawTextOfPage",
                                  "Rich edit, against DrawTextW of the page's lines on the same DC (%.0f ns):\n",
                                  {{"PaintPage", "the page painted by the control", "within 3x"}});
  return missing == 0 ? 0 : 1;
}
