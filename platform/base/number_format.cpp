/*
 * Reads the decimal and thousands separators from the environment's locale on first use and keeps
 * them for the process.
 */
#include "platform/base/number_format.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/base/unicode.h"

namespace {

constexpr std::size_t kMaxSeparator = 4;

struct Punctuation {
  std::wstring decimal = L".";
  std::wstring thousands;
};

std::wstring Cut(const char* utf8) {
  if (!utf8) return std::wstring();
  std::wstring wide = plat::Utf8ToWideString(utf8);
  if (wide.size() > kMaxSeparator) wide.resize(kMaxSeparator);
  return wide;
}

Punctuation Read() {
  Punctuation p;
  // A separate locale object leaves the process's own locale unchanged.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return p;
  // Cut makes its own copy, which must happen before freelocale ends the life of the strings.
  const std::wstring decimal = Cut(nl_langinfo_l(RADIXCHAR, loc));
  if (!decimal.empty()) p.decimal = decimal;
  p.thousands = Cut(nl_langinfo_l(THOUSEP, loc));
  freelocale(loc);
  return p;
}

const Punctuation& Once() {
  // Initialised once even when threads race, so the returned references stay valid.
  static const Punctuation p = Read();
  return p;
}

}  // namespace

namespace plat {

const std::wstring& UserDecimalSeparator() { return Once().decimal; }
const std::wstring& UserThousandsSeparator() { return Once().thousands; }

}  // namespace plat
