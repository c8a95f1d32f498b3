// The units table at start-up: where the file is looked for, the refusal to
// start without it, in-process and as the program itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/msgbox.h"
#include "common/app/prefs_mgr.h"
#include "common/units/units.h"
#include "common/units/units_file.h"
#include "server/app/app_services.h"
#include "server/app/units_startup.h"
#include "tests/child_process.h"
#include "tests/log_capture/log_capture.h"
#include "tests/temp_home.h"

namespace {

const std::wstring kText =
    L"The units file is missing or corrupt.\n\nPlease contact Voren Support for further information.";
const std::wstring kCaption = L"Failed to load units.";

const char* const kSmallTable =
    "<Quantities><Quantity Name=\"Length\" Symbol=\"m\"><Unit Name=\"Metre\" Symbol=\"m\"/></Quantity></Quantities>";

// The application services and the units library of one start, ended with the object.
struct Services {
  Services() {
    EXPECT_TRUE(InitAppServices());
    InitUnitsLibrary();
    vrn::msgbox::TakeCalls();
  }
  ~Services() {
    ShutdownAppServices();
    TermUnitsLibrary();
    DestroyAppContext();
  }
  IPrefsMgr* Prefs() { return GetAppContext()->GetPrefsMgr(); }
};

}  // namespace

TEST(UnitsStartup, DefaultPlaceIsBesideTheBuildTreesProgram) {
  q7test::TempHome home;
  Services services;
  // "VorenInstall" is two folders above the program, which is built beside this test in server/app.
  std::wstring expected = Utf8ToWide(std::filesystem::path(Q7_TEST_BINARY_DIR).lexically_normal().string());
  while (!expected.empty() && expected.back() == L'/') expected.pop_back();
  EXPECT_EQ(GetUnitsFilePath(), expected + L"/Common/1.0/Units/en");
  ASSERT_TRUE(LoadUnits());
  IQuantityMgr* units = GetAppContext()->GetUnits();
  ASSERT_NE(units, nullptr);
  EXPECT_NE(units->FindUnit("km/h"), nullptr);  // indexed
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());
}

TEST(UnitsStartup, OnlyTheLocalesFileIsReadAndWithoutAnyTableTheBoxSaysSo) {
  q7test::TempHome home;
  Services services;
  q7test::TempDir units;
  q7test::WriteFile(units / "units.xml", kSmallTable);  // directly in the folder: not looked at
  services.Prefs()->SetString("Voren.Directories.UnitsFolder", Utf8ToWide(units.str() + "/./en/.."));
  services.Prefs()->SetString("Voren.Locale", L"fr");
  EXPECT_EQ(GetUnitsFilePath(), Utf8ToWide(units.str() + "/fr"));
  EXPECT_FALSE(LoadUnits());  // neither "fr" nor the shipped "en"
  EXPECT_EQ(GetAppContext()->GetUnits(), nullptr);
  auto calls = vrn::msgbox::TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caption, kCaption);
  EXPECT_EQ(calls[0].text, kText);
  EXPECT_EQ(calls[0].style, MB_ICONERROR);
  EXPECT_EQ(calls[0].owner, nullptr);

  services.Prefs()->SetString("Voren.Locale", L"en");
  std::filesystem::create_directories(units / "en");
  q7test::WriteFile(units / "en" / "units.xml", "<Quantities><Quantity");  // not well-formed
  EXPECT_FALSE(LoadUnits());
  EXPECT_EQ(vrn::msgbox::TakeCalls().size(), 1u);

  std::filesystem::create_directories(units / "fr");
  q7test::WriteFile(units / "fr" / "units.xml", kSmallTable);
  services.Prefs()->SetString("Voren.Locale", L"fr");
  ASSERT_TRUE(LoadUnits());
  ASSERT_NE(GetAppContext()->GetUnits(), nullptr);
  EXPECT_EQ(GetAppContext()->GetUnits()->GetQuantityCount(), 1u);
  EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());
}

// A locale with no table of its own, or one that is no folder name at all, starts with the shipped table
// and says so once in the log; the locale's own table wins where it has one.
TEST(UnitsStartup, ALocaleWithoutATableFallsBackToTheShippedOneWithOneLogLine) {
  q7test::TempHome home;
  Services services;
  q7test::TempDir units;
  std::filesystem::create_directories(units / "en");
  q7test::WriteFile(units / "en" / "units.xml", kSmallTable);
  std::filesystem::create_directories(units / "x" / "fr");
  q7test::WriteFile(units / "x" / "fr" / "units.xml",
                    "<Quantities><Quantity Symbol=\"a\"/><Quantity Symbol=\"b\"/></Quantities>");
  services.Prefs()->SetString("Voren.Directories.UnitsFolder", Utf8ToWide(units.str()));
  const std::wstring cases[] = {L"de", std::wstring(20000, L'd'), L"", L"..", L"x/fr", L"../" + Utf8ToWide(units.path().filename().string()) + L"/x/fr",
                                L"d\x01e"};
  for (const std::wstring& locale : cases) {
    q7::testing::CLogCapture log;
    services.Prefs()->SetString("Voren.Locale", locale);
    ASSERT_TRUE(LoadUnits()) << WideToUtf8(locale.substr(0, 20));
    ASSERT_NE(GetAppContext()->GetUnits(), nullptr);
    EXPECT_EQ(GetAppContext()->GetUnits()->GetQuantityCount(), 1u) << "the shipped table, never a path out of the folder";
    EXPECT_TRUE(vrn::msgbox::TakeCalls().empty());
    EXPECT_EQ(q7::testing::CountLogLines(log, "the shipped table of \"en\" is used"), 1u);
    EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
    EXPECT_LT(log.Text().size(), 200u) << "a long locale is not logged whole";
  }
  q7::testing::CLogCapture log;
  std::filesystem::create_directories(units / "de");
  q7test::WriteFile(units / "de" / "units.xml", "<Quantities><Quantity Symbol=\"a\"/><Quantity Symbol=\"b\"/></Quantities>");
  services.Prefs()->SetString("Voren.Locale", L"de");
  ASSERT_TRUE(LoadUnits());
  EXPECT_EQ(GetAppContext()->GetUnits()->GetQuantityCount(), 2u);
  EXPECT_EQ(log.Lines().size(), 0u) << log.Text();
}

TEST(UnitsStartup, ProgramWithoutAUnitsFileEndsBeforeItsLoop) {
  std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "q7";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  q7test::TempHome home;
  q7test::TempDir empty;
  {
    // The preference goes into the user hive of the temporary home, where the program reads it.
    Services services;
    services.Prefs()->SetString("Voren.Directories.UnitsFolder", Utf8ToWide(empty.str()));
    ASSERT_TRUE(services.Prefs()->Save("Voren.Directories.UnitsFolder", kPrefHiveUser));
  }
  q7test::ChildOutput child = q7test::StartWithOutput(program);
  ASSERT_GE(child.pid, 0);
  pid_t pid = child.pid;
  std::string text;
  bool closed = q7test::ReadOutputUntil(child.fd, text, "");
  close(child.fd);
  if (!closed) kill(pid, SIGKILL);  // still writing or waiting: it entered its loop
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(closed) << "q7 kept running without its units file\n" << text;
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_NE(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(WEXITSTATUS(status), 127) << text;
  EXPECT_NE(text.find(WideToUtf8(kCaption)), std::string::npos) << text;
  EXPECT_NE(text.find("The units file is missing or corrupt."), std::string::npos) << text;
  EXPECT_NE(text.find("Please contact Voren Support for further information."), std::string::npos) << text;
  EXPECT_EQ(text.find("received"), std::string::npos) << text;
}
