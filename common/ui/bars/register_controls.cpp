/*
 * Registers a window factory for CVrnToolBar under its class name, handing over the factory's
 * ownership.
 */
#include "common/ui/bars/register_controls.h"

#include <memory>

#include "common/ui/bars/tool_bar.h"

namespace vrn::ui::bars {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnToolBar", std::make_unique<CVrnWindowFactoryImpl<CVrnToolBar>>());
}
}  // namespace vrn::ui::bars
