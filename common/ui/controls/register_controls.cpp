#include "common/ui/controls/register_controls.h"

#include <memory>

#include "common/ui/controls/list_box.h"
#include "common/ui/controls/info_panel.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/switch_panel.h"
#include "common/ui/controls/tab_panel.h"
#include "common/ui/controls/windowless_panel.h"

namespace vrn::ui::controls {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnPanel>>());
  factory.Register("CVrnWindowlessPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnWindowlessPanel>>());
  factory.Register("CVrnListBox", std::make_unique<CVrnWindowFactoryImpl<CVrnListBox>>());
  factory.Register("CVrnSwitchPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnSwitchPanel>>());
  factory.Register("CVrnTabPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnTabPanel>>());
  factory.Register("CVrnInfoPanel", std::make_unique<CVrnWindowFactoryImpl<CVrnInfoPanel>>());
}
}  // namespace vrn::ui::controls
