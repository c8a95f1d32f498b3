// The description names of this library's controls.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::controls {
// "CVrnPanel", "CVrnWindowlessPanel", "CVrnSwitchPanel", "CVrnTabPanel" and "CVrnInfoPanel".
void RegisterControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::controls
