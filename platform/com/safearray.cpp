/*
 * Keeps each array in one zero-filled block: a prefix holding the element type, the SAFEARRAY
 * header, then the elements. SafeArrayCreate fixes the element size and feature flags, and those
 * flags later tell ClearElement and CopyElementInto whether an element owns a text, a variant or
 * an interface reference. Put, Get, Copy and Destroy go through these two helpers, so a new owning
 * type has to be added to both. The lock counter holds off destruction only: elements can still be
 * replaced while it is above zero.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kPrefix = 16;  // the VARTYPE sits in its last four bytes
constexpr std::size_t kDataAlign = 16;

// Adding 15 before the whole division rounds up: 33 gives 48 / 16 * 16 = 48, and 48 stays 48.
constexpr std::size_t RoundUp(std::size_t n) { return (n + kDataAlign - 1) / kDataAlign * kDataAlign; }
constexpr std::size_t kDataOffset = RoundUp(kPrefix + sizeof(SAFEARRAY));  // from the block's start

// Element size and feature flags of a type; 0 for a type arrays here do not hold.
ULONG ElementSize(VARTYPE vt, USHORT& features) {
  // Set before the switch, so the flag is there even when the result is 0; callers judge the type
  // by the size, not by features.
  features = FADF_HAVEVARTYPE;
  switch (vt) {
    case VT_I1:
      return 1;
    case VT_I2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_DATE:
    case VT_UI8:
      return 8;
    // From here on the types own something, and the extra flag is what makes copying and clearing
    // treat them so; the plain types above are copied as raw bytes.
    case VT_BSTR:
      features |= FADF_BSTR;
      return sizeof(BSTR);
    case VT_VARIANT:
      features |= FADF_VARIANT;
      return sizeof(VARIANT);
    case VT_UNKNOWN:
      features |= FADF_UNKNOWN;
      return sizeof(IUnknown*);
    case VT_DISPATCH:
      features |= FADF_DISPATCH;
      return sizeof(IDispatch*);
    default:
      return 0;
  }
}

// Valid only for a pointer SafeArrayCreate made, since it steps back over the prefix in front of
// the header.
char* Block(const SAFEARRAY* psa) { return const_cast<char*>(reinterpret_cast<const char*>(psa)) - kPrefix; }
// 16 - 4 puts the type at byte 12 of the block.
VARTYPE& StoredType(const SAFEARRAY* psa) {
  return *reinterpret_cast<VARTYPE*>(Block(psa) + kPrefix - sizeof(std::uint32_t));
}

// The index is widened before the multiplication, so a large array's offset is not cut to the
// width of ULONG.
char* ElementAt(const SAFEARRAY* psa, ULONG i) { return static_cast<char*>(psa->pvData) + std::size_t(i) * psa->cbElements; }

// Releases what one element holds and zeroes it.
void ClearElement(const SAFEARRAY* psa, char* element) {
  if (psa->fFeatures & FADF_BSTR) {
    BSTR text;
    std::memcpy(&text, element, sizeof text);
    SysFreeString(text);
  } else if (psa->fFeatures & FADF_VARIANT) {
    VariantClear(reinterpret_cast<VARIANT*>(element));
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* object;
    std::memcpy(&object, element, sizeof object);
    if (object) object->Release();
  }
  // Leaves the element as a new array has it, so clearing it again releases nothing.
  std::memset(element, 0, psa->cbElements);
}

// Copies one element's value from source into the zeroed element at target.
HRESULT CopyElementInto(const SAFEARRAY* psa, char* target, const void* source) {
  if (psa->fFeatures & FADF_BSTR) {
    BSTR text;
    std::memcpy(&text, source, sizeof text);
    BSTR copy = nullptr;
    // The length is passed along because a BSTR may contain null characters; a null text stays
    // null instead of becoming an empty one.
    if (text && !(copy = SysAllocStringLen(text, SysStringLen(text)))) return E_OUTOFMEMORY;
    std::memcpy(target, &copy, sizeof copy);
    return S_OK;
  }
  if (psa->fFeatures & FADF_VARIANT) {
    VARIANT* v = reinterpret_cast<VARIANT*>(target);
    // VariantCopy clears its destination first, and SafeArrayGetElement passes the caller's
    // memory, which may hold anything; without this, garbage could be released.
    VariantInit(v);
    return VariantCopy(v, static_cast<const VARIANT*>(source));
  }
  if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* object;
    std::memcpy(&object, source, sizeof object);
    // Takes the copy's own reference, then falls through to the byte copy, which stores the
    // pointer.
    if (object) object->AddRef();
  }
  std::memcpy(target, source, psa->cbElements);
  return S_OK;
}

HRESULT ElementIndex(const SAFEARRAY* psa, const LONG* index, ULONG& i) {
  if (!psa || !index) return E_INVALIDARG;
  // The subtraction is done in long long because two LONGs far apart would overflow. With lower
  // bound 5 and 3 elements, index 7 gives offset 2, while 4 (offset -1) and 8 (offset 3) are
  // refused.
  const long long offset = static_cast<long long>(*index) - psa->rgsabound[0].lLbound;
  if (offset < 0 || offset >= static_cast<long long>(psa->rgsabound[0].cElements)) return DISP_E_BADINDEX;
  i = static_cast<ULONG>(offset);
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) {
  USHORT features = 0;
  const ULONG size = ElementSize(vt, features);
  if (cDims != 1 || !bounds || size == 0) return nullptr;
  const std::size_t count = bounds[0].cElements;
  // Dividing the room left avoids the overflow that count * size could have before it was
  // compared.
  if (count > (std::numeric_limits<std::size_t>::max() - kDataOffset) / size) return nullptr;
  // Zero bytes are the empty state of every element type, so the array can be cleared or destroyed
  // before anything is put in.
  char* block = static_cast<char*>(std::calloc(1, kDataOffset + count * size));
  if (!block) return nullptr;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  psa->cDims = 1;
  psa->fFeatures = features;
  psa->cbElements = size;
  psa->cLocks = 0;
  psa->pvData = block + kDataOffset;
  psa->rgsabound[0] = bounds[0];
  StoredType(psa) = vt;
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // Checked before any element is touched, so a refused call leaves the array whole.
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) ClearElement(psa, ElementAt(psa, i));
  std::free(Block(psa));
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!psa) return S_OK;
  // The copy takes over type, size and lower bound, but starts unlocked however often the source
  // is locked.
  SAFEARRAY* copy = SafeArrayCreate(StoredType(psa), 1, psa->rgsabound);
  if (!copy) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
    const HRESULT hr = CopyElementInto(copy, ElementAt(copy, i), ElementAt(psa, i));
    if (FAILED(hr)) {
      // Elements not reached yet are still zero, so this releases only what was already copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *out = copy;
  return S_OK;
}

UINT SafeArrayElementSize(VARTYPE vt) {
  USHORT features = 0;
  return ElementSize(vt, features);
}

UINT SafeArrayGetDim(const SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) {
  if (!psa || !vt) return E_INVALIDARG;
  *vt = StoredType(psa);
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// An empty array's upper bound is one below its lower bound: lower bound 0 with no elements gives
// -1, and 5 with 3 elements gives 7.
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<long long>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  // Must be paired with SafeArrayUnaccessData, or SafeArrayDestroy keeps refusing the array.
  ++psa->cLocks;
  *data = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* index, const void* value) {
  ULONG i = 0;
  HRESULT hr = ElementIndex(psa, index, i);
  if (FAILED(hr)) return hr;
  // Texts and interfaces come as themselves (null allowed), everything else through a pointer.
  const bool itself = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
  if (!value && !itself) return E_INVALIDARG;
  // Copy first, so a failed copy leaves the old element in place.
  alignas(VARIANT) char fresh[sizeof(VARIANT)] = {};
  // For texts and interfaces the parameter is the element, so its address is passed;
  // CopyElementInto always reads the element from behind its source pointer.
  hr = CopyElementInto(psa, fresh, itself ? static_cast<const void*>(&value) : value);
  if (FAILED(hr)) return hr;
  ClearElement(psa, ElementAt(psa, i));
  // Moves ownership from fresh into the array by bytes; fresh must not be cleared afterwards, or
  // the element would be released twice.
  std::memcpy(ElementAt(psa, i), fresh, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const LONG* index, void* value) {
  ULONG i = 0;
  HRESULT hr = ElementIndex(psa, index, i);
  if (FAILED(hr)) return hr;
  if (!value) return E_INVALIDARG;
  // What value points at is overwritten without being released, so the caller must have let go of
  // anything it held there.
  return CopyElementInto(psa, static_cast<char*>(value), ElementAt(psa, i));
}
