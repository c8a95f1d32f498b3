// The description names of the number and date fields; RegisterControls calls it.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::controls {
// "CVrnIntEdit", "CVrnHexEdit", "CVrnIntSpinEdit", "CVrnFloatEdit", "CVrnFloatSpinEdit" (3 places each) and
// "CVrnDateTime".
void RegisterNumericControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::controls
