/*
 * Checks how known folders resolve from the environment, from user-dirs.dirs and from built-in
 * defaults, and how AppData is published as APPDATA. Each test builds a temporary home first and
 * then sets or clears variables through scoped objects, so the order of these declarations decides
 * what a lookup sees. The lookups are repeated as the environment changes within one process, so
 * an answer kept from an earlier call would fail them.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fs/file_system.h"
#include "platform/shell/known_folders.h"
#include "tests/temp_home.h"

using plat::shell::GetKnownFolder;
using plat::shell::KnownFolder;
using q7test::ScopedEnv;
using q7test::TempHome;

TEST(KnownFolders, ResolveInsideTheHome) {
  TempHome home;
  // With APPDATA cleared, a value inherited from the caller's environment cannot stand in for the
  // folder below the home.
  ScopedEnv noAppData("APPDATA", std::nullopt);
  std::string h = home.path().string();
  EXPECT_EQ(GetKnownFolder(KnownFolder::MyDocuments), h + "/Documents");
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), h + "/.local/share");
  EXPECT_EQ(GetKnownFolder(KnownFolder::AppData), h + "/.config");
  EXPECT_EQ(GetKnownFolder(KnownFolder::VorenData), h + "/.local/share/voren");
  EXPECT_EQ(GetKnownFolder(KnownFolder::CommonAppData), "/var/lib");
  // The tests run from the build tree, not from <prefix>/bin.
  std::string exe = plat::ExecutablePath();
  // The expected folder is the executable's path cut before its last slash: "/build/bin/t" would
  // give "/build/bin".
  EXPECT_EQ(GetKnownFolder(KnownFolder::Voren), exe.substr(0, exe.rfind('/')));
  EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFiles), GetKnownFolder(KnownFolder::Voren));
}

TEST(KnownFolders, DefaultsWithoutXdgVariablesAndFromUserDirs) {
  TempHome home;
  std::string h = home.path().string();
  ScopedEnv a("XDG_DATA_HOME", std::nullopt), b("XDG_CONFIG_HOME", std::nullopt), c("XDG_DOCUMENTS_DIR", std::nullopt),
      d("APPDATA", std::nullopt);
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), h + "/.local/share");
  EXPECT_EQ(GetKnownFolder(KnownFolder::AppData), h + "/.config");
  EXPECT_EQ(GetKnownFolder(KnownFolder::MyDocuments), h + "/Documents");
  std::filesystem::create_directories(home / ".config");
  // The same lookup gave the default just above, so the file has to be read at call time. Its
  // comment line is skipped and $HOME is replaced by the home's path.
  q7test::WriteFile(home / ".config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
  EXPECT_EQ(GetKnownFolder(KnownFolder::MyDocuments), h + "/Papiere");

  {
    // A home of "/" gives single-slash paths.
    ScopedEnv root("HOME", "/");
    // Plain joining of "/" and "/.local/share" would give two leading slashes.
    EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), "/.local/share");
    EXPECT_EQ(GetKnownFolder(KnownFolder::AppData), "/.config");
    EXPECT_EQ(GetKnownFolder(KnownFolder::MyDocuments), "/Documents");
  }
  // Without a home the folders below it cannot be told, and APPDATA is not published.
  ScopedEnv noHome("HOME", std::nullopt);
  // The cleared XDG variables are still in force here, so nothing but the home could supply these
  // folders; the answer is then an empty string.
  for (auto folder : {KnownFolder::LocalAppData, KnownFolder::AppData, KnownFolder::MyDocuments, KnownFolder::VorenData})
    EXPECT_EQ(GetKnownFolder(folder), "") << plat::shell::KnownFolderVariable(folder);
  EXPECT_EQ(GetKnownFolder(KnownFolder::CommonAppData), "/var/lib");
  plat::shell::PublishAppDataEnvironment();
  // Without a folder to publish, the variable stays unset rather than becoming empty.
  EXPECT_EQ(std::getenv("APPDATA"), nullptr);
}

TEST(KnownFolders, EnvironmentOverridesAndAppDataIsPublished) {
  TempHome home;
  // The trailing slash of the first value is there to be dropped: "/srv/docs/" must come back as
  // "/srv/docs".
  ScopedEnv docs("MyDocuments", "/srv/docs/"), data("VorenData", "/srv/vd");
  EXPECT_EQ(GetKnownFolder(KnownFolder::MyDocuments), "/srv/docs");
  EXPECT_EQ(GetKnownFolder(KnownFolder::VorenData), "/srv/vd");

  ScopedEnv appData("APPDATA", std::nullopt);
  plat::shell::PublishAppDataEnvironment();
  // This has to be an ASSERT, since building a std::string from a null pointer on the next line
  // would be undefined.
  ASSERT_NE(std::getenv("APPDATA"), nullptr);
  EXPECT_EQ(std::string(std::getenv("APPDATA")), (home / ".config").string());

  EXPECT_EQ(plat::shell::KnownFolderFromVariable("APPDATA"), KnownFolder::AppData);
  // Variable names are matched with their case, as the environment itself does.
  EXPECT_FALSE(plat::shell::KnownFolderFromVariable("appdata"));
  EXPECT_STREQ(plat::shell::KnownFolderVariable(KnownFolder::CommonAppData), "CommonAppData");
}
