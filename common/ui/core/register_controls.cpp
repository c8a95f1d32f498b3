/*
 * Hands the control factory an owned creator object under the class name that descriptions use.
 */
#include "common/ui/core/register_controls.h"

#include <memory>

#include "common/ui/core/vrn_custom.h"

namespace vrn::ui::core {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnCustom", std::make_unique<CVrnWindowFactoryImpl<CVrnCustom>>());
}
}  // namespace vrn::ui::core
