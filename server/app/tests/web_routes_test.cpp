// The control port serves the embedded web files: q7 in a temporary home, curl on loopback.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "server/core/context.h"
#include "server/core/paths.h"
#include "server/net/http_message.h"
#include "server/app/tests/q7_run_fixture.h"
#include "tests/command.h"

namespace {

// Expected bodies are read from the source tree at test time, so a changed web file needs no
// change here, but q7 must be rebuilt to embed it.
const std::string kWebDir = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/web";
const std::string kExample = std::string(Q7_EXAMPLES_DIR) + "/default.q7cfg";
// A configuration without items, for tests that need the control port and its files but no stream.
const std::string kEmpty = "<?xml version=\"1.0\"?>\n<Telemetry Version=\"1\"><Items/></Telemetry>\n";

// Each test starts q7 through the fixture's Run or RunFile and ends it with Terminate.
class WebRoutes : public q7test::Q7RunFixture {
 protected:
  std::string Url(const std::string& path) const { return Q7RunFixture::Url("127.0.0.1", path); }
  // "<status> <content type>" of a GET, its body written to the file.
  std::string Fetch(const std::string& path, const std::filesystem::path& body) const {
    // Without --path-as-is curl would shorten "/js/../q7_server.htm" to "/q7_server.htm" before
    // sending it, and the test would get the page instead of a 404. The body goes to the file, so
    // the -w text, such as "200 text/css", can be compared whole.
    return q7test::RunCommand("curl -sS --path-as-is --max-time 10 -o " + q7test::ShellQuote(body.string()) +
                              " -w '%{http_code} %{content_type}' " + q7test::ShellQuote(Url(path)));
  }
};

TEST_F(WebRoutes, ThePrefixDecidesTheTypeAndNamesIgnoreCaseButTheThemeName) {
  Run(kEmpty);
  struct Case {
    const char* path;
    const char* answer;
    std::string file;  // the bytes expected; empty for the standard 404 page
  };
  // The type follows the prefix, not the extension: "/img/app.js" is found by its bare name and
  // goes out as image/png. "/js/" captures an empty name, "/css" lacks the slash its pattern
  // needs, and "../q7_server.htm" is looked up as a plain name that no embedded file has.
  const std::vector<Case> cases = {
      {"/css/server.css", "200 text/css", kWebDir + "/css/light.css"},  // no preference: light
      {"/css/COMMON.CSS", "200 text/css", kWebDir + "/css/common.css"},
      {"/css/SERVER.CSS", "404 text/html", ""},  // only the exact name stands for the theme's sheet
      {"/css/dark.css", "200 text/css", kWebDir + "/css/dark.css"},
      {"/img/app.js", "200 image/png", kWebDir + "/js/app.js"},
      {"/img/TOP-FAULT.png", "200 image/png", kWebDir + "/img/top-fault.png"},
      {"/js/app/template/inputwidget.html", "200 text/javascript", kWebDir + "/js/app/template/inputwidget.html"},
      {"/js/app/StatusCodes.js", "200 text/javascript", kWebDir + "/js/app/StatusCodes.js"},
      {"/q7_server.htm", "200 text/html", kWebDir + "/q7_server.htm"},  // unchanged, both "{}" in place
      {"/js/", "404 text/html", ""},
      {"/js/nothing.js", "404 text/html", ""},
      {"/js/../q7_server.htm", "404 text/html", ""},
      {"/css", "404 text/html", ""},
  };
  const std::string notFound(q7::http::ErrorPage(404));
  for (const Case& c : cases) {
    const std::filesystem::path body = home / "body";
    EXPECT_EQ(Fetch(c.path, body), c.answer) << c.path;
    EXPECT_EQ(q7test::ReadFile(body), c.file.empty() ? notFound : q7test::ReadFile(c.file)) << c.path;
  }
  Terminate();
}

TEST_F(WebRoutes, TheThemePreferencePicksTheSheetAndOutOfRangeValuesAreDark) {
  const std::filesystem::path config = home / "empty.q7cfg";
  q7test::WriteFile(config, kEmpty);
  const std::string light = q7test::ReadFile(kWebDir + "/css/light.css");
  const std::string dark = q7test::ReadFile(kWebDir + "/css/dark.css");
  // If both sheets were equal, the comparisons below could not tell which one was served.
  ASSERT_NE(light, dark);
  const struct {
    DWORD preference;
    // The routes compare with the light value alone: 0 gives light.css, while 1, 2 and 0xFFFFFFFF,
    // which is -1 as a signed value, give dark.css.
    const std::string& sheet;
  } cases[] = {{0, light}, {1, dark}, {2, dark}, {0xFFFFFFFF, dark}};  // -1 stored as a dword
  for (const auto& c : cases) {
    // The preference is written before q7 starts, and each value gets a run of its own.
    ASSERT_TRUE(q7test::WriteColorThemePreference(c.preference));
    RunFile(config.string());
    const std::filesystem::path body = home / "server.css";
    EXPECT_EQ(Fetch("/css/server.css", body), "200 text/css") << c.preference;
    // A plain comparison keeps a failure short; EXPECT_EQ would print both sheets.
    EXPECT_TRUE(q7test::ReadFile(body) == c.sheet) << c.preference;
    Terminate();
  }
}

TEST_F(WebRoutes, TwentyParallelFetchesGetTheWholeLibrary) {
  Run(kEmpty);
  const std::string npmFile =
      std::string(Q7_TEST_BINARY_DIR) + "/server/app/web-npm/node_modules/jquery/dist/jquery.min.js";
  // The file has to be large, so that a transfer cut short or mixed with another would show up in
  // the comparison.
  ASSERT_GT(q7test::ReadFile(npmFile).size(), 80000u);
  std::string command = "cd " + q7test::ShellQuote(home.path().string()) + " && curl -sS --no-progress-meter --max-time 20 -Z --parallel-max 20";
  for (int i = 0; i < 20; ++i)
    command += " -o jq" + std::to_string(i) + " " + q7test::ShellQuote(Url("/js/lib/jquery-2.1.1.min.js"));
  // curl is told to be silent except for errors, so empty output means that all transfers went
  // through; cmp below likewise prints nothing for equal files.
  EXPECT_EQ(q7test::RunCommand(command), "");
  for (int i = 0; i < 20; ++i) {
    const std::string copy = (home / ("jq" + std::to_string(i))).string();
    EXPECT_EQ(q7test::RunCommand("cmp " + q7test::ShellQuote(copy) + " " + q7test::ShellQuote(npmFile)), "") << i;
  }
  Terminate();
}

TEST_F(WebRoutes, AnOutputsItemPageIsThePageWithItsItemAndOutput) {
  RunFile(kExample);
  // The stream's name is computer, item and output joined by dots; the computer name is encoded
  // because it becomes part of the URL.
  const std::string stream =
      q7::http::UrlEncode(plat::WideToUtf8String(q7::CContext::GetComputerName())) + ".Simulator.Live";
  const std::filesystem::path body = home / "item.htm";
  ASSERT_EQ(Fetch("/ui/" + stream + "/q7_item.htm", body), "200 text/html");
  // The expected page is the template with its first "{}" replaced by the item's web id and the
  // next one by the output's. The second search starts from the top again and finds the output's
  // place because the first pair is gone by then.
  std::string expected = q7test::ReadFile(kWebDir + "/q7_server.htm");
  const std::size_t item = expected.find("{}");
  ASSERT_NE(item, std::string::npos);
  expected.replace(item, 2, q7::MakeWebId("Simulator"));
  const std::size_t output = expected.find("{}");
  ASSERT_NE(output, std::string::npos);
  expected.replace(output, 2, q7::MakeWebId("Live"));
  EXPECT_EQ(q7test::ReadFile(body), expected);
  Terminate();
}

}  // namespace
