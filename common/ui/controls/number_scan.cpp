/*
 * Reads numbers from wide text in three ways: by a scanf-like format, in a given radix, and as a
 * floating-point value. Both integer readers share Digits, which accumulates a saturating
 * magnitude and advances the position, and Fit, which applies the sign and checks the range. The
 * caller's value is written only on success, so it can hold a default beforehand.
 */
#include "common/ui/controls/number_scan.h"

#include <locale.h>

#include <cstdlib>
#include <cwctype>
#include <limits>
#include <string>

namespace vrn::numscan {
namespace {

bool IsBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

void SkipBlanks(std::wstring_view text, std::size_t& at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
}

int DigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'z') return c - L'a' + 10;
  if (c >= L'A' && c <= L'Z') return c - L'A' + 10;
  // Above the highest radix, 36, so such a character ends the digit run.
  return 99;
}

// Digits of radix from at (at most end), accumulated with saturation; how many were read.
std::size_t Digits(std::wstring_view text, std::size_t& at, std::size_t end, int radix, std::uint64_t& magnitude,
                   bool& tooBig) {
  const std::size_t from = at;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;  // far above any 32-bit value
  while (at < end && DigitValue(text[at]) < radix) {
    // Below the cap one more step stays under 2^40 * 36 + 36, well within 64 bits. Past it the
    // digits are still consumed, so the position ends behind the whole number.
    if (!tooBig) {
      magnitude = magnitude * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(DigitValue(text[at]));
      if (magnitude >= kCap) tooBig = true;
    }
    ++at;
  }
  return at - from;
}

// The signed magnitude as int32 under kind; false when it does not fit.
bool Fit(std::uint64_t magnitude, bool tooBig, bool negative, IntKind kind, std::int32_t& out) {
  if (tooBig) return false;
  if (kind == IntKind::Unsigned32) {
    if (magnitude > 0xFFFFFFFFull) return false;
    auto bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation wraps modulo 2^32: "-1" becomes 0xFFFFFFFF, the same bits as "4294967295",
    // and both come out as -1.
    if (negative) bits = 0u - bits;
    out = static_cast<std::int32_t>(bits);
    return true;
  }
  // The negative side reaches one further: 2147483648 fits only with a minus sign, and negating in
  // 64 bits keeps that case in range.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude > limit) return false;
  out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                 : static_cast<std::int32_t>(magnitude);
  return true;
}

// One integer conversion at at, at most width characters (0: no limit). 1 made, 0 no match, -1 overflow.
int Convert(std::wstring_view text, std::size_t& at, std::size_t width, bool autoRadix, IntKind kind,
            std::int32_t& value) {
  // The width counts the sign and the prefix too: "0x1F" read with %3i stops after "0x1" and gives
  // 1.
  const std::size_t end = width ? std::min(text.size(), at + width) : text.size();
  bool negative = false;
  if (at < end && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  int radix = 10;
  std::uint64_t magnitude = 0;
  bool tooBig = false;
  if (autoRadix && at < end && text[at] == L'0') {
    if (at + 1 < end && (text[at + 1] == L'x' || text[at + 1] == L'X')) {
      at += 2;  // "0x" commits to hexadecimal: without a digit after it the text does not match
      radix = 16;
    } else {
      // The zero is left in place as an octal digit, so "0" alone matches, "017" gives 15 and "08"
      // gives 0.
      radix = 8;
    }
  }
  if (Digits(text, at, end, radix, magnitude, tooBig) == 0) return 0;
  std::int32_t v = 0;
  if (!Fit(magnitude, tooBig, negative, kind, v)) return -1;
  value = v;
  return 1;
}

}  // namespace

ScanResult ScanInt(std::wstring_view text, std::wstring_view format, std::int32_t& value, IntKind kind) {
  ScanResult result;
  std::size_t at = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    const wchar_t c = format[f];
    if (IsBlank(c)) {
      SkipBlanks(text, at);
      continue;
    }
    // With the format "%d%%" the text "50 %" gives 50: the blank before the percent sign is
    // skipped.
    const bool percent = c == L'%' && f + 1 < format.size() && format[f + 1] == L'%';
    if (c != L'%' || percent) {  // literal text; "%%" matches a percent sign after blanks
      if (percent) {
        ++f;
        SkipBlanks(text, at);
      }
      if (at >= text.size()) {
        // Text that ends before the conversion reports -1, like EOF from scanf; after a conversion
        // the count of 1 stands.
        if (result.fields == 0) result.fields = -1;
        return result;
      }
      if (text[at] != c) return result;
      ++at;
      continue;
    }
    if (result.fields != 0) return result;  // one conversion only
    std::size_t width = 0;
    while (++f < format.size() && format[f] >= L'0' && format[f] <= L'9') {
      width = width * 10 + static_cast<std::size_t>(format[f] - L'0');
      if (width > text.size()) width = text.size() + 1;  // no wider than the text: no overflow of the count
    }
    if (f >= format.size() || (format[f] != L'd' && format[f] != L'i')) return result;
    SkipBlanks(text, at);
    if (at >= text.size()) {
      result.fields = -1;
      return result;
    }
    const int made = Convert(text, at, width, format[f] == L'i', kind, value);
    if (made < 0) {
      // Overflow ends the scan with value untouched and no field counted.
      result.overflow = true;
      return result;
    }
    if (made == 0) return result;
    result.fields = 1;
  }
  return result;
}

ParseResult ParseInt(std::wstring_view text, int radix, std::int32_t& value, IntKind kind) {
  ParseResult result;
  if (radix < 2 || radix > 36) return result;
  std::size_t at = 0;
  SkipBlanks(text, at);
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  // Unlike in Convert, the prefix is skipped only when a hexadecimal digit follows: "0xg" reads as
  // the 0 alone, with used = 1.
  if (radix == 16 && at + 2 < text.size() && text[at] == L'0' && (text[at + 1] == L'x' || text[at + 1] == L'X') &&
      DigitValue(text[at + 2]) < 16)
    at += 2;
  std::uint64_t magnitude = 0;
  bool tooBig = false;
  if (Digits(text, at, text.size(), radix, magnitude, tooBig) == 0) return result;
  // Counts from the start of the text, blanks and sign included, and is set even on overflow: "
  // -7x" gives 3.
  result.used = at;
  std::int32_t v = 0;
  if (!Fit(magnitude, tooBig, negative, kind, v)) {
    result.overflow = true;
    return result;
  }
  value = v;
  return result;
}

bool ScanDouble(std::wstring_view text, double& value) {
  std::size_t at = 0;
  SkipBlanks(text, at);
  // strtod reads only ASCII; the first other character ends the number anyway.
  std::string narrow;
  narrow.reserve(text.size() - at);
  for (std::size_t i = at; i < text.size() && text[i] > 0 && text[i] < 0x80; ++i)
    narrow += static_cast<char>(text[i]);
  // Made once and kept; the "C" locale fixes the decimal point as a dot whatever locale the
  // process uses.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c == static_cast<locale_t>(0) || narrow.empty()) return false;
  char* end = nullptr;
  const double v = strtod_l(narrow.c_str(), &end, c);
  // Nothing consumed means no number. Text after a number is ignored, so "1.5mm" gives 1.5.
  if (end == narrow.c_str()) return false;
  value = v;
  return true;
}

}  // namespace vrn::numscan
