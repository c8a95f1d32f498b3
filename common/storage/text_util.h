// Small text helpers of the chunk encodings.
#pragma once

#include <string>

namespace Storage {

// Chunk names compare without regard to ASCII letter case (never the locale's).
inline bool AsciiEqualNoCase(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b) {
    char ca = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// Removes tabs, line feeds, carriage returns and spaces from both ends.
inline void TrimXmlSpace(std::string& s) {
  const char* ws = " \t\r\n";
  std::size_t end = s.find_last_not_of(ws);
  if (end == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(end + 1);
  s.erase(0, s.find_first_not_of(ws));
}

}  // namespace Storage
