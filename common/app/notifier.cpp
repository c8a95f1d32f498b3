#include "common/app/notifier.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/window.h"

namespace {

std::atomic<DWORD> g_defaultMode{kDeliverAnyThread};

// The notifier window. Held by a static so it goes with the process's static
// objects; the mutex only guards the pointer, never a call into the window.
std::mutex g_windowMutex;
std::unique_ptr<CNotifierWin> g_window;

CNotifierWin* ExistingWindow() {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  return g_window.get();
}

// Thread tracking: a thread-local slot that stays unallocated unless asked for.
std::atomic<bool> g_trackingOn{false};
pthread_key_t g_trackKey;

void LogError(int line, const std::wstring& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr())
    log->Log(kLogError, fmt::format(L"{}({}): {}", L"notifier.cpp", line, text));
}

bool DeliveryAllowed(const CNotifier::Subscription& record) {
  DWORD mode = record.mode ? record.mode : g_defaultMode.load();
  return mode != kDeliverSubscriberThread || plat::CurrentThreadId() == record.thread;
}

void ShowBlockedWarning() {
  VrnMessageBox(GetAppContext()->GetMainWnd(), L"Internal Warning - Notification delivery blocked.",
                L"Program Warning", MB_ICONWARNING);
}

// Shows the blocked-delivery warning on the UI thread.
class CBlockedWarning final : public vrn::notifier::CPendingHandler {
 public:
  void Invoke() override { ShowBlockedWarning(); }
  bool IsFor(vrn::notifier::CClosure*) override { return false; }
  void* GetOwner() override { return nullptr; }
};

// How many notifier locks this thread holds while it calls observers. An
// observer may notify or subscribe again from OnNotify, so releasing the inner
// lock does not mean the thread holds none.
thread_local int t_notifyDepth = 0;

struct NotifyDepth {
  NotifyDepth() { ++t_notifyDepth; }
  ~NotifyDepth() { --t_notifyDepth; }
  NotifyDepth(const NotifyDepth&) = delete;
  NotifyDepth& operator=(const NotifyDepth&) = delete;
};

// A refused delivery is reported only once no notifier lock is held, and only
// on the UI thread: a box is modal and must neither stall the notifying thread
// under the lock nor appear on a thread that pumps no messages.
void ReportBlockedDelivery() {
  CNotifierWin* win = ExistingWindow();
  if (t_notifyDepth == 0 && win && win->GetHwnd() && win->GetThreadId() == plat::CurrentThreadId())
    ShowBlockedWarning();
  else if (!vrn::notifier::PostPendingHandler(new CBlockedWarning))
    LogError(__LINE__, L"CNotifier::Notify - Internal Warning - Notification delivery blocked.");
}

class CTrackNotifiers final : public vrn::notifier::ITrackNotifiers {
 public:
  void Release() override { delete this; }
  void Attach() override {
    if (g_trackingOn && !pthread_getspecific(g_trackKey)) pthread_setspecific(g_trackKey, this);
  }
  void Detach() override {
    if (g_trackingOn) pthread_setspecific(g_trackKey, nullptr);
  }
  void ReplaceThread(DWORD oldId, DWORD newId) override {
    std::set<INotifier*> notifiers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      notifiers = m_notifiers;
    }
    for (INotifier* n : notifiers) n->ReplaceThread(oldId, newId);
  }
  void Add(INotifier* n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifiers.insert(n);
  }
  void Remove(INotifier* n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifiers.erase(n);
  }

 private:
  std::mutex m_mutex;
  std::set<INotifier*> m_notifiers;
};

CTrackNotifiers* ThreadTracker() {
  return g_trackingOn ? static_cast<CTrackNotifiers*>(pthread_getspecific(g_trackKey)) : nullptr;
}

void Track(INotifier* n) {
  if (CTrackNotifiers* t = ThreadTracker()) t->Add(n);
}

// Invokes and deletes a handler the window has taken out of its tables.
void RunHandler(vrn::notifier::CPendingHandler* handler, int line, const wchar_t* op) {
  try {
    handler->Invoke();
  } catch (const std::exception& e) {
    LogError(line, fmt::format(L"{} - handler failed: {}", op, Utf8ToWide(e.what())));
  } catch (...) {
    LogError(line, fmt::format(L"{} - handler failed", op));
  }
  delete handler;
}

// The notifier that the UI thread is taking deferred records from; Release
// of that notifier on another thread waits until it is done.
plat::CriticalSection g_deliveringLock;
std::condition_variable_any g_deliveringDone;
INotifier* g_delivering = nullptr;

}  // namespace

// ---------------------------------------------------------------- CNotifier

CNotifier::~CNotifier() {
  if (CTrackNotifiers* t = ThreadTracker()) t->Remove(this);
}

void CNotifier::Release() {
  if (CNotifierWin* win = ExistingWindow()) win->RemoveNotifier(this);
  {
    std::unique_lock<plat::CriticalSection> lock(g_deliveringLock);
    g_deliveringDone.wait(lock, [this] { return g_delivering != this; });
  }
  delete this;
}

void CNotifier::Subscribe(IObserver* observer, void* subject, BYTE mode, DWORD mask) {
  bool added = false, blocked = false;
  {
    plat::CriticalSectionLock lock(m_lock);
    auto& inner = m_subscriptions[subject];
    auto it = inner.find(observer);
    if (it == inner.end()) {
      DWORD thread = mode == kDeliverNoThread ? 0 : plat::CurrentThreadId();
      inner.emplace(observer, Subscription{observer, mask, true, mode, thread});
      added = true;
    } else if (DeliveryAllowed(it->second)) {
      it->second.mask |= mask;
    } else {
      blocked = true;
    }
  }
  if (added) Track(this);
  if (blocked) ReportBlockedDelivery();
}

void CNotifier::Unsubscribe(IObserver* observer, void* subject, DWORD mask) {
  plat::CriticalSectionLock lock(m_lock);
  auto sit = m_subscriptions.find(subject);
  if (sit == m_subscriptions.end()) return;
  auto it = sit->second.find(observer);
  if (it == sit->second.end()) return;
  if (mask != 0 && mask != it->second.mask) {
    it->second.mask &= ~mask;
    return;
  }
  sit->second.erase(it);
  std::erase_if(m_deferred, [observer](const auto& entry) { return entry.first.first == observer; });
}

bool CNotifier::IsSubscribed(IObserver* observer, void* subject, DWORD mask) {
  plat::CriticalSectionLock lock(m_lock);
  auto sit = m_subscriptions.find(subject);
  if (sit == m_subscriptions.end()) return false;
  auto it = sit->second.find(observer);
  if (it == sit->second.end()) return false;
  return mask == 0 || (mask & it->second.mask) != 0;
}

void CNotifier::ResumeObserver(IObserver* observer, void* subject) {
  plat::CriticalSectionLock lock(m_lock);
  auto sit = m_subscriptions.find(subject);
  if (sit == m_subscriptions.end()) return;
  if (auto it = sit->second.find(observer); it != sit->second.end()) it->second.active = true;
}

void CNotifier::SuspendObserver(IObserver* observer, void* subject) {
  plat::CriticalSectionLock lock(m_lock);
  auto sit = m_subscriptions.find(subject);
  if (sit == m_subscriptions.end()) return;
  if (auto it = sit->second.find(observer); it != sit->second.end()) it->second.active = false;
}

bool CNotifier::IsEnabled() {
  plat::CriticalSectionLock lock(m_lock);
  return m_enabled;
}

void CNotifier::Enable(bool enabled) {
  plat::CriticalSectionLock lock(m_lock);
  m_enabled = enabled;
}

void CNotifier::SetObserverThread(IObserver* observer, void* subject, DWORD threadId) {
  bool changed = false;
  {
    plat::CriticalSectionLock lock(m_lock);
    auto sit = m_subscriptions.find(subject);
    if (sit == m_subscriptions.end()) return;
    if (auto it = sit->second.find(observer); it != sit->second.end()) {
      it->second.thread = threadId;
      changed = true;
    }
  }
  if (changed) Track(this);
}

void CNotifier::ReplaceThread(DWORD oldId, DWORD newId) {
  bool changed = false;
  {
    plat::CriticalSectionLock lock(m_lock);
    for (auto& [subject, inner] : m_subscriptions)
      for (auto& [observer, record] : inner)
        if (record.thread == oldId) {
          record.thread = newId;
          changed = true;
        }
    for (auto& [key, deferred] : m_deferred)
      if (deferred.record.thread == oldId) {
        deferred.record.thread = newId;
        changed = true;
      }
  }
  if (changed) Track(this);
}

void CNotifier::Notify(void* subject, DWORD bits) {
  int blocked = 0;
  {
    plat::CriticalSectionLock lock(m_lock);
    if (!m_enabled) return;
    auto sit = m_subscriptions.find(subject);
    if (sit == m_subscriptions.end()) return;
    // An observer may subscribe or unsubscribe from OnNotify: walk the observers
    // present at the start, looking each up again, so the walk never holds an
    // iterator into a table that changes under it.
    auto& inner = sit->second;  // a subject's table stays until the notifier goes
    std::vector<IObserver*> observers;
    observers.reserve(inner.size());
    for (const auto& [observer, record] : inner) observers.push_back(observer);
    for (IObserver* observer : observers) {
      auto it = inner.find(observer);
      if (it == inner.end()) continue;
      const Subscription record = it->second;
      if (!record.active || (bits & record.mask) == 0) continue;
      if (bits & kNotifyDeferred) {
        auto [entry, added] = m_deferred.try_emplace({observer, subject}, Deferred{record, subject, bits});
        if (!added) entry->second.bits |= bits;
        // Until a delivery is really on its way, every notification tries again, so records
        // queued while no window could take them are not stranded.
        if (!m_deliveryQueued)
          if (CNotifierWin* win = ExistingWindow()) m_deliveryQueued = win->QueueNotifier(this);
      } else if (DeliveryAllowed(record)) {
        NotifyDepth depth;
        observer->OnNotify(subject, bits);
      } else {
        ++blocked;
      }
    }
  }
  while (blocked-- > 0) ReportBlockedDelivery();
}

void CNotifier::DeliverDeferred() {
  DeferredTable batch;
  {
    plat::CriticalSectionLock lock(m_lock);
    batch.swap(m_deferred);
    m_deliveryQueued = false;
  }
  {
    std::lock_guard<plat::CriticalSection> lock(g_deliveringLock);
    g_delivering = nullptr;
  }
  g_deliveringDone.notify_all();
  // From here the notifier itself is not touched: an observer may release it.
  // A failing observer is logged; the rest of the batch is still delivered and the loop goes on.
  for (auto& [key, deferred] : batch) {
    if (!DeliveryAllowed(deferred.record)) {
      ReportBlockedDelivery();
      continue;
    }
    try {
      deferred.record.observer->OnNotify(deferred.subject, deferred.bits);
    } catch (const std::exception& e) {
      LogError(__LINE__, fmt::format(L"CNotifier::DeliverDeferred - observer failed: {}", Utf8ToWide(e.what())));
    } catch (...) {
      LogError(__LINE__, std::wstring(L"CNotifier::DeliverDeferred - observer failed"));
    }
  }
}

// ------------------------------------------------------------- CNotifierWin

namespace {

LRESULT NotifierWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CNotifierWin*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self ? self->WindowProc(message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

void RegisterNotifierClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = NotifierWndProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"VrnNotifier";
    RegisterClassExW(&wc);
  });
}

}  // namespace

CNotifierWin::CNotifierWin() : m_thread(plat::CurrentThreadId()) {
  RegisterNotifierClass();
  m_hWnd = CreateWindowExW(0, L"VrnNotifier", nullptr, WS_CHILD | WS_DISABLED, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, this);
  if (!m_hWnd) LogError(__LINE__, fmt::format(L"CNotifierWin::Create - no window (error {})", GetLastError()));
}

CNotifierWin::~CNotifierWin() {
  if (m_hWnd && IsWindow(m_hWnd)) {
    if (m_thread == plat::CurrentThreadId())
      DestroyWindow(m_hWnd);
    else  // only its own thread may destroy it: cut it loose, so its messages no longer reach this object
      SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
  }
  m_hWnd = nullptr;
  std::vector<vrn::notifier::CPendingHandler*> discard;
  {
    plat::CriticalSectionLock lock(m_lock);
    discard.assign(m_queuedHandlers.begin(), m_queuedHandlers.end());
    for (auto& [id, handler] : m_timers) discard.push_back(handler);
    m_queuedHandlers.clear();
    m_timers.clear();
    m_deliveryQueue.clear();
  }
  for (auto* handler : discard) delete handler;
}

bool CNotifierWin::QueueNotifier(INotifier* notifier) {
  if (!m_hWnd) return false;
  {
    plat::CriticalSectionLock lock(m_lock);
    m_deliveryQueue.push_back(notifier);
  }
  if (PostMessageW(m_hWnd, WM_APP, 0, reinterpret_cast<LPARAM>(notifier))) return true;
  RemoveNotifier(notifier);
  return false;
}

void CNotifierWin::RemoveNotifier(INotifier* notifier) {
  plat::CriticalSectionLock lock(m_lock);
  std::erase(m_deliveryQueue, notifier);
}

bool CNotifierWin::PostPendingHandler(vrn::notifier::CPendingHandler* handler) {
  if (!handler) return false;
  {
    plat::CriticalSectionLock lock(m_lock);
    m_queuedHandlers.insert(handler);
  }
  // Without a window a null hwnd would post to the caller's own thread queue,
  // where nothing runs the handler.
  if (m_hWnd && PostMessageW(m_hWnd, WM_APP + 1, 0, reinterpret_cast<LPARAM>(handler))) return true;
  // Not posted: nothing will ever run it. A cancel may have taken it meanwhile.
  bool ours = false;
  {
    plat::CriticalSectionLock lock(m_lock);
    ours = m_queuedHandlers.erase(handler) != 0;
  }
  if (ours) delete handler;
  return false;
}

std::size_t CNotifierWin::CancelPendingHandlers(vrn::notifier::CClosure* closure) {
  std::vector<vrn::notifier::CPendingHandler*> removed;
  {
    plat::CriticalSectionLock lock(m_lock);
    for (auto it = m_queuedHandlers.begin(); it != m_queuedHandlers.end();) {
      if ((*it)->IsFor(closure)) {
        removed.push_back(*it);
        it = m_queuedHandlers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto* handler : removed) delete handler;
  delete closure;
  return removed.size();
}

UINT_PTR CNotifierWin::SetTimer(UINT_PTR id, UINT elapseMs, vrn::notifier::CPendingHandler* handler) {
  vrn::notifier::CPendingHandler* replaced = nullptr;
  {
    plat::CriticalSectionLock lock(m_lock);
    if (id == 0) {
      id = 1;
      while (m_timers.count(id)) id = id + 1 ? id + 1 : 1;
    }
    auto it = m_timers.find(id);
    if (it != m_timers.end()) {
      replaced = it->second;
      it->second = nullptr;
    }
    if (handler) m_timers[id] = handler;
  }
  delete replaced;
  return m_hWnd ? ::SetTimer(m_hWnd, id, elapseMs, nullptr) : 0;
}

void CNotifierWin::KillTimer(UINT_PTR id) {
  vrn::notifier::CPendingHandler* handler = nullptr;
  {
    plat::CriticalSectionLock lock(m_lock);
    if (m_hWnd && IsWindow(m_hWnd)) ::KillTimer(m_hWnd, id);
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    handler = it->second;
    m_timers.erase(it);
  }
  delete handler;
}

std::size_t CNotifierWin::KillTimers(vrn::notifier::CClosure* closure) {
  std::vector<vrn::notifier::CPendingHandler*> removed;
  {
    plat::CriticalSectionLock lock(m_lock);
    bool live = m_hWnd && IsWindow(m_hWnd);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
      if (it->second && it->second->IsFor(closure)) {
        if (live) ::KillTimer(m_hWnd, it->first);
        removed.push_back(it->second);
        it = m_timers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto* handler : removed) delete handler;
  delete closure;
  return removed.size();
}

LRESULT CNotifierWin::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_APP: OnDeliver(lParam); return 0;
    case WM_APP + 1: OnPendingHandler(lParam); return 0;
    case WM_TIMER: OnTimer(wParam); return 0;
    default: return DefWindowProcW(m_hWnd, message, wParam, lParam);
  }
}

void CNotifierWin::OnDeliver(LPARAM lParam) {
  auto* notifier = reinterpret_cast<INotifier*>(lParam);
  if (!notifier) return;
  {
    plat::CriticalSectionLock lock(m_lock);
    auto it = std::find(m_deliveryQueue.begin(), m_deliveryQueue.end(), notifier);
    if (it == m_deliveryQueue.end()) return;  // released after the post
    m_deliveryQueue.erase(it);
    // Claimed before the window's lock goes, so a Release on another thread
    // waits instead of destroying it under the delivery.
    std::lock_guard<plat::CriticalSection> claim(g_deliveringLock);
    g_delivering = notifier;
  }
  static_cast<CNotifier*>(notifier)->DeliverDeferred();
}

void CNotifierWin::OnPendingHandler(LPARAM lParam) {
  auto* handler = reinterpret_cast<vrn::notifier::CPendingHandler*>(lParam);
  {
    plat::CriticalSectionLock lock(m_lock);
    if (!m_queuedHandlers.erase(handler)) return;  // cancelled
  }
  RunHandler(handler, __LINE__, L"CNotifierWin::OnPendingHandler");
}

void CNotifierWin::OnTimer(WPARAM id) {
  vrn::notifier::CPendingHandler* handler = nullptr;
  {
    plat::CriticalSectionLock lock(m_lock);
    ::KillTimer(m_hWnd, id);  // every timer fires once
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    handler = it->second;
    m_timers.erase(it);
  }
  if (handler) RunHandler(handler, __LINE__, L"CNotifierWin::OnTimer");
}

// ---------------------------------------------------------- free functions

INotifier* CreateNotifier() { return new CNotifier; }

void ReleaseNotifier(INotifier* notifier) {
  if (notifier) notifier->Release();
}

CNotifierWin* CreateNotifierWindow() { return GetNotifierWindow(); }

CNotifierWin* GetNotifierWindow() {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  if (!g_window) g_window = std::make_unique<CNotifierWin>();
  return g_window.get();
}

void DestroyNotifierWindow() {
  std::unique_ptr<CNotifierWin> window;
  {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    window.swap(g_window);
  }
}

void SetDefaultDeliveryMode(DWORD mode) {
  if (mode) g_defaultMode = mode;
}

DWORD GetDefaultDeliveryMode() { return g_defaultMode; }

DWORD InitNotifierTracking() {
  if (g_trackingOn) return static_cast<DWORD>(g_trackKey);
  if (pthread_key_create(&g_trackKey, nullptr) != 0) return 0;
  g_trackingOn = true;
  return static_cast<DWORD>(g_trackKey);
}

bool TermNotifierTracking() {
  if (!g_trackingOn.exchange(false)) return false;
  return pthread_key_delete(g_trackKey) == 0;
}

vrn::notifier::ITrackNotifiers* CreateTrackNotifiers() { return new CTrackNotifiers; }

namespace vrn::notifier {

bool PostPendingHandler(CPendingHandler* handler) {
  // Only a window that exists: made here, it would belong to a thread that may never pump.
  if (CNotifierWin* win = ExistingWindow()) return win->PostPendingHandler(handler);
  delete handler;
  return false;
}

std::size_t CancelPendingHandlers(CClosure* closure) {
  if (CNotifierWin* win = ExistingWindow()) return win->CancelPendingHandlers(closure);
  delete closure;
  return 0;
}

UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, CPendingHandler* handler) {
  return GetNotifierWindow()->SetTimer(id, elapseMs, handler);
}

void KillTimer(UINT_PTR id) {
  if (CNotifierWin* win = ExistingWindow()) win->KillTimer(id);
}

std::size_t KillTimers(CClosure* closure) {
  if (CNotifierWin* win = ExistingWindow()) return win->KillTimers(closure);
  delete closure;
  return 0;
}

}  // namespace vrn::notifier
