// RegisterFrameworkControls belongs to the highest UI library, the one that links every other: each library's
// registration, one line each, lowest library first, so a higher one may bind a name anew.
#include "common/ui/bars/register_controls.h"
#include "common/ui/controls/register_controls.h"
#include "common/ui/core/register_controls.h"
#include "common/ui/rich/register_controls.h"
#include "common/ui/views/register_controls.h"

void RegisterFrameworkControls() {
  IVrnCtrlFactory& factory = GetCtrlFactory();
  vrn::ui::core::RegisterControls(factory);
  vrn::ui::bars::RegisterControls(factory);
  vrn::ui::controls::RegisterControls(factory);
  vrn::ui::views::RegisterControls(factory);
  vrn::ui::rich::RegisterControls(factory);
}
