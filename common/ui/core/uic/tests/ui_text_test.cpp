/*
 * Checks the text compiler and the dumper against each other, against fixed bytes and against a
 * separate Python reader. The first tests take fixtures and free-form text through both
 * directions; the next ones feed broken input and compare the whole message, including the line or
 * offset it names. Some tests call the library functions directly, others run the built q7_uic
 * program, which must exist before they start. The last two tests cover the value bounds and the
 * nesting limit.
 */
#include "common/ui/core/uic/ui_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/ui/core/ui_records.h"
#include "tests/command.h"
#include "tests/temp_home.h"

namespace {

using namespace std::string_literals;

const std::filesystem::path kFixtures = std::filesystem::path(Q7_TEST_SOURCE_DIR) / "common/ui/core/tests";
const std::filesystem::path kCompiler = std::filesystem::path(Q7_TEST_BINARY_DIR) / "common/ui/core/uic/q7_uic";

std::span<const unsigned char> Span(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The loop variable is unsigned so that a byte such as FF prints as "ff"; a negative char would be
// widened to int and print as eight digits. The buffer holds two digits and the closing zero.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// An independent reader of the records, in Python: the offset of every record, in hexadecimal.
constexpr const char* kPythonReader = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, offsets = 0, []
while pos < len(data):
    offsets.append('%X' % pos)
    tag = data[pos:pos + 1]
    pos += 1
    if tag == b'[':
        pos = data.index(b'\0', data.index(b'\0', pos) + 1) + 1
    elif tag == b'i':
        struct.unpack_from('<Ii', data, pos)
        pos += 8
    elif tag == b's':
        pos = data.index(b'\0', pos + 4) + 1
    elif tag == b'q':
        break
    elif tag not in (b']', b'p', b'o'):
        sys.exit('bad tag at %X' % (pos - 1))
print(' '.join(offsets), len(data))
)";

// Pins one fixture down to single bytes, then dumps it and expects the original text, so a change
// to the record layout shows up here even if compiler and dumper change together.
TEST(UIText, WorkedExampleCompilesToItsRecordsAndDumpsBack) {
  const std::string text = q7test::ReadFile(kFixtures / "Q7_FILTER_DLG.ui");
  std::string bytes, error;
  ASSERT_TRUE(vrn::uic::CompileUIText(text, bytes, error)) << error;
  EXPECT_EQ(bytes.size(), 306u);

  // The program the build runs writes the same bytes; xxd and a reader of our own look at them.
  q7test::TempDir dir;
  const std::string out = (dir / "Q7_FILTER_DLG.UI").string();
  // A successful compile prints nothing, hence the empty string.
  EXPECT_EQ(q7test::RunCommand("timeout 20 " + kCompiler.string() + " compile " +
                               q7test::ShellQuote((kFixtures / "Q7_FILTER_DLG.ui").string()) + " " + out),
            "");
  EXPECT_EQ(q7test::RunCommand("timeout 20 xxd -p -c 1000 " + out), Hex(bytes));
  q7test::WriteFile(dir / "reader.py", kPythonReader);
  // Offsets are hexadecimal but the last number is the file length in decimal: the q stands at
  // 0x131, which is 305, and one byte more makes 306.
  EXPECT_EQ(q7test::RunCommand("timeout 20 python3 " + (dir / "reader.py").string() + " " + out),
            "0 18 21 22 23 37 42 43 56 5F 68 71 72 73 87 90 99 A2 D6 D7 E8 F1 FA 103 10C 115 11E 127 130 131 306");
  // The s suffix keeps the zeros inside the literal; a plain literal would end at the first one.
  // Tag, "WP", zero, nineteen letters and zero make 24 bytes, so the next record starts at 0x18.
  EXPECT_EQ(bytes.substr(0, 0x18), "[WP\0CVrnWindowlessPanel\0"s);
  // 69 is the letter i, followed by id 2 and value 3, each with its low byte first.
  EXPECT_EQ(Hex(bytes.substr(0x18, 9)), "690200000003000000");
  // One tag byte, four for id 59, five letters and a zero are 11 bytes, which leads to the next
  // offset, 0x42.
  EXPECT_EQ(bytes.substr(0x37, 11), "s\x3b\0\0\0Name:\0"s);
  EXPECT_EQ(bytes.substr(0x71, 2), "]o");
  EXPECT_EQ(bytes.substr(0xD7, 17), "[LV\0CVrnListView\0"s);
  EXPECT_EQ(bytes.substr(0x130), "]q");

  std::string dumped;
  ASSERT_TRUE(vrn::uic::DumpUIBytes(Span(bytes), dumped, error)) << error;
  EXPECT_EQ(dumped, text);
}

// Goes from text to bytes to text to bytes and compares both pairs. A new .ui file in the
// directory is picked up by itself, but must be laid out exactly as the dumper writes it, indents
// and escapes included.
TEST(UIText, EveryFixtureRoundTrips) {
  int fixtures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
    if (entry.path().extension() != ".ui") continue;
    ++fixtures;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = q7test::ReadFile(entry.path());
    std::string bytes, dumped, again, error;
    ASSERT_TRUE(vrn::uic::CompileUIText(text, bytes, error)) << error;
    ASSERT_TRUE(vrn::uic::DumpUIBytes(Span(bytes), dumped, error)) << error;
    EXPECT_EQ(dumped, text) << "the fixtures are written as the dump writes";
    ASSERT_TRUE(vrn::uic::CompileUIText(dumped, again, error)) << error;
    EXPECT_EQ(again, bytes);
  }
  // Without a lower bound the test would pass on a directory holding no .ui files, having compared
  // nothing.
  EXPECT_GE(fixtures, 3);
}

// Covers what the dumper does not write itself: tabs, blank lines, comments, a carriage return
// before the newline, and a last line without a newline.
TEST(UIText, FreeLayoutCommentsAndQuotedWords) {
  std::string bytes, error;
  ASSERT_TRUE(vrn::uic::CompileUIText("# a comment\n\n\t[   \"two words\"  Cls  # after a record\n"
                                      "        i 0 -2147483648\n  i 4294967295 2147483647\r\n"
                                      "s 1 \"\\x41\\n\\\\\\\"\"\n]\nq",
                                      bytes, error))
      << error;
  // The lowest value, -2147483648, is 0x80000000 and so ends in 80, while the highest ends in 7F.
  // The escapes \x41 and \n have become single bytes.
  EXPECT_EQ(bytes, "[two words\0Cls\0"s + "i\0\0\0\0\0\0\0\x80"s + "i\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"s +
                       "s\x01\0\0\0A\n\\\"\0"s + "]q");
}

TEST(UIText, CompilerRefusesBrokenTextNamingTheLine) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"[ A B\nx\nq\n", "line 2: unknown record \"x\""},
      {"pp\nq\n", "line 1: unknown record \"pp\""},
      {"\"q\"\n", "line 1: unknown record \"q\""},
      {"i 4294967296 1\nq\n", "line 1: the id \"4294967296\" is no number from 0 to 4294967295"},
      {"i -1 1\nq\n", "line 1: the id \"-1\" is no number from 0 to 4294967295"},
      {"i 99999999999999999999999 1\nq\n",
       "line 1: the id \"99999999999999999999999\" is no number from 0 to 4294967295"},
      {"\ni 1 2147483648\nq\n", "line 2: the value \"2147483648\" is no signed 32-bit number"},
      {"i 1 -2147483649\nq\n", "line 1: the value \"-2147483649\" is no signed 32-bit number"},
      {"i 1 0x10\nq\n", "line 1: the value \"0x10\" is no signed 32-bit number"},
      {"i 1\nq\n", "line 1: \"i\" takes an id and a value"},
      {"[ A\nq\n", "line 1: \"[\" takes a name and a class name"},
      {"] x\nq\n", "line 1: \"]\" takes nothing"},
      {"p\no\no\nq\n", "line 3: \"o\" without an open \"p\""},
      {"p\np\no\nq\n", "line 1: \"p\" is not closed by an \"o\" before the q of line 4"},
      {"[ A B\n]\n", "line 2: the text ends without the end record q"},
      {"", "line 1: the text ends without the end record q"},
      {"q\n]\n", "line 2: records after the end record q of line 1"},
      {"s 1 \"open\nq\n", "line 1: unterminated text"},
      {"s 1 \"\\t\"\nq\n", "line 1: unknown escape \\t"},
      {"s 1 \"\\x4\"\nq\n", "line 1: \\x needs two hexadecimal digits"},
      {"s 1 \"a\\x00b\"\nq\n", "line 1: a text cannot hold a zero byte"},
      {"s 1 bare\nq\n", "line 1: the text of \"s\" is written in double quotes"},
      {"s 1 \"a\"b\nq\n", "line 1: a quoted text runs into the next word"},
  };
  for (const Case& c : cases) {
    // The output starts out filled so that the emptiness check below proves the call cleared it.
    std::string bytes = "stale", error;
    EXPECT_FALSE(vrn::uic::CompileUIText(c.text, bytes, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(bytes.empty());
  }
}

// The offset is that of the faulty record's tag, not of the byte where reading stopped: in the
// second "i" case the tag is at 1 although the operands run out at 8. A missing q is reported at
// the length, and trailing data at its first byte.
TEST(UIText, DumperNamesTheOffsetOfABadRecord) {
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"[A\0B\0]X"s, "offset 0x6: unknown record tag 0x58"},
      {"]\0q"s, "offset 0x1: unknown record tag 0x00"},
      {"]i\1\0\0\0\2\0"s, "offset 0x1: the \"i\" record is cut short"},
      {"s\1\0\0\0abc"s, "offset 0x0: the \"s\" record is cut short"},
      {"[A\0B"s, "offset 0x0: the \"[\" record is cut short"},
      {"o"s, "offset 0x0: \"o\" without an open \"p\""},
      {"]pp]oq"s, "offset 0x1: \"p\" is not closed before the end record"},
      {"]]"s, "offset 0x2: the stream ends without the end record q"},
      {""s, "offset 0x0: the stream ends without the end record q"},
      {"q\0"s, "offset 0x1: data follows the end record"},
  };
  for (const Case& c : cases) {
    std::string text = "stale", error;
    EXPECT_FALSE(vrn::uic::DumpUIBytes(Span(c.bytes), text, error)) << Hex(c.bytes);
    EXPECT_EQ(error, c.error) << Hex(c.bytes);
    EXPECT_TRUE(text.empty());
  }
}

TEST(UIText, ProgramReportsTheFileAndLineAndWritesNothing) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "bad.ui", "[ A B\n]\nz\nq\n");
  const std::string out = (dir / "out").string();
  const std::string refused =
      q7test::RunCommand("timeout 20 " + kCompiler.string() + " compile " + (dir / "bad.ui").string() + " " + out);
  // Only the part before " (exit" is compared; that the marker is there at all is checked
  // separately, as the sign of a failing exit status.
  EXPECT_EQ(refused.substr(0, refused.find(" (exit")),
            "q7_uic: " + (dir / "bad.ui").string() + ": line 3: unknown record \"z\"");
  EXPECT_NE(refused.find(" (exit"), std::string::npos) << "a refused text fails the build step";
  EXPECT_FALSE(std::filesystem::exists(out));
  q7test::WriteFile(dir / "bytes", "[A\0B\0]q"s);
  // Without an output path the dump goes to standard output.
  EXPECT_EQ(q7test::RunCommand("timeout 20 " + kCompiler.string() + " dump " + (dir / "bytes").string()),
            "[ A B\n]\nq");
  // With one path missing the argument count is wrong, so the usage message comes before any file
  // is opened.
  EXPECT_NE(q7test::RunCommand("timeout 20 " + kCompiler.string() + " compile only-one").find("usage"),
            std::string::npos);
}

// Cells, spans and sizes past what the builder takes, and nesting past its depth, are refused by the
// compiler naming the line and by the dumper naming the offset: 20,000 nested pushes dumped 1,600 MB of indents.
TEST(UIText, BoundsAndDepthAreTheBuildersInBothDirections) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"[ A B\ni 109 2000000000\n]\nq\n", "line 2: layout column 2000000000 is above 1023"},
      {"[ A B\n  i 110 1024\n]\nq\n", "line 2: layout row 1024 is above 1023"},
      {"[ A B\ni 86 1025\n]\nq\n", "line 2: column span 1025 is above 1024"},
      {"[ A B\ni 87 2147483647\n]\nq\n", "line 2: row span 2147483647 is above 1024"},
      {"[ A B\ni 30 -1\n]\nq\n", "line 2: preferred width -1 is below 0"},
      {"[ A B\ni 31 32768\n]\nq\n", "line 2: preferred height 32768 is above 32767"},
  };
  for (const Case& c : cases) {
    std::string bytes, error;
    EXPECT_FALSE(vrn::uic::CompileUIText(c.text, bytes, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // The same record as bytes: the dumper refuses it at its offset (0x5, after "[A\0B\0").
    std::string record = "[A\0B\0i"s;
    // The id and value are taken from the text of the case, so both directions are tested from one
    // table. The first "i " in each text is the start of the integer record.
    const std::size_t at = c.text.find("i ");
    unsigned long id = std::stoul(c.text.substr(at + 2));
    long value = std::stol(c.text.substr(c.text.find(' ', at + 2) + 1));
    // The value passes through the signed type first, so -1 becomes FF FF FF FF. The inner loop
    // then appends the low byte first.
    for (std::uint32_t v : {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(static_cast<std::int32_t>(value))})
      for (int k = 0; k < 4; ++k) record.push_back(static_cast<char>(v >> (8 * k)));
    record += "]q";
    std::string text;
    EXPECT_FALSE(vrn::uic::DumpUIBytes(Span(record), text, error));
    EXPECT_EQ(error.substr(0, 11), "offset 0x5:") << error;
    EXPECT_EQ(error.substr(12), std::string(c.error).substr(8)) << error;
  }
  // The bounds themselves pass both ways.
  const std::string fine = "[ A B\n  i 109 1023\n  i 86 1024\n  i 30 32767\n  i 110 -7\n]\nq\n";
  // Property lines are indented by two spaces because the dump is compared with this very text.
  // The row of -7 shows that negative cell indices are let through unchanged.
  std::string bytes, error, text;
  ASSERT_TRUE(vrn::uic::CompileUIText(fine, bytes, error)) << error;
  ASSERT_TRUE(vrn::uic::DumpUIBytes(Span(bytes), text, error)) << error;
  EXPECT_EQ(text, fine);

  std::string nested = "[ A B\n]\n", closing;
  for (std::size_t k = 0; k < kMaxUINesting; ++k) {
    nested += "p\n[ A B\n]\n";
    closing += "o\n";
  }
  ASSERT_TRUE(vrn::uic::CompileUIText(nested + closing + "q\n", bytes, error)) << "256 levels are the builder's own";
  ASSERT_TRUE(vrn::uic::DumpUIBytes(Span(bytes), text, error)) << error;
  // The extra "p" has its own "o", so the nesting is balanced and depth is the one thing left to
  // refuse.
  EXPECT_FALSE(vrn::uic::CompileUIText(nested + "p\n" + closing + "o\nq\n", bytes, error));
  EXPECT_EQ(error, "line " + std::to_string(2 + 3 * kMaxUINesting + 1) + ": \"p\" nests deeper than 256 levels");

  // Each repeat is seven bytes with its "p" at index 6. The first 256 are accepted, so the refused
  // one is at 7 * 256 + 6 = 1798, or 0x706.
  std::string deep;
  for (int k = 0; k < 20000; ++k) deep += "[A\0B\0]p"s;
  deep += std::string(20000, 'o') + "q";
  EXPECT_FALSE(vrn::uic::DumpUIBytes(Span(deep), text, error));
  EXPECT_EQ(error, "offset 0x" + fmt::format("{:X}", 7 * kMaxUINesting + 6) + ": \"p\" nests deeper than 256 levels");
  EXPECT_TRUE(text.empty());
}

// The program refuses a dump that deep at once, writing nothing.
TEST(UIText, ProgramRefusesADeepDumpWithoutWritingIt) {
  q7test::TempDir dir;
  std::string deep;
  for (int k = 0; k < 20000; ++k) deep += "[A\0B\0]p"s;
  deep += std::string(20000, 'o') + "q";
  q7test::WriteFile(dir / "deep", deep);
  const std::string out = (dir / "deep.ui").string();
  // The time limit is part of the check: the refusal has to come while reading, not after the
  // whole text has been built.
  const std::string refused =
      q7test::RunCommand("timeout 20 " + kCompiler.string() + " dump " + (dir / "deep").string() + " " + out);
  EXPECT_NE(refused.find("nests deeper than 256 levels"), std::string::npos) << refused.substr(0, 200);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
