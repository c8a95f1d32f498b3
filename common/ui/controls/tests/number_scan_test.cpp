// The checked number readers: scanf's "%d" and "%i" with text around the conversion, wcstol's radix
// conversion and "%lf" in the "C" locale, each with the overflows the C library leaves undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/ui/controls/number_scan.h"

namespace {

using vrn::numscan::IntKind;

// Each row gives one call and the three things that must come out of it. A fields result of 1
// means a number was converted, 0 that the text did not match or the number does not fit, and -1
// that the text ran out before the conversion: "-" gives 0, but "   " and "Port" against "Port %d"
// give -1.
TEST(NumberScan, ScanIntTable) {
  // Long enough to overflow an accumulator of any fixed width, so the reader has to notice the
  // overflow while it goes through the digits.
  const std::wstring tenThousandDigits(10000, L'9');
  const struct {
    const wchar_t* format;
    std::wstring text;
    // The kind decides which numbers fit, not the type they come back in. Unsigned32 takes up to
    // 0xFFFFFFFF and returns the same 32 bits in a signed value, so 0xFFFFFFFF reads as -1 and
    // 0x80000000 as INT32_MIN; as Signed32, 0xFFFFFFFF is an overflow.
    IntKind kind;
    int fields;
    bool overflow;
    std::int32_t value;  // when fields is 1
  } cases[] = {
      {L"%d", L"42", IntKind::Signed32, 1, false, 42},
      {L"%d", L"  -17", IntKind::Signed32, 1, false, -17},
      {L"%d", L"+5", IntKind::Signed32, 1, false, 5},
      {L"%d", L"12-", IntKind::Signed32, 1, false, 12},  // stops at the first character it cannot use
      {L"%d", L"--", IntKind::Signed32, 0, false, 0},
      {L"%d", L"-", IntKind::Signed32, 0, false, 0},
      {L"%d", L"abc", IntKind::Signed32, 0, false, 0},
      {L"%d", L"", IntKind::Signed32, -1, false, 0},
      {L"%d", L"   ", IntKind::Signed32, -1, false, 0},
      {L"%d", L"2147483647", IntKind::Signed32, 1, false, INT32_MAX},
      {L"%d", L"-2147483648", IntKind::Signed32, 1, false, INT32_MIN},
      {L"%d", L"2147483648", IntKind::Signed32, 0, true, 0},
      {L"%d", L"-2147483649", IntKind::Signed32, 0, true, 0},
      {L"%d", L"4294967297", IntKind::Signed32, 0, true, 0},  // never 1
      {L"%d", L"99999999999", IntKind::Signed32, 0, true, 0},
      {L"%d", tenThousandDigits, IntKind::Signed32, 0, true, 0},
      {L"%i", L"0x1F", IntKind::Signed32, 1, false, 31},
      {L"%i", L"0X1f", IntKind::Signed32, 1, false, 31},
      {L"%i", L"010", IntKind::Signed32, 1, false, 8},
      {L"%i", L"09", IntKind::Signed32, 1, false, 0},  // octal stops at 9
      {L"%i", L"-0x10", IntKind::Signed32, 1, false, -16},
      {L"%i", L"0x", IntKind::Signed32, 0, false, 0},  // the prefix promises a digit
      {L"%i", L"0xFFFFFFFF", IntKind::Signed32, 0, true, 0},
      {L"%i", L"0xFFFFFFFF", IntKind::Unsigned32, 1, false, -1},
      {L"%i", L"0x80000000", IntKind::Unsigned32, 1, false, INT32_MIN},
      {L"%i", L"0x100000000", IntKind::Unsigned32, 0, true, 0},
      {L"%d ms", L"250 ms", IntKind::Signed32, 1, false, 250},
      {L"%d ms", L"250 s", IntKind::Signed32, 1, false, 250},  // text after the conversion only stops the scan
      {L"Port %d", L"Port 5100", IntKind::Signed32, 1, false, 5100},
      {L"Port %d", L"port 5100", IntKind::Signed32, 0, false, 0},
      {L"Port %d", L"Port", IntKind::Signed32, -1, false, 0},
      {L"%d%%", L"75%", IntKind::Signed32, 1, false, 75},
      {L"%%%d", L"%3", IntKind::Signed32, 1, false, 3},
      {L"%3d", L"12345", IntKind::Signed32, 1, false, 123},  // a width
      {L"", L"5", IntKind::Signed32, 0, false, 0},         // no conversion: nothing converted
      {L"%s", L"5", IntKind::Signed32, 0, false, 0},       // another conversion is not read
      {L"%u", L"5", IntKind::Signed32, 0, false, 0},
      {L"%d %d", L"5 6", IntKind::Signed32, 1, false, 5},  // one conversion only
      {L"%", L"5", IntKind::Signed32, 0, false, 0},
  };
  for (const auto& c : cases) {
    // Only the first 20 characters go into the trace, so a failure in the row of ten thousand
    // digits stays readable.
    SCOPED_TRACE(std::wstring(c.format) + L" <- " + c.text.substr(0, 20));
    // No row expects 777, so a write to the output after a failed scan shows up in the last check
    // of the loop.
    std::int32_t value = 777;
    const vrn::numscan::ScanResult r = vrn::numscan::ScanInt(c.text, c.format, value, c.kind);
    EXPECT_EQ(r.fields, c.fields);
    EXPECT_EQ(r.overflow, c.overflow);
    EXPECT_EQ(value, c.fields == 1 ? c.value : 777) << "untouched unless converted";
  }
}

// ParseInt takes a radix instead of a format and reports how many characters it used, so a caller
// can tell a full read from a partial one: "102" in radix 2 uses 2 of 3 characters and gives 2.
TEST(NumberScan, ParseIntTable) {
  const struct {
    std::wstring text;
    int radix;
    IntKind kind;
    // Counted from the start of the text, with leading blanks and the sign: "  -12x" uses 2 + 1 +
    // 2 = 5. An overflowing number still counts its digits, so 33 ones give 33, while 0 means that
    // no number was read.
    std::size_t used;
    bool overflow;
    std::int32_t value;
  } cases[] = {
      {L"101", 2, IntKind::Unsigned32, 3, false, 5},
      {L"102", 2, IntKind::Unsigned32, 2, false, 2},
      {std::wstring(32, L'1'), 2, IntKind::Unsigned32, 32, false, -1},
      {std::wstring(33, L'1'), 2, IntKind::Unsigned32, 33, true, 0},
      {L"1" + std::wstring(31, L'0'), 2, IntKind::Unsigned32, 32, false, INT32_MIN},
      {L"  -12x", 10, IntKind::Signed32, 5, false, -12},
      {L"x", 10, IntKind::Signed32, 0, false, 0},
      {L"", 16, IntKind::Signed32, 0, false, 0},
      {L"1F", 16, IntKind::Signed32, 2, false, 31},
      {L"0x1F", 16, IntKind::Signed32, 4, false, 31},
      {L"0x", 16, IntKind::Signed32, 1, false, 0},  // the "0", as wcstol reads it
      {L"2147483648", 10, IntKind::Signed32, 10, true, 0},
      {L"5", 1, IntKind::Signed32, 0, false, 0},  // no such radix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + L" radix " + std::to_wstring(c.radix));
    std::int32_t value = 0;
    const vrn::numscan::ParseResult r = vrn::numscan::ParseInt(c.text, c.radix, value, c.kind);
    EXPECT_EQ(r.used, c.used);
    EXPECT_EQ(r.overflow, c.overflow);
    EXPECT_EQ(value, c.value);
  }
}

// The decimal separator is the point alone, so "1,5" stops at the comma and gives 1.0, which still
// counts as read.
TEST(NumberScan, ScanDoubleReadsTheCLocale) {
  const struct {
    std::wstring text;
    bool read;
    double value;
  } cases[] = {
      {L"1.5", true, 1.5},       {L"  -2.25abc", true, -2.25}, {L"1,5", true, 1.0}, {L"abc", false, 0},
      {L"", false, 0},           {L"--", false, 0},            {L".5", true, 0.5},  {L"10.002", true, 10.002},
      {L"1e3", true, 1000.0},    {L"0x", true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -99;
    EXPECT_EQ(vrn::numscan::ScanDouble(c.text, value), c.read);
    // This compares exactly, so 10.002 must come out as the same double that the compiler makes of
    // the literal. After a failed read the -99 must still be there.
    EXPECT_EQ(value, c.read ? c.value : -99);
  }
  double huge = 0;
  // Unlike the integer readers, an overflowing double is a successful read: 1e999 lies beyond the
  // largest double, about 1.8e308, and gives infinity.
  ASSERT_TRUE(vrn::numscan::ScanDouble(L"1e999", huge));
  EXPECT_TRUE(std::isinf(huge));
  ASSERT_TRUE(vrn::numscan::ScanDouble(std::wstring(10000, L'7'), huge));
  EXPECT_TRUE(std::isinf(huge));
}

}  // namespace
