// The change notification of a text, icon, font or bitmap resource: one
// callback into the one window that holds the resource. UI thread only.
#pragma once

#include <type_traits>

#include "platform/base/types.h"

class CNotifyEvent {
 public:
  virtual LRESULT Invoke() = 0;
  virtual ~CNotifyEvent() = default;
};

// Calls a member function of its owner (not owned). A member returning void answers 0.
template <class T, class R = void>
class CNotifyEventDispatch final : public CNotifyEvent {
 public:
  using Member = R (T::*)();
  CNotifyEventDispatch(T* owner, Member member) : m_owner(owner), m_member(member) {}
  static CNotifyEventDispatch* New(T* owner, Member member) { return new CNotifyEventDispatch(owner, member); }

  LRESULT Invoke() override {
    if constexpr (std::is_void_v<R>) {
      (m_owner->*m_member)();
      return 0;
    } else {
      return static_cast<LRESULT>((m_owner->*m_member)());
    }
  }

 private:
  T* m_owner;
  Member m_member;
};

// The slot of a resource: at most one owned callback and an enabled flag.
class CNotifyEventHolder {
 public:
  CNotifyEventHolder() = default;
  CNotifyEventHolder(const CNotifyEventHolder&) = delete;
  CNotifyEventHolder& operator=(const CNotifyEventHolder&) = delete;
  ~CNotifyEventHolder() { delete m_event; }

  // Takes ownership; the previous callback is deleted.
  void Set(CNotifyEvent* event) {
    if (event == m_event) return;
    delete m_event;
    m_event = event;
  }
  CNotifyEvent* Get() const { return m_event; }
  void Enable(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }
  // The callback's answer when enabled and present; 0 (false) while disabled,
  // 1 (true) when enabled without a callback: nobody objected to the change.
  LRESULT Fire() {
    if (!m_enabled) return 0;
    return m_event ? m_event->Invoke() : 1;
  }

 private:
  bool m_enabled = true;
  CNotifyEvent* m_event = nullptr;
};
