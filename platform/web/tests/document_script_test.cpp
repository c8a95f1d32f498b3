// The view's find script: embedded whole, string literals a page reads back exactly, and the script itself
// in headless Chromium (document_script.py) on fixture pages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/web/document_script.h"
#include "tests/command.h"

namespace {

const std::string kSource = std::string(Q7_TEST_SOURCE_DIR) + "/platform/web/";

TEST(DocumentScript, TheEmbeddedScriptIsTheSourceFile) {
  // Binary mode, so the comparison sees the file's exact bytes.
  std::ifstream in(kSource + "script/document_ops.js", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  // A file that can't be opened reads as empty; the test stops here before comparing.
  ASSERT_FALSE(file.str().empty());
  EXPECT_EQ(plat::web::DocumentScript(), file.str());
}

TEST(DocumentScript, StringLiteralsEscapeWhatCouldEndOrBreakThem) {
  struct Case {
    std::wstring text;
    std::string literal;
  } cases[] = {
      {L"", "\"\""},
      {L"abc", "\"abc\""},
      {L"a\"b\\c", "\"a\\\"b\\\\c\""},
      {L"line\nnext</script>", "\"line\\u000anext</script>\""},
      {L"\u00fc\u2028", "\"\\u00fc\\u2028\""},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\"\\ud83d\\ude00\""},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::web::ScriptStringLiteral(c.text), c.literal);
}

TEST(DocumentScript, FindsAndHighlightsInHeadlessChromium) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char folder[] = "/tmp/q7-docscript-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string out = q7test::RunCommand("python3 " + q7test::ShellQuote(kSource + "tests/document_script.py") +
                                             " " + q7test::ShellQuote(kSource + "script/document_ops.js") + " " +
                                             q7test::ShellQuote(folder));
  // Removed before the checks, so a failed one leaves no folder behind.
  std::filesystem::remove_all(folder);
  // Both conditions must hold: the success line is present and "(exit" is absent. A failure prints
  // the script's whole output.
  EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;
  EXPECT_EQ(out.find("(exit"), std::string::npos) << out;
}

}  // namespace
