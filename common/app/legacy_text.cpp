/*
 * Returns cleaned copies of narrow texts, working on single bytes: a text of blanks only becomes
 * empty, and 0xF8 is replaced wherever it stands.
 */
#include "common/app/legacy_text.h"

#include <algorithm>

std::string TrimTrailingBlanks(const std::string& text) {
  std::size_t end = text.find_last_not_of(" \t");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string DosDegreeToAnsi(const std::string& text) {
  std::string out = text;
  std::replace(out.begin(), out.end(), '\xF8', '\xB0');
  return out;
}

std::string CleanLegacyText(const std::string& text) { return DosDegreeToAnsi(TrimTrailingBlanks(text)); }
