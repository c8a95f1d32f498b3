// Prints the time to make a tab bar's window over N tab records (the strip filled, every tab measured once
// and laid out once) for 100,000 tabs as a ratio to 10,000 (about 10 when linear), and as a ratio to the
// bare GetTextExtentPoint32W of the same texts (what the strip adds to measuring).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ui/docking/tab_bar.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

HWND Top() {
  static HWND top = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchTabsTop";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"BenchTabsTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  return top;
}

std::wstring Text(int i) { return L"Lap " + std::to_wstring(i); }

double SecondsForBar(int count) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto* bar = new CVrnTabBar();
    for (int i = 0; i < count; ++i) bar->AddItem(Text(i));
    const auto start = std::chrono::steady_clock::now();
    bar->Create(Top());
    ::MoveWindow(bar->GetHwnd(), 0, 0, 600, 24, TRUE);
    bar->SetCurSel(count / 2);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    bar->Delete();
  }
  return best;
}

double SecondsForMeasuring(int count) {
  double best = 1e9;
  std::vector<std::wstring> texts;
  for (int i = 0; i < count; ++i) texts.push_back(Text(i));
  for (int run = 0; run < 3; ++run) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const auto start = std::chrono::steady_clock::now();
    long total = 0;
    for (const std::wstring& t : texts) {
      SIZE size{};
      GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
      total += size.cx;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    SelectObject(dc, old);
    DeleteDC(dc);
    if (total < 0) std::puts("");
  }
  return best;
}

}  // namespace

int main() {
  const double small = SecondsForBar(10000);
  const double large = SecondsForBar(100000);
  const double bare = SecondsForMeasuring(100000);
  std::printf("ui_tabs: a strip of 100,000 tabs takes %.1fx the time of one of 10,000 (10x is linear)\n",
              large / small);
  std::printf("ui_tabs: and %.2fx the time of measuring the same texts bare (reported)\n", large / bare);
  return 0;
}
