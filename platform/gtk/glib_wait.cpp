/*
 * Plugs GLib's default context into the layer's message waits as a wait source. For each wait,
 * Prepare adds GLib's descriptors and may shorten the timeout, and Dispatch hands back the poll
 * results, runs ready sources and then the deferred work. The source belongs to the thread that
 * acquired the context and is reached through a thread-local pointer.
 */
#include "platform/gtk/glib_wait.h"

#include <glib.h>

#include <deque>
#include <vector>

#include "platform/ui/wait_source.h"

namespace plat::gtk {
namespace {

class GlibWaitSource final : public plat::ui::IWaitSource {
 public:
  explicit GlibWaitSource(GMainContext* context) : m_context(context) {}

  void Prepare(std::vector<pollfd>& fds, int* timeoutMs) override {
    // A wait entered from a GLib callback (none of ours does; a library's may)
    // leaves the context to the iteration already running.
    m_prepared = !m_dispatching;
    if (!m_prepared) return;
    g_main_context_prepare(m_context, &m_maxPriority);
    gint timeout = -1;
    for (;;) {
      gint n = g_main_context_query(m_context, m_maxPriority, &timeout, m_fds.data(), static_cast<gint>(m_fds.size()));
      if (static_cast<std::size_t>(n) <= m_fds.size()) {
        m_fds.resize(static_cast<std::size_t>(n));
        break;
      }
      m_fds.resize(static_cast<std::size_t>(n));
    }
    for (const GPollFD& f : m_fds) fds.push_back(pollfd{f.fd, static_cast<short>(f.events), 0});
    // A negative timeout means no limit, so GLib's value only ever shortens the wait: -1 with
    // GLib's 40 becomes 40, while 100 with GLib's 250 stays 100.
    if (timeout >= 0 && (*timeoutMs < 0 || timeout < *timeoutMs)) *timeoutMs = timeout;
  }

  void Dispatch(const pollfd* fds, std::size_t count) override {
    if (m_prepared) {
      m_prepared = false;
      for (std::size_t i = 0; i < m_fds.size() && i < count; ++i) m_fds[i].revents = static_cast<gushort>(fds[i].revents);
      if (g_main_context_check(m_context, m_maxPriority, m_fds.data(), static_cast<gint>(m_fds.size()))) {
        // While set, nested waits leave the context alone and After only queues.
        m_dispatching = true;
        g_main_context_dispatch(m_context);
        m_dispatching = false;
      }
    }
    RunAfterWork();
  }

  void After(std::function<void()> work) {
    m_after.push_back(std::move(work));
    if (!m_dispatching) RunAfterWork();
  }

  GMainContext* Context() const { return m_context; }

 private:
  // Each work is taken off the queue before it runs: a nested loop inside
  // one takes the next ones in order.
  void RunAfterWork() {
    while (!m_after.empty() && !m_dispatching) {
      std::function<void()> work = std::move(m_after.front());
      m_after.pop_front();
      work();
    }
  }

  GMainContext* m_context;
  std::vector<GPollFD> m_fds;
  gint m_maxPriority = 0;
  bool m_prepared = false;
  bool m_dispatching = false;
  std::deque<std::function<void()>> m_after;
};

thread_local GlibWaitSource* tSource = nullptr;

}  // namespace

bool ServeGlibFromMessageWaits() {
  if (tSource) return true;
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return false;
  tSource = new GlibWaitSource(context);
  plat::ui::SetWaitSource(tSource);
  return true;
}

void StopServingGlib() {
  if (!tSource) return;
  // Unregistered first, so the layer no longer holds the source when it is deleted.
  plat::ui::SetWaitSource(nullptr);
  g_main_context_release(tSource->Context());
  delete tSource;
  tSource = nullptr;
}

void AfterGlibDispatch(std::function<void()> work) {
  if (tSource)
    tSource->After(std::move(work));
  else
    work();
}

}  // namespace plat::gtk
