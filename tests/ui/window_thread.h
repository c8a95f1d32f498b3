// A second thread with a message queue of its own, for tests of what crosses between the window layer's
// threads: it serves its queue (what other threads send or queue to it, its posted messages) and runs
// there what the test hands it, while the test's own thread serves its queue (and a display's).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/window.h"

namespace q7test {

class WindowThread {
 public:
  WindowThread();
  // Destroys the thread's top-level windows there and ends it, serving the calling thread meanwhile (a
  // window's going reaches a backend bound to this thread through its queue).
  ~WindowThread();
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  DWORD Id() const { return m_id; }
  // Runs work there and waits for its end, serving the calling thread meanwhile; false when it did not
  // end within the tests' wait limit.
  bool Run(std::function<void()> work);
  // Hands work over without waiting: it runs once the thread has served what was queued to it before.
  void Start(std::function<void()> work);
  // A top-level window of the class made there at the screen rectangle and shown without being activated;
  // null when it could not be made.
  HWND MakeWindow(const wchar_t* cls, DWORD style, RECT r);

  // Serves the calling thread's queue until done holds; false after the tests' wait limit.
  static bool ServeUntil(const std::function<bool()>& done);

 private:
  void Main();

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_work;
  bool m_stop = false;
  bool m_ended = false;
  DWORD m_id = 0;
  std::thread m_thread;
};

// On which thread window procedures got which messages: recorded from procedures on any thread.
class MessageThreads {
 public:
  void Record(HWND hwnd, UINT message, WPARAM wParam);
  // The thread the first such message reached hwnd's procedure on (for WM_ACTIVATE the one with that state
  // in its low word); 0 when none did.
  DWORD ThreadOf(HWND hwnd, UINT message, WORD activateState = 0) const;
  void Clear();

 private:
  struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    DWORD thread;
  };
  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

}  // namespace q7test
