// Prints, for a combo box ("COMBOBOX") of 100,000 rows, each time as a ratio to a baseline measured in this
// run: adding the rows sorted (CBS_SORT, random order) against adding 10,000 (about 10 when the cost per row
// stays flat) and against inserting the same texts into a sorted std::vector; adding them unsorted against
// pushing them onto a std::vector; CB_FINDSTRINGEXACT of the last row against a bare case-blind scan of the
// vector; and dropping the list open and painting it against a combo of 100 rows (about 1: only the rows in
// view are drawn, the scroll bar in both).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_clock.h"
#include "platform/comctl/combobox.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// Processor time: on a machine busy with other work the wall clock measures the queue for a processor.
using Clock = q7bench::ProcessCpuClock;

HWND Top() {
  static HWND top = [] {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchComboTop";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"BenchComboTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  return top;
}

std::vector<std::wstring> Texts(int count) {
  std::mt19937 random(11);
  std::vector<std::wstring> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) texts.push_back(L"Channel " + std::to_wstring(random() % 10000000));
  return texts;
}

HWND Combo(DWORD style) {
  return CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST | style, 10,
                         10, 200, 300, Top(), nullptr, nullptr, nullptr);
}

template <class Work>
double Best(Work work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) best = std::min(best, work());
  return best;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Adding(const std::vector<std::wstring>& texts, DWORD style) {
  return Best([&] {
    HWND combo = Combo(style);
    const auto start = Clock::now();
    for (const auto& t : texts) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
    const double s = Since(start);
    DestroyWindow(combo);
    return s;
  });
}

bool LessNoCase(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(static_cast<wint_t>(x)) < std::towlower(static_cast<wint_t>(y));
  });
}

double BareSorted(const std::vector<std::wstring>& texts) {
  return Best([&] {
    std::vector<std::wstring> v;
    const auto start = Clock::now();
    for (const auto& t : texts) v.insert(std::upper_bound(v.begin(), v.end(), t, LessNoCase), t);
    return Since(start);
  });
}

double BarePushed(const std::vector<std::wstring>& texts) {
  return Best([&] {
    std::vector<std::wstring> v;
    const auto start = Clock::now();
    for (const auto& t : texts) v.push_back(t);
    return Since(start) + (v.empty() ? 1 : 0);
  });
}

double Finding(HWND combo, const std::wstring& last) {
  return Best([&] {
    const auto start = Clock::now();
    const LRESULT found =
        SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(last.c_str()));
    return Since(start) + (found < 0 ? 1 : 0);
  });
}

double BareFinding(const std::vector<std::wstring>& texts, const std::wstring& last) {
  return Best([&] {
    const auto start = Clock::now();
    std::size_t i = 0;
    for (; i < texts.size(); ++i)
      if (!LessNoCase(texts[i], last) && !LessNoCase(last, texts[i])) break;
    return Since(start) + (i == texts.size() ? 1 : 0);
  });
}

double Dropping(HWND combo) {
  return Best([&] {
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(SendMessageW(combo, CB_GETCOUNT, 0, 0) / 2), 0);
    const auto start = Clock::now();
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info));
    UpdateWindow(info.hwndList);
    const double s = Since(start);
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    return s;
  });
}

}  // namespace

int main() {
  const std::vector<std::wstring> small = Texts(10000), large = Texts(100000);
  const double sorted10k = Adding(small, CBS_SORT), sorted100k = Adding(large, CBS_SORT);
  std::printf("ui_combo: adding 100,000 rows sorted takes %.1fx the time of 10,000 (10x is linear; %.0f ms)\n",
              sorted100k / sorted10k, sorted100k * 1e3);
  std::printf("ui_combo: and %.2fx the time of a bare sorted std::vector insertion\n", sorted100k / BareSorted(large));
  const double unsorted = Adding(large, 0);
  std::printf("ui_combo: adding 100,000 rows unsorted takes %.2fx the time of std::vector push_back (%.0f ms)\n",
              unsorted / BarePushed(large), unsorted * 1e3);
  HWND big = Combo(0), few = Combo(0);
  for (const auto& t : large) SendMessageW(big, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
  for (int i = 0; i < 100; ++i) SendMessageW(few, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(large[i].c_str()));
  std::printf("ui_combo: finding the last of 100,000 rows takes %.2fx a bare case-blind scan\n",
              Finding(big, large.back()) / BareFinding(large, large.back()));
  const double dropBig = Dropping(big), dropFew = Dropping(few);
  std::printf("ui_combo: dropping a list of 100,000 rows open takes %.2fx one of 100 rows (%.0f us)\n",
              dropBig / dropFew, dropBig * 1e6);
  DestroyWindow(big);
  DestroyWindow(few);
  return 0;
}
