/*
 * Checks the conversions between byte vectors and hex or Base64 text, with tables of inputs and
 * expected results backed by round trips over generated bytes. Output arguments start with
 * leftover contents, so a converter that appends to them, or leaves them alone on failure, is
 * caught. Strict and lenient decoders get separate tables because they differ on bad input: the
 * strict ones end with an empty result, the lenient ones keep what they could decode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/byte_text.h"
#include "common/app/helpers.h"

using Bytes = std::vector<std::uint8_t>;

// The limit counts bytes, not digits, and 0 means no limit: {00, AB} with limit 1 gives "00", and
// a limit of 9 beyond the end changes nothing.
TEST(HexText, EncodesUpperCaseUpToTheLimit) {
  struct {
    Bytes bytes;
    std::size_t limit;
    const char* expected;
  } cases[] = {
      {{0x00, 0xAB}, 0, "00AB"},
      {{0x00, 0xAB}, 1, "00"},
      {{0x00, 0xAB}, 2, "00AB"},
      {{0x00, 0xAB}, 9, "00AB"},
      {{0x0F, 0xF0, 0x5A, 0xC3}, 3, "0FF05A"},
      {{}, 0, ""},
      {{}, 4, ""},
  };
  for (const auto& c : cases) {
    std::string text = "stale";
    EXPECT_TRUE(HexEncodeBytes(c.bytes, text, c.limit));
    EXPECT_EQ(text, c.expected) << c.limit;
  }
}

TEST(HexText, DecodesEitherCaseAndRefusesAnythingElse) {
  struct {
    const char* text;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {"", true, {}},
      {"00AB", true, {0x00, 0xAB}},
      {"00ab", true, {0x00, 0xAB}},
      {"fF0a", true, {0xFF, 0x0A}},
      {"0", false, {}},
      {"ABC", false, {}},
      {"0g", false, {}},
      {"G0", false, {}},
      {"00 AB", false, {}},
      {"00:AB", false, {}},
      {"0x00", false, {}},
  };
  for (const auto& c : cases) {
    Bytes bytes{1, 2, 3};
    EXPECT_EQ(HexDecodeText(c.text, bytes), c.ok) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
  // All 256 byte values go through both directions, so each digit is tried in the high and the low
  // place.
  Bytes all(256), back;
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string text;
  ASSERT_TRUE(HexEncodeBytes(all, text));
  ASSERT_TRUE(HexDecodeText(text, back));
  EXPECT_EQ(back, all);
}

// Pairs are judged whole: "0D0G0A" yields 0D, fails at "0G" and never reaches the good pair "0A".
TEST(HexText, LenientDecodingKeepsThePairsBeforeTheFirstBadOne) {
  struct {
    const char* text;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {"", true, {}},
      {"0D0A", true, {0x0D, 0x0A}},
      {"0d0a", true, {0x0D, 0x0A}},
      {"0D0", false, {0x0D}},
      {"0", false, {}},
      {"0G", false, {}},
      {"0D0G0A", false, {0x0D}},
      {"G00D", false, {}},
      {"7E 7E", false, {0x7E}},
  };
  for (const auto& c : cases) {
    Bytes bytes{1, 2, 3};
    EXPECT_EQ(HexToBytes(c.text, bytes), c.ok) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

// Padding may be left out but not half given: "Zg" and "Zg==" both decode to "f", while "Zg=" is
// refused. A last group of one character, as in "Zm9vY", holds 6 bits and so no byte.
TEST(Base64Text, DecodesPaddedAndUnpaddedAndRefusesDamage) {
  struct {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},
      {"Zg", true, "f"},
      {"Zg==", true, "f"},
      {"Zm8", true, "fo"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYmFy", true, "foobar"},
      {"+/+/", true, "\xFB\xFF\xBF"},
      {"Z", false, ""},
      {"Zm9vY", false, ""},
      {"Zg=", false, ""},
      {"Zg===", false, ""},
      {"Z===", false, ""},
      {"=", false, ""},
      {"Zg==Zg==", false, ""},
      {"Zm 9v", false, ""},
      {"Zm9v\n", false, ""},
      {"Zm-v", false, ""},
      {"Zm_v", false, ""},
  };
  for (const auto& c : cases) {
    Bytes bytes{9};
    EXPECT_EQ(Base64DecodeText(c.text, bytes), c.ok) << c.text;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text;
  }
}

// With its padding skipped, "Zg==Zg==" reads as the single group "ZgZg", values 25, 32, 25, 32,
// which are the bytes 66 06 60.
TEST(Base64Text, LenientFormSkipsStrangersAndStopsAtNul) {
  using namespace std::string_literals;
  // The text is a std::string so that an embedded NUL reaches the decoder; a const char* would end
  // there by itself.
  struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\n", "foobar"},
      {"Zg==", "f"},
      {"Zg==Zg==", "f\x06`"},  // padding in the middle is skipped like any stranger
      {" Z m 9 v ", "foo"},
      {"Zm-9_v", "foo"},
      {"Zm9v\0YmFy"s, "foo"},
      {"\0Zm9v"s, ""},
      {"Zm9vY", "foo"},  // a lone trailing character carries no whole byte
      {"====", ""},
  };
  for (const auto& c : cases) {
    const Bytes bytes = Base64DecodeLenient(c.text);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text;
  }
  // Line-broken text decodes as the unbroken text does.
  Bytes big(3000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::string text;
  ASSERT_TRUE(Base64EncodeBytes(big, text));
  std::string broken;
  for (std::size_t i = 0; i < text.size(); i += 76) broken += text.substr(i, 76) + "\r\n";
  EXPECT_EQ(Base64DecodeLenient(broken), big);
}

TEST(Base64Text, ReadsWhatTheEncoderWrites) {
  // These lengths leave 1, 2 and 0 bytes over after groups of three, so full and short last groups
  // are all read back.
  for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 213u, 1000u}) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string text;
    ASSERT_TRUE(Base64EncodeBytes(bytes, text));
    Bytes back;
    ASSERT_TRUE(Base64DecodeText(text, back)) << n;
    EXPECT_EQ(back, bytes) << n;
  }
}
