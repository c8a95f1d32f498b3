// Explicit registration of the framework's control classes with the control
// factory. Each UI library holding classes that descriptions name has one
// RegisterControls; RegisterFrameworkControls calls them lowest library first,
// so a higher library may bind a name anew. Called once on the UI thread before
// any description is built (q7, the harness and the tests call it).
#pragma once

#include "common/ui/core/ctrl_factory.h"

namespace vrn::ui::core {
// "CVrnCustom", the plain custom-drawn control.
void RegisterControls(IVrnCtrlFactory& factory);
}  // namespace vrn::ui::core

// Every UI library's classes into the process-wide table. Defined by the highest UI library (it links all the
// others), so a program that calls it links that library.
void RegisterFrameworkControls();
