// The folders that the preference defaults refer to through variables.
#pragma once

#include <optional>
#include <string>

namespace vrn::prefs_detail {

// "MyDocuments", "LocalAppData", "APPDATA", "CommonAppData", "VorenData",
// "Voren" or "ProgramFiles": an environment variable of that name (in any
// case) first, then the shell's known folder (plat::shell::GetKnownFolder).
// Empty for other names.
std::optional<std::wstring> KnownFolder(const std::wstring& name);

// The folder that holds the running executable.
std::wstring ExecutableFolder();

}  // namespace vrn::prefs_detail
