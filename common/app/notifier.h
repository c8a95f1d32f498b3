// Observer registries of subjects (INotifier), and the notifier window that
// carries work to the UI thread: deferred notifications, pending handlers that
// other threads queue, and one-shot timers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "platform/base/sync.h"
#include "platform/base/types.h"

// Event bit that asks for delivery on the UI thread instead of at once.
inline constexpr DWORD kNotifyDeferred = 1;

// Delivery modes of a subscription.
inline constexpr BYTE kDeliverDefault = 0;       // the process default
inline constexpr BYTE kDeliverAnyThread = 1;
inline constexpr BYTE kDeliverSubscriberThread = 2;
inline constexpr BYTE kDeliverNoThread = 3;      // no thread recorded

struct IObserver {
  // bits: the notification's full event bits, not only those of the observer's mask.
  virtual void OnNotify(void* subject, DWORD bits) = 0;

 protected:
  ~IObserver() = default;
};

struct INotifier {
  // Drops this notifier's waiting deliveries from the window, then destroys it.
  virtual void Release() = 0;
  virtual void Subscribe(IObserver* observer, void* subject, BYTE mode, DWORD mask) = 0;
  virtual void Unsubscribe(IObserver* observer, void* subject, DWORD mask) = 0;
  virtual bool IsSubscribed(IObserver* observer, void* subject, DWORD mask) = 0;
  virtual void ResumeObserver(IObserver* observer, void* subject) = 0;
  virtual void SuspendObserver(IObserver* observer, void* subject) = 0;
  virtual bool IsEnabled() = 0;
  virtual void Enable(bool enabled) = 0;
  virtual void SetObserverThread(IObserver* observer, void* subject, DWORD threadId) = 0;
  virtual void ReplaceThread(DWORD oldId, DWORD newId) = 0;
  virtual void Notify(void* subject, DWORD bits) = 0;
  virtual ~INotifier() = default;
};

namespace vrn::notifier {

// Names the owner whose queued work is meant when it is cancelled.
class CClosure {
 public:
  virtual void* GetTarget() = 0;
  virtual ~CClosure() = default;
};

template <class T>
class CClosureT : public CClosure {
 public:
  explicit CClosureT(T* target) : m_target(target) {}
  void* GetTarget() override { return m_target; }

 private:
  T* m_target;
};

// A call queued for the UI thread; the notifier window owns and deletes it.
class CPendingHandler {
 public:
  virtual void Invoke() = 0;
  virtual bool IsFor(CClosure* closure) = 0;
  virtual void* GetOwner() = 0;
  virtual ~CPendingHandler() = default;
};

template <class T>
class CPendingEventHandlerBaseT : public CPendingHandler {
 public:
  explicit CPendingEventHandlerBaseT(T* owner) : m_owner(owner) {}
  bool IsFor(CClosure* closure) override {
    return closure && dynamic_cast<CClosureT<T>*>(closure) && closure->GetTarget() == m_owner;
  }
  void* GetOwner() override { return m_owner; }

 protected:
  T* m_owner;
};

template <class T, class Args>
class CPendingEventHandlerWithArgsT : public CPendingEventHandlerBaseT<T> {
 public:
  using Method = void (T::*)(const Args&);
  CPendingEventHandlerWithArgsT(T* owner, Method method, const Args& args)
      : CPendingEventHandlerBaseT<T>(owner), m_method(method), m_args(args) {}
  void Invoke() override { (this->m_owner->*m_method)(m_args); }

 private:
  Method m_method;
  Args m_args;
};

template <class T>
class CPendingEventHandlerNoArgsT : public CPendingEventHandlerBaseT<T> {
 public:
  using Method = void (T::*)();
  CPendingEventHandlerNoArgsT(T* owner, Method method) : CPendingEventHandlerBaseT<T>(owner), m_method(method) {}
  void Invoke() override { (this->m_owner->*m_method)(); }

 private:
  Method m_method;
};

// The same for an owner held by shared pointers: the call is made only while a holder keeps the owner
// alive, so a handler that is not withdrawn in time never reaches a destroyed owner.
template <class T>
class CWeakPendingHandlerT : public CPendingEventHandlerBaseT<T> {
 public:
  using Method = void (T::*)();
  CWeakPendingHandlerT(T* owner, std::weak_ptr<T> self, Method method)
      : CPendingEventHandlerBaseT<T>(owner), m_self(std::move(self)), m_method(method) {}
  void Invoke() override {
    if (const std::shared_ptr<T> owner = m_self.lock()) (owner.get()->*m_method)();
  }

 private:
  std::weak_ptr<T> m_self;
  Method m_method;
};

// The notifiers in which a thread subscribed or changed threads.
class ITrackNotifiers {
 public:
  virtual void Release() = 0;
  virtual void Attach() = 0;
  virtual void Detach() = 0;
  virtual void ReplaceThread(DWORD oldId, DWORD newId) = 0;
  virtual ~ITrackNotifiers() = default;
};

// Any thread. Ownership of the handler passes to the window; false when it
// could not be posted (no notifier window).
bool PostPendingHandler(CPendingHandler* handler);
// Deletes the queued handlers meant for the closure's target and the closure;
// returns how many were removed. Call on the UI thread.
std::size_t CancelPendingHandlers(CClosure* closure);
// One-shot timers of the UI thread. id 0 chooses a free one. Returns the id, or 0.
UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, CPendingHandler* handler);
void KillTimer(UINT_PTR id);
std::size_t KillTimers(CClosure* closure);

}  // namespace vrn::notifier

class CNotifier : public INotifier {
 public:
  CNotifier() = default;
  ~CNotifier() override;
  CNotifier(const CNotifier&) = delete;
  CNotifier& operator=(const CNotifier&) = delete;

  void Release() override;
  void Subscribe(IObserver* observer, void* subject, BYTE mode, DWORD mask) override;
  void Unsubscribe(IObserver* observer, void* subject, DWORD mask) override;
  bool IsSubscribed(IObserver* observer, void* subject, DWORD mask) override;
  void ResumeObserver(IObserver* observer, void* subject) override;
  void SuspendObserver(IObserver* observer, void* subject) override;
  bool IsEnabled() override;
  void Enable(bool enabled) override;
  void SetObserverThread(IObserver* observer, void* subject, DWORD threadId) override;
  void ReplaceThread(DWORD oldId, DWORD newId) override;
  void Notify(void* subject, DWORD bits) override;

  struct Subscription {
    IObserver* observer;
    DWORD mask;
    bool active;
    BYTE mode;
    DWORD thread;
  };
  struct Deferred {
    Subscription record;
    void* subject;
    DWORD bits;
  };
  using DeferredTable = std::map<std::pair<IObserver*, void*>, Deferred>;

  // The UI thread's delivery of the waiting deferred notifications.
  void DeliverDeferred();

 private:
  plat::CriticalSection m_lock;
  bool m_enabled = true;
  std::map<void*, std::map<IObserver*, Subscription>> m_subscriptions;
  DeferredTable m_deferred;
  bool m_deliveryQueued = false;  // a delivery message is on its way for m_deferred
};

// The message-only window of the UI thread.
class CNotifierWin {
 public:
  CNotifierWin();
  ~CNotifierWin();
  CNotifierWin(const CNotifierWin&) = delete;
  CNotifierWin& operator=(const CNotifierWin&) = delete;

  HWND GetHwnd() const { return m_hWnd; }
  DWORD GetThreadId() const { return m_thread; }

  // Appends the notifier to the delivery queue and posts WM_APP for it.
  // Asks the UI thread to deliver the notifier's deferred records; false when nothing was posted.
  bool QueueNotifier(INotifier* notifier);
  // Drops every entry of the notifier from the delivery queue.
  void RemoveNotifier(INotifier* notifier);
  bool PostPendingHandler(vrn::notifier::CPendingHandler* handler);
  std::size_t CancelPendingHandlers(vrn::notifier::CClosure* closure);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, vrn::notifier::CPendingHandler* handler);
  void KillTimer(UINT_PTR id);
  std::size_t KillTimers(vrn::notifier::CClosure* closure);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  void OnDeliver(LPARAM lParam);
  void OnPendingHandler(LPARAM lParam);
  void OnTimer(WPARAM id);

  HWND m_hWnd = nullptr;
  DWORD m_thread = 0;
  plat::CriticalSection m_lock;
  std::deque<INotifier*> m_deliveryQueue;
  std::set<vrn::notifier::CPendingHandler*> m_queuedHandlers;
  std::map<UINT_PTR, vrn::notifier::CPendingHandler*> m_timers;
};

INotifier* CreateNotifier();
void ReleaseNotifier(INotifier* notifier);
// Creates the process's notifier window on the calling thread (the UI thread, at start-up).
CNotifierWin* CreateNotifierWindow();
CNotifierWin* GetNotifierWindow();
// Destroys the notifier window, discarding its queued handlers and timers unrun
// (process exit, and tests that need a fresh one).
void DestroyNotifierWindow();
void SetDefaultDeliveryMode(DWORD mode);
DWORD GetDefaultDeliveryMode();
DWORD InitNotifierTracking();
bool TermNotifierTracking();
vrn::notifier::ITrackNotifiers* CreateTrackNotifiers();
