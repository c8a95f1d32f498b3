// A radio button. The first one among a container's children starts a radio
// group (WS_GROUP), so the buttons of one container form a group of their own.
#pragma once

#include "common/ui/core/vrn_window_impl.h"

class CVrnRadioButton : public CVrnWindowImpl<CVrnRadioButton> {};
