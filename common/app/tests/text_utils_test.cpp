/*
 * Checks the small text and number helpers against fixed expected results: an owning string
 * object, GUID text in both directions, CRC-32 and CRC-16, number formatting and the cleaning of
 * legacy text. The checksums are also compared with slow bit-by-bit versions over random data, so
 * an error in the faster code would need the same error here to go unseen. Most tests stand alone,
 * but the locale test changes a process-wide setting and has to put it back, because the other
 * formatting cases expect a decimal point.
 */
#include <clocale>
#include <random>

#include <gtest/gtest.h>

#include "common/app/checksum.h"
#include "common/app/guid_text.h"
#include "common/app/legacy_text.h"
#include "common/app/number_format.h"
#include "common/app/vrn_string.h"

namespace {

TEST(VrnString, OwnsACopyOfItsText) {
  std::wstring source = L"abc";
  IVrnString* s = new CVrnString(source);
  // Had the object kept a pointer to the source instead of its own characters, GetText would now
  // give "xbc".
  source[0] = L'x';
  EXPECT_STREQ(s->GetText(), L"abc");
  s->Destroy();
  IVrnString* empty = new CVrnString();
  EXPECT_STREQ(empty->GetText(), L"");
  empty->Destroy();
}

TEST(GuidText, NullAndRoundTrip) {
  EXPECT_EQ(GuidToString(GUID_NULL), L"00000000-0000-0000-0000-000000000000");
  const GUID g{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(GuidToString(g), L"0123ABCD-4567-89EF-FEDC-BA9876543210");
  EXPECT_EQ(GuidToUtf8(g), "0123ABCD-4567-89EF-FEDC-BA9876543210");
  // Parsing takes either letter case and none, one or two pairs of braces, while the text written
  // above is upper case without braces.
  for (const wchar_t* text : {L"0123ABCD-4567-89EF-FEDC-BA9876543210", L"{0123abcd-4567-89ef-fedc-ba9876543210}",
                              L"{{0123ABCD-4567-89EF-FEDC-BA9876543210}}"}) {
    GUID out{};
    ASSERT_TRUE(GuidFromString(text, out)) << text;
    EXPECT_EQ(out, g) << text;
  }
  GUID out{};
  ASSERT_TRUE(GuidFromUtf8("{00000000-0000-0000-0000-000000000000}", out));
  EXPECT_EQ(out, GUID_NULL);
  // In order: no text, empty braces, a digit short, a digit too many, a dash two places late, a
  // letter that is not hexadecimal, braces the wrong way round, and a missing dash with a space
  // inside a group.
  for (const wchar_t* bad : {L"", L"{}", L"0123ABCD-4567-89EF-FEDC-BA987654321", L"0123ABCD-4567-89EF-FEDC-BA98765432100",
                             L"0123ABCD-4567-89EF-FEDCBA-9876543210", L"0123ABCG-4567-89EF-FEDC-BA9876543210",
                             L"}0123ABCD-4567-89EF-FEDC-BA9876543210{", L"0123abcd45678 9ef-fedc-ba9876543210"})
    EXPECT_FALSE(GuidFromString(bad, out)) << bad;
}

TEST(GuidText, AssignResetAndCreate) {
  GUID a = CreateGuid(), b = CreateGuid();
  EXPECT_NE(a, b);
  // Eight digits, a dash, four digits and a dash fill indexes 0 to 13, so index 14 is the first
  // digit of the third group, which holds the version.
  EXPECT_EQ(GuidToString(a)[14], L'4') << "version 4";
  GUID c = a;
  // The result tells whether the target changed: c already equals a, so this is false, and
  // ResetGuid likewise returns false once c is null.
  EXPECT_FALSE(AssignGuid(c, a));
  EXPECT_TRUE(AssignGuid(c, b));
  EXPECT_EQ(c, b);
  EXPECT_TRUE(ResetGuid(c));
  EXPECT_EQ(c, GUID_NULL);
  EXPECT_FALSE(ResetGuid(c));
  SetGuid(c, a);
  std::size_t length = 0;
  // The pointer leads into c itself, not to a copy, so it is good only while c lives.
  EXPECT_EQ(GuidBytes(c, length), reinterpret_cast<const BYTE*>(&c));
  EXPECT_EQ(length, 16u);
}

// Second, bit-at-a-time implementations to compare against.
std::uint32_t RefCrc32Register(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    // Takes the lowest bit first and shifts right. The register is returned without the final
    // inversion, so callers compare with its complement.
    for (int b = 0; b < 8; ++b) reg = reg & 1 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}
std::uint16_t RefCrc16Register(std::uint16_t reg, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Here the highest bit goes first, so each byte enters at the top of the register. The casts
    // cut the promoted int back to 16 bits after each shift.
    reg = static_cast<std::uint16_t>(reg ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b) reg = static_cast<std::uint16_t>(reg & 0x8000 ? (reg << 1) ^ 0x1021 : reg << 1);
  }
  return reg;
}

TEST(Checksum, CheckValuesAndEmptyInput) {
  const char* check = "123456789";
  // Python: zlib.crc32(b"123456789") == 0xCBF43926, binascii.crc_hqx(b"123456789", 0xFFFF) == 0x29B1.
  EXPECT_EQ(vrn::Crc32(check, 9), 0xCBF43926u);
  // Starting from all ones gives the same value as Crc32, so Crc32Update already includes the
  // final inversion. Crc16 has none: its empty result is the start value 0xFFFF.
  EXPECT_EQ(vrn::Crc32Update(check, 9, 0xFFFFFFFFu), 0xCBF43926u);
  EXPECT_EQ(Crc16(check, 9), 0x29B1);
  EXPECT_EQ(vrn::Crc32("", 0), 0u);
  EXPECT_EQ(Crc16("", 0), 0xFFFF);
  EXPECT_EQ(Crc16Update(check, 65536, 0x1234), 0x1234) << "only the low 16 bits of the length count";
  EXPECT_EQ(Crc16Swapped(0x1234, check, 65537), Crc16Swapped(0x1234, check, 1));
}

TEST(Checksum, MatchesBitwiseReferenceOnRandomData) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(70001);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Expected input for the swapped variants: the bytes of each pair change places, and the last of
  // the 70001 bytes has no partner and is left out.
  std::vector<std::uint8_t> swapped(data.size() & ~std::size_t{1});
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    swapped[i] = data[i + 1];
    swapped[i + 1] = data[i];
  }
  // Length 1 holds no whole pair, 33 leaves one byte over, and 70001 does not fit in 16 bits.
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{33}, std::size_t{9000}, data.size()}) {
    const auto len32 = static_cast<std::uint32_t>(n);
    EXPECT_EQ(vrn::Crc32(data.data(), len32), ~RefCrc32Register(0xFFFFFFFFu, data.data(), n)) << n;
    EXPECT_EQ(vrn::Crc32Update(data.data(), len32, 0x12345678u), ~RefCrc32Register(0x12345678u, data.data(), n)) << n;
    EXPECT_EQ(Crc32Swapped(0xABCDEF01u, data.data(), n), RefCrc32Register(0xABCDEF01u, swapped.data(), n / 2 * 2)) << n;
    // For 70001 bytes the CRC-16 functions cover just 70001 - 65536 = 4465, and the swapped one
    // 4464 of those, while CRC-32 uses the full length.
    const std::size_t n16 = n & 0xFFFF;
    EXPECT_EQ(Crc16Update(data.data(), n, 0x1D0F), RefCrc16Register(0x1D0F, data.data(), n16)) << n;
    EXPECT_EQ(Crc16Swapped(0xFFFF, data.data(), n), RefCrc16Register(0xFFFF, swapped.data(), n16 / 2 * 2)) << n;
  }
}

// Trailing zeros are dropped, and rounding can carry: 9.9999 at 3 digits prints as "10". The flag
// permits the exponent form but does not force it: 1200 at 3 digits becomes "1.2E+03", yet 12.5 at
// 4 stays "12.5". Values or digit counts it can't handle give "?".
TEST(FormatSignificant, Cases) {
  struct Case {
    double value;
    int digits;
    bool exponent;
    const char* expected;
  } cases[] = {
      {12345, 3, true, "1.23E+04"},   {0.000123, 3, true, "1.23E-04"}, {5000000, 3, true, "5E+06"},
      {1234.5678, 6, true, "1234.57"}, {-0.5, 3, true, "-0.5"},         {0.0, 1, true, "0.0"},
      {0.0, 3, true, "0"},            {-0.0, 3, true, "0"},            {0.0123, 3, false, "0.0123"},
      {12.5, 4, true, "12.5"},        {1200, 3, false, "1200"},        {1200, 3, true, "1.2E+03"},
      {-12345, 3, true, "-1.23E+04"}, {9.9999, 3, true, "10"},         {1e100, 2, true, "1E+100"},
      {1e-5, 1, false, "0.00001"},    {1e40, 3, false, "1" "0000000000" "0000000000" "0000000000" "0000000000"}, {1e70, 3, false, "?"},           {1.0 / 3, 29, false, "?"},
      {1.0 / 3, 28, false, "0.3333333333333333148296162562"},           {HUGE_VAL, 3, true, "?"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatSignificant(c.value, c.digits, c.exponent), c.expected)
        << c.value << " with " << c.digits << (c.exponent ? " (exponent)" : "");
}

TEST(FormatSignificant, UsesTheLocaleDecimalPoint) {
  // Copied because a later setlocale call may overwrite the string that the returned pointer leads
  // to.
  std::string old = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
  std::string fixed = FormatSignificant(12.5, 4, true);
  std::string exponent = FormatSignificant(12345, 3, true);
  // Restored before the checks, so a failed one can't leave a decimal comma behind for other
  // tests.
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_EQ(fixed, "12,5");
  EXPECT_EQ(exponent, "1,23E+04");
}

TEST(Numbers, AbsAndNearlyEqual) {
  EXPECT_EQ(AbsValue(-2.5), 2.5);
  EXPECT_EQ(AbsValue(2.5), 2.5);
  EXPECT_TRUE(NearlyEqual(1.0, 1.0 + 9e-7));
  EXPECT_FALSE(NearlyEqual(1.0, 1.0 + 2e-6));
  EXPECT_FALSE(NearlyEqual(1.0, std::nan("")));
}

TEST(LegacyText, TrimAndDegreeSign) {
  EXPECT_EQ(TrimTrailingBlanks("  a b \t \t"), "  a b");
  EXPECT_EQ(TrimTrailingBlanks(" \t "), "");
  EXPECT_EQ(TrimTrailingBlanks("x\n "), "x\n");
  // The literals are split because a hex escape takes in every hex digit after it, and "C" is one.
  EXPECT_EQ(DosDegreeToAnsi("20\xF8" "C \xF8"), "20\xB0" "C \xB0");
  EXPECT_EQ(CleanLegacyText("90\xF8 \t"), "90\xB0");
}

}  // namespace
