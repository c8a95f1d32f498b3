#include "common/ui/rich/register_controls.h"

#include <memory>

#include "common/ui/rich/vrn_html.h"

namespace vrn::ui::rich {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnHTML", std::make_unique<CVrnWindowFactoryImpl<CVrnHTML>>());
}
}  // namespace vrn::ui::rich
