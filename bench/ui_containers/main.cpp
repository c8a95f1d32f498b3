// Prints the time to fill a windowless panel with custom children on a grid of 100 columns, measure and place
// them, for 100,000 children as a ratio to 10,000 (about 10 when linear), and as a ratio to the bare layout
// engine doing the same with the same items (what the container adds to its engine).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/ui/controls/windowless_panel.h"
#include "common/ui/core/layout.h"
#include "common/ui/core/vrn_custom.h"

namespace {

constexpr int kColumns = 100;

std::vector<CVrnCustom*> MakeLeaves(int count) {
  std::vector<CVrnCustom*> leaves;
  leaves.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto* leaf = new CVrnCustom();
    leaf->SetPreferredWidth(20 + i % 7);
    leaf->SetPreferredHeight(10 + i % 5);
    leaf->SetLayoutColumn(i % kColumns);
    leaf->SetLayoutRow(i / kColumns);
    leaves.push_back(leaf);
  }
  return leaves;
}

// Best of several runs: the panel filled, measured and placed (its deletion with the children is not timed:
// freeing 100,000 window objects is the allocator's time, not the container's).
double SecondsForPanel(int count) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    std::vector<CVrnCustom*> leaves = MakeLeaves(count);
    const auto start = std::chrono::steady_clock::now();
    auto* panel = new CVrnWindowlessPanel();
    for (CVrnCustom* leaf : leaves) panel->AddChild(leaf);
    panel->InvalidateLayout();
    panel->ResetMeasure();
    SIZE size{};
    panel->GetMeasuredSize(&size);
    panel->SetItemRect(RECT{0, 0, size.cx, size.cy}, 0);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    panel->Delete();
  }
  return best;
}

// The same with the engine alone: the items entered, measured, placed.
double SecondsForLayout(int count) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    std::vector<CVrnCustom*> leaves = MakeLeaves(count);
    const auto start = std::chrono::steady_clock::now();
    auto* layout = new CVrnLayout();
    layout->SetInset(4);
    layout->SetInsetSides(0x30);
    for (CVrnCustom* leaf : leaves) layout->AddItem(leaf);
    layout->Measure();
    const SIZE size = layout->ComputePositions();
    layout->Arrange(RECT{0, 0, size.cx, size.cy}, 0);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    delete layout;
    for (CVrnCustom* leaf : leaves) leaf->Delete();
  }
  return best;
}

}  // namespace

int main() {
  const double small = SecondsForPanel(10000);
  const double large = SecondsForPanel(100000);
  const double bare = SecondsForLayout(100000);
  std::printf("ui_containers: a panel of 100,000 children takes %.1fx the time of one of 10,000 (10x is linear)\n",
              large / small);
  std::printf("ui_containers: and %.2fx the time of its bare layout engine placing the same items (reported)\n",
              large / bare);
  return 0;
}
