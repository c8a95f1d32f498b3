// The status page in Debian's headless Chromium against a real q7, each scenario in a network
// namespace of its own with only lo up; the browser is driven by web_page.py over the DevTools pipe.
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "server/app/tests/q7_run_fixture.h"
#include "tests/command.h"
#include "tests/net_namespace.h"
#include "tests/temp_home.h"

namespace {

const std::string kDriver = std::string(Q7_TEST_SOURCE_DIR) + "/server/app/tests/web_page.py";
// Screenshots stay in the build tree, to be looked at after the run.
const std::filesystem::path kShots = std::filesystem::path(Q7_TEST_BINARY_DIR) / "web-screenshots";

struct Scenario {
  const char* name;
  int theme;  // the "ColorTheme" preference, -1 for none
};

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class WebPage : public ::testing::TestWithParam<Scenario> {};

TEST_P(WebPage, PassesInChromium) {
  const Scenario scenario = GetParam();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  if (q7test::RunCommand("command -v chromium").find("chromium") == std::string::npos)
    GTEST_SKIP() << "Debian's chromium is not installed (scripts/setup installs it)";
  q7test::TempHome home;
  if (scenario.theme >= 0) {
    ASSERT_TRUE(q7test::WriteColorThemePreference(static_cast<DWORD>(scenario.theme)));
  }
  std::filesystem::create_directories(kShots);
  const std::filesystem::path out = home / "out";
  std::filesystem::create_directories(out);
  const std::filesystem::path report = home / "report.txt";
  const std::string command = "python3 " + q7test::ShellQuote(kDriver) + " " + scenario.name + " --q7 " +
                              q7test::ShellQuote(program) + " --examples " + q7test::ShellQuote(Q7_EXAMPLES_DIR) +
                              " --out " + q7test::ShellQuote(out.string()) + " --screenshot " +
                              std::string(scenario.name) + ".png";
  const int status = q7test::RunInNetNamespace([&] {
    if (!q7test::Ip("link set lo up")) return q7test::kNoNamespace;
    const std::string text = q7test::RunCommand(command);
    q7test::WriteFile(report, text);
    return text.find("(exit ") == std::string::npos ? 0 : 1;
  });
  if (status == q7test::kNoNamespace) GTEST_SKIP() << "no network namespace here";
  const std::string text = q7test::ReadFile(report);
  EXPECT_EQ(status, 0) << text << "\nq7:\n" << q7test::ReadFile(out / "q7.log");
  EXPECT_NE(text.find(std::string("PASSED ") + scenario.name), std::string::npos) << text;
  const std::filesystem::path shot = out / (std::string(scenario.name) + ".png");
  if (std::filesystem::exists(shot))
    std::filesystem::copy_file(shot, kShots / shot.filename(), std::filesystem::copy_options::overwrite_existing);
}

// light and dark: q7 on the example configuration in each theme; empty: no item; two: the simulator and a
// TCP input that goes and comes back; fetch: failing status requests; modules and strip: the page's modules
// alone.
INSTANTIATE_TEST_SUITE_P(Scenarios, WebPage,
                         ::testing::Values(Scenario{"light", -1}, Scenario{"dark", 1}, Scenario{"empty", -1},
                                           Scenario{"two", -1}, Scenario{"fetch", -1}, Scenario{"modules", -1},
                                           Scenario{"strip", -1}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
