// Class objects: IClassFactory, the factory of a creatable class, and the objects an aggregating
// outer object holds (their IUnknown delegates to the outer one, as a contained object must).
#pragma once

#include <climits>

#include "platform/com/unknown.h"

struct IClassFactory : IUnknown {
  Q7_INTERFACE_ID(0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

namespace com {

// Base inside an aggregate: every interface it hands out counts on, and answers for, the outer object.
template <class Base>
class CComContainedObject final : public Base {
 public:
  explicit CComContainedObject(IUnknown* outer) : m_outer(outer) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_outer->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_outer->AddRef(); }
  ULONG Release() override { return m_outer->Release(); }
  // The object's own map, for the aggregate's inner IUnknown.
  HRESULT InnerQueryInterface(REFIID riid, void** ppv) {
    return InternalQueryInterface(static_cast<Base*>(this), Base::GetEntries(), riid, ppv);
  }

 private:
  IUnknown* m_outer;  // not counted: the outer object owns us
};

// The inner, non-delegating IUnknown of an aggregated Base: the outer object holds it and queries
// it for the interfaces it exposes on Base's behalf. Holds a module lock like CComObject.
template <class Base>
class CComAggObject final : public IUnknown {
 public:
  explicit CComAggObject(IUnknown* outer) : m_contained(outer) { ModuleLock(); }
  ~CComAggObject() {
    m_refCount = -(LONG_MAX / 2);
    m_contained.FinalRelease();
    ModuleUnlock();
  }
  CComAggObject(const CComAggObject&) = delete;
  CComAggObject& operator=(const CComAggObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == uuidof<IUnknown>()) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained.InnerQueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refCount); }
  ULONG Release() override {
    const long n = --m_refCount;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // With no reference held; null when FinalConstruct fails.
  static CComAggObject* CreateInstance(IUnknown* outer) {
    auto* p = new CComAggObject(outer);
    ++p->m_refCount;
    const HRESULT hr = p->m_contained.FinalConstruct();
    --p->m_refCount;
    if (FAILED(hr)) {
      delete p;
      return nullptr;
    }
    return p;
  }

 private:
  std::atomic<long> m_refCount{0};
  CComContainedObject<Base> m_contained;
};

enum class Aggregation { kRefused, kAllowed };

// Makes a new T (wrapped in CComObject, or in CComAggObject under an outer object) and queries it;
// an outer object may ask only for IUnknown.
template <class T, Aggregation kAggregation>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The calls go to the most derived object: T may answer several interfaces, each an IUnknown.
  auto query = [&](auto* object) {
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();  // a failed query destroys the new object
    return hr;
  };
  if (outer) {
    if (kAggregation == Aggregation::kRefused || riid != uuidof<IUnknown>()) return CLASS_E_NOAGGREGATION;
    return query(CComAggObject<T>::CreateInstance(outer));
  }
  return query(CComObject<T>::CreateInstance());
}

// The class object of a creatable class: makes instances, counts server locks. It holds no module
// lock itself, so a module whose only live object is its class object may be unloaded.
class CComClassFactory final : public IClassFactory {
 public:
  using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);
  explicit CComClassFactory(Creator create) : m_create(create) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == uuidof<IUnknown>() || riid == uuidof<IClassFactory>()) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refCount); }
  ULONG Release() override {
    const long n = --m_refCount;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override { return m_create(outer, riid, ppv); }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ModuleLock();
    else
      ModuleUnlock();
    return S_OK;
  }

 private:
  ~CComClassFactory() = default;
  std::atomic<long> m_refCount{0};
  Creator m_create;
};

}  // namespace com
