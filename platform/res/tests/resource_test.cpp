/*
 * Exercises resource lookup end to end, from the build's embedder through the table parser to
 * embedded modules and language packs. The first tests read tables that the build generated into
 * q7res::TestResources; the parser tests feed text straight in. The pack tests write files into a
 * temporary folder and load them through the IResourceModule interface. The last test runs the
 * embedder as a separate process, so that program must stand beside the test binary.
 */
#include "platform/res/resource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "res/TestResources.h"
#include "tests/temp_home.h"

namespace {

using plat::res::EmbeddedModule;
using plat::res::ParseStringTable;
using plat::res::StringDef;

// Ids 1 and 65535 are the two ends of the permitted range. Ids 0, 3 and 4 have no text here and
// must give an empty view, the sign for a caller to try the next module.
TEST(EmbeddedModule, StringsFromEveryTableWithEscapesDecoded) {
  EmbeddedModule m(q7res::TestResources());
  EXPECT_EQ(m.FindString(1), L"One");
  EXPECT_EQ(m.FindString(65535), L"Last \"quoted\"\n\u00e9");
  EXPECT_EQ(m.FindString(2), L"Gr\u00fc\u00dfe ? \\ done");  // UTF-8 source, byte-order mark and CRLF
  EXPECT_TRUE(m.FindString(3).empty());
  EXPECT_TRUE(m.FindString(4).empty());
  EXPECT_TRUE(m.FindString(0).empty());
}

TEST(EmbeddedModule, BinaryFilesByTypeAndIdOrName) {
  EmbeddedModule m(q7res::TestResources());
  // 20 bytes with the newline. BITMAP 12 below is compared with the same length, so both test
  // files must keep equal sizes.
  const std::string expected = "<layout id=\"main\"/>\n";
  auto byName = m.FindData("uifile", "maindialog");  // names and types compare without case
  ASSERT_EQ(byName.size(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(byName.data()), byName.size()), expected);
  // Reads one element past the span on purpose: DataEntry promises a zero byte there that size
  // leaves out, so text resources can be used as C strings.
  EXPECT_EQ(byName.data()[byName.size()], 0) << "a zero byte follows the data";
  EXPECT_EQ(m.FindData("BITMAP", 12u).size(), expected.size());
  EXPECT_TRUE(m.FindData("BITMAP", 13u).empty());
  // Id 12 exists under BITMAP, so this shows that the type is part of the key and an id alone does
  // not match.
  EXPECT_TRUE(m.FindData("UIFILE", 12u).empty());
  EXPECT_TRUE(m.FindData("BITMAP", "12").empty()) << "an id is not found by a name";
}

TEST(ParseStringTable, RefusesMalformedTablesNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"1 \"a\"\n1 \"b\"\n", "line 2: string number 1 appears twice"},
      {"0 \"zero\"\n", "line 1: string number out of range (1 to 65535)"},
      {"65536 \"big\"\n", "line 1: string number out of range (1 to 65535)"},
      {"12 text\n", "line 1: expected a quoted text after the number"},
      {"\"no number\"\n", "line 1: expected a string number"},
      {"5 \"open\n", "line 1: unterminated text"},
      {"5 \"a\" b\n", "line 1: unexpected text after the closing quote"},
      {"5 \"\\q\"\n", "line 1: unknown escape"},
      {"5 \"\\u12\"\n", "line 1: \\u needs four hexadecimal digits"},
      {"5 \"\\ud800\"\n", "line 1: \\u names no character"},
      {"\n5 \"\xff\"\n", "line 2: invalid UTF-8"},
      {"5 \"\xc0\xaf\"\n", "line 1: invalid UTF-8"},  // overlong '/'
      {"5 \"\xe2\x82\"\n", "line 1: invalid UTF-8"},  // cut sequence
  };
  // Fresh out and error for each case, so a message left by an earlier case cannot satisfy a later
  // one.
  for (const auto& c : cases) {
    std::vector<StringDef> out;
    std::string error;
    EXPECT_FALSE(ParseStringTable(c.text, out, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::vector<StringDef> out;
  std::string error;
  // The second line has no newline at its end and must still be parsed. Its bytes E2 82 AC are the
  // UTF-8 form of U+20AC, expected below as one wide character.
  ASSERT_TRUE(ParseStringTable("7 \"x\" # trailing comment\n8 \"\xe2\x82\xac\"", out, error)) << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].text, L"\u20ac");
}

TEST(LanguagePack, ReadsDataFileAndReportsBrokenOnes) {
  q7test::TempDir dir;
  std::string error;
  EXPECT_EQ(plat::res::LoadLanguagePack(dir / "absent.txt", error), nullptr);
  // A null pack alone does not tell a missing file from a broken one; the empty error does.
  EXPECT_TRUE(error.empty()) << "a missing pack is no error";

  q7test::WriteFile(dir / "good.txt", "12286 \"Fehler\"\n");
  auto pack = plat::res::LoadLanguagePack(dir / "good.txt", error);
  ASSERT_NE(pack, nullptr) << error;
  EXPECT_EQ(pack->FindString(12286), L"Fehler");
  EXPECT_TRUE(pack->FindString(92).empty());
  // No folder named "good" stands beside the pack, so a pack of strings alone must answer a data
  // lookup with an empty span.
  EXPECT_TRUE(pack->FindData("UIFILE", 1u).empty());

  q7test::WriteFile(dir / "bad.txt", "12286 Fehler\n");
  EXPECT_EQ(plat::res::LoadLanguagePack(dir / "bad.txt", error), nullptr);
  // Searched for rather than compared whole, because the temporary folder's path may stand before
  // the file name.
  EXPECT_NE(error.find("bad.txt: line 1:"), std::string::npos) << error;
}

// Builds a pack with one folder for each type and puts beside the valid files what a lookup must
// refuse: a file one byte too large, a FIFO, a subfolder and a file outside the type folders.
TEST(LanguagePack, BinaryResourcesFromTheFolderBesideIt) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "q7.lang-de.txt", "12286 \"Fehler\"\n");
  const std::filesystem::path folder = dir / "q7.lang-de";
  std::filesystem::create_directories(folder / "UIFile" / "Sub.UI");
  std::filesystem::create_directories(folder / "BITMAP");
  // The explicit length keeps the NUL: 4 bytes of "pack", the NUL and 5 of "bytes" make 10.
  // Without it the string would end after "pack".
  q7test::WriteFile(folder / "UIFile" / "Q7_Filter_Dlg.ui", std::string("pack\0bytes", 10));
  q7test::WriteFile(folder / "BITMAP" / "12", "twelve");
  // Exactly kMaxPackFile bytes, 1048576, is still accepted; the next file has one more and must
  // not be found.
  q7test::WriteFile(folder / "BITMAP" / "max", std::string(plat::res::kMaxPackFile, 'm'));
  q7test::WriteFile(folder / "BITMAP" / "over", std::string(plat::res::kMaxPackFile + 1, 'o'));
  ASSERT_EQ(mkfifo((folder / "BITMAP" / "fifo").c_str(), 0600), 0);  // opening it for reading would wait
  std::filesystem::create_symlink(folder / "BITMAP" / "12", folder / "BITMAP" / "link");
  // Lies directly in the pack's folder. The cases with type "" and "." would reach it if the type
  // were simply joined into a path.
  q7test::WriteFile(dir / "q7.lang-de" / "escape", "outside the type folders");
  std::string error;
  auto pack = plat::res::LoadLanguagePack(dir / "q7.lang-de.txt", error);
  ASSERT_NE(pack, nullptr) << error;
  EXPECT_EQ(pack->FindString(12286), L"Fehler");

  struct Case {
    const char* type;
    plat::res::ResourceName name;
    std::string expected;  // empty: not found
  } cases[] = {
      {"UIFILE", "Q7_FILTER_DLG.UI", std::string("pack\0bytes", 10)},  // without case, NUL inside kept
      {"uifile", "q7_filter_dlg.ui", std::string("pack\0bytes", 10)},
      {"BITMAP", 12u, "twelve"},                                         // numbers by their decimal name
      {"BITMAP", "12", "twelve"},
      {"BITMAP", "max", std::string(plat::res::kMaxPackFile, 'm')},
      {"BITMAP", "link", "twelve"},                                      // a link to a regular file is one
      {"BITMAP", "over", ""},                                            // larger than a pack file may be
      {"BITMAP", "fifo", ""},                                            // refused without blocking
      {"UIFILE", "Sub.UI", ""},                                          // a folder is no resource
      {"BITMAP", 13u, ""},
      {"ICON", 12u, ""},
      {"UIFILE", "../BITMAP/12", ""},                                    // names are never paths
      {"", "escape", ""},
      {".", "escape", ""},
  };
  // An absent resource and an empty span look the same here, so an expected "" stands for "not
  // found".
  for (const Case& c : cases) {
    auto bytes = pack->FindData(c.type, c.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), c.expected)
        << c.type << "/" << (c.name.id ? std::to_string(c.name.id) : c.name.name);
  }
  // The bytes stay where they were for the pack's life, also after the file changed or went.
  auto first = pack->FindData("UIFILE", "Q7_FILTER_DLG.UI");
  std::filesystem::remove(folder / "UIFile" / "Q7_Filter_Dlg.ui");
  // Spelled in another case than the first lookup, so the kept bytes must be found without regard
  // to case; with the file gone they cannot be read again. Equal data pointers show that it is the
  // same buffer and not a copy.
  auto again = pack->FindData("UIFILE", "q7_filter_dlg.ui");
  EXPECT_EQ(again.data(), first.data());
  EXPECT_EQ(again.size(), 10u);
}

// The name is that of the test's build target; renaming the target means changing it here.
TEST(ProgramPath, IsTheRunningBinary) {
  EXPECT_EQ(plat::res::ProgramPath().filename(), "q7_platform_res_tests");
}

}  // namespace

namespace {

// Runs the embedder as the build does; gives its exit status and what it wrote to stderr.
int RunEmbedder(const std::string& args, std::string& output) {
  // The build puts the embedder beside this test binary.
  std::string cmd = (plat::res::ProgramPath().parent_path() / "q7_embed").string() + " " + args + " 2>&1";
  output.clear();
  // The pipe carries standard output alone, hence the 2>&1 at the end of the command. The command
  // goes through a shell, which splits args at blanks, so paths in it must contain none.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  // This is a wait status, not a bare exit code: an exit with 1 comes back as 256. Zero still
  // means success, so callers compare with 0 and nothing else.
  return ::pclose(p);
}

// Tables that are valid alone must fail together when they share a number, and data entries when
// type and name agree without case. A failed run must also name its cause, so an embedder that
// could not start does not pass for a refusal.
TEST(Embedder, RefusesConflictingOrBrokenInput) {
  q7test::TempDir dir;
  q7test::WriteFile(dir / "a.txt", "5 \"a\"\n");
  q7test::WriteFile(dir / "b.txt", "5 \"b\"\n");
  q7test::WriteFile(dir / "bad.txt", "6 b\n");
  q7test::WriteFile(dir / "f.bin", "x");
  // The arguments common to all runs: the two output files and a name. The blank at the end lets
  // each case append its own options.
  const std::string out = (dir / "o.cpp").string() + " " + (dir / "o.h").string() + " Mod ";
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--strings " + (dir / "a.txt").string() + " --strings " + (dir / "b.txt").string(),
       "string number 5 is already defined by another table"},
      {"--strings " + (dir / "bad.txt").string(), "bad.txt: line 1: expected a quoted text after the number"},
      {"--strings " + (dir / "none.txt").string(), "none.txt: cannot be read"},
      {"--data UIFILE 0 " + (dir / "f.bin").string(), "resource id out of range"},
      {"--data UIFILE a " + (dir / "f.bin").string() + " --data UIFILE a " + (dir / "f.bin").string(),
       "resource defined twice: a"},
      {"--data UIFILE Main " + (dir / "f.bin").string() + " --data uifile MAIN " + (dir / "f.bin").string(),
       "resource defined twice: MAIN"},  // lookups ignore case: the second could never be found
      {"--data BITMAP 99999999999999999999999 " + (dir / "f.bin").string(), "resource id out of range"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_NE(RunEmbedder(out + c.args, output), 0) << c.args;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
  std::string output;
  // The counterpart to the failures: a.txt, refused above together with b.txt, passes alone. The
  // generated row holds id, text and length, in the order of StringEntry.
  EXPECT_EQ(RunEmbedder(out + "--strings " + (dir / "a.txt").string(), output), 0) << output;
  EXPECT_NE(q7test::ReadFile(dir / "o.cpp").find("{5, L\"a\", 1}"), std::string::npos);
}

}  // namespace
