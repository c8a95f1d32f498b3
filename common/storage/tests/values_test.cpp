/*
 * Checks how typed values are read from attribute text and printed back, and how locales decide
 * the decimal sign. A table runs one-attribute documents through the chunk reader, each read
 * starting from a preset output, so the expected text also tells what a failed read leaves behind.
 * Other tests call the parse, format and locale-name functions directly. The locale tests switch
 * the process or the calling thread through scope objects that switch back at the end, and skip
 * themselves where de_DE.UTF-8 cannot be loaded.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "common/storage/chunk.h"
#include "common/storage/locale_names.h"
#include "common/storage/values.h"
#include "common/storage/xml_reader.h"
#include "platform/base/unicode.h"
#include "tests/temp_home.h"

namespace {

using Storage::CreateXMLMemoryReader;

// One chunk C with the attribute v holding the text (already escaped for XML).
struct OneValue {
  // The text goes into the markup as it stands, so a quote or ampersand must arrive as an entity.
  // Further attributes such as Locale go in through extra, before v. The string doc dies with the
  // constructor while the chunk is read later, so the reader must not depend on that buffer.
  explicit OneValue(const std::string& text, const std::string& extra = "") {
    std::string doc = "<C " + extra + " v=\"" + text + "\"/>";
    EXPECT_TRUE(CreateXMLMemoryReader(doc.data(), doc.size(), &root));
    chunk = root->FirstChild();
  }
  // Only root is destroyed; chunk was obtained from it and must not be used afterwards.
  ~OneValue() { root->Destroy(); }
  IChunkReader* root = nullptr;
  IChunkReader* chunk = nullptr;
};

// Each read runs on a preset output; the result text shows what the output holds afterwards.
using Read = std::function<bool(IChunkReader*, const char*, std::string&)>;

// Wraps a member function that takes a radix. The 77 shows whether a failed read wrote anything: a
// missing attribute leaves 77, while "12x" fails and still leaves 18.
template <class T>
Read Num(bool (IChunkReader::*read)(const char*, T*, int), int radix) {
  return [=](IChunkReader* r, const char* n, std::string& out) {
    T v = T(77);
    bool ok = (r->*read)(n, &v, radix);
    out = fmt::format("{}", v);
    return ok;
  };
}

// The same wrapper for reads without a radix; the caller picks a preset that differs from the
// expected results where it matters, and a function that prints the value.
template <class T, class Show>
Read Val(bool (IChunkReader::*read)(const char*, T*), T preset, Show show) {
  return [=](IChunkReader* r, const char* n, std::string& out) {
    T v = preset;
    bool ok = (r->*read)(n, &v);
    out = show(v);
    return ok;
  };
}

// Prints four fields, so the font rows of the table check height, weight, italic and face and say
// nothing about the others.
std::string ShowFont(const LOGFONTW& f) {
  return fmt::format("{},{},{},{}", f.lfHeight, f.lfWeight, f.lfItalic, plat::WideToUtf8String(f.lfFaceName));
}

// The result and the output are compared separately, because a read can fail and still change its
// output.
struct Case {
  const char* what;
  Read read;
  const char* text;  // null: the attribute is missing
  bool ok;
  const char* out;
};

}  // namespace

TEST(ChunkValues, XmlReadRulesTable) {
  auto intR10 = Num<std::int32_t>(&IChunkReader::ReadInt, 10);
  auto intR16 = Num<std::int32_t>(&IChunkReader::ReadInt, 16);
  auto uintR10 = Num<std::uint32_t>(&IChunkReader::ReadUInt, 10);
  auto uintR8 = Num<std::uint32_t>(&IChunkReader::ReadUInt, 8);
  auto int64 = Val<std::int64_t>(&IChunkReader::ReadInt64, 77, [](auto v) { return fmt::format("{}", v); });
  auto boolean = Val<bool>(&IChunkReader::ReadBool, false, [](bool v) { return v ? "T" : "F"; });
  // A COLORREF keeps red in its lowest byte, so the hex text runs blue, green, red. "255,128,0"
  // prints as 0080FF, and the unmasked 256 in "256,0,0" spills into the green byte as 000100.
  auto colour = Val<COLORREF>(&IChunkReader::ReadColour, 7, [](auto v) { return fmt::format("{:06X}", v); });
  auto rect = Val<RECT>(&IChunkReader::ReadRect, RECT{9, 9, 9, 9}, Storage::values::FormatRect);
  auto point = Val<POINT>(&IChunkReader::ReadPoint, POINT{9, 9}, Storage::values::FormatPoint);
  auto size = Val<SIZE>(&IChunkReader::ReadSize, SIZE{9, 9}, Storage::values::FormatSize);
  auto dbl = Val<double>(&IChunkReader::ReadDouble, 7.0, [](auto v) { return fmt::format("{}", v); });
  auto flt = Val<float>(&IChunkReader::ReadFloat, 7.0f, [](auto v) { return fmt::format("{}", v); });
  // Height 5 and face Z mark an untouched font: a missing attribute keeps both, while empty text
  // clears them although that read fails too.
  LOGFONTW presetFont{};
  presetFont.lfHeight = 5;
  presetFont.lfFaceName[0] = L'Z';
  auto font = Val<LOGFONTW>(&IChunkReader::ReadFont, presetFont, ShowFont);
  Read string = [](IChunkReader* r, const char* n, std::string& out) {
    out = "preset";
    return r->ReadString(n, &out, false);
  };
  // With true as the last argument a present but empty attribute counts as a failure, yet the
  // output is emptied and does not stay "preset".
  Read stringNonEmpty = [](IChunkReader* r, const char* n, std::string& out) {
    out = "preset";
    return r->ReadString(n, &out, true);
  };

  // Integer text that is not wholly decimal is read again as hex: "1F" gives 31, and "12x" stops
  // after 0x12, which writes 18 and fails. Radix 8 behaves as 16, so "17" gives 23. Floating-point
  // text without digits succeeds with 0, but an overflow fails and keeps the preset. In a font the
  // pieces after the thirteenth number are joined without their comma, and an italic value of 257
  // keeps its low byte, 1.
  const Case cases[] = {
      {"int decimal", intR10, "-12", true, "-12"},
      {"int leading space", intR10, " 7", true, "7"},
      {"int falls back to hex", intR10, "1F", true, "31"},
      {"int hex prefix", intR10, "0x10", true, "16"},
      {"int trailing junk", intR10, "12x", false, "18"},
      {"int empty", intR10, "", true, "0"},
      {"int clamps to 32 bits", intR10, "99999999999", true, "2147483647"},
      {"int radix 16", intR16, "10", true, "16"},
      {"int missing", intR10, nullptr, false, "77"},
      {"uint radix 8 is hex", uintR8, "17", true, "23"},
      {"uint negative wraps", uintR10, "-1", true, "4294967295"},
      {"uint clamps", uintR10, "4294967296", true, "4294967295"},
      {"int64 leading number", int64, "-123abc", true, "-123"},
      {"int64 empty", int64, "", false, "77"},
      {"int64 no number", int64, "abc", false, "77"},
      {"bool y", boolean, "yes", true, "T"},
      {"bool T", boolean, "True", true, "T"},
      {"bool 1", boolean, "1", true, "T"},
      {"bool n", boolean, "no", true, "F"},
      {"bool 0", boolean, "0", true, "F"},
      {"bool x", boolean, "x", true, "F"},
      {"bool empty", boolean, "", false, "F"},
      {"colour red", colour, "255,0,0", true, "0000FF"},
      {"colour orange", colour, "255,128,0", true, "0080FF"},
      {"colour unmasked", colour, "256,0,0", true, "000100"},
      {"colour two numbers", colour, "255,0", false, "000007"},
      {"colour empty", colour, "", false, "000007"},
      {"rect", rect, "1,-2,3,4", true, "1,-2,3,4"},
      {"rect three numbers", rect, "1,2,3", false, "9,9,9,9"},
      {"rect empty", rect, "", false, "9,9,9,9"},
      {"point", point, "10,-4", true, "10,-4"},
      {"point space after comma", point, "10, -4", true, "10,-4"},
      {"point space before comma", point, "10 ,-4", false, "9,9"},
      {"size", size, "3,4", true, "3,4"},
      {"double", dbl, "1.5", true, "1.5"},
      {"double prefix", dbl, "2.5xyz", true, "2.5"},
      {"double empty", dbl, "", true, "0"},
      {"double no digits", dbl, "abc", true, "0"},
      {"double overflow", dbl, "1e999", false, "7"},
      {"double hex is no number", dbl, "0x10", true, "0"},
      {"float", flt, "0.25", true, "0.25"},
      {"float overflow", flt, "1e50", false, "7"},
      {"float empty", flt, "", true, "0"},
      {"font face with comma", font, "-12,0,0,0,400,1,0,0,0,0,0,0,0,A,B", true, "-12,400,1,AB"},
      {"font bytes keep low bits", font, "-12,0,0,0,400,257,0,0,0,0,0,0,0,Sans", true, "-12,400,1,Sans"},
      {"font without face", font, "-12,0,0,0,400,0,0,0,0,0,0,0,0", false, "-12,400,0,"},
      {"font too few numbers", font, "1,2,3", false, "0,0,0,"},
      {"font empty clears", font, "", false, "0,0,0,"},
      {"font missing", font, nullptr, false, "5,0,0,Z"},
      {"string", string, "a &quot;b&quot; 'c'", true, "a \"b\" 'c'"},
      {"string empty", string, "", true, ""},
      {"string empty nonEmpty", stringNonEmpty, "", false, ""},
      {"string missing", string, nullptr, false, "preset"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; the checks below are EXPECT, so one bad row does not
    // stop the others.
    SCOPED_TRACE(c.what);
    // A std::string cannot be built from null, so a missing case stores an empty v and then asks
    // for "absent", a name the document does not have.
    OneValue doc(c.text ? c.text : "", "");
    std::string out;
    bool ok = c.read(doc.chunk, c.text ? "v" : "absent", out);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out, c.out);
  }
}

// The face array has 32 units including the terminator, which leaves 31 for the name.
TEST(ChunkValues, FaceNameIsCutTo31Units) {
  std::string face(40, 'x');
  LOGFONTW f{};
  ASSERT_TRUE(Storage::values::ParseFont(("1,2,3,4,5,6,7,8,9,10,11,12,13," + face).c_str(), &f));
  EXPECT_EQ(std::wstring(f.lfFaceName), std::wstring(31, L'x'));
  // The thirteenth number fills the last numeric field; the text after it is the face.
  EXPECT_EQ(f.lfPitchAndFamily, 13);
  // A character outside the BMP takes two UTF-16 units and is not split.
  ASSERT_TRUE(Storage::values::ParseFont(("1,2,3,4,5,6,7,8,9,10,11,12,13," + std::string(30, 'y') + "\xF0\x9F\x98\x80").c_str(), &f));
  // After 30 units one place is left and the last character needs two, so it is dropped whole.
  EXPECT_EQ(std::wstring(f.lfFaceName), std::wstring(30, L'y'));
}

TEST(ChunkValues, TextForms) {
  using namespace Storage;
  // With false, six significant digits are kept, so 1234567 loses its last digit. With true, a
  // double gets 17 digits after the point and a float 9, enough to read the same value back.
  EXPECT_EQ(FormatDouble(0.1, false), "0.1");
  EXPECT_EQ(FormatDouble(0.1, true), "1.00000000000000006e-01");
  EXPECT_EQ(FormatDouble(1234567.0, false), "1.23457e+06");
  EXPECT_EQ(FormatDouble(1e-5, false), "1e-05");
  EXPECT_EQ(FormatFloat(0.1f, true), "1.000000015e-01");
  EXPECT_EQ(FormatFloat(0.1f, false), "0.1");
  EXPECT_EQ(values::FormatColour(RGB(255, 128, 0)), "255,128,0");
  LOGFONTW f{-12, 0, 0, 0, 700, 1, 0, 0, 0, 3, 2, 1, 34, {}};
  std::wcscpy(f.lfFaceName, L"Sans \u00e9");
  EXPECT_EQ(values::FormatFont(f), "-12,0,0,0,700,1,0,0,0,3,2,1,34,Sans \xC3\xA9");

  double d = 0;
  // Empty text is refused here, although ReadDouble accepts an empty attribute as 0.
  EXPECT_FALSE(ParseDouble(L"", &d));
  EXPECT_TRUE(ParseDouble(L"2.5", &d));
  EXPECT_EQ(d, 2.5);

  // The literal is split because a hex escape swallows the hex digits after it: "\x01e" would be
  // the single character 0x1E. Tab, line feed and carriage return are kept, and the result tells
  // whether something was replaced, so a second pass returns false.
  std::wstring text = L"a\tb\nc\rd\x01" L"e\x0B\x1F";
  EXPECT_TRUE(ReplaceControlCharacters(text));
  EXPECT_EQ(text, L"a\tb\nc\rd e  ");
  EXPECT_FALSE(ReplaceControlCharacters(text));
}

TEST(ChunkValues, LocaleNamesMapBothWays) {
  using namespace Storage;
  EXPECT_EQ(GetLocaleName(0x0409), L"English_United States.1252");
  EXPECT_EQ(GetLocaleName(0x0407), L"German_Germany.1252");
  EXPECT_EQ(GetLocaleName(0x0419), L"Russian_Russia.1251");
  // The language and country match in any letter case and the code page is dropped. A name already
  // in POSIX form loses just its encoding, and an unknown one gives an empty string.
  EXPECT_EQ(PosixLocaleFromCrtName("German_Germany.1252"), "de_DE");
  EXPECT_EQ(PosixLocaleFromCrtName("english_united kingdom.1252"), "en_GB");
  EXPECT_EQ(PosixLocaleFromCrtName("French"), "fr_FR");
  EXPECT_EQ(PosixLocaleFromCrtName("de_AT.UTF-8"), "de_AT");
  EXPECT_EQ(PosixLocaleFromCrtName("C"), "C");
  EXPECT_EQ(PosixLocaleFromCrtName("Klingon_Qo'noS.1252"), "");
  q7test::ScopedEnv lc("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(GetLocaleName(LOCALE_USER_DEFAULT), L"German_Germany.1252");
}

namespace {

// Builds a locale object to see whether the data is installed, which leaves the process and thread
// locales alone.
bool HaveGermanLocale() {
  locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  if (l) freelocale(l);
  return l != nullptr;
}

// Switches the whole process to the German locale for the test's lifetime.
struct GermanProcessLocale {
  // The name is copied into old before the switch, since a later setlocale call may overwrite the
  // string that setlocale returned.
  GermanProcessLocale() : old(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "de_DE.UTF-8"); }
  ~GermanProcessLocale() { std::setlocale(LC_ALL, old.c_str()); }
  std::string old;
};

}  // namespace

TEST(ChunkLocale, NumbersIgnoreTheUsersLocale) {
  if (!HaveGermanLocale()) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
  GermanProcessLocale german;
  // If the switch had failed, 0.5 would print with a point and the checks below would prove
  // nothing.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%g", 0.5);
  ASSERT_STREQ(probe, "0,5");  // the process really formats with a comma now

  std::string out;
  IChunkWriter* w = nullptr;
  ASSERT_TRUE(Storage::CreateXMLStringWriter(out, &w));
  IChunkWriter* c = w->AddChild("S");
  c->WriteDouble("d", 0.1);
  c->WriteFloat("f", 1.5f, true);
  // The text reaches out when the writer is destroyed, so the searches must come after this.
  w->Destroy();
  EXPECT_NE(out.find(" d=\"0.1\""), std::string::npos) << out;
  EXPECT_NE(out.find(" f=\"1.500000000e+00\""), std::string::npos) << out;

  // DefaultLocale "C" wins over a Locale with a decimal comma.
  OneValue doc("1.5", "Locale=\"German_Germany.1252\" DefaultLocale=\"C\"");
  double d = 0;
  // Read with a decimal comma, "1.5" would stop at the point and give 1.
  ASSERT_TRUE(doc.chunk->ReadDouble("v", &d));
  EXPECT_EQ(d, 1.5);
}

TEST(ChunkLocale, DocumentLocaleParsesWhenNoDefaultIsGiven) {
  if (!HaveGermanLocale()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  OneValue german("1,5", "Locale=\"German_Germany.1252\"");
  double d = 0;
  ASSERT_TRUE(german.chunk->ReadDouble("v", &d));
  EXPECT_EQ(d, 1.5);
  // A name no installed locale answers to parses in the thread's current ("C") locale.
  OneValue unknown("1,5", "Locale=\"Klingon_Qo'noS.1252\"");
  ASSERT_TRUE(unknown.chunk->ReadDouble("v", &d));
  // The number ends at the comma and the rest is ignored, so the read still succeeds.
  EXPECT_EQ(d, 1.0);
}

TEST(ChunkLocale, DocumentLocaleSwitchesOnlyTheCallingThread) {
  if (!HaveGermanLocale()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  OneValue doc("x", "Locale=\"German_Germany.1252\"");
  {
    auto scope = Storage::ApplyDocumentLocale(*doc.chunk);
    ASSERT_TRUE(scope.changed());
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);
    double other = 0;
    // The thread runs while the scope is active, so 1.0 proves that the switch is not
    // process-wide; join comes before other is read.
    std::thread([&] { other = std::strtod("1,5", nullptr); }).join();
    EXPECT_EQ(other, 1.0);
  }
  EXPECT_EQ(std::strtod("1,5", nullptr), 1.0);
  // Without a locale attribute there is nothing to switch to, and changed() stays false.
  OneValue none("x");
  Storage::ScopedDocumentLocale scope(*none.chunk);
  EXPECT_FALSE(scope.changed());
}

TEST(ChunkValues, AttributeValueFallbacks) {
  using Storage::CXMLAttributeValue;
  // The argument of each call below is the fallback for a missing or unusable value. "-7,8,9,10"
  // also serves the shorter forms: Int64 takes -7 and Point the first two numbers.
  const CXMLAttributeValue missing(nullptr), bad("x?"), empty(""), hex("1F"), num("-7,8,9,10"), dec("2.5");
  EXPECT_EQ(missing.Int(5), 5);
  EXPECT_EQ(bad.Int(5), 5);
  EXPECT_EQ(empty.Int(5), 0);  // empty text reads as 0
  EXPECT_EQ(hex.Int(5), 31);
  EXPECT_EQ(hex.UInt(5, 16), 31u);
  EXPECT_EQ(num.Int64(5), -7);
  EXPECT_EQ(missing.Int64(5), 5);
  EXPECT_TRUE(CXMLAttributeValue("yes").Bool(false));
  // Unlike Int, which reads empty text as 0, Bool returns its fallback.
  EXPECT_TRUE(empty.Bool(true));
  EXPECT_FALSE(CXMLAttributeValue("no").Bool(true));
  EXPECT_EQ(CXMLAttributeValue("255,0,0").Colour(7), 0x0000FFu);
  EXPECT_EQ(bad.Colour(7), 7u);
  EXPECT_EQ(num.Rect(RECT{}), (RECT{-7, 8, 9, 10}));
  EXPECT_EQ(bad.Rect(RECT{1, 1, 1, 1}), (RECT{1, 1, 1, 1}));
  EXPECT_EQ(num.Point(POINT{}), (POINT{-7, 8}));
  EXPECT_EQ(bad.Size(SIZE{3, 3}), (SIZE{3, 3}));
  EXPECT_EQ(dec.Double(1.0), 2.5);
  // The fallback wins when there is no leading number, whereas ReadDouble turns "abc" into 0 and
  // succeeds.
  EXPECT_EQ(bad.Double(1.0), 1.0);
  EXPECT_EQ(dec.Float(1.0f), 2.5f);
  EXPECT_EQ(missing.Float(1.0f), 1.0f);
}
