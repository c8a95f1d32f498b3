// Class and interface identifiers as registry text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <string>
#include <string_view>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

inline constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3u);

namespace com {

// Upper-case hexadecimal digits, with braces.
std::wstring GuidText(const GUID& guid);
// The braced form (digits of either case); false for anything else.
bool ParseGuidText(std::wstring_view text, GUID& guid);

}  // namespace com

// CO_E_CLASSSTRING for text that is not a braced identifier.
HRESULT CLSIDFromString(const wchar_t* text, CLSID* clsid);
