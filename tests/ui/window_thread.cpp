/*
 * Runs work on a second thread that has its own message queue, while the calling thread keeps
 * serving its own. Start queues work under the mutex and posts a wake-up; Run adds a completion
 * flag and pumps in ServeUntil until it is set. Pumping matters because the two threads may send
 * each other messages, and a plain block could deadlock them. The message recorder is separate and
 * has its own lock.
 */
#include "tests/ui/window_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/base/thread.h"
#include "platform/ui/input.h"
#include "tests/wait.h"

namespace q7test {

namespace {

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

WindowThread::WindowThread() {
  m_thread = std::thread([this] { Main(); });
  std::unique_lock<std::mutex> lock(m_mutex);
  // Posting needs the thread's id and an existing queue; Main publishes the id only after making
  // the queue.
  m_ready.wait(lock, [&] { return m_id != 0; });
}

WindowThread::~WindowThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  // The message carries nothing; it only wakes the thread to look at its state.
  PostThreadMessageW(m_id, WM_NULL, 0, 0);
  ServeUntil([&] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
  });
  // Joining comes after serving, since a blocked join would leave this thread's queue unserved
  // while windows are destroyed.
  m_thread.join();
}

void WindowThread::Main() {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue before anyone posts to it
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_id = plat::CurrentThreadId();
  }
  m_ready.notify_all();
  for (;;) {
    Pump();  // what was queued before a piece of work runs first
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_work.empty()) {
        work = std::move(m_work.front());
        m_work.pop_front();
      } else if (m_stop) {
        break;
      }
    }
    if (work) {
      // Run without the lock held, so the work may itself call Start.
      work();
      continue;
    }
    plat::ui::WaitForInput(10);
  }
  // Gone while the test serves: a backend on the test's thread hears of it there.
  std::vector<HWND> own;
  EnumWindows(
      [](HWND hwnd, LPARAM list) {
        if (GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId())
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&own));
  // Collected first, so that the enumeration isn't disturbed; destroying an owner also destroys
  // its owned windows, hence the check for each handle.
  for (HWND hwnd : own)
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ended = true;
}

void WindowThread::Start(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_work.push_back(std::move(work));
  }
  PostThreadMessageW(m_id, WM_NULL, 0, 0);
}

bool WindowThread::Run(std::function<void()> work) {
  // Shared with the queued work, which may still set the flag after Run has timed out and
  // returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  Start([work = std::move(work), done] {
    work();
    *done = true;
  });
  return ServeUntil([&] { return done->load(); });
}

HWND WindowThread::MakeWindow(const wchar_t* cls, DWORD style, RECT r) {
  HWND hwnd = nullptr;
  Run([&] {
    // Edges become a size: left 10 and right 110 give a width of 100.
    hwnd = CreateWindowExW(0, cls, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           nullptr, nullptr);
    if (hwnd) ShowWindow(hwnd, SW_SHOWNA);
  });
  return hwnd;
}

bool WindowThread::ServeUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  // The condition is tested before the clock, so one that already holds succeeds without waiting.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    plat::ui::WaitForInput(5);
    Pump();
  }
  return true;
}

void MessageThreads::Record(HWND hwnd, UINT message, WPARAM wParam) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_seen.push_back(Seen{hwnd, message, wParam, plat::CurrentThreadId()});
}

DWORD MessageThreads::ThreadOf(HWND hwnd, UINT message, WORD activateState) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The earliest match wins; activateState is compared for WM_ACTIVATE alone, and its high word is
  // ignored.
  for (const Seen& s : m_seen)
    if (s.hwnd == hwnd && s.message == message && (message != WM_ACTIVATE || LOWORD(s.wParam) == activateState))
      return s.thread;
  return 0;
}

void MessageThreads::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_seen.clear();
}

}  // namespace q7test
