// The folders that the preference defaults refer to through variables.
#pragma once

#include <optional>
#include <string>

namespace vrn::prefs_detail {

// "MyDocuments", "LocalAppData", "APPDATA", "CommonAppData", "VorenData",
// "Voren" or "ProgramFiles": an environment variable of that name (in any
// case) first, then the shell's known folder (plat::shell::GetKnownFolder).
// Empty for other names.
// A "CommonAppData" that this user cannot write (nor create) falls back to
// "LocalAppData", the user's XDG data folder, so caches and records still have
// a place; FolderFallbackNote then says so.
std::optional<std::wstring> KnownFolder(const std::wstring& name);

// The line for the log when the machine-wide folder fell back; empty when it did not.
std::wstring FolderFallbackNote();

// The folder that holds the running executable.
std::wstring ExecutableFolder();

}  // namespace vrn::prefs_detail
