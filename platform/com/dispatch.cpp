/*
 * Implements the life cycle of a VARIANT: how it is emptied, released, duplicated and converted
 * between number types. OwnsNothing separates types whose bits may be copied freely from those
 * holding a string, an interface reference or an array, and both VariantClear and VariantCopy
 * follow that split. CComVariant builds on these functions; failures in its constructors and
 * assignment become exceptions, while Detach returns them.
 */
#include "platform/com/dispatch.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/com/com_error.h"
#include "platform/com/safearray.h"

namespace {

// A by-reference value of a type this layer knows; what it points at belongs to whoever made it.
bool IsKnownReference(VARTYPE vt) {
  if (!(vt & VT_BYREF)) return false;
  // A reference to an array passes whatever its element type is.
  if (vt & VT_ARRAY) return true;
  switch (vt & ~VT_BYREF) {
    case VT_I2:
    case VT_INT:
    case VT_DATE:
    case VT_ERROR:
    case VT_I4:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_UI8:
      return true;
    default:
      return false;
  }
}

}  // namespace

void VariantInit(VARIANT* value) {
  if (value) {
    value->vt = VT_EMPTY;
    value->ullVal = 0;
  }
}

namespace {

// References and plain numbers own nothing: they need no release and copy bit for bit.
bool OwnsNothing(VARTYPE vt) {
  // References are tested first because the switch compares the whole vt, flags included: VT_BYREF
  // | VT_I4 matches no case below.
  if (IsKnownReference(vt)) return true;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_R8:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UI8:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (value->vt & VT_ARRAY && !(value->vt & VT_BYREF)) {
    // If destroying the array fails, the value keeps its type and pointer, so the caller still
    // holds it.
    const HRESULT hr = SafeArrayDestroy(value->parray);
    if (FAILED(hr)) return hr;
  } else if (!OwnsNothing(value->vt)) {
    switch (value->vt) {
      case VT_BSTR:
        SysFreeString(value->bstrVal);
        break;
      case VT_DISPATCH:
        if (value->pdispVal) value->pdispVal->Release();
        break;
      case VT_UNKNOWN:
        if (value->punkVal) value->punkVal->Release();
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  value->vt = VT_EMPTY;
  value->ullVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
  if (!target || !source) return E_INVALIDARG;
  if (target == source) return S_OK;
  // Target must be initialised beforehand, since whatever its vt says it holds is released here.
  HRESULT hr = VariantClear(target);
  if (FAILED(hr)) return hr;
  // The bits go to a local first and target is written only at the end, so a failure below leaves
  // it VT_EMPTY instead of sharing the source's pointer.
  VARIANT copy = *source;
  if (source->vt & VT_ARRAY && !(source->vt & VT_BYREF)) {
    hr = SafeArrayCopy(source->parray, &copy.parray);
    if (FAILED(hr)) return hr;
  } else if (!OwnsNothing(source->vt)) {
    switch (source->vt) {
      case VT_BSTR:
        if (source->bstrVal) {
          // Taking the length from the BSTR keeps embedded null characters; a null BSTR is copied
          // as null.
          copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
          if (!copy.bstrVal) return E_OUTOFMEMORY;
        }
        break;
      case VT_DISPATCH:
        if (source->pdispVal) source->pdispVal->AddRef();
        break;
      case VT_UNKNOWN:
        if (source->punkVal) source->punkVal->AddRef();
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  *target = copy;
  return S_OK;
}

namespace {

// A number of the value as a double, when it holds one.
bool AsNumber(const VARIANT& v, double& out) {
  switch (v.vt) {
    case VT_I2: out = v.iVal; return true;
    case VT_I4: out = v.lVal; return true;
    case VT_INT: out = v.intVal; return true;
    case VT_R8: out = v.dblVal; return true;
    case VT_DATE: out = v.date; return true;
    // True counts as -1, so converting it to VT_I4 gives -1, not 1.
    case VT_BOOL: out = v.boolVal ? -1.0 : 0.0; return true;
    case VT_UI8: out = double(v.ullVal); return true;
    default: return false;
  }
}

}  // namespace

HRESULT VariantChangeTypeInPlace(VARIANT* value, VARTYPE type) {
  if (!value) return E_INVALIDARG;
  // This accepts any type that already matches, even one the switch below would refuse, such as a
  // BSTR asked for as VT_BSTR.
  if (value->vt == type) return S_OK;
  VARIANT out;
  VariantInit(&out);
  out.vt = type;
  double n = 0;
  bool numeric = AsNumber(*value, n);
  switch (type) {
    case VT_I4:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      // Compared as integers, because a double cannot hold every 64-bit value exactly.
      if (value->vt == VT_UI8) {
        if (value->ullVal > ULONGLONG(std::numeric_limits<LONG>::max())) return DISP_E_OVERFLOW;
        out.lVal = LONG(value->ullVal);
        break;
      }
      n = std::nearbyint(n);  // round half to even, as automation does
      // The negated range test also catches NaN: both comparisons are false for it, so it ends in
      // DISP_E_OVERFLOW and never reaches the cast.
      if (!(n >= std::numeric_limits<LONG>::min() && n <= std::numeric_limits<LONG>::max())) return DISP_E_OVERFLOW;
      out.lVal = LONG(n);
      break;
    case VT_I2:
    case VT_INT: {
      if (!numeric) return DISP_E_TYPEMISMATCH;
      const double lo = type == VT_I2 ? -32768.0 : double(std::numeric_limits<INT>::min());
      const double hi = type == VT_I2 ? 32767.0 : double(std::numeric_limits<INT>::max());
      if (value->vt == VT_UI8) {
        if (double(value->ullVal) > hi) return DISP_E_OVERFLOW;
        n = double(value->ullVal);
      }
      // Rounding precedes the range check: for VT_I2, 32767.4 becomes 32767 and fits, while
      // 32767.5 goes to the even 32768 and overflows.
      n = std::nearbyint(n);
      if (!(n >= lo && n <= hi)) return DISP_E_OVERFLOW;
      if (type == VT_I2)
        out.iVal = std::int16_t(n);
      else
        out.intVal = INT(n);
      break;
    }
    case VT_R8:
    case VT_DATE:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      out.dblVal = n;
      break;
    case VT_BOOL:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      // Nothing is rounded here, so 0.5 is true.
      out.boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_UI8:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      if ((value->vt == VT_I4 || value->vt == VT_I2 || value->vt == VT_INT) && n < 0) return DISP_E_OVERFLOW;
      if (value->vt == VT_R8 || value->vt == VT_DATE) {
        n = std::nearbyint(n);
        // The bound is 2^64 and exclusive, because the largest ULONGLONG has no exact double. A
        // value such as -0.4 has already rounded to zero and passes.
        if (!(n >= 0 && n < 18446744073709551616.0)) return DISP_E_OVERFLOW;
      }
      // True sets all 64 bits, the unsigned form of -1; casting the double -1.0 to an unsigned
      // type would be undefined.
      out.ullVal = value->vt == VT_BOOL ? (value->boolVal ? ~0ull : 0) : ULONGLONG(n);
      break;
    default:
      // Texts and interfaces are taken only as they come.
      return DISP_E_TYPEMISMATCH;
  }
  *value = out;  // the source was a plain number: nothing to release
  return S_OK;
}

CComVariant::CComVariant(const VARIANT& other) {
  // VariantCopy clears its target first, so vt must be valid before the call.
  VariantInit(this);
  com::ThrowIfFailed(VariantCopy(this, &other));
}

CComVariant::CComVariant(std::wstring_view text) {
  VariantInit(this);
  // The length parameter is a UINT; a longer text would otherwise be silently cut by the cast
  // below.
  if (text.size() > std::numeric_limits<UINT>::max()) com::Throw(E_OUTOFMEMORY);
  BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!b) com::Throw(E_OUTOFMEMORY);
  vt = VT_BSTR;
  bstrVal = b;
}

CComVariant::CComVariant(IDispatch* object) {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = object;
  // This reference is the one the destructor releases.
  if (object) object->AddRef();
}

CComVariant& CComVariant::operator=(const CComVariant& other) {
  if (this != &other) com::ThrowIfFailed(VariantCopy(this, &other));
  return *this;
}

HRESULT CComVariant::Detach(VARIANT* target) {
  if (!target) return E_POINTER;
  HRESULT hr = VariantClear(target);
  if (FAILED(hr)) return hr;
  *target = *this;
  // Target now owns the contents, so they are forgotten here without being released.
  VariantInit(this);
  return S_OK;
}
