// File-name patterns with the Windows rules: "*" any run, "?" exactly one
// character, every other character literal ("[" and "\" included), letters
// compared ignoring case. "*.*" and a pattern ending in ".*" also match names
// without a dot ("a*.*" matches "abc"), and a pattern ending in "." matches
// names without an extension ("*." matches "abc" but not "a.b").
#pragma once

#include <string_view>

namespace plat {

bool WildcardMatch(std::wstring_view pattern, std::wstring_view name);

// Simple case folding of one character (Unicode letters, not only ASCII).
wchar_t FoldCase(wchar_t ch);

}  // namespace plat
