// The two classes of the memory-map reader library: the creatable, aggregatable reader, and the
// values object that only Bind makes. Both answer late-bound calls from the library's generated
// dispatch tables while its type library is registered.
#pragma once

#include <string>

#include "memmap/values_image.h"
#include "platform/com/unknown.h"
#include "typelib/memmap.h"

namespace q7::memmap {

// One-dimensional arrays of VARIANT, one element per channel (null when memory runs out):
// ePoint the last sample (VT_EMPTY for a channel without one), eArray all samples as an array of
// VT_R8 or VT_BSTR, any other mode VT_EMPTY everywhere.
SAFEARRAY* PackNumeric(EComSampleMode mode, const std::vector<std::vector<double>>& channels);
SAFEARRAY* PackText(EComSampleMode mode, const std::vector<std::vector<std::wstring>>& channels);

class CComQ7Values : public com::CComObjectRootEx<com::SingleThreadModel>, public com::IDispatchImpl<IVrnQ7Values> {
 public:
  static const com::InterfaceEntry* GetEntries();

  bool Open(const std::wstring& mutexName, const std::wstring& mappingName) {
    return m_image.Open(mutexName, mappingName);
  }

  HRESULT GetNumeric(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) override;
  HRESULT GetText(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) override;
  HRESULT Get(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pNumeric, SAFEARRAY** pText) override;

 private:
  CValuesImage m_image;
};

class CComQ7MemMapReader : public com::CComObjectRootEx<com::SingleThreadModel>,
                           public com::IDispatchImpl<IVrnQ7MemMapReader> {
 public:
  static const com::InterfaceEntry* GetEntries();

  HRESULT Bind(IVrnQ7Output* pOutput, IVrnQ7Values** ppValues) override;
};

}  // namespace q7::memmap
