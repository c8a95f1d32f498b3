// The description names of this library's controls.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::views {
// "CVrnTree", "CVrnListView" and the unit controls (register_units.h).
void RegisterControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::views
