#include "common/ui/views/register_controls.h"

#include <memory>

#include "common/ui/views/tree.h"

namespace vrn::ui::views {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnTree", std::make_unique<CVrnWindowFactoryImpl<CVrnTree>>());
}
}  // namespace vrn::ui::views
