// The rich views' classes for the control factory.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::rich {
// "CVrnHTML", "CVrnImage".
void RegisterControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::rich
