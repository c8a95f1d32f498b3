// The description names of this library's controls.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::controls {
// "CVrnPanel", "CVrnWindowlessPanel", "CVrnSwitchPanel", "CVrnTabPanel", "CVrnInfoPanel", "CVrnButton",
// "CVrnCheckBox", "CVrnRadioButton", "CVrnStatic", "CVrnHorizontalRule", "CVrnVerticalRule", "CVrnGroupBox"
// and "CVrnCheckedGroupBox".
void RegisterControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::controls
