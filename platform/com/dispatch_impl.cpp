#include "platform/com/dispatch_impl.h"

#include <cwctype>
#include <new>
#include <vector>

#include "platform/com/com_error.h"

namespace com {

namespace {

bool SameNameNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(wint_t(*a)) != std::towlower(wint_t(*b))) return false;
  return *a == *b;
}

// The member that a call with these flags means: a put for the put flags,
// else a get or a method as the flags allow.
const DispMember* FindMember(const DispTable& table, DISPID id, WORD flags, bool& idKnown) {
  idKnown = false;
  for (std::size_t i = 0; i < table.count; ++i) {
    const DispMember& m = table.members[i];
    if (m.id != id) continue;
    idKnown = true;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (m.kind == DISPATCH_PROPERTYPUT) return &m;
    } else if (m.kind & flags) {
      return &m;
    }
  }
  return nullptr;
}

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// What a left-out optional parameter takes, in scratch (which owns it).
HRESULT DefaultArgument(const DispParam& param, VARIANT& out, CComVariant& scratch) {
  VariantInit(&out);
  if (!param.hasDefault) {
    if (param.type == VT_VARIANT) {
      out.vt = VT_ERROR;
      out.scode = DISP_E_PARAMNOTFOUND;
      return S_OK;
    }
    out.vt = param.type;  // zero of the type: 0, false, a null text, object or array
    return S_OK;
  }
  if (param.defaultText) {
    scratch = CComVariant(param.defaultText);
    if (!scratch.bstrVal) return E_OUTOFMEMORY;
    out = scratch;
    return S_OK;
  }
  out.vt = VT_R8;
  out.dblVal = param.defaultNumber;
  return param.type == VT_VARIANT ? S_OK : VariantChangeTypeInPlace(&out, param.type);
}

// Brings a caller's argument to the declared type in a value of our own; the
// caller's value is never changed.
// A value passed by value to an in/out parameter goes through a copy of our
// own (scratch), so the callee never frees what the caller still owns.
HRESULT PrepareArgument(const DispParam& param, VARIANTARG& given, VARIANT& out, CComVariant& scratch) {
  if (param.dir == DispDir::kOut) {
    // The caller's variable, of the type or a VARIANT: the thunk writes it.
    bool typed = given.vt == (VT_BYREF | param.type) && param.type != VT_VARIANT;
    bool variant = given.vt == (VT_BYREF | VT_VARIANT);
    if (!(typed || variant) || !given.byref) return DISP_E_TYPEMISMATCH;
    out = given;
    return S_OK;
  }
  VARIANT* source = &given;
  bool byRef = given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal;
  if (byRef) source = given.pvarVal;
  if (param.dir == DispDir::kInOut) {
    if (!byRef) {
      HRESULT hr = VariantCopy(&scratch, &given);
      if (FAILED(hr)) return hr;
      source = &scratch;
    }
    VariantInit(&out);
    out.vt = VT_BYREF | VT_VARIANT;
    out.pvarVal = source;
    return S_OK;
  }
  if (param.optional && IsMissing(*source) && (param.hasDefault || param.type != VT_VARIANT))
    return DefaultArgument(param, out, scratch);
  if (source->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
  if (param.type & VT_ARRAY) {
    if (source->vt != param.type) return DISP_E_TYPEMISMATCH;
    out = *source;  // borrowed, as a text is
    return S_OK;
  }
  switch (param.type) {
    case VT_VARIANT:
      out = *source;  // borrowed: the callee copies what it keeps
      return S_OK;
    case VT_DISPATCH:
      // An object: the thunk asks it for the declared interface.
      if (source->vt != VT_DISPATCH && source->vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      out = *source;
      return S_OK;
    case VT_BSTR:
    case VT_UNKNOWN:
      if (source->vt != param.type) return DISP_E_TYPEMISMATCH;
      out = *source;
      return S_OK;
    default:
      if (source->vt == VT_BSTR || source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN || source->vt == VT_EMPTY ||
          source->vt == VT_ERROR || (source->vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
      out = *source;  // a plain number: converting it in our copy allocates nothing
      return VariantChangeTypeInPlace(&out, param.type);
  }
}

}  // namespace

void DispStoreOut(VARIANT& slot, VARIANT& value) {
  if (slot.vt == (VT_BYREF | VT_VARIANT)) {
    VariantClear(slot.pvarVal);
    *slot.pvarVal = value;
    VariantInit(&value);
    return;
  }
  // The caller's variable of the value's own type: free the old value, then write the new.
  VARIANT old;
  VariantInit(&old);
  old.vt = value.vt;
  switch (value.vt & VT_ARRAY ? VT_ARRAY : value.vt) {
    case VT_I2: *slot.piVal = value.iVal; break;
    case VT_BOOL: *slot.pboolVal = value.boolVal; break;
    case VT_I4: *slot.plVal = value.lVal; break;
    case VT_INT: *slot.pintVal = value.intVal; break;
    case VT_R8:
    case VT_DATE: *slot.pdblVal = value.dblVal; break;
    default: break;
  }
  if (value.vt & VT_ARRAY) {
    old.parray = *slot.pparray;
    *slot.pparray = value.parray;
  } else if (value.vt == VT_BSTR) {
    old.bstrVal = *slot.pbstrVal;
    *slot.pbstrVal = value.bstrVal;
  } else if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
    old.punkVal = *slot.ppunkVal;
    *slot.ppunkVal = value.punkVal;
  } else {
    old.vt = VT_EMPTY;
  }
  VariantClear(&old);
  VariantInit(&value);
}

HRESULT DispGetIDsOfNames(const DispTable& table, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids || count == 0) return E_INVALIDARG;
  HRESULT hr = table.library->check();
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const DispMember* member = nullptr;
  for (std::size_t i = 0; i < table.count && !member; ++i)
    if (names[0] && SameNameNoCase(names[0], table.members[i].name)) member = &table.members[i];
  if (!member) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  hr = S_OK;
  for (UINT n = 1; n < count; ++n) {
    // Parameter names: any accessor of the member may declare them (a put has one more).
    for (std::size_t i = 0; i < table.count && ids[n] == DISPID_UNKNOWN; ++i) {
      const DispMember& m = table.members[i];
      if (m.id != member->id) continue;
      for (UINT p = 0; p < m.paramCount; ++p)
        if (names[n] && m.params[p].name && SameNameNoCase(names[n], m.params[p].name)) ids[n] = DISPID(p);
    }
    if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispInvoke(const DispTable& table, void* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  HRESULT hr = table.library->check();
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  bool idKnown = false;
  const DispMember* member = FindMember(table, id, flags, idKnown);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  bool put = member->kind == DISPATCH_PROPERTYPUT;
  if (put) {
    if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_PARAMNOTOPTIONAL;
  } else if (params->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  UINT required = member->paramCount;
  while (required > 0 && member->params[required - 1].optional) --required;
  if (params->cArgs < required || params->cArgs > member->paramCount) return DISP_E_BADPARAMCOUNT;

  try {
    std::vector<VARIANT> args(member->paramCount);
    std::vector<CComVariant> scratch(member->paramCount);
    for (UINT i = 0; i < member->paramCount; ++i) {
      if (i >= params->cArgs) {  // a trailing optional parameter left out
        hr = DefaultArgument(member->params[i], args[i], scratch[i]);
        if (FAILED(hr)) return hr;
        continue;
      }
      UINT slot = params->cArgs - 1 - i;  // rgvarg holds the last argument first
      hr = PrepareArgument(member->params[i], params->rgvarg[slot], args[i], scratch[i]);
      if (FAILED(hr)) {
        if (argErr) *argErr = slot;
        return hr;
      }
    }
    VARIANT value;
    VariantInit(&value);
    TakeErrorDescription();  // only what this member says counts
    hr = member->call(self, args.data(), &value);
    if (result && !put)
      *result = value;  // the caller passes an initialised VARIANT and owns what it gets
    else
      VariantClear(&value);
  } catch (const ComError& e) {
    hr = e.Error();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  const ErrorDescription said = TakeErrorDescription();
  if (FAILED(hr) && excepInfo) {
    *excepInfo = EXCEPINFO{};
    excepInfo->scode = hr;
    if (said.set) {
      // The member said why: the caller reads it from the exception information.
      excepInfo->bstrSource = said.source.empty() ? nullptr : SysAllocString(said.source.c_str());
      excepInfo->bstrDescription = said.description.empty() ? nullptr : SysAllocString(said.description.c_str());
      return DISP_E_EXCEPTION;
    }
  }
  return hr;
}

}  // namespace com
