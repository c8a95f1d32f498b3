// Registration scripts: the text a module carries (resource REGISTRY 12000) that says which keys and
// values registering it writes. The grammar:
//
//   script  := root*                      root: HKCR, HKCU, HKLM or their long names
//   root    := NAME '{' key* '}'
//   key     := [ForceRemove | NoRemove] NAME ['=' value] ['{' (key | 'val' NAME '=' value)* '}']
//   value   := 's' 'text' | 'd' 'number'  texts in single quotes, '' for a quote
//
// %NAME% is replaced before parsing (%MODULE%: the module's path). Registering removes a
// ForceRemove key first and writes the rest over what is there; unregistering removes every key
// that is not NoRemove, with all below it, and walks into the NoRemove ones. Each run is one change
// of the hives: everything or, on the first failure, nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/base/hresult.h"


namespace com {

// E_INVALIDARG (with *error saying where) for a script that does not parse; a registry failure as
// HRESULT_FROM_WIN32 of its status.
HRESULT RunRegistrationScript(std::string_view script, const std::map<std::wstring, std::wstring>& replacements,
                              bool registering, std::string* error = nullptr);

}  // namespace com
