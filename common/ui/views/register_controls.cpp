#include "common/ui/views/register_controls.h"

#include <memory>

#include "common/ui/views/list_view.h"

namespace vrn::ui::views {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnListView", std::make_unique<CVrnWindowFactoryImpl<CVrnListView>>());
}
}  // namespace vrn::ui::views
