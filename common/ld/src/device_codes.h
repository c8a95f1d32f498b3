// The device codes that a logged-data header names, with their model names, and
// the one device family whose codes are rewritten by firmware version.
#pragma once

#include <string_view>

namespace vrn::LD {

// The model name for a device code (exact match), or null when the table does not know it.
const wchar_t* DeviceModelName(std::wstring_view code);

// Whether a header's device code (at most 8 bytes, NUL-padded) begins with the family prefix, case ignored.
bool IsFamilyDevice(const char* code, std::size_t width);

// The family's replacement letters: the first character of the code above version 999, the second at version 100.
inline constexpr char kFamilyHighVersionLetter = 'K';
inline constexpr char kFamilyBaseVersionLetter = 'Z';

}  // namespace vrn::LD
