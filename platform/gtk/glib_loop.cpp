/*
 * Splits one iteration of GLib's default context around a poll made by the caller: PrepareGlib
 * collects descriptors and a timeout, DispatchGlib takes the poll's results and runs the ready
 * sources. Both work on a thread-local state that AcquireGlib creates, so on a thread without it
 * they do nothing. Work queued while GLib is dispatching is run at the end of DispatchGlib.
 */
#include "platform/gtk/glib_loop.h"

#include <glib.h>

#include <deque>

namespace plat::gtk {
namespace {

struct GlibState {
  GMainContext* context = nullptr;
  std::vector<GPollFD> fds;
  gint maxPriority = 0;
  bool prepared = false;
  std::deque<std::function<void()>> after;
};

thread_local GlibState* tState = nullptr;

// Inside any GLib dispatch on this thread, ours or a nested loop's of a library (a clipboard wait).
bool InGlibDispatch() { return g_main_depth() > 0; }

void RunAfterWork(GlibState& st) {
  while (!st.after.empty() && !InGlibDispatch()) {
    std::function<void()> work = std::move(st.after.front());
    st.after.pop_front();
    work();
  }
}

}  // namespace

bool AcquireGlib() {
  if (tState) return true;
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return false;
  tState = new GlibState;
  tState->context = context;
  return true;
}

void ReleaseGlib() {
  if (!tState) return;
  g_main_context_release(tState->context);
  delete tState;
  tState = nullptr;
}

int PrepareGlib(std::vector<pollfd>* fds) {
  GlibState* st = tState;
  // A wait entered from a GLib callback leaves the context to the iteration already running.
  if (!st || InGlibDispatch()) return -1;
  g_main_context_prepare(st->context, &st->maxPriority);
  gint timeout = -1;
  for (;;) {
    gint n = g_main_context_query(st->context, st->maxPriority, &timeout, st->fds.data(),
                                  static_cast<gint>(st->fds.size()));
    // The query answers how many descriptors it needs, even beyond the room given. With room for 0
    // and 3 needed, the vector grows to 3 and the query runs again.
    bool fits = static_cast<std::size_t>(n) <= st->fds.size();
    st->fds.resize(static_cast<std::size_t>(n));
    if (fits) break;
  }
  st->prepared = true;
  for (const GPollFD& f : st->fds) fds->push_back(pollfd{f.fd, static_cast<short>(f.events), 0});
  return timeout;
}

void DispatchGlib(const std::vector<pollfd>& fds) {
  GlibState* st = tState;
  if (!st) return;
  if (st->prepared) {
    // Cleared before dispatching, so a nested wait inside a callback cannot check these
    // descriptors a second time.
    st->prepared = false;
    for (std::size_t i = 0; i < st->fds.size(); ++i)
      st->fds[i].revents = i < fds.size() ? static_cast<gushort>(fds[i].revents) : 0;
    if (g_main_context_check(st->context, st->maxPriority, st->fds.data(), static_cast<gint>(st->fds.size())))
      g_main_context_dispatch(st->context);
  }
  RunAfterWork(*st);
}

void AfterGlibDispatch(std::function<void()> work) {
  GlibState* st = tState;
  // Without a state no dispatch would drain the queue, so the work runs at once.
  if (!st) {
    work();
    return;
  }
  st->after.push_back(std::move(work));
  RunAfterWork(*st);
}

}  // namespace plat::gtk
