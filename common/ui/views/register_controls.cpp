#include "common/ui/views/register_controls.h"

#include <memory>

#include "common/ui/views/list_view.h"
#include "common/ui/views/register_units.h"
#include "common/ui/views/tree.h"

namespace vrn::ui::views {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnTree", std::make_unique<CVrnWindowFactoryImpl<CVrnTree>>());
  factory.Register("CVrnListView", std::make_unique<CVrnWindowFactoryImpl<CVrnListView>>());
  RegisterUnitControls(factory);
}
}  // namespace vrn::ui::views
