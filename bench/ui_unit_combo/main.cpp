// Prints, for a units table of 100,000 units in 1,000 quantities, each time as a ratio to a baseline measured in
// this run: CUnitsCombo::SetQuantityMgr (the walk, one sorted row per unit with its data, the held unit
// selected) against adding the same texts and data to a bare sorted "COMBOBOX" (about 1: the control costs
// nothing of its own), and against the fill of a table of 10,000 (about 10 when the cost per unit stays flat);
// and adding 100,000 units with an alias each to one quantity against adding 10,000 (about 10 as well).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/unit_combo.h"
#include "common/units/quantity_mgr.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class Work>
double Best(Work work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) best = std::min(best, work());
  return best;
}

struct Table {
  CQuantityMgr table;
  IUnit* last = nullptr;
  std::vector<std::wstring> texts;  // as the combo shows them
  std::vector<IUnit*> units;
  // Quantities of 100 units each, as in a real table.
  explicit Table(int count) {
    IQuantity* q = nullptr;
    for (int i = 0; i < count; ++i) {
      if (i % 100 == 0) q = table.AddQuantity("q" + std::to_string(i / 100), L"Quantity " + std::to_wstring(i), "");
      // Symbols and names in different orders, as in a real table.
      const std::string symbol = "u" + std::to_string((i * 7919) % count);
      IUnit* unit = q ? q->AddUnit(L"Unit " + std::to_wstring(count - i), symbol, L"", false) : nullptr;
      if (!unit) continue;
      units.push_back(unit);
      texts.push_back(unit->GetName() + L" (" + unit->GetDisplaySymbol() + L")");
      last = unit;
    }
  }
};

HWND Parent() {
  static HWND top = [] {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&init);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchUnitComboTop";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, L"BenchUnitComboTop", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  return top;
}

double Filling(Table& t) {
  return Best([&] {
    CVrnPanel panel;
    auto* combo = new CUnitsCombo();
    panel.AddChild(combo);
    panel.Create(Parent());
    combo->SetUnit(t.last);
    const auto start = Clock::now();
    combo->SetQuantityMgr(&t.table);
    const double s = Since(start);
    panel.DestroyWindow();
    return s;
  });
}

double BareFilling(const Table& t) {
  return Best([&] {
    HWND combo = CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_SORT,
                                 10, 10, 200, 300, Parent(), nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < t.texts.size(); ++i) {
      const LRESULT row = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.texts[i].c_str()));
      SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(row),
                   static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(t.units[i])));
    }
    const double s = Since(start);
    DestroyWindow(combo);
    return s;
  });
}

// Adding count units, each with an alias, to one quantity of a table.
double OneQuantity(int count) {
  return Best([&] {
    CQuantityMgr table;
    IQuantity* q = table.AddQuantity("q", L"Quantity", "");
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      const std::string symbol = "u" + std::to_string((i * 7919) % count);
      if (IUnit* unit = q ? q->AddUnit(L"Unit", symbol, L"", false) : nullptr)
        static_cast<CUnit*>(unit)->AddAlias("a" + symbol);
    }
    return Since(start);
  });
}

}  // namespace

int main() {
  Table small(10000), large(100000);
  const double fill = Filling(large), bare = BareFilling(large), fillSmall = Filling(small);
  std::printf("ui_unit_combo: filling every-unit combo with 100,000 units takes %.2fx a bare sorted combo (%.0f ms)\n",
              fill / bare, fill * 1e3);
  std::printf("ui_unit_combo: and %.1fx the fill of 10,000 units (10x is linear)\n", fill / fillSmall);
  const double addLarge = OneQuantity(100000), addSmall = OneQuantity(10000);
  std::printf("ui_unit_combo: adding 100,000 units to one quantity takes %.1fx 10,000 (10x is linear; %.0f ms)\n",
              addLarge / addSmall, addLarge * 1e3);
  return 0;
}
