// An automation object for tests whose reference count the test can read.
#pragma once

#include "platform/com/dispatch.h"

namespace comtest {

// Gives tests an IDispatch whose four automation methods answer E_NOTIMPL, so it serves only as
// something to hold, compare and release. Count reads m_refCount without changing it, which lets a
// test see how many references other code took or gave back.
class CCountedDispatch : public com::CComObjectRootEx<com::SingleThreadModel>, public IDispatch {
 public:
  static const com::InterfaceEntry* GetEntries() {
    static const com::InterfaceEntry e[] = {{&uuidof<IDispatch>(), &com::CastTo<CCountedDispatch, IDispatch>},
                                            {nullptr, nullptr}};
    return e;
  }
  long Count() const { return m_refCount; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

}  // namespace comtest
