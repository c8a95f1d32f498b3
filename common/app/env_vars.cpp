/*
 * Looks up, sets and expands environment variables for callers that work in wide strings,
 * converting names and values to UTF-8 for the C library. A lookup tries the exact name first and
 * walks environ only when that fails. Expansion sends the text between two percent signs through
 * that same lookup, so both follow one matching rule.
 */
#include "common/app/env_vars.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/base/unicode.h"

extern char** environ;

namespace vrn {

namespace {

// Folds only ASCII a to z, so the other bytes of a UTF-8 name have to match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Names of the variables that match name without regard to case.
std::vector<std::string> MatchingNames(const std::string& name) {
  // The names are copied because SetEnvVariable unsets variables while it goes through the list,
  // which changes environ.
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (SameNameIgnoringCase(entry.substr(0, eq), name)) names.emplace_back(entry.substr(0, eq));
  }
  return names;
}

}  // namespace

std::optional<std::wstring> GetEnvVariable(const std::wstring& name) {
  if (name.empty() || name.find(L'=') != std::wstring::npos) return std::nullopt;
  const std::string narrow = plat::WideToUtf8String(name);
  if (const char* exact = std::getenv(narrow.c_str())) return plat::Utf8ToWideString(exact);
  for (const std::string& other : MatchingNames(narrow))
    if (const char* v = std::getenv(other.c_str())) return plat::Utf8ToWideString(v);
  return std::nullopt;
}

void SetEnvVariable(const std::wstring& name, const std::wstring& value) {
  if (name.empty() || name.find(L'=') != std::wstring::npos) return;
  const std::string narrow = plat::WideToUtf8String(name);
  for (const std::string& other : MatchingNames(narrow))
    if (other != narrow) ::unsetenv(other.c_str());
  ::setenv(narrow.c_str(), plat::WideToUtf8String(value).c_str(), 1);
}

bool ExpandEnvVariables(const std::wstring& text, std::wstring& out, std::size_t maxChars) {
  std::wstring result;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find(L'%', i);
    if (open == std::wstring::npos) {
      result.append(text, i, std::wstring::npos);
      break;
    }
    result.append(text, i, open - i);
    std::size_t close = text.find(L'%', open + 1);
    if (close == std::wstring::npos) {
      result.append(text, open, std::wstring::npos);
      break;
    }
    // Text that names no set variable is kept with both its signs, and the scan goes on after the
    // closing one: with x unset, "50%x%HOME%" stays whole, since HOME then has just one sign left.
    std::optional<std::wstring> value = GetEnvVariable(text.substr(open + 1, close - open - 1));
    if (value)
      result += *value;
    else
      result.append(text, open, close - open + 1);
    i = close + 1;
  }
  // At the default of 4096 the longest result accepted is 4095 characters.
  if (result.size() + 1 > maxChars) return false;
  out = std::move(result);
  return true;
}

}  // namespace vrn
