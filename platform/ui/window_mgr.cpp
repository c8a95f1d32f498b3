#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/fd_event.h"
#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/backend.h"
#include "platform/ui/hooks.h"
#include "platform/ui/input.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dlg_items.h"
#include "platform/ui/internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/ui_test.h"
#include "platform/ui/window.h"

namespace {

using plat::ui::detail::KeyState;

struct ThreadQueue;

// A message sent from another thread, waiting for its owner to run it; or,
// with work, a call the owner runs for the sender (RunOnThread); or, with
// queued, work no one waits for (QueueOnThread).
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<ThreadQueue> sender;
  LRESULT result = 0;  // these two are guarded by the sender's queue lock
  bool done = false;
  const std::function<void()>* work = nullptr;
  std::function<void()> queued = nullptr;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  std::uint64_t due;
  TIMERPROC proc;
  UINT message = WM_TIMER;  // the layer's own timers (the caret's blink) come as another message
};

// A queued message; input carries the key state it was made under.
struct Posted {
  MSG msg;
  std::shared_ptr<const KeyState> keys;
  unsigned flags = 0;
};

struct Hook {
  HHOOK handle;
  int id;
  HOOKPROC proc;
};

struct ThreadQueue : std::enable_shared_from_this<ThreadQueue> {
  explicit ThreadQueue(DWORD t) : thread(t), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadQueue() {
    if (wakeFd >= 0) close(wakeFd);
  }
  // What wakes the owner is queued (or marked) before this. A wake-up that is written and not yet drained
  // wakes it for everything queued since, so only the first one until the drain is written.
  void Wake() const {
    if (wakeFd < 0 || wakePending.exchange(true)) return;
    std::uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }
  // The owner looks at what is queued after this: whatever a wake skipped for the pending one is seen then.
  void Drain() const {
    std::uint64_t n;
    if (wakeFd >= 0) (void)!read(wakeFd, &n, sizeof n);
    wakePending.store(false);
  }

  const DWORD thread;
  const int wakeFd;
  mutable std::atomic<bool> wakePending{false};
  std::mutex m;  // guards everything below except the owner-only part
  std::deque<Posted> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  bool ended = false;
  // Set by the owning thread only, read by any (input goes to the thread in front).
  std::atomic<HWND> focus{nullptr};
  std::atomic<HWND> active{nullptr};
  // Touched by the owning thread only.
  std::map<int, std::function<void()>> watches;
  std::map<int, std::function<void()>> writeWatches;
  std::vector<Hook> hooks;  // newest first
  KeyState keys{};
  unsigned inputFlags = 0;
  DWORD lastTime = 0;
  POINT lastPos{0, 0};
};

struct WndClass {
  WNDCLASSEXW info;
  std::wstring name;
  std::wstring menuName;
};

// A field of a window that its own thread reads without the manager's lock (the fast paths below) while
// any thread may write it, always under the lock: a relaxed atomic, so that a read sees the value before or
// after a write and the lock's order is kept for whatever the writer did before.
template <typename T>
class Shared {
 public:
  Shared(T v = T{}) : m_v(v) {}  // NOLINT: stands for a T
  Shared(const Shared& o) : m_v(o.Load()) {}
  Shared& operator=(const Shared& o) {
    Store(o.Load());
    return *this;
  }
  Shared& operator=(T v) {
    Store(v);
    return *this;
  }
  operator T() const { return Load(); }  // NOLINT: stands for a T
  T Load() const { return m_v.load(std::memory_order_relaxed); }
  void Store(T v) { m_v.store(v, std::memory_order_relaxed); }
  T Exchange(T v) {  // writers hold the lock: no other write comes between
    T old = Load();
    Store(v);
    return old;
  }
  Shared& operator|=(T bits) {
    Store(Load() | bits);
    return *this;
  }
  Shared& operator&=(T bits) {
    Store(Load() & bits);
    return *this;
  }

 private:
  std::atomic<T> m_v;
};

struct Window {
  // What a message to the window reads first, together.
  Shared<WNDPROC> proc;
  DWORD thread = 0;  // set once, before the window is in the table
  // Set, under the lock, as another thread than its own takes the window out of the table (a child of
  // another thread's window goes with its parent): its own thread may still hold it in its cache.
  Shared<bool> gone = false;
  Shared<DWORD> style = 0;
  Shared<DWORD> exStyle = 0;
  Shared<HWND> parent = nullptr;  // a child's parent
  Shared<HWND> owner = nullptr;   // a top-level window's owner
  std::shared_ptr<WndClass> cls;
  bool messageOnly = false;
  Shared<HINSTANCE> instance = nullptr;
  Shared<LONG_PTR> userData = 0;
  Shared<LONG_PTR> id = 0;
  // The extra bytes, eight to a word: a value inside one word is read whole without the lock.
  std::vector<Shared<std::uint64_t>> extra;
  std::size_t extraBytes = 0;
  bool destroying = false;
  // The window and client rectangles, both in the parent's client
  // coordinates (screen coordinates for a top-level window). Written on the window's own thread only
  // (SetWindowPos runs there), so that thread reads its client rectangle without the lock.
  RECT rect{};
  RECT client{};
  RECT normal{};  // the rectangle a maximised window is restored to
  std::wstring text;
  HICON iconSmall = nullptr;
  HICON iconBig = nullptr;
  // The siblings just above and below in the z-order, while linked into it
  // (message-only windows never are).
  bool linked = false;
  HWND above = nullptr;
  HWND below = nullptr;
};

// A parent's children in z-order: the ends of the list the windows link; and its children by control id,
// so that GetDlgItem and a search for a free id cost the same among 100,000 children as among ten.
struct Stack {
  HWND top = nullptr;
  HWND bottom = nullptr;
  struct Ids {
    std::size_t count = 0;
    HWND only = nullptr;  // the child of that id while it is the only one (null: the z-order tells)
  };
  std::unordered_map<int, Ids> ids;  // by the id as GetDlgCtrlID gives it
  void AddId(LONG_PTR id, HWND h) {
    Ids& e = ids[static_cast<int>(id)];
    e.only = e.count++ == 0 ? h : nullptr;
  }
  void RemoveId(LONG_PTR id, HWND h) {
    auto it = ids.find(static_cast<int>(id));
    if (it == ids.end()) return;
    if (--it->second.count == 0) {
      ids.erase(it);
    } else if (it->second.only == h) {
      it->second.only = nullptr;
    }
  }
};

// Process-wide tables. Never destroyed: windows may be torn down from static
// destructors and thread exits in any order.
struct Manager {
  std::mutex m;
  std::map<std::wstring, std::shared_ptr<WndClass>> classes;
  std::unordered_map<std::uintptr_t, Window> windows;
  // Z-order per parent (key 0: the top-level windows): each step is O(1).
  std::unordered_map<std::uintptr_t, Stack> stacks;
  std::uintptr_t nextHandle = 0x10010;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::map<std::wstring, UINT> registeredMessages;
  std::uintptr_t nextHook = 0x1;
  std::set<std::uintptr_t> deferred;
  HWND capture = nullptr;
  HWND foreground = nullptr;
  // Windows another thread than their own took out of the table, kept for their thread's cache.
  std::vector<std::unordered_map<std::uintptr_t, Window>::node_type> gone;
};

Manager& Mgr() {
  static Manager* manager = new Manager;
  return *manager;
}

std::uintptr_t Key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

// The calling thread's own windows by handle, found without the manager's lock: a window's own thread is
// the one that takes it out of the table (and forgets it here), or, when another thread does, the window
// is kept, marked gone, so an entry never points at freed memory. Handles are never reused. An entry reads
// only the fields its thread may read without the lock (Shared, or set before the window is in the table).
struct OwnEntry {
  std::uintptr_t key;
  Window* w;
};
constexpr std::size_t kOwnEntries = 64;
thread_local OwnEntry t_own[kOwnEntries];  // trivial: still there while the thread's queue ends

OwnEntry& OwnSlot(std::uintptr_t key) { return t_own[(key >> 1) % kOwnEntries]; }

Window* CachedOwn(HWND hwnd) {
  const std::uintptr_t key = Key(hwnd);
  OwnEntry& e = OwnSlot(key);
  if (e.key != key || !key) return nullptr;
  if (!e.w->gone) return e.w;
  e = OwnEntry{0, nullptr};
  return nullptr;
}

// With the lock held: a window of the calling thread that was looked up goes into its cache.
void RememberL(HWND hwnd, Window* w) {
  if (w->thread == plat::CurrentThreadId()) OwnSlot(Key(hwnd)) = OwnEntry{Key(hwnd), w};
}

// With the lock held: takes the window out of the table.
void EraseL(Manager& mgr, std::unordered_map<std::uintptr_t, Window>::iterator it) {
  if (it->second.thread == plat::CurrentThreadId()) {
    OwnEntry& e = OwnSlot(it->first);
    if (e.key == it->first) e = OwnEntry{0, nullptr};
    mgr.windows.erase(it);
    return;
  }
  it->second.gone = true;
  mgr.gone.push_back(mgr.windows.extract(it));
}

void EraseL(Manager& mgr, HWND hwnd) {
  auto it = mgr.windows.find(Key(hwnd));
  if (it != mgr.windows.end()) EraseL(mgr, it);
}

std::wstring FoldName(const wchar_t* name) {
  std::wstring s(name ? name : L"");
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
  return s;
}

// The discarded-message handlers by message number.
struct DiscardHandlers {
  std::mutex m;
  std::unordered_map<UINT, std::function<void(const MSG&)>> byMessage;
};

DiscardHandlers& Discards() {
  static DiscardHandlers* handlers = new DiscardHandlers;
  return *handlers;
}

// Hands each dropped message to its handler; called with no lock held.
void Discard(const std::deque<Posted>& dropped) {
  for (const Posted& p : dropped) {
    std::function<void(const MSG&)> handler;
    {
      DiscardHandlers& d = Discards();
      std::lock_guard<std::mutex> lock(d.m);
      auto it = d.byMessage.find(p.msg.message);
      if (it == d.byMessage.end()) continue;
      handler = it->second;
    }
    handler(p.msg);
  }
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
thread_local plat::ui::test::MessageSpy* t_spy = nullptr;
// The calling thread's queue while the table holds it (the thread's end takes it out, on the thread).
thread_local ThreadQueue* t_queue = nullptr;

std::shared_ptr<ThreadQueue> FindQueue(DWORD thread) {
  if (t_queue && t_queue->thread == thread) return t_queue->shared_from_this();
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.queues.find(thread);
  return it == mgr.queues.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> MyQueue() {
  if (t_queue) return t_queue->shared_from_this();
  DWORD self = plat::CurrentThreadId();
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto& q = mgr.queues[self];
  if (!q) {
    q = std::make_shared<ThreadQueue>(self);
    t_queueOwner.thread = self;
  }
  t_queue = q.get();
  return q;
}

void Complete(const std::shared_ptr<SentMessage>& sm, LRESULT result) {
  if (!sm->sender) return;  // queued work: no one waits
  {
    std::lock_guard<std::mutex> lock(sm->sender->m);
    sm->result = result;
    sm->done = true;
  }
  sm->sender->Wake();
}

std::atomic<std::uint64_t> g_treeGeneration{1};
void TreeChanged() { g_treeGeneration.fetch_add(1, std::memory_order_relaxed); }

Window* FindL(HWND hwnd);

// Links the window into its parent's z-order just below over (null: on top).
void LinkBelowL(Manager& mgr, HWND hwnd, Window& w, HWND over) {
  Stack& s = mgr.stacks[Key(w.parent)];
  Window* o = over ? FindL(over) : nullptr;
  HWND under = o ? o->below : s.top;
  w.above = o ? over : nullptr;
  w.below = under;
  (o ? o->below : s.top) = hwnd;
  Window* u = under ? FindL(under) : nullptr;
  (u ? u->above : s.bottom) = hwnd;
  w.linked = true;
  s.AddId(w.id, hwnd);
  TreeChanged();
}

// Takes the window out of its siblings' z-order.
void DetachL(Manager& mgr, HWND hwnd, Window& w) {
  if (!w.linked) return;
  Stack& s = mgr.stacks[Key(w.parent)];
  s.RemoveId(w.id, hwnd);
  if (!w.above) {
    if (s.top == hwnd) s.top = w.below;
  } else if (Window* a = FindL(w.above)) {
    a->below = w.below;
  }
  if (!w.below) {
    if (s.bottom == hwnd) s.bottom = w.above;
  } else if (Window* b = FindL(w.below)) {
    b->above = w.above;
  }
  w.linked = false;
  w.above = w.below = nullptr;
  TreeChanged();
}

// The same as the window goes, its own children's list with it.
void UnlinkL(Manager& mgr, HWND hwnd, Window& w) {
  DetachL(mgr, hwnd, w);
  mgr.stacks.erase(Key(hwnd));
}

// Calls f on each child of the parent, top first (f must not change the z-order).
template <typename F>
void ForEachChildL(Manager& mgr, HWND parent, F&& f) {
  auto it = mgr.stacks.find(Key(parent));
  for (HWND h = it == mgr.stacks.end() ? nullptr : it->second.top; h;) {
    Window* w = FindL(h);
    if (!w) break;
    f(h);
    h = w->below;
  }
}

void EndThreadQueue(DWORD thread) {
  std::shared_ptr<ThreadQueue> q;
  std::vector<HWND> gone;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    for (auto it = mgr.windows.begin(); it != mgr.windows.end();) {
      if (it->second.thread != thread) {
        ++it;
        continue;
      }
      HWND h = reinterpret_cast<HWND>(it->first);
      gone.push_back(h);
      UnlinkL(mgr, h, it->second);
      if (mgr.capture == h) mgr.capture = nullptr;
      if (mgr.foreground == h) mgr.foreground = nullptr;
      it = mgr.windows.erase(it);
    }
    // Runs on the thread that ends (its queue's owner): the windows were its own, so is the cache.
    std::fill(std::begin(t_own), std::end(t_own), OwnEntry{0, nullptr});
    auto it = mgr.queues.find(thread);
    if (it != mgr.queues.end()) {
      q = it->second;
      mgr.queues.erase(it);
    }
    t_queue = nullptr;
  }
  for (HWND h : gone) plat::ui::detail::ForgetPaint(h);  // their surfaces and native windows go too
  if (!q) return;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<Posted> dropped;
  {
    std::lock_guard<std::mutex> lock(q->m);
    q->ended = true;
    sent.swap(q->sent);
    dropped.swap(q->posted);
    q->timers.clear();
  }
  for (auto& sm : sent) Complete(sm, 0);
  Discard(dropped);
}

Window* FindL(HWND hwnd) {
  auto& windows = Mgr().windows;
  auto it = windows.find(Key(hwnd));
  return it == windows.end() ? nullptr : &it->second;
}

// Runs f on the window under the manager's lock; false (ERROR_INVALID_WINDOW_HANDLE) when it is gone.
template <typename F>
bool WithWindow(HWND hwnd, F&& f) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  Window* w = hwnd ? FindL(hwnd) : nullptr;
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  RememberL(hwnd, w);
  f(*w);
  return true;
}

// The same for f that reads only what the window's own thread may read without the lock: on that
// thread a window it looked up before is read at once.
template <typename F>
bool ReadWindow(HWND hwnd, F&& f) {
  if (Window* w = CachedOwn(hwnd)) {
    f(*w);
    return true;
  }
  return WithWindow(hwnd, f);
}

// Leaves the last error alone.
bool LookupProc(HWND hwnd, WNDPROC* proc, DWORD* thread) {
  Window* w = CachedOwn(hwnd);
  Manager& mgr = Mgr();
  std::unique_lock<std::mutex> lock(mgr.m, std::defer_lock);
  if (!w) {
    lock.lock();
    w = hwnd ? FindL(hwnd) : nullptr;
    if (!w) return false;
    RememberL(hwnd, w);
  }
  if (proc) *proc = w->proc;
  if (thread) *thread = w->thread;
  return true;
}

using plat::ui::detail::OnWindowsThread;
using plat::ui::detail::Sat;
using plat::ui::detail::SatRect;
using plat::ui::detail::SatShift;

LRESULT CallWith(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  if (t_spy) t_spy->Record({hwnd, message, wParam, lParam});
  return proc(hwnd, message, wParam, lParam);
}

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  if (!LookupProc(hwnd, &proc, nullptr)) return 0;
  return CallWith(proc, hwnd, message, wParam, lParam);
}

bool IsChildL(const Window& w) { return (w.style & WS_CHILD) && w.parent; }

// Screen position of the client area's top-left corner, the ancestors found by find (FindL under the lock,
// or CachedOwn: the calling thread's own windows, their rectangles its own to read); false, *out what the
// ancestors found gave, when one is not found.
template <typename Find>
bool ClientOriginBy(const Window& w, Find&& find, POINT* out) {
  long long x = w.client.left, y = w.client.top;
  bool all = true;
  for (HWND p = IsChildL(w) ? w.parent : nullptr; p;) {
    const Window* pw = find(p);
    if (!pw) {
      all = false;
      break;
    }
    x += pw->client.left;
    y += pw->client.top;
    p = IsChildL(*pw) ? pw->parent : nullptr;
  }
  *out = POINT{Sat(x), Sat(y)};
  return all;
}

POINT ClientOriginL(const Window& w) {
  POINT o{};
  ClientOriginBy(w, FindL, &o);
  return o;
}

// The window rectangle in screen coordinates.
template <typename Find>
bool ScreenRectBy(const Window& w, Find&& find, RECT* out) {
  POINT shift{0, 0};
  bool all = true;
  if (IsChildL(w)) {
    const Window* pw = find(w.parent);
    all = pw && ClientOriginBy(*pw, find, &shift);
  }
  *out = SatShift(w.rect, shift.x, shift.y);
  return all;
}

RECT ScreenRectL(const Window& w) {
  RECT r{};
  ScreenRectBy(w, FindL, &r);
  return r;
}

RECT ScreenClientL(const Window& w) {
  POINT o = ClientOriginL(w);
  return SatRect(o.x, o.y, w.client.right - w.client.left, w.client.bottom - w.client.top);
}

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

std::vector<HWND> ZOrder(HWND parent) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  std::vector<HWND> out;
  ForEachChildL(mgr, parent, [&](HWND h) { out.push_back(h); });
  return out;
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
    if (sm->work) {
      (*sm->work)();
      Complete(sm, 1);  // ran (a queue that ends answers 0 for what it did not run)
      continue;
    }
    if (sm->queued) {
      sm->queued();
      continue;
    }
    Complete(sm, CallProc(sm->hwnd, sm->message, sm->wParam, sm->lParam));
  }
}

bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
}

DWORD MessageTime() { return static_cast<DWORD>(plat::Clock().NowMs()); }

POINT CursorPos() {
  POINT p{0, 0};
  GetCursorPos(&p);
  return p;
}

// Takes (or, without remove, copies) the next message of the queue in the
// order Win32 gives them: posted and input messages, then the quit request,
// then WM_PAINT for a window with something to paint (it stays until the
// window is validated), then due timers.
bool Retrieve(ThreadQueue& q, MSG* out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  {
    std::lock_guard<std::mutex> lock(q.m);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (!Matches(it->msg, hwnd, lo, hi)) continue;
      *out = it->msg;
      if (it->keys) {
        q.keys = *it->keys;
        q.inputFlags = it->flags;
      }
      if (remove) q.posted.erase(it);
      return true;
    }
    if (q.quit) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, MessageTime(), {0, 0}};
      if (remove) q.quit = false;
      return true;
    }
  }
  // The paint table is looked at without the queue's lock: it asks the window manager.
  if ((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)) {
    if (HWND paint = plat::ui::detail::NextPaint(q.thread, hwnd)) {
      *out = MSG{paint, WM_PAINT, 0, 0, MessageTime(), CursorPos()};
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(q.m);
  std::uint64_t now = plat::Clock().NowMs();
  Timer* next = nullptr;
  for (Timer& t : q.timers) {
    if (t.due > now || !Matches(MSG{t.hwnd, t.message, 0, 0, 0, {0, 0}}, hwnd, lo, hi)) continue;
    if (!next || t.due < next->due) next = &t;
  }
  if (!next) return false;
  *out = MSG{next->hwnd, next->message, next->id, reinterpret_cast<LPARAM>(next->proc), static_cast<DWORD>(now),
             {0, 0}};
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
    if (!Matches(MSG{t.hwnd, t.message, 0, 0, 0, {0, 0}}, hwnd, lo, hi)) continue;
    due = any ? std::min(due, t.due) : t.due;
    any = true;
  }
  if (!any) return -1;
  return due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(due - now, USER_TIMER_MAXIMUM));
}

// poll() over fds with the display backend's descriptors joining in (on its
// thread): they go after the caller's, the backend handles what came before
// this returns, and fds is given back as it was passed, revents filled. The
// backend is always given its descriptors back, even after a time-out: a
// main context that was prepared must be checked.
int PollWithBackend(std::vector<pollfd>& fds, int timeoutMs) {
  std::vector<pollfd> backendFds;
  int backendMs = plat::ui::detail::BackendPrepare(&backendFds);
  if (backendMs >= 0 && (timeoutMs < 0 || backendMs < timeoutMs)) timeoutMs = backendMs;
  const std::size_t own = fds.size();
  fds.insert(fds.end(), backendFds.begin(), backendFds.end());
  int n = poll(fds.data(), fds.size(), timeoutMs);
  const int pollErrno = errno;
  for (std::size_t i = 0; i < backendFds.size(); ++i) backendFds[i].revents = n < 0 ? 0 : fds[own + i].revents;
  fds.resize(own);
  plat::ui::detail::BackendDispatch(backendFds);
  errno = pollErrno;
  if (n <= 0) return n;
  return static_cast<int>(std::count_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; }));
}

// Waits up to timeoutMs (-1: for ever) for the queue's wake-up or a watched fd,
// running the callbacks of the watched fds that became readable.
void Wait(ThreadQueue& q, int timeoutMs) {
  std::vector<pollfd> fds{{q.wakeFd, POLLIN, 0}};
  for (const auto& [fd, cb] : q.watches) fds.push_back({fd, POLLIN, 0});
  const std::size_t readers = fds.size();
  for (const auto& [fd, cb] : q.writeWatches) fds.push_back({fd, POLLOUT, 0});
  int n = PollWithBackend(fds, timeoutMs);
  if (n <= 0) return;
  if (fds[0].revents) q.Drain();
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    auto& watches = i < readers ? q.watches : q.writeWatches;
    auto it = watches.find(fds[i].fd);
    if (it == watches.end()) continue;  // unwatched by an earlier callback
    std::function<void()> cb = it->second;
    cb();
  }
}

BOOL PostTo(const std::shared_ptr<ThreadQueue>& q, Posted posted, bool front = false) {
  {
    std::lock_guard<std::mutex> lock(q->m);
    if (q->ended) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    if (front)
      q->posted.push_front(std::move(posted));
    else
      q->posted.push_back(std::move(posted));
  }
  q->Wake();
  return TRUE;
}

std::shared_ptr<ThreadQueue> QueueOfWindow(HWND hwnd) {
  DWORD thread = 0;
  if (!LookupProc(hwnd, nullptr, &thread)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto q = thread == plat::CurrentThreadId() ? MyQueue() : FindQueue(thread);
  if (!q) SetLastError(ERROR_INVALID_THREAD_ID);
  return q;
}

// Calls the calling thread's hooks of the kind, newest first, until one
// answers; the first hook decides unless it passes on with CallNextHookEx.
LRESULT CallHooks(int id, int code, WPARAM wParam, LPARAM lParam) {
  auto q = MyQueue();
  for (const Hook& h : q->hooks)
    if (h.id == id) return h.proc(code, wParam, lParam);
  return 0;
}

void RunGetMessageHooks(MSG* msg, bool remove) {
  auto q = MyQueue();
  if (std::none_of(q->hooks.begin(), q->hooks.end(), [](const Hook& h) { return h.id == WH_GETMESSAGE; })) return;
  CallHooks(WH_GETMESSAGE, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(msg));
}

void NoteRetrieved(ThreadQueue& q, const MSG& msg) {
  q.lastTime = msg.time;
  q.lastPos = msg.pt;
}

bool IsDescendantOrSelf(HWND ancestor, HWND hwnd) {
  for (HWND h = hwnd; h; h = GetAncestor(h, GA_PARENT))
    if (h == ancestor) return true;
  return false;
}

bool Destroying(HWND hwnd) {
  bool d = true;
  WithWindow(hwnd, [&](Window& w) { d = w.destroying; });
  return d;
}

// The top-level window of the calling thread to activate when hwnd goes:
// its owner, else the topmost other visible one.
HWND NextToActivate(HWND leaving) {
  auto candidate = [&](HWND h) {
    return h && h != leaving && !Destroying(h) && IsWindowVisible(h) && IsWindowEnabled(h) &&
           GetWindowThreadProcessId(h, nullptr) == plat::CurrentThreadId() &&
           !(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
  };
  if (HWND owner = GetWindow(leaving, GW_OWNER); candidate(owner)) return owner;
  for (HWND h : ZOrder(nullptr))
    if (candidate(h)) return h;
  return nullptr;
}

void DestroyRecursive(HWND hwnd, bool hook) {
  if (hook) CallHooks(WH_CBT, HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hwnd), 0);
  CallProc(hwnd, WM_DESTROY, 0, 0);
  for (HWND child : ZOrder(hwnd)) DestroyRecursive(child, true);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  plat::ui::detail::ForgetWindow(hwnd);
  plat::ui::detail::ForgetPaint(hwnd);
  plat::ui::detail::ForgetScrollBars(hwnd);
  plat::ui::detail::ForgetFrame(hwnd);
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    if (Window* w = FindL(hwnd)) UnlinkL(mgr, hwnd, *w);
    EraseL(mgr, hwnd);
    if (mgr.capture == hwnd) mgr.capture = nullptr;
    if (mgr.foreground == hwnd) mgr.foreground = nullptr;
  }
  auto q = MyQueue();
  if (q->focus == hwnd) q->focus = nullptr;
  if (q->active == hwnd) q->active = nullptr;
  std::deque<Posted> dropped;
  {
    std::lock_guard<std::mutex> lock(q->m);
    std::erase_if(q->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    auto gone = std::stable_partition(q->posted.begin(), q->posted.end(),
                                      [hwnd](const Posted& p) { return p.msg.hwnd != hwnd; });
    dropped.assign(std::make_move_iterator(gone), std::make_move_iterator(q->posted.end()));
    q->posted.erase(gone, q->posted.end());
  }
  Discard(dropped);
}

void MarkDestroying(HWND hwnd) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  std::vector<HWND> stack{hwnd};
  while (!stack.empty()) {
    HWND h = stack.back();
    stack.pop_back();
    if (Window* w = FindL(h)) w->destroying = true;
    ForEachChildL(mgr, h, [&](HWND c) { stack.push_back(c); });
  }
}

// Places hwnd among its siblings as SetWindowPos's insertAfter says.
void ReorderL(Manager& mgr, HWND hwnd, Window& w, HWND after) {
  if (!w.linked) return;
  DetachL(mgr, hwnd, w);
  const Stack& s = mgr.stacks[Key(w.parent)];
  if (after == HWND_TOPMOST) w.exStyle |= WS_EX_TOPMOST;
  if (after == HWND_NOTOPMOST) w.exStyle &= ~WS_EX_TOPMOST;
  bool isTop = w.parent == nullptr && (w.exStyle & WS_EX_TOPMOST);
  auto topmost = [&](HWND h) {
    Window* x = FindL(h);
    return x && (x->exStyle & WS_EX_TOPMOST);
  };
  // The lowest of the topmost top-level windows, which the others stay below (null: none).
  auto lastTopmost = [&]() -> HWND {
    HWND over = nullptr;
    if (w.parent != nullptr) return over;
    for (HWND h = s.top; h && topmost(h); h = FindL(h)->below) over = h;
    return over;
  };
  HWND over = nullptr;
  if (after == HWND_BOTTOM) {
    over = s.bottom;
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    over = isTop ? nullptr : lastTopmost();
  } else {
    Window* a = after != hwnd ? FindL(after) : nullptr;
    if (a && a->linked && a->parent == w.parent) {
      over = after;
      if (!isTop && w.parent == nullptr && topmost(after)) over = lastTopmost();
    } else {
      over = isTop ? nullptr : lastTopmost();
    }
  }
  LinkBelowL(mgr, hwnd, w, over);
}

// Sends WM_NCCALCSIZE for the window rectangle and keeps the client rectangle it answers.
void RecalcClient(HWND hwnd, WINDOWPOS* pos) {
  RECT window{}, oldWindow{}, oldClient{};
  bool messageOnly = false;
  if (!WithWindow(hwnd, [&](Window& w) {
        window = w.rect;
        oldWindow = w.rect;
        oldClient = w.client;
        messageOnly = w.messageOnly;
      }))
    return;
  RECT client = window;
  if (!messageOnly) {
    if (pos) {
      NCCALCSIZE_PARAMS p{{window, oldWindow, oldClient}, pos};
      CallProc(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
      client = p.rgrc[0];
    } else {
      CallProc(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    }
  }
  // Whatever WM_NCCALCSIZE answered: ordered, and as wide and high as an int can say.
  client = SatRect(client.left, client.top, static_cast<long long>(client.right) - client.left,
                   static_cast<long long>(client.bottom) - client.top);
  WithWindow(hwnd, [&](Window& w) { w.client = client; });
  TreeChanged();  // the children's screen positions follow the client area
}

struct DeferredPos {
  std::vector<WINDOWPOS> positions;
};

}  // namespace

// ---- classes

HCURSOR LoadCursorW(void* instance, const wchar_t* name) {
  if (instance || (name != IDC_ARROW && name != IDC_WAIT && name != IDC_SIZEWE && name != IDC_SIZENS &&
                   name != IDC_IBEAM && name != IDC_HAND && name != IDC_VRN_COLSPLIT)) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HCURSOR>(const_cast<wchar_t*>(name));
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName || !*wc->lpszClassName ||
      wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto cls = std::make_shared<WndClass>(WndClass{*wc, wc->lpszClassName, wc->lpszMenuName ? wc->lpszMenuName : L""});
  cls->info.lpszClassName = cls->name.c_str();
  cls->info.lpszMenuName = wc->lpszMenuName ? cls->menuName.c_str() : nullptr;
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

BOOL GetClassInfoExW(HINSTANCE, const wchar_t* className, WNDCLASSEXW* wc) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.classes.find(FoldName(className));
  if (it == mgr.classes.end() || !wc) {
    SetLastError(it == mgr.classes.end() ? ERROR_CLASS_DOES_NOT_EXIST : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wc = it->second->info;  // the names stay valid while the class is registered
  return TRUE;
}

int GetClassNameW(HWND hwnd, wchar_t* name, int count) {
  std::wstring n;
  if (!WithWindow(hwnd, [&](Window& w) { n = w.cls->name; })) return 0;
  if (!name || count <= 0) return 0;
  std::size_t len = std::min<std::size_t>(n.size(), static_cast<std::size_t>(count - 1));
  std::copy_n(n.begin(), len, name);
  name[len] = 0;
  return static_cast<int>(len);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// ---- windows

inline constexpr int kUseDefault = static_cast<int>(0x80000000u);

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, void* instance, void* param) {
  DWORD self = plat::CurrentThreadId();
  MyQueue();
  bool messageOnly = parent == HWND_MESSAGE;
  bool child = (style & WS_CHILD) && !messageOnly;
  if (child && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  if (!child && x == kUseDefault) {
    RECT work = plat::ui::Monitors().front().work;
    x = work.left + 26;
    y = work.top + 26;
  }
  if (!child && width == kUseDefault) {
    RECT work = plat::ui::Monitors().front().work;
    width = (work.right - work.left) * 3 / 4;
    height = (work.bottom - work.top) * 3 / 4;
  }
  if (x == kUseDefault) x = y = 0;
  if (width == kUseDefault) width = height = 0;
  HWND hwnd = nullptr;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    auto cls = mgr.classes.find(FoldName(className));
    if (cls == mgr.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    HWND owner = nullptr;
    if (parent && !messageOnly) {
      Window* p = FindL(parent);
      if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (!child) {  // a top-level window is owned by its parent's top-level window
        owner = parent;
        for (Window* o = p; o && IsChildL(*o); o = FindL(o->parent)) owner = o->parent;
      }
    }
    hwnd = reinterpret_cast<HWND>(mgr.nextHandle);
    mgr.nextHandle += 2;
    Window w;
    w.cls = cls->second;
    w.proc = cls->second->info.lpfnWndProc;
    w.parent = child ? parent : nullptr;
    w.owner = owner;
    w.messageOnly = messageOnly;
    w.style = style & ~WS_VISIBLE;
    w.exStyle = exStyle;
    w.thread = self;
    w.instance = static_cast<HINSTANCE>(instance);
    w.id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
    w.extraBytes = static_cast<std::size_t>(cls->second->info.cbWndExtra);
    w.extra.assign((w.extraBytes + 7) / 8, Shared<std::uint64_t>(0));
    w.rect = SatRect(x, y, width, height);
    w.client = w.rect;
    w.normal = w.rect;
    Window& made = mgr.windows.emplace(Key(hwnd), std::move(w)).first->second;
    if (!messageOnly) {
      // Children stack in creation order (the first on top, as tab order
      // follows); a new top-level window comes above the others.
      LinkBelowL(mgr, hwnd, made, child ? mgr.stacks[Key(parent)].bottom : nullptr);
    }
  }
  CREATESTRUCTW cs{param,
                   static_cast<HINSTANCE>(instance),
                   static_cast<HMENU>(menu),
                   messageOnly ? HWND_MESSAGE : parent,
                   height,
                   width,
                   y,
                   x,
                   static_cast<LONG>(style),
                   windowName,
                   className,
                   exStyle};
  CBT_CREATEWNDW cbt{&cs, HWND_TOP};
  if (CallHooks(WH_CBT, HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt))) {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    if (Window* w = FindL(hwnd)) UnlinkL(mgr, hwnd, *w);
    EraseL(mgr, hwnd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  bool ok = CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) != 0;
  if (ok && IsWindow(hwnd)) {
    RecalcClient(hwnd, nullptr);
    ok = CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) != -1;
  }
  if (!ok || !IsWindow(hwnd)) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (child && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<int>(reinterpret_cast<LONG_PTR>(menu))),
                 reinterpret_cast<LPARAM>(hwnd));
  if (!messageOnly && IsWindow(hwnd)) {
    RECT client{};
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    WithWindow(hwnd, [&](Window& w) { origin = POINT{w.client.left, w.client.top}; });
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
  }
  if ((style & WS_VISIBLE) && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  HWND parent = nullptr;
  DWORD exStyle = 0;
  bool child = false;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    Window* w = FindL(hwnd);
    if (!w || w->destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->thread != plat::CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    child = IsChildL(*w);
    parent = w->parent;
    exStyle = w->exStyle;
  }
  if (CallHooks(WH_CBT, HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hwnd), 0)) return FALSE;
  MarkDestroying(hwnd);  // from here on nothing activates or focuses it
  // Owned windows go before their owner.
  std::vector<HWND> owned;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    for (auto& [key, w] : mgr.windows)
      if (w.owner == hwnd && !w.destroying && w.thread == plat::CurrentThreadId())
        owned.push_back(reinterpret_cast<HWND>(key));
  }
  for (HWND o : owned)
    if (IsWindow(o)) DestroyWindow(o);
  if (!IsWindow(hwnd)) return TRUE;
  auto q = MyQueue();
  if (HWND capture = GetCapture(); capture && IsDescendantOrSelf(hwnd, capture)) ReleaseCapture();
  if (q->active == hwnd) {
    HWND next = NextToActivate(hwnd);
    plat::ui::detail::Activate(next, false);
    if (q->active == hwnd) q->active = nullptr;  // refused: nothing stays active on a destroyed window
  }
  if (q->focus && IsDescendantOrSelf(hwnd, q->focus)) {
    HWND losing = q->focus;
    HWND next = child && IsWindow(parent) && !IsDescendantOrSelf(hwnd, parent) ? parent : nullptr;
    q->focus = next;
    CallProc(losing, WM_KILLFOCUS, reinterpret_cast<WPARAM>(next), 0);
    if (next && q->focus == next) CallProc(next, WM_SETFOCUS, reinterpret_cast<WPARAM>(losing), 0);
  }
  if (child && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, GetDlgCtrlID(hwnd)), reinterpret_cast<LPARAM>(hwnd));
  RECT gone{};
  bool shown = child && IsWindowVisible(hwnd) && GetWindowRect(hwnd, &gone);
  DestroyRecursive(hwnd, false);
  if (shown && IsWindow(parent)) plat::ui::detail::AfterChildGone(parent, gone);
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

// ---- the tree

HWND GetParent(HWND hwnd) {
  HWND r = nullptr;
  ReadWindow(hwnd, [&](const Window& w) { r = IsChildL(w) ? w.parent : w.owner; });
  return r;
}

namespace {

HWND SetParentHere(HWND hwnd, HWND parent) {
  if (parent == hwnd || (parent && (!IsWindow(parent) || IsDescendantOrSelf(hwnd, parent)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND old = nullptr;
  bool ok = false;
  const HWND oldTop = GetAncestor(hwnd, GA_ROOT);
  RECT oldScreen{};
  GetWindowRect(hwnd, &oldScreen);
  const bool wasShown = IsWindowVisible(hwnd) != FALSE;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    Window* w = FindL(hwnd);
    if (w) {
      ok = true;
      DetachL(mgr, hwnd, *w);
      old = w->parent;
      w->parent = parent;
      w->messageOnly = false;
      if (parent) w->owner = nullptr;
      LinkBelowL(mgr, hwnd, *w, nullptr);
    }
  }
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  plat::ui::detail::AfterParentChanged(hwnd, old, oldTop, oldScreen, wasShown);
  return old;
}

}  // namespace

HWND SetParent(HWND hwnd, HWND parent) {
  return OnWindowsThread(hwnd, HWND{nullptr}, [&] { return SetParentHere(hwnd, parent); });
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  if (flags == GA_PARENT)
    if (const Window* w = CachedOwn(hwnd)) return IsChildL(*w) ? w->parent : nullptr;
  if (flags == GA_ROOT)
    for (HWND h = hwnd; const Window* w = CachedOwn(h); h = w->parent)
      if (!IsChildL(*w)) return h;
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  Window* w = hwnd ? FindL(hwnd) : nullptr;
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return IsChildL(*w) ? w->parent : nullptr;
    case GA_ROOT:
    case GA_ROOTOWNER: {
      HWND h = hwnd;
      while (w && IsChildL(*w)) {
        h = w->parent;
        w = FindL(h);
      }
      if (flags == GA_ROOTOWNER)
        while (w && w->owner) {
          h = w->owner;
          w = FindL(h);
        }
      return h;
    }
    default:
      return nullptr;
  }
}

HWND GetWindow(HWND hwnd, UINT relation) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  Window* w = FindL(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (relation == GW_OWNER) return IsChildL(*w) ? nullptr : w->owner;
  if (relation == GW_CHILD) {
    auto it = mgr.stacks.find(Key(hwnd));
    return it == mgr.stacks.end() ? nullptr : it->second.top;
  }
  if (!w->linked) return nullptr;
  const Stack& s = mgr.stacks[Key(w->parent)];
  switch (relation) {
    case GW_HWNDFIRST:
      return s.top;
    case GW_HWNDLAST:
      return s.bottom;
    case GW_HWNDNEXT:
      return w->below;
    case GW_HWNDPREV:
      return w->above;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  if (!hwnd) {
    auto tops = ZOrder(nullptr);
    return tops.empty() ? nullptr : tops.front();
  }
  return GetWindow(hwnd, GW_CHILD);
}

BOOL IsChild(HWND parent, HWND hwnd) {
  for (HWND h = GetAncestor(hwnd, GA_PARENT); h; h = GetAncestor(h, GA_PARENT))
    if (h == parent) return TRUE;
  return FALSE;
}

namespace {
bool EnumDescendants(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  for (HWND child : ZOrder(parent)) {
    if (!IsWindow(child)) continue;
    if (!proc(child, lParam)) return false;
    if (!EnumDescendants(child, proc, lParam)) return false;
  }
  return true;
}
}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!parent || !proc) return FALSE;
  return EnumDescendants(parent, proc, lParam) ? TRUE : FALSE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  for (HWND h : ZOrder(nullptr))
    if (IsWindow(h) && !proc(h, lParam)) return FALSE;
  return TRUE;
}

namespace plat::ui::detail {

HWND HitWindow(POINT pt, LRESULT* hitOut, bool skipDisabled) {
  LRESULT hit = HTNOWHERE;
  HWND found = nullptr;
  for (HWND top : ZOrder(nullptr)) {
    RECT r{};
    if (!IsWindowVisible(top) || !GetWindowRect(top, &r) || !Contains(r, pt)) continue;
    if (skipDisabled && !IsWindowEnabled(top)) continue;
    hit = SendMessageW(top, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    if (hit == HTTRANSPARENT) continue;
    found = top;
    break;
  }
  // Down through the children under the point, inside each parent's client
  // area; nothing inside a disabled top-level window takes input.
  for (HWND h = found && IsWindowEnabled(found) ? found : nullptr; h;) {
    RECT client{};
    {
      Manager& mgr = Mgr();
      std::lock_guard<std::mutex> lock(mgr.m);
      Window* w = FindL(h);
      if (w) client = ScreenClientL(*w);
    }
    if (!Contains(client, pt)) break;
    HWND next = nullptr;
    for (HWND c : ZOrder(h)) {
      RECT r{};
      if (!(GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) || !GetWindowRect(c, &r) || !Contains(r, pt)) continue;
      if (!IsWindowEnabled(c)) break;  // input over a disabled child goes to its parent
      LRESULT childHit = SendMessageW(c, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
      if (childHit == HTTRANSPARENT) continue;
      next = c;
      hit = childHit;
      break;
    }
    if (!next) break;
    found = h = next;
  }
  if (hitOut) *hitOut = found ? hit : HTNOWHERE;
  return found;
}

}  // namespace plat::ui::detail

namespace plat::ui::detail {
std::uint64_t TreeGeneration() { return g_treeGeneration.load(std::memory_order_relaxed); }
}  // namespace plat::ui::detail

HWND WindowFromPoint(POINT pt) {
  return plat::ui::detail::HitWindow(pt, nullptr, true);
}

HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  RECT client{};
  if (!GetClientRect(parent, &client) || !Contains(client, pt)) return nullptr;
  for (HWND c : ZOrder(parent)) {
    RECT r{};
    if (!GetWindowRect(c, &r)) continue;
    POINT s = pt;
    ClientToScreen(parent, &s);
    if (Contains(r, s)) return c;
  }
  return parent;
}

// ---- window data

namespace {

bool ReadExtra(const Window& w, int index, void* out, std::size_t size) {
  if (index < 0 || static_cast<std::size_t>(index) + size > w.extraBytes) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  if (index % 8 == 0 && size == 8) {  // a pointer in its slot, as controls keep their state
    const std::uint64_t word = w.extra[static_cast<std::size_t>(index) / 8];
    std::memcpy(out, &word, 8);
    return true;
  }
  auto* o = static_cast<unsigned char*>(out);
  for (auto at = static_cast<std::size_t>(index); size > 0;) {
    const std::uint64_t word = w.extra[at / 8];
    const std::size_t n = std::min(size, 8 - at % 8);
    std::memcpy(o, reinterpret_cast<const unsigned char*>(&word) + at % 8, n);
    o += n;
    at += n;
    size -= n;
  }
  return true;
}

// With the lock held.
bool WriteExtra(Window& w, int index, const void* in, std::size_t size) {
  if (index < 0 || static_cast<std::size_t>(index) + size > w.extraBytes) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  const auto* i = static_cast<const unsigned char*>(in);
  for (auto at = static_cast<std::size_t>(index); size > 0;) {
    std::uint64_t word = w.extra[at / 8];
    const std::size_t n = std::min(size, 8 - at % 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&word) + at % 8, i, n);
    w.extra[at / 8] = word;
    i += n;
    at += n;
    size -= n;
  }
  return true;
}

// Read without the lock, a value is read whole only inside one word; one across two is read under it.
bool OneWord(int index, std::size_t size) {
  return index < 0 || static_cast<std::size_t>(index) / 8 == (static_cast<std::size_t>(index) + size - 1) / 8;
}

LONG_PTR GetLong(HWND hwnd, int index, std::size_t size) {
  LONG_PTR r = 0;
  auto read = [&](const Window& w) {
    switch (index) {
      case GWLP_WNDPROC:
        r = reinterpret_cast<LONG_PTR>(w.proc.Load());
        break;
      case GWLP_HINSTANCE:
        r = reinterpret_cast<LONG_PTR>(w.instance.Load());
        break;
      case GWLP_HWNDPARENT:
        r = reinterpret_cast<LONG_PTR>(static_cast<HWND>(IsChildL(w) ? w.parent : w.owner));
        break;
      case GWLP_ID:
        r = w.id;
        break;
      case GWL_STYLE:
        r = static_cast<LONG>(w.style);
        break;
      case GWL_EXSTYLE:
        r = static_cast<LONG>(w.exStyle);
        break;
      case GWLP_USERDATA:
        r = w.userData;
        break;
      default:
        if (size == sizeof(LONG)) {
          LONG v = 0;
          if (ReadExtra(w, index, &v, sizeof v)) r = v;
        } else {
          ReadExtra(w, index, &r, sizeof r);
        }
    }
  };
  if (OneWord(index, size))
    ReadWindow(hwnd, read);
  else
    WithWindow(hwnd, read);
  return r;
}

}  // namespace

// The scroll bars come and go without WM_STYLECHANGING / WM_STYLECHANGED: the style a window was
// given keeps its bars, whatever its range shows now.
void plat::ui::detail::SetStyleQuietly(HWND hwnd, DWORD style) {
  WithWindow(hwnd, [&](Window& w) { w.style = style; });
}

bool plat::ui::detail::NormalRect(HWND hwnd, RECT* get, const RECT* set) {
  return WithWindow(hwnd, [&](Window& w) {
    if (set) w.normal = *set;
    if (get) *get = w.normal;
  });
}

namespace {

LONG_PTR SetLong(HWND hwnd, int index, LONG_PTR value, std::size_t size) {
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    return OnWindowsThread(hwnd, LONG_PTR{0}, [&]() -> LONG_PTR {
      STYLESTRUCT ss{static_cast<DWORD>(GetLong(hwnd, index, size)), static_cast<DWORD>(value)};
      if (!IsWindow(hwnd)) return 0;
      CallProc(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
      WithWindow(hwnd, [&](Window& w) { (index == GWL_STYLE ? w.style : w.exStyle) = ss.styleNew; });
      TreeChanged();
      CallProc(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
      return static_cast<LONG>(ss.styleOld);
    });
  }
  LONG_PTR old = 0;
  WithWindow(hwnd, [&](Window& w) {
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w.proc.Exchange(reinterpret_cast<WNDPROC>(value)));
        break;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w.instance.Exchange(reinterpret_cast<HINSTANCE>(value)));
        break;
      case GWLP_HWNDPARENT:
        if (!IsChildL(w)) old = reinterpret_cast<LONG_PTR>(w.owner.Exchange(reinterpret_cast<HWND>(value)));
        break;
      case GWLP_ID:
        if (w.linked) {
          Stack& stack = Mgr().stacks[Key(w.parent)];
          stack.RemoveId(w.id, hwnd);
          stack.AddId(value, hwnd);
        }
        old = w.id.Exchange(value);
        break;
      case GWLP_USERDATA:
        old = w.userData.Exchange(value);
        break;
      default:
        if (size == sizeof(LONG)) {
          LONG v = static_cast<LONG>(value), prev = 0;
          if (ReadExtra(w, index, &prev, sizeof prev) && WriteExtra(w, index, &v, sizeof v)) old = prev;
        } else if (ReadExtra(w, index, &old, sizeof old)) {
          WriteExtra(w, index, &value, sizeof value);
        }
    }
  });
  return old;
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return GetLong(hwnd, index, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  return SetLong(hwnd, index, value, sizeof(LONG_PTR));
}
LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetLong(hwnd, index, sizeof(LONG))); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetLong(hwnd, index, value, sizeof(LONG)));
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)); }

HWND GetDlgItem(HWND parent, int id) {
  HWND found = nullptr;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    auto stack = mgr.stacks.find(Key(parent));
    if (stack != mgr.stacks.end()) {
      auto it = stack->second.ids.find(id);
      if (it != stack->second.ids.end()) {
        found = it->second.only;
        if (!found) {  // several children share the id: the one on top, as a walk of the z-order finds it
          ForEachChildL(mgr, parent, [&](HWND h) {
            if (!found && static_cast<int>(FindL(h)->id) == id) found = h;
          });
        }
      }
    }
  }
  if (!found) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return found;
}

bool plat::ui::HasDlgItem(HWND parent, int id) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto stack = mgr.stacks.find(Key(parent));
  return stack != mgr.stacks.end() && stack->second.ids.count(id) != 0;
}

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, wchar_t* text, int count) {
  if (!text || count <= 0) return 0;
  text[0] = 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

// ---- geometry

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT r{};
  if (const Window* w = CachedOwn(hwnd); w && ScreenRectBy(*w, CachedOwn, &r)) {
    *rect = r;
    return TRUE;
  }
  if (!WithWindow(hwnd, [&](Window& w) { r = ScreenRectL(w); })) return FALSE;
  *rect = r;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT r{};
  if (!ReadWindow(hwnd, [&](const Window& w) { r = RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top}; }))
    return FALSE;
  *rect = r;
  return TRUE;
}

namespace {
bool ClientOrigin(HWND hwnd, POINT* o) {
  if (!hwnd) {
    *o = POINT{0, 0};
    return true;
  }
  if (const Window* w = CachedOwn(hwnd); w && ClientOriginBy(*w, CachedOwn, o)) return true;
  return WithWindow(hwnd, [&](Window& w) { *o = ClientOriginL(w); });
}
}  // namespace

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  POINT o{};
  if (!pt || !hwnd || !ClientOrigin(hwnd, &o)) return FALSE;
  *pt = POINT{Sat(static_cast<long long>(pt->x) + o.x), Sat(static_cast<long long>(pt->y) + o.y)};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  POINT o{};
  if (!pt || !hwnd || !ClientOrigin(hwnd, &o)) return FALSE;
  *pt = POINT{Sat(static_cast<long long>(pt->x) - o.x), Sat(static_cast<long long>(pt->y) - o.y)};
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT a{}, b{};
  if (!ClientOrigin(from, &a) || !ClientOrigin(to, &b)) return 0;
  const long long dx = static_cast<long long>(a.x) - b.x, dy = static_cast<long long>(a.y) - b.y;
  for (UINT i = 0; points && i < count; ++i) points[i] = POINT{Sat(points[i].x + dx), Sat(points[i].y + dy)};
  SetLastError(0);
  return static_cast<int>(MAKELONG(static_cast<WORD>(Sat(dx)), static_cast<WORD>(Sat(dy))));
}

namespace {

BOOL SetWindowPosHere(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS wp{hwnd, insertAfter, x, y, std::max(cx, 0), std::max(cy, 0), flags};
  bool child = false;
  RECT oldScreen{};
  const bool wasShown = IsWindowVisible(hwnd) && GetWindowRect(hwnd, &oldScreen);
  if (!WithWindow(hwnd, [&](Window& w) {
        child = IsChildL(w);
        if (wp.flags & SWP_NOMOVE) {
          wp.x = w.rect.left;
          wp.y = w.rect.top;
        } else if (wp.x == w.rect.left && wp.y == w.rect.top) {
          wp.flags |= SWP_NOMOVE;
        }
        if (wp.flags & SWP_NOSIZE) {
          wp.cx = w.rect.right - w.rect.left;
          wp.cy = w.rect.bottom - w.rect.top;
        } else if (wp.cx == w.rect.right - w.rect.left && wp.cy == w.rect.bottom - w.rect.top) {
          wp.flags |= SWP_NOSIZE;
        }
        bool visible = (w.style & WS_VISIBLE) != 0;
        if ((wp.flags & SWP_SHOWWINDOW) && visible) wp.flags &= ~SWP_SHOWWINDOW;
        if ((wp.flags & SWP_HIDEWINDOW) && !visible) wp.flags &= ~SWP_HIDEWINDOW;
      }))
    return FALSE;
  if (!(wp.flags & SWP_NOSENDCHANGING)) CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  wp.cx = std::max(wp.cx, 0);
  wp.cy = std::max(wp.cy, 0);
  bool resized = false, moved = false;
  POINT delta{0, 0};
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    Window* w = FindL(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT next = w->rect;
    if (!(wp.flags & SWP_NOMOVE)) next = SatRect(wp.x, wp.y, next.right - next.left, next.bottom - next.top);
    if (!(wp.flags & SWP_NOSIZE)) next = SatRect(next.left, next.top, wp.cx, wp.cy);
    resized = next.right - next.left != w->rect.right - w->rect.left ||
              next.bottom - next.top != w->rect.bottom - w->rect.top;
    moved = next.left != w->rect.left || next.top != w->rect.top;
    if (!resized && !moved) wp.flags |= SWP_NOMOVE | SWP_NOSIZE;
    delta = POINT{Sat(static_cast<long long>(next.left) - w->rect.left), Sat(static_cast<long long>(next.top) - w->rect.top)};
    w->rect = next;
    if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->normal = next;
    if (!resized) {
      w->client = SatShift(w->client, delta.x, delta.y);
    }
    if (!(wp.flags & SWP_NOZORDER)) ReorderL(mgr, hwnd, *w, wp.hwndInsertAfter);
    if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (wp.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    if ((wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) || resized || moved) TreeChanged();
  }
  if (resized || (wp.flags & SWP_FRAMECHANGED)) RecalcClient(hwnd, &wp);
  // Shown or raised, a top-level window becomes the active one.
  if (!child && !(flags & SWP_NOACTIVATE) && (flags & (SWP_SHOWWINDOW | SWP_NOZORDER)) != SWP_NOZORDER &&
      IsWindowVisible(hwnd) &&
      GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId())
    plat::ui::detail::Activate(hwnd, false);
  if ((wp.flags & SWP_HIDEWINDOW) && GetActiveWindow() == hwnd) plat::ui::detail::Activate(NextToActivate(hwnd), false);
  if (!wasShown) GetWindowRect(hwnd, &oldScreen);
  plat::ui::detail::AfterWindowPos(hwnd, oldScreen, wasShown, wp.flags);
  CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  return TRUE;
}

}  // namespace

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return OnWindowsThread(hwnd, FALSE, [&] { return SetWindowPosHere(hwnd, insertAfter, x, y, cx, cy, flags); });
}

HDWP BeginDeferWindowPos(int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* d = new DeferredPos;
  d->positions.reserve(static_cast<std::size_t>(count));
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  mgr.deferred.insert(reinterpret_cast<std::uintptr_t>(d));
  return reinterpret_cast<HDWP>(d);
}

namespace {
DeferredPos* TakeDeferred(HDWP info, bool remove) {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto it = mgr.deferred.find(reinterpret_cast<std::uintptr_t>(info));
  if (it == mgr.deferred.end()) return nullptr;
  if (remove) mgr.deferred.erase(it);
  return reinterpret_cast<DeferredPos*>(info);
}
}  // namespace

HDWP DeferWindowPos(HDWP info, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  DeferredPos* d = TakeDeferred(info, false);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!IsWindow(hwnd)) {  // the whole batch is given up, as its caller will not end it
    delete TakeDeferred(info, true);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto same = std::find_if(d->positions.begin(), d->positions.end(), [&](const WINDOWPOS& p) { return p.hwnd == hwnd; });
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  if (same != d->positions.end())
    *same = wp;
  else
    d->positions.push_back(wp);
  return info;
}

BOOL EndDeferWindowPos(HDWP info) {
  std::unique_ptr<DeferredPos> d(TakeDeferred(info, true));
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL ok = TRUE;
  for (const WINDOWPOS& p : d->positions)
    if (!SetWindowPos(p.hwnd, p.hwndInsertAfter, p.x, p.y, p.cx, p.cy, p.flags)) ok = FALSE;
  return ok;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, std::max(width, 0), std::max(height, 0),
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

namespace {

BOOL ShowWindowHere(HWND hwnd, int command) {
  DWORD style = 0;
  bool child = false;
  RECT normal{};
  if (!WithWindow(hwnd, [&](Window& w) {
        style = w.style;
        child = IsChildL(w);
        normal = w.normal;
      }))
    return FALSE;
  bool wasVisible = (style & WS_VISIBLE) != 0;
  if (command == SW_HIDE) {
    if (!wasVisible) return FALSE;
    CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
  }
  bool activate = !(command == SW_SHOWNA || command == SW_SHOWNOACTIVATE || command == SW_SHOWMINNOACTIVE ||
                    command == SW_MINIMIZE);
  UINT flags = SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE);
  if (!wasVisible) CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
  bool minimize = command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE;
  bool maximize = command == SW_SHOWMAXIMIZED;
  bool restore = command == SW_RESTORE || command == SW_SHOWNORMAL;
  // A decorated top-level on a desktop: the window manager maximises, minimises and restores it, and its
  // answer sets the state and the rectangle (the normal one kept for the restore).
  if (!child && plat::ui::detail::IsNative(hwnd) &&
      ((maximize && !(style & WS_MAXIMIZE)) || (minimize && !(style & WS_MINIMIZE)) ||
       (restore && (style & (WS_MAXIMIZE | WS_MINIMIZE))))) {
    const plat::ui::WindowState state = maximize   ? plat::ui::WindowState::Maximized
                                        : minimize ? plat::ui::WindowState::Minimized
                                                   : plat::ui::WindowState::Normal;
    if (plat::ui::Backend().SetWindowState(hwnd, state)) {
      SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
      return wasVisible;
    }
  }
  if (maximize && !(style & WS_MAXIMIZE)) {
    RECT area{};
    if (child) {
      GetClientRect(GetAncestor(hwnd, GA_PARENT), &area);
    } else {
      MONITORINFO mi{sizeof mi, {}, {}, 0};
      GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
      area = mi.rcWork;
    }
    WithWindow(hwnd, [&](Window& w) { w.style = (w.style | WS_MAXIMIZE) & ~WS_MINIMIZE; });
    SetWindowPos(hwnd, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 (flags & ~(SWP_NOMOVE | SWP_NOSIZE)) | SWP_FRAMECHANGED);
    return wasVisible;
  }
  if (minimize) {
    WithWindow(hwnd, [&](Window& w) { w.style = (w.style | WS_MINIMIZE) & ~WS_MAXIMIZE; });
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_NOACTIVATE);
    CallProc(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    return wasVisible;
  }
  if (restore && (style & (WS_MAXIMIZE | WS_MINIMIZE))) {
    WithWindow(hwnd, [&](Window& w) { w.style &= ~(WS_MAXIMIZE | WS_MINIMIZE); });
    SetWindowPos(hwnd, nullptr, normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top,
                 (flags & ~(SWP_NOMOVE | SWP_NOSIZE)) | SWP_FRAMECHANGED);
    return wasVisible;
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
  return wasVisible;
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int command) {
  return OnWindowsThread(hwnd, FALSE, [&] { return ShowWindowHere(hwnd, command); });
}

BOOL IsWindowVisible(HWND hwnd) {
  // Up the calling thread's own windows without the lock while each was found before.
  for (const Window* w = CachedOwn(hwnd); w; w = CachedOwn(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!IsChildL(*w)) return TRUE;
  }
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  Window* w = hwnd ? FindL(hwnd) : nullptr;
  if (!w) return FALSE;
  for (;;) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!IsChildL(*w)) return TRUE;
    w = FindL(w->parent);
    if (!w) return FALSE;
  }
}

BOOL IsIconic(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL IsZoomed(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

namespace {

BOOL EnableWindowHere(HWND hwnd, BOOL enable) {
  DWORD style = 0;
  if (!WithWindow(hwnd, [&](Window& w) {
        style = w.style;
        if (enable)
          w.style &= ~WS_DISABLED;
        else
          w.style |= WS_DISABLED;
      }))
    return FALSE;
  bool wasDisabled = (style & WS_DISABLED) != 0;
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  if (!enable) {
    if (HWND focus = GetFocus(); focus && IsDescendantOrSelf(hwnd, focus)) SetFocus(nullptr);
    if (HWND capture = GetCapture(); capture && IsDescendantOrSelf(hwnd, capture)) ReleaseCapture();
  }
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

}  // namespace

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  return OnWindowsThread(hwnd, FALSE, [&] { return EnableWindowHere(hwnd, enable); });
}

BOOL IsWindowEnabled(HWND hwnd) {
  DWORD style = WS_DISABLED;
  if (!ReadWindow(hwnd, [&](const Window& w) { style = w.style; })) return FALSE;
  return (style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// ---- focus, activation, capture

namespace plat::ui::detail {

HWND Activate(HWND hwnd, bool byMouse) {
  // Another thread's window is activated on its thread, among that thread's windows (a click on it).
  if (hwnd && GetWindowThreadProcessId(hwnd, nullptr) != plat::CurrentThreadId())
    return OnWindowsThread(hwnd, HWND{nullptr}, [&] { return Activate(hwnd, byMouse); });
  auto q = MyQueue();
  HWND old = q->active;
  if (hwnd == old) {
    // Already this thread's active window, it comes in front of another thread's (a click on it, say).
    bool front = false;
    if (hwnd) {
      Manager& mgr = Mgr();
      std::lock_guard<std::mutex> lock(mgr.m);
      front = std::exchange(mgr.foreground, hwnd) != hwnd;
    }
    if (front && !ReportingFocus() && IsNative(hwnd)) plat::ui::Backend().Activate(hwnd);
    return old;
  }
  if (hwnd && Destroying(hwnd)) return nullptr;
  if (hwnd) {
    CBTACTIVATESTRUCT cbt{byMouse ? TRUE : FALSE, old};
    if (CallHooks(WH_CBT, HCBT_ACTIVATE, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt)))
      return nullptr;
  }
  if (old && IsWindow(old)) {
    CallProc(old, WM_NCACTIVATE, FALSE, 0);
    CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)), reinterpret_cast<LPARAM>(hwnd));
  }
  q->active = hwnd && IsWindow(hwnd) ? hwnd : nullptr;
  {
    // A thread that lets its window go leaves another thread's foreground window alone (reports of the
    // display reach each thread in its own time: the gain elsewhere may be taken in first).
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    if (q->active || mgr.foreground == old) mgr.foreground = q->active;
  }
  if (!old != !q->active) {
    DWORD self = plat::CurrentThreadId();
    for (HWND top : ZOrder(nullptr))
      if (GetWindowThreadProcessId(top, nullptr) == self)
        CallProc(top, WM_ACTIVATEAPP, q->active ? TRUE : FALSE, 0);
  }
  if (q->active) {
    CallProc(hwnd, WM_NCACTIVATE, TRUE, 0);
    CallProc(hwnd, WM_ACTIVATE, MAKEWPARAM(byMouse ? WA_CLICKACTIVE : WA_ACTIVE, IsIconic(hwnd)),
             reinterpret_cast<LPARAM>(old));
  }
  // The display's focus follows, unless it is what told us.
  if (q->active && q->active == hwnd && !ReportingFocus() && IsNative(hwnd))
    plat::ui::Backend().Activate(hwnd);
  // The focus never stays in a window that is no longer active.
  if (q->focus && (!q->active || GetAncestor(q->focus, GA_ROOT) != q->active)) {
    HWND losing = q->focus;
    q->focus = nullptr;
    CallProc(losing, WM_KILLFOCUS, 0, 0);
  }
  return old;
}

}  // namespace plat::ui::detail

HWND SetActiveWindow(HWND hwnd) {
  if (hwnd) {
    hwnd = GetAncestor(hwnd, GA_ROOT);
    if (!hwnd || GetWindowThreadProcessId(hwnd, nullptr) != plat::CurrentThreadId()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  return plat::ui::detail::Activate(hwnd, false);
}

HWND GetActiveWindow() { return MyQueue()->active; }

BOOL SetForegroundWindow(HWND hwnd) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root) return FALSE;
  return OnWindowsThread(root, FALSE, [&] {
    plat::ui::detail::Activate(root, false);
    return GetActiveWindow() == root ? TRUE : FALSE;
  });
}

HWND GetForegroundWindow() {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  return mgr.foreground;
}

HWND SetFocus(HWND hwnd) {
  auto q = MyQueue();
  HWND before = q->focus;
  if (hwnd) {
    DWORD thread = 0;
    if (!LookupProc(hwnd, nullptr, &thread) || thread != plat::CurrentThreadId() || Destroying(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    HWND root = GetAncestor(hwnd, GA_ROOT);
    if (root != q->active) {
      plat::ui::detail::Activate(root, false);
      if (q->active != root) return nullptr;  // activation refused
    }
  }
  HWND old = q->focus;  // the activation may have moved it meanwhile
  if (old == hwnd) return before;
  q->focus = hwnd;
  if (old && IsWindow(old)) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && q->focus == hwnd) CallProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  if (hwnd && q->focus == hwnd) plat::ui::detail::DialogFocusChanged(old, hwnd);
  return before;
}

HWND GetFocus() { return MyQueue()->focus; }

namespace plat::ui::detail {

HWND FocusOf(DWORD thread) {
  auto q = FindQueue(thread);
  return q ? q->focus.load() : nullptr;
}

HWND ActiveOf(DWORD thread) {
  auto q = FindQueue(thread);
  return q ? q->active.load() : nullptr;
}

}  // namespace plat::ui::detail

HWND SetCapture(HWND hwnd) {
  DWORD thread = 0;
  if (!LookupProc(hwnd, nullptr, &thread) || thread != plat::CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = nullptr;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    old = std::exchange(mgr.capture, hwnd);
  }
  plat::ui::Backend().GrabPointer(GetAncestor(hwnd, GA_ROOT));
  if (old && old != hwnd) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  DWORD oldThread = 0;
  return old && LookupProc(old, nullptr, &oldThread) && oldThread == thread ? old : nullptr;
}

BOOL ReleaseCapture() {
  HWND old = nullptr;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    Window* w = mgr.capture ? FindL(mgr.capture) : nullptr;
    if (w && w->thread != plat::CurrentThreadId()) return TRUE;  // another thread's capture stays
    old = std::exchange(mgr.capture, nullptr);
  }
  if (old) {
    plat::ui::Backend().UngrabPointer();
    SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() {
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  Window* w = mgr.capture ? FindL(mgr.capture) : nullptr;
  return w && w->thread == plat::CurrentThreadId() ? mgr.capture : nullptr;
}

// ---- hooks

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if ((idHook != WH_GETMESSAGE && idHook != WH_CBT) || !proc) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if (threadId != 0 && threadId != plat::CurrentThreadId()) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  HHOOK h = nullptr;
  {
    Manager& mgr = Mgr();
    std::lock_guard<std::mutex> lock(mgr.m);
    h = reinterpret_cast<HHOOK>(mgr.nextHook++);
  }
  auto q = MyQueue();
  q->hooks.insert(q->hooks.begin(), Hook{h, idHook, proc});
  return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  auto q = MyQueue();
  auto it = std::find_if(q->hooks.begin(), q->hooks.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == q->hooks.end()) {
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
  }
  q->hooks.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  auto q = MyQueue();
  auto it = std::find_if(q->hooks.begin(), q->hooks.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == q->hooks.end()) return 0;
  int id = it->id;
  for (++it; it != q->hooks.end(); ++it)
    if (it->id == id) {
      HOOKPROC proc = it->proc;
      return proc(code, wParam, lParam);
    }
  return 0;
}

// ---- messages

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{hwnd, message, wParam, lParam, MessageTime(), CursorPos()};
  if (!hwnd) return PostTo(MyQueue(), Posted{msg, nullptr, 0});
  auto q = QueueOfWindow(hwnd);
  return q ? PostTo(q, Posted{msg, nullptr, 0}) : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto q = threadId == plat::CurrentThreadId() ? MyQueue() : FindQueue(threadId);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(q, Posted{MSG{nullptr, message, wParam, lParam, MessageTime(), CursorPos()}, nullptr, 0});
}

namespace plat::ui::detail {

void PostInput(const MSG& msg, std::shared_ptr<const KeyState> keys, unsigned flags) {
  if (auto q = QueueOfWindow(msg.hwnd)) PostTo(q, Posted{msg, std::move(keys), flags});
}

void PostNext(const MSG& msg) {
  auto q = MyQueue();
  auto keys = std::make_shared<const KeyState>(q->keys);
  PostTo(q, Posted{msg, keys, q->inputFlags}, true);
}

const KeyState& ThreadKeyState() { return MyQueue()->keys; }
unsigned ThreadInputFlags() { return MyQueue()->inputFlags; }

void SetSpy(test::MessageSpy* spy) { t_spy = spy; }

bool SetText(HWND hwnd, const wchar_t* text) {
  return WithWindow(hwnd, [&](Window& w) { w.text = text ? text : L""; });
}

std::wstring Text(HWND hwnd) {
  std::wstring t;
  WithWindow(hwnd, [&](Window& w) { t = w.text; });
  return t;
}

HICON SwapIcon(HWND hwnd, WPARAM kind, HICON icon) {
  HICON old = nullptr;
  WithWindow(hwnd, [&](Window& w) { old = std::exchange(kind == ICON_BIG ? w.iconBig : w.iconSmall, icon); });
  return old;
}

HICON Icon(HWND hwnd, WPARAM kind) {
  HICON icon = nullptr;
  WithWindow(hwnd, [&](Window& w) { icon = kind == ICON_BIG ? w.iconBig : w.iconSmall; });
  return icon;
}

HCURSOR ClassCursor(HWND hwnd) {
  HCURSOR c = nullptr;
  WithWindow(hwnd, [&](Window& w) { c = w.cls->info.hCursor; });
  return c;
}

HBRUSH ClassBrush(HWND hwnd) {
  HBRUSH b = nullptr;
  WithWindow(hwnd, [&](Window& w) { b = w.cls->info.hbrBackground; });
  return b;
}

void WakeThread(DWORD thread) {
  if (t_queue && t_queue->thread == thread) {
    t_queue->Wake();
    return;
  }
  if (auto q = FindQueue(thread)) q->Wake();
}

UINT ClassStyle(HWND hwnd) {
  UINT s = 0;
  WithWindow(hwnd, [&](Window& w) { s = w.cls->info.style; });
  return s;
}

}  // namespace plat::ui::detail

namespace {

// Queues sm to the target and waits for its answer, running what other threads send to the sender
// meanwhile (so two threads sending to each other both go on). False when the target has ended.
bool SendAndWait(ThreadQueue& target, const std::shared_ptr<SentMessage>& sm, LRESULT* result) {
  {
    std::lock_guard<std::mutex> lock(target.m);
    if (target.ended) return false;
    target.sent.push_back(sm);
  }
  target.Wake();
  ThreadQueue& self = *sm->sender;
  for (;;) {
    DispatchSent(self);
    {
      std::lock_guard<std::mutex> lock(self.m);
      if (sm->done) {
        *result = sm->result;
        return true;
      }
    }
    Wait(self, -1);
  }
}

}  // namespace

namespace plat::ui::detail {

void MakeMessageQueue() { MyQueue(); }

bool RunOnThread(DWORD thread, const std::function<void()>& work) {
  const DWORD me = plat::CurrentThreadId();
  if (thread == me) {
    work();
    return true;
  }
  auto target = FindQueue(thread);
  if (!target) return false;
  // A thread whose queue has ended (its windows going as it exits) waits on a queue of its own that no
  // one else sees, and makes no new one.
  auto self = FindQueue(me);
  if (!self) self = std::make_shared<ThreadQueue>(me);
  auto sm = std::make_shared<SentMessage>(SentMessage{nullptr, 0, 0, 0, self});
  sm->work = &work;
  LRESULT ran = 0;
  return SendAndWait(*target, sm, &ran) && ran == 1;
}

bool QueueOnThread(DWORD thread, std::function<void()> work) {
  auto target = FindQueue(thread);
  if (!target) return false;
  auto sm = std::make_shared<SentMessage>(SentMessage{nullptr, 0, 0, 0, nullptr});
  sm->queued = std::move(work);
  {
    std::lock_guard<std::mutex> lock(target->m);
    if (target->ended) return false;
    target->sent.push_back(std::move(sm));
  }
  target->Wake();
  return true;
}

}  // namespace plat::ui::detail

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The calling thread's own window, found before: its procedure at once.
  if (const Window* w = CachedOwn(hwnd)) return CallWith(w->proc, hwnd, message, wParam, lParam);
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
  LRESULT result = 0;
  SendAndWait(*target, std::make_shared<SentMessage>(SentMessage{hwnd, message, wParam, lParam, self}), &result);
  return result;
}

UINT RegisterWindowMessageW(const wchar_t* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Manager& mgr = Mgr();
  std::lock_guard<std::mutex> lock(mgr.m);
  auto [it, added] = mgr.registeredMessages.emplace(FoldName(name), 0);
  if (added) {
    if (mgr.registeredMessages.size() > 0x3FFF) {  // the range 0xC000-0xFFFF is full
      mgr.registeredMessages.erase(it);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    it->second = 0xC000 + static_cast<UINT>(mgr.registeredMessages.size() - 1);
  }
  return it->second;
}

LONG GetMessageTime() { return static_cast<LONG>(MyQueue()->lastTime); }

DWORD GetMessagePos() {
  POINT p = MyQueue()->lastPos;
  return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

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
    if (Retrieve(*q, msg, hwnd, filterMin, filterMax, true)) {
      NoteRetrieved(*q, *msg);
      RunGetMessageHooks(msg, true);
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    Wait(*q, NextTimeout(*q, hwnd, filterMin, filterMax));
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) return FALSE;
  auto q = MyQueue();
  Wait(*q, 0);  // serve watched fds that are ready
  DispatchSent(*q);
  bool remove = (removeMsg & PM_REMOVE) != 0;
  if (!Retrieve(*q, msg, hwnd, filterMin, filterMax, remove)) return FALSE;
  NoteRetrieved(*q, *msg);
  RunGetMessageHooks(msg, remove);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (plat::ui::detail::ScrollTrackingTakes(*msg)) return 0;
  if (plat::ui::detail::FrameTrackingTakes(*msg)) return 0;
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
  if (!LookupProc(msg->hwnd, nullptr, &thread)) {
    // Posted as its window went away, on another thread: dropped here.
    Discard(std::deque<Posted>{Posted{*msg, nullptr, 0}});
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (thread != plat::CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT && IsWindow(msg->hwnd)) plat::ui::detail::AfterPaintDispatched(msg->hwnd);
  return r;
}

namespace {

UINT_PTR SetTimerOf(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc, UINT message) {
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
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && t.message == message; });
  if (it != q->timers.end())
    *it = Timer{hwnd, id, elapse, due, proc, message};
  else
    q->timers.push_back(Timer{hwnd, id, elapse, due, proc, message});
  return id ? id : 1;
}

BOOL KillTimerOf(HWND hwnd, UINT_PTR id, UINT message) {
  auto q = MyQueue();
  std::lock_guard<std::mutex> lock(q->m);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && t.message == message; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  return SetTimerOf(hwnd, id, elapseMs, proc, WM_TIMER);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) { return KillTimerOf(hwnd, id, WM_TIMER); }

UINT_PTR plat::ui::detail::SetSystemTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, UINT message) {
  return SetTimerOf(hwnd, id, elapseMs, nullptr, message);
}

BOOL plat::ui::detail::KillSystemTimer(HWND hwnd, UINT_PTR id, UINT message) {
  return KillTimerOf(hwnd, id, message);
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
    TranslateMessage(&msg);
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
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

bool WaitServingSent(int fd, std::uint32_t timeoutMs) {
  constexpr std::uint32_t kForever = 0xFFFFFFFFu;
  // The clock may be a test's, moved by another thread: look at it at least this often.
  constexpr int kSliceMs = 10;
  auto q = MyQueue();
  const std::uint64_t start = plat::Clock().NowMs();
  for (;;) {
    DispatchSent(*q);
    int waitMs = -1;
    if (timeoutMs != kForever) {
      std::uint64_t now = plat::Clock().NowMs();
      if (now - start >= timeoutMs) {
        if (fd < 0) return false;
        pollfd last{fd, POLLIN, 0};
        return poll(&last, 1, 0) > 0 && (last.revents & POLLIN);
      }
      waitMs = static_cast<int>(std::min<std::uint64_t>(timeoutMs - (now - start), kSliceMs));
    }
    std::vector<pollfd> fds{{q->wakeFd, POLLIN, 0}};
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    int n = PollWithBackend(fds, waitMs);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    // GetMessage and PeekMessage look at the queue before they wait, so the
    // wake-up of a posted message can be taken here.
    if (fds[0].revents) q->Drain();
    if (fd >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) return true;
  }
}

bool WaitServingSent(plat::FdEvent& event, std::uint32_t timeoutMs) {
  constexpr std::uint32_t kForever = 0xFFFFFFFFu;
  const std::uint64_t start = plat::Clock().NowMs();
  for (;;) {
    std::uint32_t left = kForever;
    if (timeoutMs != kForever) {
      std::uint64_t spent = plat::Clock().NowMs() - start;
      left = spent >= timeoutMs ? 0 : static_cast<std::uint32_t>(timeoutMs - spent);
    }
    if (!WaitServingSent(event.Fd(), left)) return false;
    if (event.Wait(0)) return true;  // takes an auto-reset event
    if (left == 0) return false;
  }
}

void SetDiscardedMessageHandler(UINT message, std::function<void(const MSG&)> handler) {
  DiscardHandlers& d = Discards();
  std::lock_guard<std::mutex> lock(d.m);
  if (handler)
    d.byMessage[message] = std::move(handler);
  else
    d.byMessage.erase(message);
}

void WatchFd(int fd, std::function<void()> onReady) { MyQueue()->watches[fd] = std::move(onReady); }

void UnwatchFd(int fd) { MyQueue()->watches.erase(fd); }

void WatchFdWritable(int fd, std::function<void()> onReady) { MyQueue()->writeWatches[fd] = std::move(onReady); }

void UnwatchFdWritable(int fd) { MyQueue()->writeWatches.erase(fd); }

bool WaitForInput(std::uint32_t timeoutMs) {
  auto q = MyQueue();
  MSG msg;
  DispatchSent(*q);
  if (Retrieve(*q, &msg, nullptr, 0, 0, false)) return true;
  int waitMs = static_cast<int>(std::min<std::uint32_t>(timeoutMs, USER_TIMER_MAXIMUM));
  const int timerMs = NextTimeout(*q, nullptr, 0, 0);
  if (timerMs >= 0) waitMs = std::min(waitMs, timerMs);
  Wait(*q, waitMs);
  DispatchSent(*q);
  return Retrieve(*q, &msg, nullptr, 0, 0, false);
}

}  // namespace plat::ui
