// An output object that only names its shared memory, as IVrnQ7Output: what a client that knows the
// names (from the server's automation, or its command line) binds the reader to. Lives on its
// owner's stack: Release never deletes it. A name's result can be set to fail (a failed HRESULT) or
// to succeed with a null text (S_FALSE).
#pragma once

#include <string>

#include "typelib/memmap.h"

namespace q7::memmap {

class CNamedOutput final : public IVrnQ7Output {
 public:
  CNamedOutput(std::wstring mutex, std::wstring values) : mutex(std::move(mutex)), values(std::move(values)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == uuidof<IUnknown>() || riid == uuidof<IDispatch>() || riid == uuidof<IVrnQ7Output>()) {
      *ppv = static_cast<IVrnQ7Output*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT get_Name(BSTR* p) override { return Give(L"", S_OK, p); }
  HRESULT get_MutexName(BSTR* p) override { return Give(mutex, mutexResult, p); }
  HRESULT get_MetaDataFileName(BSTR* p) override {
    ++metaDataAsked;
    return Give(L"", S_OK, p);
  }
  HRESULT get_RealTimeValuesFileName(BSTR* p) override { return Give(values, valuesResult, p); }
  HRESULT get_MetaData(IVrnQ7MetaData** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    return E_NOTIMPL;  // no server stands behind names alone
  }

  std::wstring mutex, values;
  HRESULT mutexResult = S_OK, valuesResult = S_OK;
  long refs = 1;
  int metaDataAsked = 0;

 private:
  static HRESULT Give(const std::wstring& text, HRESULT result, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (FAILED(result)) return result;
    if (result == S_FALSE) return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace q7::memmap
