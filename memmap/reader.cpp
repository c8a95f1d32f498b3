#include "memmap/reader.h"

#include <cwctype>
#include <new>

#include "platform/com/bstr.h"
#include "server/pipeline/image_values.h"

namespace q7::memmap {

namespace {

constexpr DISPID kFirstId = 0x60020000;

BSTR NewText(const std::wstring& x) { return SysAllocStringLen(x.data(), static_cast<UINT>(x.size())); }

// How one sample goes into the arrays: as a variant (ePoint) and as an element of an array of its type.
struct NumericSample {
  static constexpr VARTYPE kType = VT_R8;
  static bool Point(VARIANT& v, double x) {
    v.vt = VT_R8;
    v.dblVal = x;
    return true;
  }
  static bool Store(void* data, std::size_t j, double x) {
    static_cast<double*>(data)[j] = x;
    return true;
  }
};
struct TextSample {
  static constexpr VARTYPE kType = VT_BSTR;
  static bool Point(VARIANT& v, const std::wstring& x) {
    v.bstrVal = NewText(x);
    if (!v.bstrVal) return false;
    v.vt = VT_BSTR;
    return true;
  }
  static bool Store(void* data, std::size_t j, const std::wstring& x) {
    return (static_cast<BSTR*>(data)[j] = NewText(x)) != nullptr;
  }
};

template <class Sample, class T>
SAFEARRAY* Pack(EComSampleMode mode, const std::vector<std::vector<T>>& channels) {
  SAFEARRAY* out = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(channels.size()));
  if (!out) return nullptr;
  auto* elements = static_cast<VARIANT*>(out->pvData);
  bool ok = true;
  for (std::size_t i = 0; i < channels.size() && ok; ++i) {
    const std::vector<T>& samples = channels[i];
    if (mode == ePoint) {
      ok = samples.empty() || Sample::Point(elements[i], samples.back());
    } else if (mode == eArray) {
      SAFEARRAY* all = SafeArrayCreateVector(Sample::kType, 0, static_cast<ULONG>(samples.size()));
      ok = all != nullptr;
      if (!ok) break;
      elements[i].vt = VT_ARRAY | Sample::kType;
      elements[i].parray = all;
      for (std::size_t j = 0; j < samples.size() && ok; ++j) ok = Sample::Store(all->pvData, j, samples[j]);
    }
  }
  if (!ok) {
    SafeArrayDestroy(out);  // with whatever was made so far
    return nullptr;
  }
  return out;
}

// Writes what both value methods give besides the arrays.
HRESULT WriteIdAndTime(const Snapshot& snapshot, BSTR* pId, LONG* TimeStamp) {
  BSTR text = NewText(std::wstring(snapshot.id.begin(), snapshot.id.end()));
  if (!text) return E_OUTOFMEMORY;
  *pId = text;
  *TimeStamp = snapshot.timeStamp;
  return S_OK;
}

bool SameNameNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) return false;
  return *a == *b;
}

// Member ids by name (the first name of each request; parameters are not named).
HRESULT IdsOfNames(const wchar_t* const* members, std::size_t count, REFIID riid, LPOLESTR* names, UINT n,
                   DISPID* ids) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids || n == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < n; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  for (std::size_t m = 0; m < count; ++m)
    if (SameNameNoCase(names[0], members[m])) ids[0] = kFirstId + DISPID(m);
  if (ids[0] == DISPID_UNKNOWN || n > 1) hr = DISP_E_UNKNOWNNAME;
  return hr;
}

// The value behind an argument, through one VT_BYREF | VT_VARIANT.
const VARIANT& Deref(const VARIANT& arg) { return arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal ? *arg.pvarVal : arg; }

// Where an [out] argument goes: VT_BYREF of its own type, or of a VARIANT that gets the value.
template <class T>
bool OutSlot(VARIANT& arg, VARTYPE vt, T*& typed, VARIANT*& variant) {
  typed = nullptr;
  variant = nullptr;
  if (arg.vt == (VT_BYREF | vt) && arg.byref) {
    typed = static_cast<T*>(arg.byref);
    return true;
  }
  if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) {
    variant = arg.pvarVal;
    return true;
  }
  return false;
}

HRESULT CheckCall(WORD flags, const DISPPARAMS* params, UINT count) {
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!params || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
  if (params->cNamedArgs) return DISP_E_NONAMEDARGS;
  if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
  return S_OK;
}

}  // namespace

SAFEARRAY* PackNumeric(EComSampleMode mode, const std::vector<std::vector<double>>& channels) {
  return Pack<NumericSample>(mode, channels);
}

SAFEARRAY* PackText(EComSampleMode mode, const std::vector<std::vector<std::wstring>>& channels) {
  return Pack<TextSample>(mode, channels);
}

const com::InterfaceEntry* CComQ7Values::GetEntries() {
  static const com::InterfaceEntry entries[] = {{&uuidof<IVrnQ7Values>(), &com::CastTo<CComQ7Values, IVrnQ7Values>},
                                                {&uuidof<IDispatch>(), &com::CastTo<CComQ7Values, IDispatch>},
                                                {nullptr, nullptr}};
  return entries;
}

HRESULT CComQ7Values::GetNumeric(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) {
  if (!pId || !TimeStamp || !pValues) return E_POINTER;
  Snapshot snapshot;
  if (!m_image.ReadSnapshot(snapshot, mmap::kReadNumeric) || snapshot.numeric.empty()) return S_FALSE;
  SAFEARRAY* values = PackNumeric(mode, snapshot.numeric);
  if (!values) return E_OUTOFMEMORY;
  if (const HRESULT hr = WriteIdAndTime(snapshot, pId, TimeStamp); FAILED(hr)) {
    SafeArrayDestroy(values);
    return hr;
  }
  *pValues = values;
  return S_OK;
}

HRESULT CComQ7Values::GetText(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pValues) {
  if (!pId || !TimeStamp || !pValues) return E_POINTER;
  Snapshot snapshot;
  if (!m_image.ReadSnapshot(snapshot, mmap::kReadText) || snapshot.text.empty()) return S_FALSE;
  SAFEARRAY* values = PackText(mode, snapshot.text);
  if (!values) return E_OUTOFMEMORY;
  if (const HRESULT hr = WriteIdAndTime(snapshot, pId, TimeStamp); FAILED(hr)) {
    SafeArrayDestroy(values);
    return hr;
  }
  *pValues = values;
  return S_OK;
}

HRESULT CComQ7Values::Get(EComSampleMode mode, BSTR* pId, LONG* TimeStamp, SAFEARRAY** pNumeric, SAFEARRAY** pText) {
  if (!pId || !TimeStamp || !pNumeric || !pText) return E_POINTER;
  Snapshot snapshot;
  if (!m_image.ReadSnapshot(snapshot, mmap::kReadNumeric | mmap::kReadText) || snapshot.numeric.empty() ||
      snapshot.text.empty())
    return S_FALSE;
  SAFEARRAY* numeric = PackNumeric(mode, snapshot.numeric);
  SAFEARRAY* text = numeric ? PackText(mode, snapshot.text) : nullptr;
  HRESULT hr = text ? WriteIdAndTime(snapshot, pId, TimeStamp) : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    SafeArrayDestroy(numeric);
    SafeArrayDestroy(text);
    return hr;
  }
  *pNumeric = numeric;
  *pText = text;
  return S_OK;
}

HRESULT CComQ7Values::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  static const wchar_t* const kMembers[] = {L"GetNumeric", L"GetText", L"Get"};
  return IdsOfNames(kMembers, 3, riid, names, count, ids);
}

// GetNumeric and GetText: mode, then [out] pId and TimeStamp, the array the result. Get: mode, then
// [out] pId, TimeStamp, pNumeric and pText. Outs are VT_BYREF of their type or of VARIANT.
HRESULT CComQ7Values::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO*, UINT* argErr) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (id < kFirstId || id > kFirstId + 2) return DISP_E_MEMBERNOTFOUND;
  const bool both = id == kFirstId + 2;
  const UINT count = both ? 5 : 3;
  if (const HRESULT hr = CheckCall(flags, params, count); FAILED(hr)) return hr;
  VARIANT* args = params->rgvarg;  // last argument first
  auto bad = [&](UINT position) {
    if (argErr) *argErr = count - 1 - position;
    return DISP_E_TYPEMISMATCH;
  };
  VARIANT mode = Deref(args[count - 1]);
  if (mode.vt & (VT_BYREF | VT_ARRAY) || FAILED(VariantChangeTypeInPlace(&mode, VT_I4))) return bad(0);
  BSTR* idOut;
  VARIANT* idVariant;
  LONG* timeOut;
  VARIANT* timeVariant;
  if (!OutSlot(args[count - 2], VT_BSTR, idOut, idVariant)) return bad(1);
  if (!OutSlot(args[count - 3], VT_I4, timeOut, timeVariant)) return bad(2);
  SAFEARRAY** arrayOut[2] = {};
  VARIANT* arrayVariant[2] = {};
  if (both) {
    for (UINT k = 0; k < 2; ++k)
      if (!OutSlot(args[1 - k], VT_ARRAY | VT_VARIANT, arrayOut[k], arrayVariant[k])) return bad(3 + k);
  }
  BSTR text = nullptr;
  LONG time = 0;
  SAFEARRAY* arrays[2] = {};
  const EComSampleMode m = static_cast<EComSampleMode>(mode.lVal);
  const HRESULT hr = both ? Get(m, &text, &time, &arrays[0], &arrays[1])
                     : id == kFirstId ? GetNumeric(m, &text, &time, &arrays[0])
                                      : GetText(m, &text, &time, &arrays[0]);
  if (hr != S_OK) {
    if (result) VariantInit(result);
    return hr;
  }
  // Written only now: a call that gave nothing leaves the caller's values alone.
  if (idOut) {
    SysFreeString(*idOut);
    *idOut = text;
  } else {
    VariantClear(idVariant);
    idVariant->vt = VT_BSTR;
    idVariant->bstrVal = text;
  }
  if (timeOut) {
    *timeOut = time;
  } else {
    VariantClear(timeVariant);
    timeVariant->vt = VT_I4;
    timeVariant->lVal = time;
  }
  auto place = [](SAFEARRAY* array, SAFEARRAY** typed, VARIANT* variant) {
    if (typed) {
      SafeArrayDestroy(*typed);
      *typed = array;
    } else if (variant) {
      VariantClear(variant);
      variant->vt = VT_ARRAY | VT_VARIANT;
      variant->parray = array;
    } else {
      SafeArrayDestroy(array);
    }
  };
  if (both) {
    place(arrays[0], arrayOut[0], arrayVariant[0]);
    place(arrays[1], arrayOut[1], arrayVariant[1]);
    if (result) VariantInit(result);
  } else if (result) {
    VariantInit(result);
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = arrays[0];
  } else {
    SafeArrayDestroy(arrays[0]);
  }
  return S_OK;
}

const com::InterfaceEntry* CComQ7MemMapReader::GetEntries() {
  static const com::InterfaceEntry entries[] = {
      {&uuidof<IVrnQ7MemMapReader>(), &com::CastTo<CComQ7MemMapReader, IVrnQ7MemMapReader>},
      {&uuidof<IDispatch>(), &com::CastTo<CComQ7MemMapReader, IDispatch>},
      {nullptr, nullptr}};
  return entries;
}

HRESULT CComQ7MemMapReader::Bind(IVrnQ7Output* pOutput, IVrnQ7Values** ppValues) {
  if (!pOutput) return S_FALSE;
  CComBSTR mutexName, valuesName;
  if (FAILED(pOutput->get_MutexName(&mutexName))) return S_FALSE;
  if (FAILED(pOutput->get_RealTimeValuesFileName(&valuesName))) return S_FALSE;
  if (!static_cast<BSTR>(mutexName) || !static_cast<BSTR>(valuesName)) return S_FALSE;
  auto* values = com::CComObject<CComQ7Values>::CreateInstance();
  if (!values) return E_OUTOFMEMORY;
  CComPtr<IVrnQ7Values> held(values);
  if (!values->Open(std::wstring(mutexName.View()), std::wstring(valuesName.View()))) return S_FALSE;
  if (!ppValues) return E_POINTER;
  *ppValues = held.Detach();
  return S_OK;
}

HRESULT CComQ7MemMapReader::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  static const wchar_t* const kMembers[] = {L"Bind"};
  return IdsOfNames(kMembers, 1, riid, names, count, ids);
}

// Bind(output as VT_DISPATCH or VT_UNKNOWN): the values object as VT_DISPATCH.
HRESULT CComQ7MemMapReader::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT* argErr) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (id != kFirstId) return DISP_E_MEMBERNOTFOUND;
  if (const HRESULT hr = CheckCall(flags, params, 1); FAILED(hr)) return hr;
  const VARIANT& arg = Deref(params->rgvarg[0]);
  CComPtr<IVrnQ7Output> output;
  if (arg.vt == VT_DISPATCH || arg.vt == VT_UNKNOWN) {
    if (arg.punkVal && FAILED(arg.punkVal->QueryInterface(uuidof<IVrnQ7Output>(), reinterpret_cast<void**>(&output)))) {
      if (argErr) *argErr = 0;
      return DISP_E_TYPEMISMATCH;
    }
  } else if (arg.vt != VT_EMPTY) {
    if (argErr) *argErr = 0;
    return DISP_E_TYPEMISMATCH;
  }
  IVrnQ7Values* values = nullptr;
  const HRESULT hr = Bind(output, &values);
  if (result) {
    VariantInit(result);
    if (hr == S_OK) {
      result->vt = VT_DISPATCH;
      result->pdispVal = values;
      values = nullptr;
    }
  }
  if (values) values->Release();
  return hr;
}

}  // namespace q7::memmap
