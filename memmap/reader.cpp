/*
 * Binds a client to an output's shared values image and turns each reading of it into automation
 * arrays. Bind takes the mutex and file names from the output and opens a values object on them.
 * Each of that object's methods then decodes a fresh snapshot, packs its channels through the
 * shared Pack template and adds the id and time. Results are written to the caller only once
 * everything has been made, so a failed call leaves nothing to free.
 */
#include "memmap/reader.h"

#include <new>

#include "platform/com/bstr.h"
#include "server/pipeline/image_values.h"

namespace q7::memmap {

namespace {

// Passing the length keeps embedded zeros, and an empty text still gives a non-null BSTR, so null
// means only that memory ran out.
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
    // Set after the allocation, so a failed element stays an empty variant when the array is
    // destroyed.
    v.vt = VT_BSTR;
    return true;
  }
  static bool Store(void* data, std::size_t j, const std::wstring& x) {
    return (static_cast<BSTR*>(data)[j] = NewText(x)) != nullptr;
  }
};

// Makes one variant per channel, whatever the mode. Channels {1.0, 2.5} and {} give 2.5 and an
// empty variant for ePoint, and arrays of two and zero elements for eArray; an unknown mode leaves
// all variants empty. Null means out of memory.
template <class Sample, class T>
SAFEARRAY* Pack(EComSampleMode mode, const std::vector<std::vector<T>>& channels) {
  SAFEARRAY* out = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(channels.size()));
  if (!out) return nullptr;
  auto* elements = static_cast<VARIANT*>(out->pvData);
  bool ok = true;
  for (std::size_t i = 0; i < channels.size() && ok; ++i) {
    const std::vector<T>& samples = channels[i];
    if (mode == ePoint) {
      // A channel without samples keeps the empty variant it was created with; back() must not be
      // called on it.
      ok = samples.empty() || Sample::Point(elements[i], samples.back());
    } else if (mode == eArray) {
      SAFEARRAY* all = SafeArrayCreateVector(Sample::kType, 0, static_cast<ULONG>(samples.size()));
      ok = all != nullptr;
      if (!ok) break;
      // Attached before it is filled, so destroying the outer array on a failure also frees this
      // one and the texts stored so far.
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
  // The id is widened character by character. Nothing is written unless this allocation succeeds.
  BSTR text = NewText(std::wstring(snapshot.id.begin(), snapshot.id.end()));
  if (!text) return E_OUTOFMEMORY;
  *pId = text;
  *TimeStamp = snapshot.timeStamp;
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
  // Only the numeric part is requested; an unreadable image and one without numeric channels give
  // the same S_FALSE.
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
  // Both kinds must be present: an image with numeric channels only gives S_FALSE here, though
  // GetNumeric would succeed on it.
  if (!m_image.ReadSnapshot(snapshot, mmap::kReadNumeric | mmap::kReadText) || snapshot.numeric.empty() ||
      snapshot.text.empty())
    return S_FALSE;
  SAFEARRAY* numeric = PackNumeric(mode, snapshot.numeric);
  // Text is packed only if the numeric array was made, so a null text stands for either failure.
  SAFEARRAY* text = numeric ? PackText(mode, snapshot.text) : nullptr;
  HRESULT hr = text ? WriteIdAndTime(snapshot, pId, TimeStamp) : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // Either array may be null at this point, which SafeArrayDestroy accepts.
    SafeArrayDestroy(numeric);
    SafeArrayDestroy(text);
    return hr;
  }
  *pNumeric = numeric;
  *pText = text;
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
  // A getter may succeed and still give a null name, which counts as unreadable too.
  if (!static_cast<BSTR>(mutexName) || !static_cast<BSTR>(valuesName)) return S_FALSE;
  auto* values = com::CComObject<CComQ7Values>::CreateInstance();
  if (!values) return E_OUTOFMEMORY;
  // Owns the new object from here on, so each early return below releases it.
  CComPtr<IVrnQ7Values> held(values);
  if (!values->Open(std::wstring(mutexName.View()), std::wstring(valuesName.View()))) return S_FALSE;
  // Tested last, so unusable names give S_FALSE even when ppValues is null. Detach then passes the
  // held reference to the caller.
  if (!ppValues) return E_POINTER;
  *ppValues = held.Detach();
  return S_OK;
}

}  // namespace q7::memmap
