#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace {

struct ThreadQueue;

// A message sent from another thread, waiting for its owner to run it.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<ThreadQueue> sender;
  LRESULT result = 0;  // these two are guarded by the sender's queue lock
  bool done = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  std::uint64_t due;
  TIMERPROC proc;
};

struct ThreadQueue {
  explicit ThreadQueue(DWORD t) : thread(t), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadQueue() {
    if (wakeFd >= 0) close(wakeFd);
  }
  void Wake() const {
    std::uint64_t one = 1;
    if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t n;
    if (wakeFd >= 0) (void)!read(wakeFd, &n, sizeof n);
  }

  const DWORD thread;
  const int wakeFd;
  std::mutex m;  // guards everything below except watches
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  bool ended = false;
  // Touched by the owning thread only.
  std::map<int, std::function<void()>> watches;
};

struct WndClass {
  UINT style;
  WNDPROC proc;
  HCURSOR cursor;
  HBRUSH background;
  std::wstring name;
};

struct Window {
  std::shared_ptr<WndClass> cls;
  WNDPROC proc;
  HWND parent;
  bool messageOnly;
  DWORD style;
  DWORD exStyle;
  DWORD thread;
  LONG_PTR userData = 0;
  bool destroying = false;
  RECT rect{};  // relative to the parent for a child window
};

// Process-wide tables. Never destroyed: windows may be torn down from static
// destructors and thread exits in any order.
struct Manager {
  std::mutex m;
  std::map<std::wstring, std::shared_ptr<WndClass>> classes;
  std::unordered_map<std::uintptr_t, Window> windows;
  std::uintptr_t nextHandle = 0x10010;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

Manager& Mgr() {
  static Manager* manager = new Manager;
  return *manager;
}

std::uintptr_t Key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

std::wstring FoldName(const wchar_t* name) {
  std::wstring s(name ? name : L"");
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
  return s;
}

void EndThreadQueue(DWORD thread);

// Ends the thread's queue when the thread ends: its windows go, and senders
// still waiting on it are released with 0.
struct QueueOwner {
  DWORD thread = 0;
  ~QueueOwner() {
    if (thread) EndThreadQueue(thread);
  }
};
thread_local QueueOwner t_queueOwner;

std::shared_ptr<ThreadQueue> FindQueue(DWORD thread) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.queues.find(thread);
  return it == mgr.queues.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> MyQueue() {
  DWORD self = plat::CurrentThreadId();
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto& q = mgr.queues[self];
  if (!q) {
    q = std::make_shared<ThreadQueue>(self);
    t_queueOwner.thread = self;
  }
  return q;
}

void Complete(const std::shared_ptr<SentMessage>& sm, LRESULT result) {
  {
    std::lock_guard<std::mutex> lock(sm->sender->m);
    sm->result = result;
    sm->done = true;
  }
  sm->sender->Wake();
}

void EndThreadQueue(DWORD thread) {
  std::shared_ptr<ThreadQueue> q;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    for (auto it = mgr.windows.begin(); it != mgr.windows.end();)
      it = it->second.thread == thread ? mgr.windows.erase(it) : std::next(it);
    auto it = mgr.queues.find(thread);
    if (it == mgr.queues.end()) return;
    q = it->second;
    mgr.queues.erase(it);
  }
  std::deque<std::shared_ptr<SentMessage>> sent;
  {
    std::lock_guard<std::mutex> lock(q->m);
    q->ended = true;
    sent.swap(q->sent);
    q->posted.clear();
    q->timers.clear();
  }
  for (auto& sm : sent) Complete(sm, 0);
}

bool LookupProc(HWND hwnd, WNDPROC* proc, DWORD* thread) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.windows.find(Key(hwnd));
  if (it == mgr.windows.end()) return false;
  if (proc) *proc = it->second.proc;
  if (thread) *thread = it->second.thread;
  return true;
}

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  if (!LookupProc(hwnd, &proc, nullptr) || !proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

// Runs the messages other threads sent to this one. Returns whether any ran.
bool DispatchSent(ThreadQueue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> sm;
    {
      std::lock_guard<std::mutex> lock(q.m);
      if (q.sent.empty()) return any;
      sm = q.sent.front();
      q.sent.pop_front();
    }
    any = true;
    Complete(sm, CallProc(sm->hwnd, sm->message, sm->wParam, sm->lParam));
  }
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
}

DWORD MessageTime() { return static_cast<DWORD>(plat::Clock().NowMs()); }

// Takes (or, without remove, copies) the next message of the queue in the
// order Win32 gives them: posted messages, then the quit request, then due timers.
bool Retrieve(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  std::lock_guard<std::mutex> lock(q.m);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, hwnd, lo, hi)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, MessageTime(), {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  std::uint64_t now = plat::Clock().NowMs();
  Timer* next = nullptr;
  for (Timer& t : q.timers) {
    if (t.due > now || !Matches(MSG{t.hwnd, WM_TIMER, 0, 0, 0, {0, 0}}, hwnd, lo, hi)) continue;
    if (!next || t.due < next->due) next = &t;
  }
  if (!next) return false;
  *out = MSG{next->hwnd, WM_TIMER, next->id, reinterpret_cast<LPARAM>(next->proc), static_cast<DWORD>(now), {0, 0}};
  if (remove) next->due = now + next->elapse;
  return true;
}

// Milliseconds until the earliest timer that the filter lets through is due;
// -1 when there is none. A due timer the filter holds back must not make the
// wait return at once, or the caller would spin until the filter matches.
int NextTimeout(ThreadQueue& q, HWND hwnd, UINT lo, UINT hi) {
  std::lock_guard<std::mutex> lock(q.m);
  std::uint64_t now = plat::Clock().NowMs();
  bool any = false;
  std::uint64_t due = 0;
  for (const Timer& t : q.timers) {
    if (!Matches(MSG{t.hwnd, WM_TIMER, 0, 0, 0, {0, 0}}, hwnd, lo, hi)) continue;
    due = any ? std::min(due, t.due) : t.due;
    any = true;
  }
  if (!any) return -1;
  return due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(due - now, USER_TIMER_MAXIMUM));
}

// Waits up to timeoutMs (-1: for ever) for the queue's wake-up or a watched fd,
// running the callbacks of the watched fds that became readable.
void Wait(ThreadQueue& q, int timeoutMs) {
  std::vector<pollfd> fds{{q.wakeFd, POLLIN, 0}};
  for (const auto& [fd, cb] : q.watches) fds.push_back({fd, POLLIN, 0});
  int n = poll(fds.data(), fds.size(), timeoutMs);
  if (n <= 0) return;
  if (fds[0].revents) q.Drain();
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    auto it = q.watches.find(fds[i].fd);
    if (it == q.watches.end()) continue;  // unwatched by an earlier callback
    std::function<void()> cb = it->second;
    cb();
  }
}

BOOL PostTo(const std::shared_ptr<ThreadQueue>& q, const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(q->m);
    if (q->ended) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    q->posted.push_back(msg);
  }
  q->Wake();
  return TRUE;
}

void DestroyRecursive(HWND hwnd) {
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    for (auto& [key, w] : mgr.windows)
      if (w.parent == hwnd && !w.destroying) {
        w.destroying = true;
        children.push_back(reinterpret_cast<HWND>(key));
      }
  }
  for (HWND child : children) DestroyRecursive(child);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    mgr.windows.erase(Key(hwnd));
  }
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(q->m);
  std::erase_if(q->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
  std::erase_if(q->posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
}

}  // namespace

HCURSOR LoadCursorW(void* instance, const wchar_t* name) {
  if (instance || name != IDC_ARROW) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(const_cast<wchar_t*>(name));
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName || !*wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto cls = std::make_shared<WndClass>(
      WndClass{wc->style, wc->lpfnWndProc, wc->hCursor, wc->hbrBackground, wc->lpszClassName});
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto [it, added] = mgr.classes.emplace(FoldName(wc->lpszClassName), cls);
  if (!added) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // An atom names the class; ours only needs to be nonzero and stable.
  return static_cast<ATOM>(0xC000 + (std::distance(mgr.classes.begin(), it) & 0x3FFF));
}

BOOL UnregisterClassW(const wchar_t* className, void*) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.classes.find(FoldName(className));
  if (it == mgr.classes.end()) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  for (const auto& [key, w] : mgr.windows)
    if (w.cls == it->second) {
      SetLastError(ERROR_BUSY);  // windows of the class still exist
      return FALSE;
    }
  mgr.classes.erase(it);
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void*, void*, void* param) {
  DWORD self = plat::CurrentThreadId();
  MyQueue();
  HWND hwnd = nullptr;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    auto cls = mgr.classes.find(FoldName(className));
    if (cls == mgr.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    bool messageOnly = parent == HWND_MESSAGE;
    if (parent && !messageOnly && !mgr.windows.count(Key(parent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    hwnd = reinterpret_cast<HWND>(mgr.nextHandle);
    mgr.nextHandle += 2;
    mgr.windows.emplace(Key(hwnd), Window{cls->second, cls->second->proc, messageOnly ? nullptr : parent, messageOnly,
                                          style, exStyle, self});
    mgr.windows[Key(hwnd)].rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  }
  CREATESTRUCTW cs{param, parent, height, width, y, x, static_cast<LONG>(style), windowName, className, exStyle};
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  DWORD owner = 0;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    auto it = mgr.windows.find(Key(hwnd));
    if (it == mgr.windows.end() || it->second.destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    owner = it->second.thread;
    if (owner != plat::CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    it->second.destroying = true;
  }
  DestroyRecursive(hwnd);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.windows.find(Key(hwnd));
  if (it == mgr.windows.end() || !rect) {
    SetLastError(it == mgr.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT r = it->second.rect;
  // Parents are created before their children and destroyed after them, so the chain ends at a top-level window.
  for (HWND p = it->second.parent; p;) {
    auto parent = mgr.windows.find(Key(p));
    if (parent == mgr.windows.end()) break;
    r.left += parent->second.rect.left;
    r.right += parent->second.rect.left;
    r.top += parent->second.rect.top;
    r.bottom += parent->second.rect.top;
    p = parent->second.parent;
  }
  *rect = r;
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.windows.find(Key(hwnd));
  if (it == mgr.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  it->second.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return hwnd && LookupProc(hwnd, nullptr, nullptr) ? TRUE : FALSE; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  DWORD thread = 0;
  if (!LookupProc(hwnd, nullptr, &thread)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = static_cast<DWORD>(getpid());
  return thread;
}

HWND GetParent(HWND hwnd) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.windows.find(Key(hwnd));
  return it == mgr.windows.end() ? nullptr : it->second.parent;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.windows.find(Key(hwnd));
  if (it == mgr.windows.end() || index != GWLP_USERDATA) {
    SetLastError(it == mgr.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  return it->second.userData;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.windows.find(Key(hwnd));
  if (it == mgr.windows.end() || index != GWLP_USERDATA) {
    SetLastError(it == mgr.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  return std::exchange(it->second.userData, value);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{hwnd, message, wParam, lParam, MessageTime(), {0, 0}};
  if (!hwnd) return PostTo(MyQueue(), msg);
  DWORD thread = 0;
  if (!LookupProc(hwnd, nullptr, &thread)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = FindQueue(thread);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(q, msg);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto q = threadId == plat::CurrentThreadId() ? MyQueue() : FindQueue(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(q, MSG{nullptr, message, wParam, lParam, MessageTime(), {0, 0}});
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD thread = 0;
  if (!LookupProc(hwnd, nullptr, &thread)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (thread == plat::CurrentThreadId()) return CallProc(hwnd, message, wParam, lParam);
  auto target = FindQueue(thread);
  if (!target) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return 0;
  }
  auto self = MyQueue();
  auto sm = std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam, self});
  {
    std::lock_guard<std::mutex> lock(target->m);
    if (target->ended) return 0;
    target->sent.push_back(sm);
  }
  target->Wake();
  for (;;) {
    DispatchSent(*self);
    {
      std::lock_guard<std::mutex> lock(self->m);
      if (sm->done) return sm->result;
    }
    Wait(*self, -1);
  }
}

LRESULT DefWindowProcW(HWND, UINT message, WPARAM, LPARAM) { return message == WM_NCCREATE ? TRUE : 0; }

void PostQuitMessage(int exitCode) {
  auto q = MyQueue();
  {
    std::lock_guard<std::mutex> lock(q->m);
    q->quit = true;
    q->quitCode = exitCode;
  }
  q->Wake();
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg || (hwnd && !IsWindow(hwnd))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto q = MyQueue();
  for (;;) {
    DispatchSent(*q);
    if (Retrieve(*q, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    Wait(*q, NextTimeout(*q, hwnd, filterMin, filterMax));
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) return FALSE;
  auto q = MyQueue();
  Wait(*q, 0);  // serve watched fds that are ready
  DispatchSent(*q);
  return Retrieve(*q, msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a procedure the timer still holds is called: lParam may be forged by a post.
    auto q = MyQueue();
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> lock(q->m);
      for (const Timer& t : q->timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
          proc = t.proc;
    }
    if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  DWORD thread = 0;
  if (!LookupProc(msg->hwnd, nullptr, &thread) || thread != plat::CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  DWORD thread = 0;
  if (!hwnd || !LookupProc(hwnd, nullptr, &thread)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (thread != plat::CurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  UINT elapse = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(q->m);
  std::uint64_t due = plat::Clock().NowMs() + elapse;
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != q->timers.end())
    *it = Timer{hwnd, id, elapse, due, proc};
  else
    q->timers.push_back(Timer{hwnd, id, elapse, due, proc});
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(q->m);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

namespace plat::ui {

int PumpMessages(bool* quit) {
  if (quit) *quit = false;
  int count = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      if (quit) *quit = true;
      break;
    }
    DispatchMessageW(&msg);
    ++count;
  }
  return count;
}

int RunMessageLoop() {
  MSG msg;
  BOOL r;
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (r == -1) return -1;
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void WatchFd(int fd, std::function<void()> onReady) { MyQueue()->watches[fd] = std::move(onReady); }

void UnwatchFd(int fd) { MyQueue()->watches.erase(fd); }

}  // namespace plat::ui
