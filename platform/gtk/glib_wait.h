// GLib's default main context served from the calling thread's message
// waits: our loop stays the master (gtk_main never runs), and every wait of
// the layer, nested modal loops and waits on other threads' replies
// included, prepares, polls, checks and dispatches GLib's sources beside its
// own descriptors.
#pragma once

#include <functional>

namespace plat::gtk {

// Starts serving the default main context from the calling thread's waits.
// False when another thread owns the context. Stop on the same thread.
bool ServeGlibFromMessageWaits();
void StopServingGlib();

// Runs work on the serving thread once the GLib dispatch in progress has
// returned (at once when none is), so that window procedures never run
// inside a GLib callback. Works queued meanwhile run in their order.
void AfterGlibDispatch(std::function<void()> work);

}  // namespace plat::gtk
