// The two classes of the memory-map reader library: the creatable, aggregatable reader, and the
// values object that only Bind makes. Both answer late-bound calls by member id or name.
#pragma once

#include <string>

#include "memmap/interfaces.h"
#include "memmap/values_image.h"
#include "platform/com/unknown.h"

namespace q7::memmap {

// The half of IDispatch that both classes share: no type-information objects are handed out.
template <class I>
class CDualImpl : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }

 protected:
  ~CDualImpl() = default;
};

// One-dimensional arrays of VARIANT, one element per channel (null when memory runs out):
// ePoint the last sample (VT_EMPTY for a channel without one), eArray all samples as an array of
// VT_R8 or VT_BSTR, any other mode VT_EMPTY everywhere.
SAFEARRAY* PackNumeric(EComSampleMode mode, const std::vector<std::vector<double>>& channels);
SAFEARRAY* PackText(EComSampleMode mode, const std::vector<std::vector<std::wstring>>& channels);

class CComQ7Values : public com::CComObjectRootEx<com::SingleThreadModel>, public CDualImpl<IVrnQ7Values> {
 public:
  static const com::InterfaceEntry* GetEntries();

  bool Open(const std::wstring& mutexName, const std::wstring& mappingName) {
    return m_image.Open(mutexName, mappingName);
  }

  HRESULT GetNumeric(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) override;
  HRESULT GetText(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) override;
  HRESULT Get(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pNumeric, SAFEARRAY** pText) override;

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argErr) override;

 private:
  CValuesImage m_image;
};

class CComQ7MemMapReader : public com::CComObjectRootEx<com::SingleThreadModel>,
                           public CDualImpl<IVrnQ7MemMapReader> {
 public:
  static const com::InterfaceEntry* GetEntries();

  HRESULT Bind(IVrnQ7Output* pOutput, IVrnQ7Values** ppValues) override;

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argErr) override;
};

}  // namespace q7::memmap
