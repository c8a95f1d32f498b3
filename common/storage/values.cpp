/*
 * Converts numbers, points, sizes, rectangles, colours, fonts and booleans to chunk text and back.
 * The comma lists go through ScanInts, and the 32-bit integers go through ParseInteger, which
 * takes one of two clamping converters. Floating point is written by ToChars and read by the
 * strtod family in a locale the caller picks. The parsers take NUL-terminated text, report failure
 * by returning false and keep no state between calls apart from errno.
 */
#include "common/storage/values.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/storage/locale_names.h"
#include "platform/base/unicode.h"

namespace Storage {

namespace {

// std::to_chars writes exactly what printf does in the "C" locale, without
// touching any locale, so formatting is safe on every thread.
std::string ToChars(double value, std::chars_format format, int precision) {
  // The longest form asked for here is a signed double with 17 decimals, such as
  // -1.79769313486231571e+308, about 25 characters, so 64 bytes suffice and the error code is not
  // examined.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  return std::string(buf, res.ptr);
}

// The cast matters: passing a negative char, such as a UTF-8 lead byte, straight to isspace is
// undefined.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// scanf's "%d,%d,..." on count numbers: white space may precede each number,
// the commas must follow the numbers directly. Numbers wrap to 32 bits.
// Returns how many numbers converted.
int ScanInts(const char* text, int count, std::int32_t* out) {
  // "1, 2" yields both numbers, while "1 ,2" stops after the first because the space stands before
  // the comma. Text after the last wanted number is not looked at.
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (*p != ',') return i;
      ++p;
    }
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return i;
    // Unsigned arithmetic keeps the wrap well defined: "4294967297" becomes 1.
    std::uint32_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) v = v * 10u + std::uint32_t(*p++ - '0');
    out[i] = static_cast<std::int32_t>(negative ? 0u - v : v);
  }
  return count;
}

// strtol with a 32-bit long: values beyond the range clamp to its ends.
std::int32_t StrToL32(const char* text, char** end, int base) {
  errno = 0;
  long long v = std::strtoll(text, end, base);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// strtoul with a 32-bit unsigned long: a negated magnitude wraps, a magnitude
// beyond 32 bits clamps to the maximum.
std::uint32_t StrToUL32(const char* text, char** end, int base) {
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise clamp a good value.
  errno = 0;
  unsigned long long v = std::strtoull(text, end, base);
  if (errno == ERANGE) return UINT32_MAX;
  if (v <= UINT32_MAX) return static_cast<std::uint32_t>(v);
  const char* p = text;
  while (IsSpace(*p)) ++p;
  // strtoull negates in 64 bits, so "-1" arrives as 2^64 - 1. Negating it again gives the
  // magnitude 1, which fits, and the cast leaves 0xFFFFFFFF. "-4294967296" has a magnitude one too
  // large and clamps.
  if (*p == '-' && (0ull - v) <= UINT32_MAX) return static_cast<std::uint32_t>(v);
  return UINT32_MAX;
}

// With radix 10, "12" gives 12, "1F" stops at the F and is read again as 31, and "0x10" gives 16.
// With radix 16, "12" gives 18. "12z" fails both attempts and leaves 18 in the output.
template <class T, T (*Conv)(const char*, char**, int)>
bool ParseInteger(const char* text, T* value, int radix, values::Rules rules) {
  if (rules == values::Rules::kUtf8 && *text == '\0') return false;
  char* end = nullptr;
  if (radix == 10) {
    *value = Conv(text, &end, 10);
    if (*end == '\0') return true;
  }
  *value = Conv(text, &end, 16);
  return *end == '\0';
}

// A hexadecimal float is no number to the document formats: only its leading 0 counts.
bool IsHexFloat(const char* text) {
  // strtod would take "0x1p3" as 8. The callers test for this form first and store 0 instead.
  const char* p = text;
  while (IsSpace(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

}  // namespace

std::string FormatDouble(double value, bool fullPrecision) {
  // Full precision writes 18 significant digits, one more than a double needs to read back
  // unchanged. Otherwise six remain: 1234567 becomes "1.23457e+06".
  return fullPrecision ? ToChars(value, std::chars_format::scientific, 17)
                       : ToChars(value, std::chars_format::general, 6);
}

std::string FormatFloat(float value, bool fullPrecision) {
  // The float widens to double without loss, and ten significant digits are enough to restore it.
  return fullPrecision ? ToChars(value, std::chars_format::scientific, 9)
                       : ToChars(value, std::chars_format::general, 6);
}

bool ParseDouble(const std::wstring& text, double* value) {
  std::string utf8 = WideToUtf8(text);
  if (utf8.empty()) return false;
  return values::ParseDouble(utf8.c_str(), value, DefaultLocale());
}

bool ReplaceControlCharacters(std::wstring& text) {
  bool replaced = false;
  for (wchar_t& c : text) {
    // Tab (9), line feed (10) and carriage return (13) stay. The test against 0 is needed where
    // wchar_t is signed.
    if ((c >= 0 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31)) {
      c = L' ';
      replaced = true;
    }
  }
  return replaced;
}

namespace values {

std::string FormatPoint(const POINT& p) { return fmt::format("{:d},{:d}", p.x, p.y); }
std::string FormatSize(const SIZE& s) { return fmt::format("{:d},{:d}", s.cx, s.cy); }
std::string FormatRect(const RECT& r) { return fmt::format("{:d},{:d},{:d},{:d}", r.left, r.top, r.right, r.bottom); }
std::string FormatColour(COLORREF c) { return fmt::format("{:d},{:d},{:d}", GetRValue(c), GetGValue(c), GetBValue(c)); }

std::string FormatFont(const LOGFONTW& f) {
  // The length is bounded by the array, so a face name that fills it without a terminator is not
  // read past its end.
  std::size_t len = 0;
  while (len < LF_FACESIZE && f.lfFaceName[len]) ++len;
  return fmt::format("{:d},{:d},{:d},{:d},{:d},{:d},{:d},{:d},{:d},{:d},{:d},{:d},{:d},{:s}", f.lfHeight, f.lfWidth,
                     f.lfEscapement, f.lfOrientation, f.lfWeight, f.lfItalic, f.lfUnderline, f.lfStrikeOut,
                     f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily,
                     plat::WideToUtf8String(std::wstring_view(f.lfFaceName, len)));
}

bool ParseInt(const char* text, std::int32_t* value, int radix, Rules rules) {
  return ParseInteger<std::int32_t, StrToL32>(text, value, radix, rules);
}

bool ParseUInt(const char* text, std::uint32_t* value, int radix, Rules rules) {
  return ParseInteger<std::uint32_t, StrToUL32>(text, value, radix, rules);
}

bool ParseInt64(const char* text, std::int64_t* value) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  // Having no digits to convert is the one failure; "12abc" gives 12.
  if (end == text) return false;
  *value = v;
  return true;
}

bool ParseBool(const char* text, bool* value, Rules rules) {
  // UTF-8 rules read a whole number, so "2" is true and "yes" fails. XML rules look at the first
  // character only, so "yes" is true and "2" is false.
  if (rules == Rules::kUtf8) {
    std::int32_t v = 0;
    if (!ParseInt(text, &v, 10, rules)) return false;
    *value = v != 0;
    return true;
  }
  // Must come before strchr, which also finds the terminating NUL and would turn empty text into
  // true.
  if (*text == '\0') return false;
  *value = std::strchr("1TYty", *text) != nullptr;
  return true;
}

bool ParsePoint(const char* text, POINT* value) {
  std::int32_t v[2];
  // The output is assigned only after both numbers are read, so a failed parse leaves the caller's
  // value as it was.
  if (ScanInts(text, 2, v) != 2) return false;
  *value = POINT{v[0], v[1]};
  return true;
}

bool ParseSize(const char* text, SIZE* value) {
  std::int32_t v[2];
  if (ScanInts(text, 2, v) != 2) return false;
  *value = SIZE{v[0], v[1]};
  return true;
}

bool ParseRect(const char* text, RECT* value) {
  std::int32_t v[4];
  if (ScanInts(text, 4, v) != 4) return false;
  *value = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseColour(const char* text, COLORREF* value) {
  std::int32_t v[3];
  if (ScanInts(text, 3, v) != 3) return false;
  // The numbers are not masked: an out-of-range channel spills into the next.
  *value = COLORREF(v[0]) | (COLORREF(v[1]) << 8) | (COLORREF(v[2]) << 16);
  return true;
}

// Thirteen numbers, then the face name: the comma-separated pieces from the
// fourteenth on, joined without separators (a comma in a face name is lost),
// cut to 31 UTF-16 units.
bool ParseFont(const char* text, LOGFONTW* value) {
  std::memset(value, 0, sizeof *value);
  std::int32_t v[13];
  // From here on a failure leaves the font changed: cleared if a number is missing, or with its
  // numbers set if only the face name is missing.
  if (ScanInts(text, 13, v) != 13) return false;
  value->lfHeight = v[0];
  value->lfWidth = v[1];
  value->lfEscapement = v[2];
  value->lfOrientation = v[3];
  value->lfWeight = v[4];
  BYTE* bytes[8] = {&value->lfItalic,       &value->lfUnderline,     &value->lfStrikeOut, &value->lfCharSet,
                    &value->lfOutPrecision, &value->lfClipPrecision, &value->lfQuality,   &value->lfPitchAndFamily};
  // Only the low byte of each number is kept, so 256 becomes 0.
  for (int i = 0; i < 8; ++i) *bytes[i] = static_cast<BYTE>(v[5 + i] & 0xFF);

  std::vector<std::string> pieces;
  SplitText(std::string(text), ",", pieces);
  std::string face;
  std::size_t used = 0;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    // The first thirteen non-empty pieces are the numbers already scanned. With a face of "A,B"
    // the pieces 14 and 15 give "AB".
    if (++used > 13) face += piece;
  }
  if (used <= 13) return false;
  std::wstring wide = plat::Utf8ToWideString(face);
  std::size_t units = 0, n = 0;
  for (; n < wide.size(); ++n) {
    // A character above 0xFFFF takes two UTF-16 units. After 30 plain characters it would make 32,
    // so it is dropped whole rather than cut in half.
    std::size_t w = wide[n] > 0xFFFF ? 2 : 1;
    if (units + w > LF_FACESIZE - 1) break;
    units += w;
    value->lfFaceName[n] = wide[n];
  }
  // n never exceeds units, which stays at or below LF_FACESIZE - 1, so the terminator fits.
  value->lfFaceName[n] = L'\0';
  return true;
}

bool ParseDouble(const char* text, double* value, locale_t locale) {
  if (IsHexFloat(text)) {
    *value = 0.0;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  // The end pointer is not examined: text without a number gives 0 and counts as read.
  double v = locale ? ::strtod_l(text, &end, locale) : std::strtod(text, &end);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

bool ParseFloat(const char* text, float* value, locale_t locale) {
  if (IsHexFloat(text)) {
    *value = 0.0f;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  float v = locale ? ::strtof_l(text, &end, locale) : std::strtof(text, &end);
  // Out of range for float is enough to fail here: "1e39" is refused although ParseDouble takes
  // it.
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

}  // namespace values
}  // namespace Storage
