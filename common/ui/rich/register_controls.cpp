#include "common/ui/rich/register_controls.h"

#include <memory>

#include "common/ui/rich/vrn_html.h"
#include "common/ui/rich/vrn_image.h"
#include "common/ui/rich/vrn_video.h"

namespace vrn::ui::rich {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnHTML", std::make_unique<CVrnWindowFactoryImpl<CVrnHTML>>());
  factory.Register("CVrnImage", std::make_unique<CVrnWindowFactoryImpl<CVrnImage>>());
  factory.Register("CVrnVideo", std::make_unique<CVrnWindowFactoryImpl<CVrnVideo>>());
}
}  // namespace vrn::ui::rich
