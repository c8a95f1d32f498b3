// The HTML view's engine under the GTK backend (WebKitGTK), registered with
// the web layer as the backend is installed.
#pragma once

namespace plat::gtk {
void RegisterWebKitEngine();
}  // namespace plat::gtk
