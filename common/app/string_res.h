// Texts of the string table by number, and messages built from them.
#pragma once

#include <string>

#include "platform/base/types.h"

// The text of a string-table number: from the language pack when it has a
// non-empty one, else from the program's own table; empty when neither has it.
std::wstring& LoadStringResource(std::wstring& out, UINT id);
std::wstring LoadStringResource(UINT id);

// The text of a number used as a format string in which "{}" stands for the
// argument; a malformed format raises fmt::format_error.
std::wstring FormatResourceText(UINT id, const std::wstring& argument);
// The target becomes the text of that number (empty when there is none).
void AssignResourceString(std::wstring& target, UINT id);
