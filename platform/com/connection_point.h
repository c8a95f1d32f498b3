// Connection points: how a source object hands events to the sinks its clients advise. A class
// derives from IConnectionPointContainerImpl<T> and from one IConnectionPointImpl<T, &IID> per event
// interface, and lists those in its connection-point map:
//
//   class CSource : public com::CComObjectRootEx<com::SingleThreadModel>,
//                   public com::IConnectionPointContainerImpl<CSource>,
//                   public com::IConnectionPointImpl<CSource, &IEvents::kIID> {
//     static const com::ConnectionPointEntry* GetConnectionPoints() {
//       static const com::ConnectionPointEntry e[] = {{&IEvents::kIID, &com::PointOf<CSource, &IEvents::kIID>},
//                                                     {nullptr, nullptr}};
//       return e;
//     }
//   };
//
// A connection point is an object of its own for QueryInterface (it answers IUnknown and
// IConnectionPoint) and counts on its owner. Sinks sit in slots: a cookie is its slot + 1, a freed
// slot is taken by the next Advise, and the list is never compacted, so cookies stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  Q7_INTERFACE_ID(0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** out) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  Q7_INTERFACE_ID(0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  Q7_INTERFACE_ID(0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  Q7_INTERFACE_ID(0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

namespace com {

// Answered, inside this process only, by an object that stands for an object of another process (a
// proxy over a connection between processes): whoever keeps it for that process hears when the
// connection closes, and lets it go then rather than at its next call, which could only fail.
struct IPeerBound : IUnknown {
  Q7_INTERFACE_ID(0xd2869468, 0x4285, 0x424b, 0x8b, 0x45, 0x05, 0x1a, 0xff, 0x34, 0x22, 0x6c);
  // gone runs once, on the connection's thread, when the connection closes, unless UnwatchPeer(*token)
  // came first. Fails (no watch, *token 0) when the connection has closed already or off its thread.
  virtual HRESULT WatchPeer(std::function<void()> gone, std::uint64_t* token) = 0;
  virtual void UnwatchPeer(std::uint64_t token) = 0;
  // Queues Invoke(id, DISPATCH_METHOD) with args (rgvarg order) without waiting for it: the peer's
  // queued calls go out in order, one at a time, through a bounded queue of the peer's own, so a slow
  // peer holds back no one else. done(hr) runs on this thread with the call's result, unless the call
  // was dropped (droppable, the peer behind) or the connection closed first. E_NOTIMPL where the
  // object cannot queue: the caller then calls Invoke itself.
  virtual HRESULT QueueInvoke(DISPID, const VARIANT*, UINT, bool /*droppable*/, std::function<void(HRESULT)>) {
    return E_NOTIMPL;
  }

 protected:
  ~IPeerBound() = default;
};

// The sinks of one connection point and the rules on them; the template below puts it on an owner.
class CConnectionList {
 public:
  explicit CConnectionList(const IID& iid) : m_iid(iid) {}
  ~CConnectionList();
  CConnectionList(const CConnectionList&) = delete;
  CConnectionList& operator=(const CConnectionList&) = delete;

  // Keeps the sink's answer to the event interface (CONNECT_E_CANNOTCONNECT when it has none) in
  // the first free slot. A sink of another process (IPeerBound) is let go when its connection closes,
  // whoever advised it; one whose connection is gone already is refused with the watch's error.
  HRESULT Advise(IUnknown* sink, DWORD* cookie);
  // Frees the cookie's slot and releases its sink; CONNECT_E_NOCONNECTION for a cookie of no sink.
  HRESULT Unadvise(DWORD cookie);
  // A snapshot of the connected sinks, each with a reference the enumerator holds.
  HRESULT EnumConnections(IEnumConnections** out);

  // Calls Invoke(id, IID_NULL, 0x0400, DISPATCH_METHOD) on every sink, slot by slot over the slots
  // there were at the start; args in declaration order (count of them), passed in the reverse
  // order IDispatch takes them. A sink without IDispatch is passed over and stays; the connection
  // whose Invoke failed is ended once the walk is done (that cookie only, not the sink's others, and
  // not a connection advised into its slot meanwhile). Sinks may advise and unadvise (on the
  // same thread) while they are called. Always S_OK: no one hears of a single sink's failure,
  // except a caller that asks for the cookies and results of the calls that failed.
  // With SetQueued, a sink of another process gets the call queued on its connection
  // (IPeerBound::QueueInvoke) rather than waited for: its failure, when it comes, ends its connection
  // the same way (and is not among the failures listed here).
  HRESULT FireEvent(DISPID id, const VARIANT* args, UINT count,
                    std::vector<std::pair<DWORD, HRESULT>>* failures = nullptr);

  // Calls to sinks of other processes go through each one's connection queue, never waited for, so a
  // slow or stalled sink holds back no other (off by default: every call is waited for).
  void SetQueued(bool queued) { m_queued = queued; }
  // Of the queued events, those of this id may be dropped for a sink that is behind (data that the next
  // event repeats); the others always arrive.
  void SetDroppable(DISPID id) { m_droppable.push_back(id); }

  const IID& Iid() const { return m_iid; }
  // Slots in use, and all slots (free ones included).
  std::size_t Connected() const;
  std::size_t Slots() const { return m_slots.size(); }

 private:
  struct Slot {
    IUnknown* sink;        // a reference to the sink's event interface, null when free
    std::uint64_t advise;  // which Advise filled it: tells a connection from a later one in its slot
    IPeerBound* peer;      // a reference, for a sink of another process; else null
    std::uint64_t watch;   // peer's watch of its connection
  };
  // Empties the slot and lets go of its sink (and the watch of its peer).
  void Free(std::size_t slot);
  const IID& m_iid;
  std::vector<Slot> m_slots;
  std::uint64_t m_advises = 0;
  bool m_queued = false;
  std::vector<DISPID> m_droppable;
  // Queued calls answer later: they find the list through this, null once it is gone.
  std::shared_ptr<CConnectionList*> m_alive = std::make_shared<CConnectionList*>(this);
};

template <class T>
class IConnectionPointContainerImpl;

// The connection point of T for the event interface *piid. T derives from
// IConnectionPointContainerImpl<T>, whose IUnknown is the owner the point counts on.
template <class T, const IID* piid>
class IConnectionPointImpl {
 public:
  IConnectionPointImpl() : m_point(this) {}
  IConnectionPointImpl(const IConnectionPointImpl&) = delete;
  IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;

  IConnectionPoint* ConnectionPoint() { return &m_point; }
  CConnectionList& Connections() { return m_point.m_list; }
  HRESULT FireEvent(DISPID id, const VARIANT* args, UINT count) {
    // The walk may drop the last other reference to the owner.
    CComPtr<IUnknown> keep(m_point.Owner());
    return m_point.m_list.FireEvent(id, args, count);
  }

 protected:
  ~IConnectionPointImpl() = default;

 private:
  class Point final : public IConnectionPoint {
   public:
    explicit Point(IConnectionPointImpl* impl) : m_impl(impl), m_list(*piid) {}
    IUnknown* Owner() const {
      return static_cast<IConnectionPointContainer*>(static_cast<T*>(m_impl));
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid != uuidof<IUnknown>() && riid != uuidof<IConnectionPoint>()) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      *ppv = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return Owner()->AddRef(); }
    ULONG Release() override { return Owner()->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override {
      if (!iid) return E_POINTER;
      *iid = *piid;
      return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
      if (!container) return E_POINTER;
      return Owner()->QueryInterface(uuidof<IConnectionPointContainer>(), reinterpret_cast<void**>(container));
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return m_list.Advise(sink, cookie); }
    HRESULT Unadvise(DWORD cookie) override {
      CComPtr<IUnknown> keep(Owner());  // releasing the sink may release the owner's last client
      return m_list.Unadvise(cookie);
    }
    HRESULT EnumConnections(IEnumConnections** out) override { return m_list.EnumConnections(out); }

    IConnectionPointImpl* const m_impl;
    CConnectionList m_list;
  };

  Point m_point;
};

// An entry of a class's connection-point map: the event interface and its point on the object.
struct ConnectionPointEntry {
  const IID* iid;
  IConnectionPoint* (*point)(void* self);
};

template <class T, const IID* piid>
IConnectionPoint* PointOf(void* self) {
  return static_cast<IConnectionPointImpl<T, piid>*>(static_cast<T*>(self))->ConnectionPoint();
}

// A snapshot of connection points, each with a reference (the owner's count).
HRESULT CreateEnumConnectionPoints(std::vector<IConnectionPoint*> points, IEnumConnectionPoints** out);

// The container half: T supplies static const ConnectionPointEntry* GetConnectionPoints(), ended by
// a null entry, and lists IConnectionPointContainer in its interface map.
template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    for (const ConnectionPointEntry* e = T::GetConnectionPoints(); e->iid; ++e)
      if (*e->iid == iid) {
        *point = e->point(static_cast<T*>(this));
        (*point)->AddRef();
        return S_OK;
      }
    return CONNECT_E_NOCONNECTION;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<IConnectionPoint*> points;
    for (const ConnectionPointEntry* e = T::GetConnectionPoints(); e->iid; ++e) {
      IConnectionPoint* p = e->point(static_cast<T*>(this));
      p->AddRef();
      points.push_back(p);
    }
    return CreateEnumConnectionPoints(std::move(points), out);
  }

 protected:
  ~IConnectionPointContainerImpl() = default;
};

}  // namespace com
