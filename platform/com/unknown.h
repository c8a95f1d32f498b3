// The base of COM-shaped objects: IUnknown, interface identifiers, reference
// counting with the module's lock count, and the smart pointer the code uses.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <utility>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

// Declares the interface identifier of an interface inside its body:
//   struct ILogMgr : IUnknown { Q7_INTERFACE_ID(0x..., 0x..., 0x..., 0x.., ...); ... };
#define Q7_INTERFACE_ID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  static constexpr IID kIID{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}

template <class I>
constexpr const IID& uuidof() {
  return I::kIID;
}

struct IUnknown {
  Q7_INTERFACE_ID(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go through Release, never delete on the interface
};

namespace com {

// The module's lock count: every live object holds one lock, so a server can
// tell when nothing of it is in use any more.
long ModuleLock();
long ModuleUnlock();
long ModuleLockCount();

// Threading model of a reference count.
struct SingleThreadModel {
  using Counter = long;
  static long Increment(Counter& c) { return ++c; }
  static long Decrement(Counter& c) { return --c; }
};
struct MultiThreadModel {
  using Counter = std::atomic<long>;
  static long Increment(Counter& c) { return c.fetch_add(1) + 1; }
  static long Decrement(Counter& c) { return c.fetch_sub(1) - 1; }
};

// An entry of an object's interface map: an identifier and how to reach that
// interface from the object.
struct InterfaceEntry {
  const IID* iid;
  void* (*cast)(void* self);
};

// Helper for interface maps: casts T* to I* (so QueryInterface hands out the right sub-object).
template <class T, class I>
void* CastTo(void* self) {
  return static_cast<I*>(static_cast<T*>(self));
}

// Looks iid up in a null-terminated map. IUnknown resolves to the first entry.
HRESULT InternalQueryInterface(void* self, const InterfaceEntry* map, REFIID riid, void** ppv);

// The object root that ATL-like classes derive from. T supplies
//   static const com::InterfaceEntry* GetEntries();
// listing every interface it answers (first entry is the one IUnknown maps to).
template <class ThreadModel = SingleThreadModel>
class CComObjectRootEx {
 public:
  using ThreadModelType = ThreadModel;
  // Runs once the outer object exists; a failure destroys the new object.
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

 protected:
  typename ThreadModel::Counter m_refCount{0};
};

// The creatable object around a class Base: implements IUnknown's three
// operations with Base's map and threading model, and holds a module lock.
template <class Base>
class CComObject final : public Base {
 public:
  template <class... Args>
  explicit CComObject(Args&&... args) : Base(std::forward<Args>(args)...) {
    ModuleLock();
  }
  ~CComObject() {
    // A FinalRelease that takes and drops a reference to the object (handing itself to a
    // call, say) must not bring the count to zero and delete it a second time.
    this->m_refCount = -(LONG_MAX / 2);
    this->FinalRelease();
    ModuleUnlock();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return InternalQueryInterface(static_cast<Base*>(this), Base::GetEntries(), riid, ppv);
  }
  ULONG AddRef() override { return static_cast<ULONG>(Base::ThreadModelType::Increment(this->m_refCount)); }
  ULONG Release() override {
    long n = Base::ThreadModelType::Decrement(this->m_refCount);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // Creates an object with no reference held; nullptr when FinalConstruct fails.
  template <class... Args>
  static CComObject* CreateInstance(Args&&... args) {
    auto* p = new CComObject(std::forward<Args>(args)...);
    // Guard the object while FinalConstruct may hand out and drop references.
    Base::ThreadModelType::Increment(p->m_refCount);
    HRESULT hr = p->FinalConstruct();
    Base::ThreadModelType::Decrement(p->m_refCount);
    if (FAILED(hr)) {
      delete p;
      return nullptr;
    }
    return p;
  }
};

}  // namespace com

// An owning reference to a COM-shaped object.
template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(std::nullptr_t) {}
  CComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.m_p) {}
  CComPtr(CComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(const CComPtr& o) {
    if (this != &o) CComPtr(o).Swap(*this);
    return *this;
  }
  CComPtr& operator=(CComPtr&& o) noexcept {
    CComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  CComPtr& operator=(T* p) {
    CComPtr(p).Swap(*this);
    return *this;
  }

  void Release() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Takes over a reference the caller already holds.
  void Attach(T* p) {
    Release();
    m_p = p;
  }
  T* Detach() { return std::exchange(m_p, nullptr); }
  T** operator&() {
    Release();
    return &m_p;
  }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  operator T*() const { return m_p; }
  T* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void Swap(CComPtr& o) noexcept { std::swap(m_p, o.m_p); }

  template <class Q>
  HRESULT QueryInterface(Q** pp) const {
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(uuidof<Q>(), reinterpret_cast<void**>(pp));
  }

 private:
  T* m_p = nullptr;
};
