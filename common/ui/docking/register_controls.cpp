/*
 * Gives the control factory one maker object for the tab bar and one for the tab control, each
 * under its class name.
 */
#include "common/ui/docking/register_controls.h"

#include <memory>

#include "common/ui/docking/tab_bar.h"
#include "common/ui/docking/tab_control.h"

namespace vrn::ui::docking {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnTabBar", std::make_unique<CVrnWindowFactoryImpl<CVrnTabBar>>());
  factory.Register("CVrnTabControl", std::make_unique<CVrnWindowFactoryImpl<CVrnTabControl>>());
}
}  // namespace vrn::ui::docking
