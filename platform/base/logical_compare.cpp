#include "platform/base/logical_compare.h"

#include <locale.h>
#include <wctype.h>

#include <cstddef>

namespace plat::base {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Case folds the same whatever locale the process runs in: the Unicode one of C.UTF-8, ASCII without it.
locale_t FoldingLocale() {
  static const locale_t folding = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return folding;
}

char32_t Folded(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;  // a surrogate half has no case of its own
  if (locale_t folding = FoldingLocale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), folding));
  return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c;
}

}  // namespace

int CompareLogical(std::u16string_view a, std::u16string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      while (i + 1 < endA && a[i] == u'0') ++i;  // leading zeros carry no value
      while (j + 1 < endB && b[j] == u'0') ++j;
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      int order = a.substr(i, endA - i).compare(b.substr(j, endB - j));
      if (order != 0) return order < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    char32_t left = Folded(a[i]), right = Folded(b[j]);
    if (left != right) return left < right ? -1 : 1;
    ++i;
    ++j;
  }
  std::size_t restA = a.size() - i, restB = b.size() - j;
  return restA == restB ? 0 : (restA < restB ? -1 : 1);
}

}  // namespace plat::base
