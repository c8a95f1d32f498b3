// The caller's half of a dual interface over late binding: a proxy answers
// an interface's virtual table by calling Invoke, by member id, on a dispatch
// that stands for the real object (in this process, or a transport's handle
// of one elsewhere). The type library generator writes one proxy per
// interface:
//
//   CComPtr<IVrnQ7Output> output;
//   output.Attach(com::CreateDispProxy<IVrnQ7Output>(dispatch));
//
// A proxy answers QueryInterface for IDispatch, its interface and the
// interface's bases itself; IUnknown and every other interface are the
// target's answer (so the object's identity is the target's). Its IDispatch
// functions go to the target unchanged.
#pragma once

#include <atomic>
#include <span>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace com {

// A new proxy for I over target, with one reference for the caller; null for a null target.
// Defined for each interface by the generated source of the library that declares I.
template <class I>
I* CreateDispProxy(IDispatch* target);

// What every generated proxy shares: the target, the reference count, and the calls.
class CDispProxyBase {
 public:
  explicit CDispProxyBase(IDispatch* target) : m_target(target) {}

  // Invoke on the target. args in declaration order, which this reverses into
  // DISPPARAMS; a put passes its value as the named DISPID_PROPERTYPUT argument.
  HRESULT CallMember(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result);

  CComPtr<IDispatch> m_target;
  std::atomic<ULONG> m_refs{1};  // a transport's proxies are released from any thread
};

// The interfaces this process has a proxy for, by IID: each generated library
// enters its own when it is loaded. A factory gives a new proxy over target,
// as the interface (which is also its IDispatch), with one reference.
using DispProxyFactory = IDispatch* (*)(IDispatch* target);
void RegisterDispProxy(const IID& iid, DispProxyFactory factory);
// Null for an interface without a proxy here.
DispProxyFactory FindDispProxy(const IID& iid);

// Moves a late-bound call's result r into the caller's out variable of type vt
// (for an interface: asked for *iid), freeing r. hr is the call's result; a
// value that does not convert gives DISP_E_TYPEMISMATCH, an object that is not
// the interface E_NOINTERFACE. After a failure an object, text, array or
// VARIANT out is null or empty.
HRESULT DispResultTo(HRESULT hr, VARIANT& r, VARTYPE vt, void* out, const IID* iid);

// The IUnknown and IDispatch halves of a proxy for I; iids: I's and its bases'.
template <class I>
class CDispProxy : public I {
 public:
  CDispProxy(IDispatch* target, std::span<const IID* const> iids) : m_base(target), m_iids(iids) {}
  virtual ~CDispProxy() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    bool known = riid == uuidof<IDispatch>();
    for (const IID* iid : m_iids) known = known || riid == *iid;
    if (!known) return m_base.m_target->QueryInterface(riid, ppv);
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_base.m_refs; }
  ULONG Release() override {
    ULONG left = --m_base.m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override { return m_base.m_target->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return m_base.m_target->GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return m_base.m_target->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    return m_base.m_target->Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
  }

 protected:
  CDispProxyBase m_base;

 private:
  std::span<const IID* const> m_iids;  // a static table of the generated proxy
};

}  // namespace com
