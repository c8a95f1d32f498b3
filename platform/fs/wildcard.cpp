/*
 * Matches a name against a wildcard pattern in one pass that remembers only the latest star.
 * WildcardMatch tries the pattern as given and then, for a dotless name, once more with a trailing
 * ".*" or "." cut off. Characters are compared through FoldCase, which needs a locale only beyond
 * ASCII; that locale is made on first use and never freed.
 */
#include "platform/fs/wildcard.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace plat {

namespace {

locale_t Utf8CType() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l ? l : ::newlocale(LC_CTYPE_MASK, "C", locale_t(0));
  }();
  return loc;
}

bool Match(std::wstring_view pattern, std::wstring_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::wstring_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::wstring_view::npos) {
      // Goes back and lets the latest star take one character more. With "*ab" against "aab" the
      // "b" fails on the second "a", so starN moves from 0 to 1 and the match succeeds from there.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

wchar_t FoldCase(wchar_t ch) {
  if (ch < 128) return (ch >= L'A' && ch <= L'Z') ? wchar_t(ch + 32) : ch;
  locale_t loc = Utf8CType();
  return loc ? wchar_t(::towlower_l(wint_t(ch), loc)) : ch;
}

bool WildcardMatch(std::wstring_view pattern, std::wstring_view name) {
  if (pattern.empty()) return false;
  if (Match(pattern, name)) return true;
  if (name.find(L'.') != std::wstring_view::npos) return false;
  // A dotless name meets an empty extension: "x*.*" and "x*." match it as "x*".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*")
    return Match(pattern.substr(0, pattern.size() - 2), name);
  if (pattern.back() == L'.') return Match(pattern.substr(0, pattern.size() - 1), name);
  return false;
}

}  // namespace plat
