// A label. Containers tell labels from the controls beside them: disabling a
// container leaves its labels enabled unless it is told otherwise.
#pragma once

#include "common/ui/core/vrn_window_impl.h"

class CVrnStatic : public CVrnWindowImpl<CVrnStatic> {};
