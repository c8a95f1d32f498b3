/*
 * Carries a script's method call to a COM object and its answer back. CallScriptMember looks up
 * the DISPID, fills the argument array through ToVariant, invokes, and passes the answer through
 * FromVariant.
 */
#include "platform/web/script_call.h"

#include <cmath>
#include <limits>

#include "platform/com/bstr.h"

namespace plat::web {

void ToVariant(const ScriptValue& value, CComVariant& out) {
  // Undefined needs no more than this: a cleared VARIANT is VT_EMPTY.
  out.Clear();
  switch (value.kind) {
    case ScriptValue::Kind::kUndefined:
      break;
    case ScriptValue::Kind::kNull:
      out.vt = VT_NULL;
      break;
    case ScriptValue::Kind::kBoolean:
      out = CComVariant(value.boolean);
      break;
    case ScriptValue::Kind::kNumber: {
      const double n = value.number;
      // The range is tested before the cast, since converting a double that doesn't fit is
      // undefined. 3.0 becomes I4 and 3.5 stays R8; minus zero also stays R8, as an integer would
      // lose its sign.
      const bool whole = std::isfinite(n) && std::floor(n) == n && n >= std::numeric_limits<LONG>::min() &&
                         n <= std::numeric_limits<LONG>::max() && !(n == 0 && std::signbit(n));
      out = whole ? CComVariant(static_cast<LONG>(n)) : CComVariant(n);
      break;
    }
    case ScriptValue::Kind::kString:
      out = CComVariant(std::wstring_view(value.text));
      break;
  }
}

ScriptValue FromVariant(const VARIANT& value) {
  switch (value.vt) {
    case VT_NULL:
      return ScriptValue::Null();
    case VT_BOOL:
      return ScriptValue::Boolean(value.boolVal != VARIANT_FALSE);
    case VT_I2:
      return ScriptValue::Number(value.iVal);
    case VT_I4:
      return ScriptValue::Number(value.lVal);
    case VT_INT:
      return ScriptValue::Number(value.intVal);
    case VT_R8:
      return ScriptValue::Number(value.dblVal);
    case VT_BSTR:
      // A null BSTR means an empty string. Taking the stored length keeps embedded zeros.
      return ScriptValue::String(value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal))
                                               : std::wstring());
    default:
      return {};
  }
}

HRESULT CallScriptMember(IDispatch* object, const std::wstring& name, const std::vector<ScriptValue>& args,
                         ScriptValue* result) {
  // Reset first, so every early return leaves the result undefined.
  if (result) *result = {};
  if (!object) return E_POINTER;
  // GetIDsOfNames takes non-const strings, hence a writable copy.
  std::wstring copy = name;
  LPOLESTR names[] = {copy.data()};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  // DISPPARAMS holds the arguments last one first.
  std::vector<CComVariant> values(args.size());
  // With three arguments, args[0] goes to values[2]. values owns the VARIANTs and must outlive
  // Invoke.
  for (std::size_t i = 0; i < args.size(); ++i) ToVariant(args[i], values[args.size() - 1 - i]);
  DISPPARAMS params{values.empty() ? nullptr : values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  CComVariant answer;
  UINT argError = 0;
  hr = object->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, &answer, nullptr, &argError);
  if (SUCCEEDED(hr) && result) *result = FromVariant(answer);
  return hr;
}

}  // namespace plat::web
