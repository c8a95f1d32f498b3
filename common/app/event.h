// Typed event lists: an owner subscribes a handler object that calls one of
// its member functions; firing calls the handlers in subscription order.
// Used on one thread (the UI thread); nothing is locked.
#pragma once

#include <cstddef>
#include <vector>

namespace vrn {

template <class Args>
class CEventHandlerT {
 public:
  virtual ~CEventHandlerT() = default;
  virtual void Invoke(Args* args) = 0;
  virtual CEventHandlerT* Clone() const = 0;
  virtual bool Equals(const CEventHandlerT* other) const = 0;
};

template <class Owner, class Args>
class CEventHandlerImplT final : public CEventHandlerT<Args> {
 public:
  using Member = void (Owner::*)(Args*);
  CEventHandlerImplT(Owner* owner, Member member) : m_owner(owner), m_member(member) {}

  void Invoke(Args* args) override { (m_owner->*m_member)(args); }
  CEventHandlerT<Args>* Clone() const override { return new CEventHandlerImplT(m_owner, m_member); }
  bool Equals(const CEventHandlerT<Args>* other) const override {
    auto* o = dynamic_cast<const CEventHandlerImplT*>(other);
    return o && o->m_owner == m_owner && o->m_member == m_member;
  }

 private:
  Owner* m_owner;
  Member m_member;
};

template <class Args>
class CEvent {
 public:
  using Handler = CEventHandlerT<Args>;

  CEvent() = default;
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;
  ~CEvent() { Clear(); }

  // Takes ownership; a null handler is never added.
  void Add(Handler* handler) {
    if (handler) m_handlers.push_back(handler);
  }
  // Exactly this one handler.
  CEvent& operator=(Handler* handler) {
    Clear();
    Add(handler);
    return *this;
  }
  // Removes and deletes every stored handler that is null or equals the given
  // one; deletes the given handler too when asked.
  void Remove(Handler* handler, bool deleteGiven = true) {
    std::size_t kept = 0;
    bool storedGiven = false;  // the given pointer itself was in the list: delete it once
    for (Handler* h : m_handlers) {
      if (h && h == handler) {
        storedGiven = true;
      } else if (!h || (handler && h->Equals(handler))) {
        delete h;
      } else {
        m_handlers[kept++] = h;
      }
    }
    m_handlers.resize(kept);
    if (handler && (storedGiven || deleteGiven)) delete handler;
  }
  void Clear() {
    for (Handler* h : m_handlers) delete h;
    m_handlers.clear();
  }
  // Calls the handlers present when firing starts; returns how many ran (0 when disabled).
  std::size_t Fire(Args* args) {
    if (!m_enabled) return 0;
    std::size_t n = m_handlers.size();
    for (std::size_t i = 0; i < n && i < m_handlers.size(); ++i)
      if (m_handlers[i]) m_handlers[i]->Invoke(args);
    return n;
  }
  std::size_t Fire1(Args* args) { return Fire(args); }

  void Enable(bool enabled = true) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }
  bool HasHandlers() const { return !m_handlers.empty(); }
  std::size_t Count() const { return m_handlers.size(); }
  // The stored handlers in order, for copying (Clone) or matching them elsewhere.
  const std::vector<Handler*>& Handlers() const { return m_handlers; }

 private:
  bool m_enabled = true;
  std::vector<Handler*> m_handlers;
};

}  // namespace vrn
