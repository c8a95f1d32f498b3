// The window layer's GTK 3 backend. Headless is the rule: the GTK backend is
// taken only when an X display is named (DISPLAY), Q7_HEADLESS is not 1 and
// the display opens; only X11, since the layer places windows in global
// screen coordinates (Wayland desktops run it through XWayland). Each
// top-level or popup is a GtkWindow whose pixels are the layer's backing
// surface; its input goes to the layer's translator.
#pragma once

#include <functional>
#include <string>

namespace plat::gtk {

// Called once by a program before its first window, on its UI thread: opens
// the display when the environment chooses GTK and installs the backend,
// which serves GLib from the thread's message waits. GTK never sets the
// locale and never sees the program's arguments. A display that cannot be
// opened leaves the layer headless with one line to log. True when the GTK
// backend is in use (plat::ui::Backend() names it); a second call answers the
// first one's result.
bool InstallBackendIfDisplay(const std::function<void(const std::string& line)>& log);

// Writes the display's screen as it shows now, read back from the X server
// (the root window), to a PNG once every shown window has drawn what the
// layer presented (at most 30 s, serving the loop meanwhile). False when the
// GTK backend is not in use or the picture cannot be had or written.
bool WriteDisplayPng(const std::string& path);

// The data key that marks a display window as one of the layer's (its
// value: the HWND), whose input goes to the layer's translator, not to GTK.
extern const char kLayerWindowKey[];

}  // namespace plat::gtk
