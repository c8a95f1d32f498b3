#include "common/ui/rich/register_controls.h"

#include <memory>

#include "common/ui/rich/vrn_html.h"
#include "common/ui/rich/vrn_image.h"

namespace vrn::ui::rich {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnHTML", std::make_unique<CVrnWindowFactoryImpl<CVrnHTML>>());
  factory.Register("CVrnImage", std::make_unique<CVrnWindowFactoryImpl<CVrnImage>>());
}
}  // namespace vrn::ui::rich
