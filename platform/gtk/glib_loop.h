// GLib's default main context served from the message waits of the thread
// that acquired it: our loop stays the master (gtk_main never runs), and every
// wait of the layer, nested modal loops and waits on other threads' replies
// included, prepares, polls, checks and dispatches GLib's sources beside its
// own descriptors (the GTK backend's Prepare and Dispatch).
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

namespace plat::gtk {

// Makes the calling thread the context's owner; false when another thread owns it.
bool AcquireGlib();
void ReleaseGlib();

// Appends GLib's descriptors and answers how long GLib lets the wait last
// (-1: no limit, 0: a source is ready). Every Prepare is followed by a
// Dispatch with the same descriptors, their revents filled.
int PrepareGlib(std::vector<pollfd>* fds);
void DispatchGlib(const std::vector<pollfd>& fds);

// Runs work once no GLib dispatch is running on the thread (at once when
// none is), so that window procedures never run inside a GLib callback:
// inside one it waits for the end of the owner's Dispatch. Works run in
// their order, each taken off the queue before it runs, so a nested loop
// inside one takes the next ones.
void AfterGlibDispatch(std::function<void()> work);

}  // namespace plat::gtk
