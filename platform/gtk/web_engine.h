// The HTML view's engine under the GTK backend (WebKitGTK), registered with
// the web layer as the backend is installed.
#pragma once

namespace plat::gtk {
void RegisterWebKitEngine();
// The shown HTML views whose finished page has not reached the screen yet (0 before any view was made).
int WebViewsPainting();
}  // namespace plat::gtk
