// The folders that the preference defaults refer to through variables.
#pragma once

#include <optional>
#include <string>

namespace vrn::prefs_detail {

// "MyDocuments", "LocalAppData", "APPDATA", "CommonAppData", "VorenData",
// "Voren" or "ProgramFiles": an environment variable of that name first, then
// the XDG folders (HOME, XDG_DOCUMENTS_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME) and
// the install prefix. Empty when the folder cannot be told.
std::optional<std::wstring> KnownFolder(const std::wstring& name);

// The folder that holds the running executable.
std::wstring ExecutableFolder();

}  // namespace vrn::prefs_detail
