/*
 * Turns a typed call into a late-bound Invoke and the VARIANT that comes back into a typed value,
 * and keeps the process's table of proxy factories by IID. CallMember builds the DISPPARAMS and
 * calls the target; DispResultTo then empties the result into the out variable, passing on
 * ownership of any text, array or object. The table is shared by all threads under its mutex, and
 * a second registration for an IID replaces the first.
 */
#include "platform/com/disp_proxy.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace com {

namespace {

struct IidLess {
  bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct ProxyTable {
  std::mutex mutex;
  std::map<IID, DispProxyFactory, IidLess> factories;
};

ProxyTable& Proxies() {
  // Built on first use, so a registration that runs during static initialisation still finds a
  // constructed table.
  static ProxyTable table;  // filled by other libraries' static initialisers
  return table;
}

}  // namespace

void RegisterDispProxy(const IID& iid, DispProxyFactory factory) {
  ProxyTable& t = Proxies();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.factories[iid] = factory;
}

DispProxyFactory FindDispProxy(const IID& iid) {
  ProxyTable& t = Proxies();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.factories.find(iid);
  return it == t.factories.end() ? nullptr : it->second;
}

HRESULT CDispProxyBase::CallMember(DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
  std::vector<VARIANT> reversed(args, args + count);
  // The copies are shallow, so the caller still owns the values. With three arguments a, b, c the
  // single swap gives c, b, a; a put's value, declared last, lands at index 0, where named
  // arguments go.
  for (UINT i = 0; i < count / 2; ++i) std::swap(reversed[i], reversed[count - 1 - i]);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, count, 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  return m_target->Invoke(id, GUID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

HRESULT DispResultTo(HRESULT hr, VARIANT& r, VARTYPE vt, void* out, const IID* iid) {
  // A numeric out variable is left unwritten here, so callers must check the HRESULT before
  // reading it.
  if (FAILED(hr)) {  // a failure hands out nothing: pointers and texts are null
    VariantClear(&r);
    if (vt == VT_VARIANT)
      VariantInit(static_cast<VARIANT*>(out));
    else if (iid || vt == VT_BSTR || (vt & VT_ARRAY))
      *static_cast<void**>(out) = nullptr;
    return hr;
  }
  if (vt == VT_VARIANT) {
    *static_cast<VARIANT*>(out) = r;  // the caller owns it now
    VariantInit(&r);
    return hr;
  }
  if (iid) {
    void** object = static_cast<void**>(out);
    *object = nullptr;
    if (r.vt == VT_DISPATCH || r.vt == VT_UNKNOWN) {
      // A null object is a success with a null out. Otherwise QueryInterface adds the caller's
      // reference, and the clear below drops the result's own.
      if (r.punkVal && FAILED(r.punkVal->QueryInterface(*iid, object))) hr = E_NOINTERFACE;
    } else if (r.vt != VT_EMPTY) {
      hr = DISP_E_TYPEMISMATCH;
    }
    VariantClear(&r);
    return hr;
  }
  if (vt & VT_ARRAY) {
    auto** array = static_cast<SAFEARRAY**>(out);
    *array = nullptr;
    if (r.vt == vt) {
      *array = r.parray;
      // Reset, not cleared: clearing would destroy the array just handed over.
      VariantInit(&r);
      return hr;
    }
    const bool empty = r.vt == VT_EMPTY;
    VariantClear(&r);
    return empty ? hr : DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_BSTR) {
    auto* text = static_cast<BSTR*>(out);
    *text = nullptr;
    if (r.vt == VT_BSTR) {
      *text = r.bstrVal;
      VariantInit(&r);
      return hr;
    }
    const bool empty = r.vt == VT_EMPTY;
    VariantClear(&r);
    return empty ? hr : DISP_E_TYPEMISMATCH;
  }
  // A number: converted to the declared type (nothing to free).
  if (r.vt == VT_EMPTY) {
    // An empty result reads as 0, converted below to the declared type.
    r.vt = VT_I4;
    r.lVal = 0;
  }
  if (FAILED(VariantChangeTypeInPlace(&r, vt))) {
    VariantClear(&r);
    return DISP_E_TYPEMISMATCH;
  }
  switch (vt) {
    case VT_I2: *static_cast<std::int16_t*>(out) = r.iVal; break;
    case VT_BOOL: *static_cast<VARIANT_BOOL*>(out) = r.boolVal; break;
    case VT_I4: *static_cast<LONG*>(out) = r.lVal; break;
    case VT_INT: *static_cast<INT*>(out) = r.intVal; break;
    case VT_R8:
    case VT_DATE: *static_cast<double*>(out) = r.dblVal; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return hr;
}

}  // namespace com
