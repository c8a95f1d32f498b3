// How a page's script calls the object it reaches as window.external: a member by name (GetIDsOfNames),
// invoked by its DISPID as a method with the script's values turned into VARIANTs (numbers as I4 when
// whole and in range, else R8; booleans, strings, undefined as EMPTY, null as NULL), the result turned
// back. The engines' bridges serve pages with it; tests play a page's calls through it.
#pragma once

#include <string>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/com/dispatch.h"

namespace plat::web {

struct ScriptValue {
  enum class Kind { kUndefined, kNull, kBoolean, kNumber, kString };
  Kind kind = Kind::kUndefined;
  bool boolean = false;
  double number = 0;
  std::wstring text;

  static ScriptValue Null() { return {Kind::kNull, false, 0, {}}; }
  static ScriptValue Boolean(bool b) { return {Kind::kBoolean, b, 0, {}}; }
  static ScriptValue Number(double n) { return {Kind::kNumber, false, n, {}}; }
  static ScriptValue String(std::wstring s) { return {Kind::kString, false, 0, std::move(s)}; }
};

// A script's value as the argument of a call.
void ToVariant(const ScriptValue& value, CComVariant& out);
// A call's result as a script sees it; types a script has no value for (objects, arrays) are undefined.
ScriptValue FromVariant(const VARIANT& value);

// Calls the member on the object: DISP_E_UNKNOWNNAME when it has none of that name, else what Invoke
// answered; *result is the converted result (undefined on failure).
HRESULT CallScriptMember(IDispatch* object, const std::wstring& name, const std::vector<ScriptValue>& args,
                         ScriptValue* result);

}  // namespace plat::web
