// The user's number punctuation from the C library's LC_NUMERIC for the
// environment's locale (LC_ALL, LC_NUMERIC, LANG), read once per process.
#pragma once

#include <string>

namespace plat {

// The decimal separator ("." in the "C" locale, "," in de_DE): at most four
// characters; "." when the locale cannot be opened or gives none.
const std::wstring& UserDecimalSeparator();
// The thousands separator (empty in the "C" locale): at most four characters.
const std::wstring& UserThousandsSeparator();

}  // namespace plat
