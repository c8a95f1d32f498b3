// Process environment variables as the preference defaults use them: names
// match without regard to case, and "%NAME%" references are expanded by our
// own scanner (never by a shell).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vrn {

// The value of a variable; an exact match of the name wins over one that differs only in case.
std::optional<std::wstring> GetEnvVariable(const std::wstring& name);
// Sets name=value, first removing variables whose names differ from it only in case.
void SetEnvVariable(const std::wstring& name, const std::wstring& value);

// Replaces each "%NAME%" of a set variable by its value; references to unset
// variables, "%%" and a lone "%" stay as written. Fails (false, out untouched)
// when the result with its terminating zero would exceed maxChars.
bool ExpandEnvVariables(const std::wstring& text, std::wstring& out, std::size_t maxChars = 4096);

}  // namespace vrn
