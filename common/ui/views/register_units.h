// The description names of the unit controls: "CUnitEditText", "CUnitCombo", "CUnitsCombo" and "CQtyCombo".
// The units library cannot reach the UI, so the views library binds them with its own controls.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::views {
void RegisterUnitControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::views
