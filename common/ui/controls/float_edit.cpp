/*
 * Holds the text and number conversions that the edit templates share. Typed text passes through
 * NormalizeDecimal on its way into ParseDouble, FormatFixed turns a value back into text, and
 * Scaled gives the up-down its whole-number positions and limits.
 */
#include "common/ui/controls/float_edit.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <climits>

#include "common/app/string_res.h"
#include "platform/base/number_format.h"
#include "platform/ui/input.h"

namespace vrn::floatedit {
namespace {
constexpr UINT kInvalidCharacters = 53;
constexpr UINT kInvalidFormat = 54;
constexpr UINT kFloatChars = 55;
constexpr UINT kFloatRange = 60;
}  // namespace

std::wstring NormalizeDecimal(const std::wstring& text) {
  const std::wstring& separator = plat::UserDecimalSeparator();
  // An empty separator would match at each position without advancing i, so the loop would not
  // end.
  if (separator.empty() || separator == L".") return text;
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, separator.size(), separator) == 0) {
      out += L'.';
      i += separator.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool ParseDouble(const std::wstring& text, double& value) {
  return vrn::numscan::ScanDouble(NormalizeDecimal(text), value);
}

std::wstring FormatFixed(double value, int places) {
  return fmt::format(L"{1:.{0}f}", std::max(0, places), value);
}

std::wstring RangeMessage(int places, double minimum, double maximum) {
  const int p = std::max(0, places);
  try {
    return fmt::format(fmt::runtime(LoadStringResource(kFloatRange)), p, minimum, p, maximum);
  } catch (const fmt::format_error&) {  // a language pack's text that does not take the four values
    return LoadStringResource(kFloatRange);
  }
}

std::wstring InvalidCharactersTitle() { return LoadStringResource(kInvalidCharacters); }
std::wstring InvalidFormatMessage() { return LoadStringResource(kInvalidFormat); }

// Judges one character and not its place, so "1-2" passes here; parentheses are refused, so
// Validate has to unwrap the text first.
bool IsFloatChar(wchar_t c, std::wstring& message) {
  // Ctrl's shortcuts arrive as control characters: refusing them would take copy and paste away.
  if (GetKeyState(VK_CONTROL) < 0) return true;
  if ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'\b' || c == L'.') return true;
  if (plat::UserDecimalSeparator().find(c) != std::wstring::npos) return true;
  message = LoadStringResource(kFloatChars);
  return false;
}

std::int32_t Scaled(double value, int places) {
  const double scaled = std::nearbyint(value * std::pow(10.0, places));
  // NaN would fail both comparisons below and reach the cast, which is undefined for it. The
  // limits stop overflow: 3000000 at 3 places is 3e9 and gives 2147483647.
  if (std::isnan(scaled)) return 0;
  if (scaled <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (scaled >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(scaled);
}

std::wstring Unwrap(const std::wstring& text) {
  // The length test keeps front() and back() off an empty string; one pair is removed, so "((2))"
  // becomes "(2)".
  if (text.size() >= 2 && text.front() == L'(' && text.back() == L')') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace vrn::floatedit
