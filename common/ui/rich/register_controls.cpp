/*
 * Gives a control factory one window-factory object for each of the five rich control classes,
 * handed over together with the class name as text. Ownership passes with the unique_ptr, so
 * nothing is kept here once the call returns.
 */
#include "common/ui/rich/register_controls.h"

#include <memory>

#include "common/ui/rich/track_bar.h"
#include "common/ui/rich/video_preview.h"
#include "common/ui/rich/vrn_html.h"
#include "common/ui/rich/vrn_image.h"
#include "common/ui/rich/vrn_video.h"

namespace vrn::ui::rich {
void RegisterControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnHTML", std::make_unique<CVrnWindowFactoryImpl<CVrnHTML>>());
  factory.Register("CVrnImage", std::make_unique<CVrnWindowFactoryImpl<CVrnImage>>());
  factory.Register("CVrnVideo", std::make_unique<CVrnWindowFactoryImpl<CVrnVideo>>());
  factory.Register("CVrnTrackBar", std::make_unique<CVrnWindowFactoryImpl<CVrnTrackBar>>());
  factory.Register("CVrnVideoPreview", std::make_unique<CVrnWindowFactoryImpl<CVrnVideoPreview>>());
}
}  // namespace vrn::ui::rich
