/*
 * Turns numbers into text along two separate routes. FormatSignificant goes through ToDigits,
 * which reduces a finite value to bare digits, a point position and a sign, and then lays these
 * out in fixed or exponent form. The FormatNumber overloads write into the caller's wide string
 * through fmt, where the style picks parentheses and a forced sign.
 */
#include "common/app/number_format.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace {

// What the C runtime's _ecvt gives: n significant digits (rounded), the decimal point's position relative to
// their start, and the sign. Zero gives n zeros at position 0.
struct Ecvt {
  std::string digits;
  int point = 0;
  bool negative = false;
};

Ecvt ToDigits(double value, int n) {
  Ecvt r;
  r.negative = std::signbit(value);
  if (value == 0) {
    r.digits.assign(static_cast<std::size_t>(n), '0');
    return r;
  }
  // "%.*e" rounds the exact binary value to n digits; its exponent gives the point.
  char buf[512];
  // %e puts one digit before the point, hence n - 1 decimals: 1234.5 with n = 3 prints 1.23e+03,
  // which gives the digits "123" and the point 3 + 1 = 4.
  std::snprintf(buf, sizeof buf, "%.*e", n - 1, std::fabs(value));
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') r.digits.push_back(*p);
  r.point = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
  return r;
}

}  // namespace

std::string FormatSignificant(double value, int n, bool exponentAllowed) {
  constexpr std::size_t kMaxResult = 63;  // the result buffer's size
  if (!std::isfinite(value)) return "?";
  if (n < 1) n = 1;
  if (n > 100) n = 100;  // beyond what a double holds and far beyond the result buffer
  const std::string separator = std::localeconv()->decimal_point;

  Ecvt e = ToDigits(value, n);
  std::string& d = e.digits;
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  const int length = static_cast<int>(d.size());
  const int point = e.point;

  // With n = 3, 12345 has its point at 5, and 3 < 5 gives "1.23E+04"; 0.00123 has length 3 and
  // point -2, and 5 >= 3 gives "1.23E-03". 0.5 has length 1 and point 0, so it stays in the fixed
  // form.
  if (exponentAllowed && d[0] != '0' && (length - point >= n || n < point)) {
    n = length;
    std::string result = fmt::format("{}{}{}{}E{:+03d}", e.negative ? "-" : "", d[0], n > 1 ? separator : "",
                                     d.substr(1), point - 1);
    return result.size() > kMaxResult ? "?" : result;
  }

  if (length + 2 > 30) return "?";
  bool negative = e.negative;
  int p = point;
  // For n above 1, moving the point to 1 prints zero as "0" instead of "0.0". Clearing the sign
  // keeps -0.0 from showing a minus.
  if (d[0] == '0') {
    p = 1;
    negative = false;
    if (n == length) d = "00";
  }
  std::string result = negative ? "-" : "";
  if (p <= 0) {
    result += "0" + separator + std::string(static_cast<std::size_t>(-p), '0') + d;
  } else {
    // Puts back the zeros trimmed above: 1200 arrives as "12" with the point at 4 and becomes
    // "1200" again.
    if (static_cast<int>(d.size()) < p) d.append(static_cast<std::size_t>(p) - d.size(), '0');
    result += d.substr(0, static_cast<std::size_t>(p));
    if (static_cast<int>(d.size()) > p) result += separator + d.substr(static_cast<std::size_t>(p));
  }
  return result.size() > kMaxResult ? "?" : result;
}

double AbsValue(double value) { return value > 0 ? value : -value; }

bool NearlyEqual(double a, double b) { return AbsValue(a - b) < 1e-6; }

namespace {

template <class T>
std::wstring FormatIntegerStyled(T value, int style) {
  switch (style) {
    case 1: return fmt::format(L"({})", value);
    case 2: return fmt::format(L"{:+}", value);
    case 3: return fmt::format(L"({:+})", value);
    default: return fmt::format(L"{}", value);
  }
}

}  // namespace

void FormatNumber(double value, int precision, std::wstring& text, int style) {
  // fmt throws on a negative run-time precision. In the patterns below argument 0 is the precision
  // and argument 1 the value, so 1.5 with precision 2 and style 3 gives "(+1.50)".
  if (precision < 0) precision = 0;
  switch (style) {
    case 1: text = fmt::format(L"({1:.{0}f})", precision, value); break;
    case 2: text = fmt::format(L"{1:+.{0}f}", precision, value); break;
    case 3: text = fmt::format(L"({1:+.{0}f})", precision, value); break;
    default: text = fmt::format(L"{1:.{0}f}", precision, value); break;
  }
}

void FormatNumber(std::int32_t value, std::wstring& text, int style) { text = FormatIntegerStyled(value, style); }
void FormatNumber(std::int64_t value, std::wstring& text, int style) { text = FormatIntegerStyled(value, style); }
