// What the GTK backend's parts share inside the library (no GTK type shows).
#pragma once

#include <vector>

#include "platform/ui/screen.h"

namespace plat::gtk {

// The data key that marks a native child's widget (its input is GTK's).
extern const char kNativeChildKey[];

// The default display's monitors, the primary one first, with their work areas.
std::vector<plat::ui::Monitor> DisplayMonitors();
// Routes the display's events: the layer's windows' input to the translator
// (after GLib's dispatch), everything else to GTK.
void StartEventHandling();

}  // namespace plat::gtk
