// The choice of the window layer's display backend. Headless is the rule:
// the GTK backend is taken only when a display is named (DISPLAY) and
// Q7_HEADLESS is not 1, and only on X11 (the layer places windows in global
// screen coordinates; Wayland desktops run it through XWayland).
#pragma once

#include <functional>
#include <string>

namespace plat::gtk {

enum class BackendChoice { Headless, Gtk };

// The choice for these environment values (null: unset).
BackendChoice ChooseBackend(const char* display, const char* headless);

// Called once by a program before its first window, on its UI thread: opens
// the display when the environment chooses GTK and serves GLib from the
// thread's message waits. GTK never sets the locale and never sees the
// program's arguments. A display that cannot be opened leaves the layer
// headless with one line to log. True when the GTK backend is in use.
bool InstallBackendIfDisplay(const std::function<void(const std::string& line)>& log);

// Whether InstallBackendIfDisplay installed the GTK backend.
bool GtkBackendInstalled();

// The data key that marks a display window as one of the layer's, whose input
// goes to the layer's translator rather than to GTK.
extern const char kLayerWindowKey[];

}  // namespace plat::gtk
