/*
 * Works out where the system's folders lie, from environment variables, the user-dirs.dirs file
 * and the program's own location. GetKnownFolder first takes an override under the folder's own
 * variable name and otherwise asks DefaultFolder, which picks the rule for each folder. Nothing is
 * cached, so a change in the environment shows at the next call. An empty string means that the
 * folder cannot be told, and it is passed on rather than completed to a path.
 */
#include "platform/shell/known_folders.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "platform/fs/file_system.h"

namespace plat::shell {

namespace {

struct FolderName {
  KnownFolder folder;
  const char* variable;
};

// Searched in both directions, by folder and by name. Desktop has no row, so
// KnownFolderFromVariable never gives it.
constexpr FolderName kNames[] = {
    {KnownFolder::MyDocuments, "MyDocuments"},     {KnownFolder::LocalAppData, "LocalAppData"},
    {KnownFolder::AppData, "APPDATA"},             {KnownFolder::CommonAppData, "CommonAppData"},
    {KnownFolder::VorenData, "VorenData"},         {KnownFolder::Voren, "Voren"},
    {KnownFolder::ProgramFiles, "ProgramFiles"},
};

// A variable set to an empty text looks the same as one not set.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// "/a//" becomes "/a", while "/" alone is kept, since stripping it would leave no path.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Empty without an absolute HOME: folders below it cannot be told then, and
// guessing "/" would put the user's files at the top of the file system.
std::string Home() {
  std::string home = Env("HOME");
  return home.empty() || home[0] != '/' ? std::string() : WithoutTrailingSlash(home);
}

// A path below the home (a home of "/" gives "/rest"); empty without a home.
std::string UnderHome(const std::string& rest) {
  std::string home = Home();
  if (home.empty()) return {};
  return home == "/" ? "/" + rest : home + "/" + rest;
}

// An XDG base variable counts only when it holds an absolute path.
std::string XdgBase(const char* variable, const char* fallbackUnderHome) {
  std::string value = Env(variable);
  if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
  return UnderHome(fallbackUnderHome);
}

// The variable's line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string FromUserDirs(const std::string& variable) {
  std::ifstream in(XdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  const std::string key = variable + "=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    // With HOME=/home/u, a value of "$HOME/Docs" in quotes loses the quotes, then the 6 characters
    // of "$HOME/", and becomes /home/u/Docs. Other variables are not expanded.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value == "$HOME")
      value = Home();
    else if (value.compare(0, 6, "$HOME/") == 0)
      value = UnderHome(value.substr(6));
    // A value that is not absolute does not end the search: a later line for the same variable can
    // still supply the folder.
    if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
  }
  return {};
}

// An XDG user folder: its variable, else its line of user-dirs.dirs, else the fallback below the home.
std::string UserDir(const char* variable, const char* fallbackUnderHome) {
  std::string dir = Env(variable);
  if (!dir.empty() && dir[0] == '/') return WithoutTrailingSlash(dir);
  dir = FromUserDirs(variable);
  return dir.empty() ? UnderHome(fallbackUnderHome) : dir;
}

// /opt/q/bin/app gives /opt/q, /bin/app gives "/", and /opt/q/app gives /opt/q because its folder
// is not named "bin".
std::string InstallPrefix() {
  std::string exe = ExecutablePath();
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return CurrentFolder();
  std::string folder = slash == 0 ? std::string("/") : exe.substr(0, slash);
  auto up = folder.rfind('/');
  if (up != std::string::npos && folder.substr(up + 1) == "bin") return up == 0 ? std::string("/") : folder.substr(0, up);
  return folder;
}

std::string DefaultFolder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::MyDocuments: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Desktop: return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::LocalAppData: return XdgBase("XDG_DATA_HOME", ".local/share");
    case KnownFolder::AppData: return XdgBase("XDG_CONFIG_HOME", ".config");
    case KnownFolder::CommonAppData: return "/var/lib";
    case KnownFolder::VorenData: {
      // Asks GetKnownFolder, not the default, so an override of LocalAppData moves this folder
      // along. An empty result must stay empty, or the path would become "/voren" at the top of
      // the file system.
      std::string local = GetKnownFolder(KnownFolder::LocalAppData);
      return local.empty() ? local : local + "/voren";
    }
    case KnownFolder::Voren:
    case KnownFolder::ProgramFiles: return InstallPrefix();
  }
  return {};
}

}  // namespace

const char* KnownFolderVariable(KnownFolder folder) {
  for (const auto& n : kNames)
    if (n.folder == folder) return n.variable;
  return "";
}

std::optional<KnownFolder> KnownFolderFromVariable(std::string_view name) {
  for (const auto& n : kNames)
    if (name == n.variable) return n.folder;
  return std::nullopt;
}

std::string GetKnownFolder(KnownFolder folder) {
  std::string overridden = Env(KnownFolderVariable(folder));
  // The override wins over the XDG variables and is taken as it stands, apart from slashes at its
  // end.
  if (!overridden.empty()) return WithoutTrailingSlash(overridden);
  return DefaultFolder(folder);
}

void PublishAppDataEnvironment() {
  if (!Env("APPDATA").empty()) return;
  std::string folder = DefaultFolder(KnownFolder::AppData);
  // The 1 lets setenv replace an existing value, needed when APPDATA is set but empty, which the
  // test above treats as not set.
  if (!folder.empty()) ::setenv("APPDATA", folder.c_str(), 1);
}

}  // namespace plat::shell
