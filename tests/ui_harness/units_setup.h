// What the unit galleries share: the shipped units table, and the set-up the UNIT_CONTROLS.UI description's
// controls get over it (a field on "km/h", a field without a unit, the Temperature units on "K", every unit on
// "mph", the quantities on Speed), applied to those of its names that a tree holds.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "common/ui/controls/unit_combo.h"
#include "common/ui/views/unit_edit_text.h"
#include "common/units/units_file.h"

namespace q7test::harness {

inline IQuantityMgr* LoadShippedUnits() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path file = exe.parent_path().parent_path().parent_path() / "Common/1.0/Units/en/units.xml";
  CUnitsFileFormats formats;
  IQuantityMgr* table = formats.Import(file.wstring());
  if (!table) std::fprintf(stderr, "q7-ui-harness: cannot read the units table %s\n", file.c_str());
  return table;
}

// find answers the window a name stands for (null when the tree has none); the windows exist already.
inline void SetUpUnitControls(IQuantityMgr* table, const std::function<IVrnWindow*(const char*)>& find) {
  if (!table) return;
  IQuantity* speed = table->FindQuantity("m/s");
  IQuantity* kelvin = table->FindQuantity("K");
  if (auto* f = dynamic_cast<CUnitEditText*>(find("SpeedField"))) {
    f->SetQuantity(speed);
    f->SetUnit(table->FindUnit("km/h"));
  }
  if (auto* f = dynamic_cast<CUnitEditText*>(find("EmptyField"))) f->SetQuantity(speed);
  if (auto* c = dynamic_cast<CUnitCombo*>(find("TemperatureCombo"))) {
    c->SetQuantity(kelvin);
    c->SetUnit(table->FindUnit("K"));
  }
  if (auto* c = dynamic_cast<CUnitsCombo*>(find("AnyUnitCombo"))) {
    c->SetUnit(table->FindUnit("mph"));  // before the table: the fill selects it
    c->SetQuantityMgr(table);
  }
  if (auto* c = dynamic_cast<CQtyCombo*>(find("QuantityCombo"))) {
    c->SetQuantity(speed);
    c->SetQuantityMgr(table);
  }
}

}  // namespace q7test::harness
