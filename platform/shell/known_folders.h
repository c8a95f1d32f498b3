// The folders behind the system's folder variables, on XDG locations. Each can
// be overridden by an environment variable of the variable's own name (so
// tests run in a temporary home); the results never end with "/". A folder
// below the home is empty when HOME is unset (or not absolute) and no XDG
// variable names it.
//
//   MyDocuments    $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of
//                  $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents
//   Desktop        $XDG_DESKTOP_DIR, else its user-dirs.dirs line, else
//                  ~/Desktop (no variable name of its own)
//   LocalAppData   $XDG_DATA_HOME, else ~/.local/share
//   APPDATA        $XDG_CONFIG_HOME, else ~/.config
//   CommonAppData  /var/lib
//   VorenData      LocalAppData + "/voren"
//   Voren,
//   ProgramFiles   the install prefix: the folder above "bin" when the program
//                  runs from <prefix>/bin, else the program's own folder
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat::shell {

enum class KnownFolder { MyDocuments, LocalAppData, AppData, CommonAppData, VorenData, Voren, ProgramFiles, Desktop };

// The variable name of a folder ("MyDocuments", "APPDATA", ...).
const char* KnownFolderVariable(KnownFolder folder);
// The folder of a variable name (exact spelling), or nothing for other names.
std::optional<KnownFolder> KnownFolderFromVariable(std::string_view name);

// The folder's path; it is not created.
std::string GetKnownFolder(KnownFolder folder);

// Puts "APPDATA" into the process environment (when not already set and the
// folder is known) so that texts expanding %APPDATA% find it; the start-up
// calls it once, before any thread is started.
void PublishAppDataEnvironment();

}  // namespace plat::shell
