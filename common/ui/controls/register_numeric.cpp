// The factory's names of the number and date fields.
#include <memory>

#include "common/ui/controls/date_time.h"
#include "common/ui/controls/float_edit.h"
#include "common/ui/controls/numeric_edit.h"
#include "common/ui/controls/register_numeric.h"

namespace vrn::ui::controls {
// Adds to the same factory as its caller, RegisterControls; calling both on one factory would
// register these names twice.
void RegisterNumericControls(IVrnCtrlFactory& factory) {
  factory.Register("CVrnIntEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnIntEdit>>());
  factory.Register("CVrnHexEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnHexEdit>>());
  factory.Register("CVrnIntSpinEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnIntSpinEdit>>());
  // The one entry that carries a value: the second template argument gives its type, and 3 is the
  // number of places the header speaks of.
  factory.Register("CVrnFloatEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnFloatEdit, std::int32_t>>(3));
  factory.Register("CVrnFloatSpinEdit", std::make_unique<CVrnWindowFactoryImpl<CVrnFloatSpinEdit>>());
  factory.Register("CVrnDateTime", std::make_unique<CVrnWindowFactoryImpl<CVrnDateTime>>());
}
}  // namespace vrn::ui::controls
