// The description names of this library's controls.
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::views {
// "CVrnTree", "CVrnListView", "CVrnTreeListViewEx", "CVrnExplorerTree", the unit controls (register_units.h)
// and "CVrnPropertyGrid".
void RegisterControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::views
