// Checked readers of one number in a text, for the numeric edits: the
// scanf-style "%d" and "%i" with literal text around the conversion, the
// wcstol-style radix conversion, and "%lf" in the "C" locale. Unlike the C
// library's, they report an overflow instead of leaving it undefined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vrn::numscan {

// How a number beyond int32 is taken: Signed32 reports it as an overflow;
// Unsigned32 reads up to 0xFFFFFFFF and keeps its bits as int32 (a minus
// sign negates modulo 2^32, as strtoul does).
enum class IntKind { Signed32, Unsigned32 };

struct ScanResult {
  // As swscanf answers: 1 when the conversion was made, 0 when the text did
  // not match before it, -1 when the text ended before it.
  int fields = 0;
  // The digits did not fit; value is then unchanged and fields 0.
  bool overflow = false;
};

// One "%d" or "%i" conversion (an optional width between % and the letter)
// with the format's literal text and blanks matched around it, "%%" a
// percent sign. A format with another conversion, or none, converts nothing.
ScanResult ScanInt(std::wstring_view text, std::wstring_view format, std::int32_t& value,
                   IntKind kind = IntKind::Signed32);

struct ParseResult {
  std::size_t used = 0;   // characters read, blanks and sign included; 0 when no digit was found
  bool overflow = false;  // the digits did not fit; value unchanged
};

// wcstol's rules: leading blanks, a sign, radix 2 to 36 digits (16 also
// takes a "0x" prefix), stopping at the first character that is no digit.
ParseResult ParseInt(std::wstring_view text, int radix, std::int32_t& value, IntKind kind = IntKind::Signed32);

// "%lf" in the "C" locale: leading blanks, then the longest number strtod
// reads ('.' the only decimal separator); trailing text is ignored. False
// when no number starts the text. An overflow gives an infinity.
bool ScanDouble(std::wstring_view text, double& value);

}  // namespace vrn::numscan
