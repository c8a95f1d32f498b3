// Control and UI paths and web identifiers, checked against Python's zlib and urllib.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/paths.h"
#include "server/net/http_message.h"
#include "tests/command.h"
#include "tests/hex.h"

namespace {

using q7test::Hex;

// The name travels as hex, so spaces, quotes, non-ASCII bytes and the empty name pass through the
// shell unchanged, and the program decodes it.
std::string Python(const std::string& program, const std::string& name) {
  return q7test::RunCommand("python3 -c " + q7test::ShellQuote(program) + " " + q7test::ShellQuote(Hex(name)));
}

// The checksum is taken over the raw name before any replacement. Then each byte that is not an
// ASCII letter, digit or underscore becomes an underscore.
const char* kWebIdProgram =
    "import sys, zlib\n"
    "name = bytes.fromhex(sys.argv[1])\n"
    "text = b'vrn_%08X_' % zlib.crc32(name) + name\n"
    "print(''.join(chr(b) if chr(b).isascii() and (chr(b).isalnum() or b == 0x5f) else '_' for b in text), end='')\n";

// The slash is listed as safe, so "a/b" keeps its slash.
const char* kQuoteProgram =
    "import sys, urllib.parse\n"
    "print(urllib.parse.quote(bytes.fromhex(sys.argv[1]), safe='-_.~/'), end='')\n";

}  // namespace

TEST(Paths, WebIdsAndEncodedNamesMatchPython) {
  const std::vector<std::string> names = {"Car 1", "", "Car_1", "\xc3\xa9", "PITS.Car 1.Out", "a/b", "x%y?#&="};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(q7::MakeWebId(name), Python(kWebIdProgram, name));
    EXPECT_EQ(q7::http::UrlEncode(name), Python(kQuoteProgram, name));
  }
  // The CRC-32 of no bytes is 0, and it is still padded to eight digits.
  EXPECT_EQ(q7::MakeWebId(""), "vrn_00000000_");
  // Both names end up as "Car_1" after replacement; only the checksum keeps their ids apart.
  EXPECT_NE(q7::MakeWebId("Car 1"), q7::MakeWebId("Car_1"));
  // The prefix takes 4 + 8 + 1 = 13 characters. The letter is two bytes in UTF-8, and each gives
  // its own underscore.
  EXPECT_EQ(q7::MakeWebId("\xc3\xa9").substr(13), "__");
}

TEST(Paths, EveryBuilderPutsTheEncodedNameInItsPlace) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {q7::MakeControlInfoPath("PITS.Car 1.Out"), "/control/PITS.Car%201.Out/info"},
      {q7::MakeControlInfoPath("a/b"), "/control/a/b/info"},
      {q7::MakeControlMetaDataPath("S \xc3\xa9"), "/control/S%20%C3%A9/metadata"},
      {q7::MakeControlImageRoute("S 1"), "/control/S%201/image/([0-9]+)/([0-9]+)"},
      {q7::MakeControlImagePath("S 1", 0, 18446744073709551615ull), "/control/S%201/image/0/18446744073709551615"},
      {q7::MakeMetaDataHashRoute(), "/control/metadata/([a-fA-F0-9]+)"},
      {q7::MakeServerStatusPath(), "/ui/Server"},
      {q7::MakeItemsStatusPath(), "/ui/Items"},
      {q7::MakeItemPagePath("H.Car 1.Out"), "/ui/H.Car%201.Out/q7_item.htm"},
      {q7::MakeItemStatusPath("H.Car 1.Out"), "/ui/Item/H.Car%201.Out"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path, c.expected);
  // Sixteen bytes become 32 lowercase digits, with leading zeros kept: 0x00, 0x01 gives "0001".
  const std::uint8_t digest[16] = {0x00, 0x01, 0xab, 0xcd, 0xef, 0x10, 0x20, 0x30,
                                   0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xff};
  EXPECT_EQ(q7::MakeMetaDataHashPath(digest), "/control/metadata/0001abcdef102030405060708090a0ff");
}
