/*
 * Adds the four unit controls to the factory it is given, each under its own class name. Each
 * creator object is made here and handed over with its ownership.
 */
#include "common/ui/views/register_units.h"

#include <memory>

#include "common/ui/controls/unit_combo.h"
#include "common/ui/views/unit_edit_text.h"

namespace vrn::ui::views {
void RegisterUnitControls(IVrnCtrlFactory& factory) {
  factory.Register("CUnitEditText", std::make_unique<CVrnWindowFactoryImpl<CUnitEditText>>());
  factory.Register("CUnitCombo", std::make_unique<CVrnWindowFactoryImpl<CUnitCombo>>());
  factory.Register("CUnitsCombo", std::make_unique<CVrnWindowFactoryImpl<CUnitsCombo>>());
  factory.Register("CQtyCombo", std::make_unique<CVrnWindowFactoryImpl<CQtyCombo>>());
}
}  // namespace vrn::ui::views
