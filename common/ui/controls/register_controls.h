// The description names of this library's controls.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::controls {
// "CVrnPanel" and "CVrnWindowlessPanel".
void RegisterControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::controls
