// Identifiers: making, copying and the 36-character text form
// (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, upper-case hexadecimal).
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"

// A new random identifier (version 4).
GUID CreateGuid();
void SetGuid(GUID& target, const GUID& source);
// Copies the source when the two differ; true when the target changed.
bool AssignGuid(GUID& target, const GUID& source);
// AssignGuid with the null identifier.
bool ResetGuid(GUID& target);
// The identifier's 16 bytes.
const BYTE* GuidBytes(const GUID& guid, std::size_t& length);

std::wstring GuidToString(const GUID& guid);
// Accepts the 36-character form in either case, with any leading "{" and trailing "}" removed first.
bool GuidFromString(const std::wstring& text, GUID& guid);
std::string GuidToUtf8(const GUID& guid);
bool GuidFromUtf8(const std::string& text, GUID& guid);
