// Prints the time to build N labels in one panel whose window exists (each label's window made as it is
// added, with its automatic control id), for N = 100,000 as a ratio to N = 1,000: about 100 when a child's
// cost does not grow with its siblings, at most 150. A child that searched its siblings for a free id made
// 9,000 labels never finish.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/ui_top.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/vrn_static.h"
#include "platform/ui/window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kColumns = 100;

HWND Top() {
  static HWND top = q7bench::MakeTopWindow(L"BenchChildrenTop", 640, 480);
  return top;
}

// Best of the runs: the labels made, given their cells and texts, and added (their deletion is not timed).
double SecondsForLabels(int count, int runs) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto* panel = new CVrnPanel();
    panel->Create(Top());
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      auto* label = new CVrnStatic();
      label->SetText(L"Label " + std::to_wstring(i));
      label->SetLayoutColumn(i % kColumns);
      label->SetLayoutRow(i / kColumns);
      panel->AddChild(label);
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (HWND h = panel->GetHwnd()) DestroyWindow(h);
    panel->Delete();
  }
  return best;
}

}  // namespace

int main() {
  const double small = SecondsForLabels(1000, 5);
  const double large = SecondsForLabels(100000, 2);
  std::printf("ui_children: 100,000 labels built in one panel take %.1fx the time of 1,000 (100x is linear; at most "
              "150x)\n",
              large / small);
  return large / small <= 150.0 ? 0 : 1;
}
