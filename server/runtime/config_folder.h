#pragma once
// The folder of the server configuration in use, for code below server/core (the logged-data input
// resolves relative file names against it). The server context installs its own getter at start-up;
// until then, and in programs without a context, the folder is empty.

#include <functional>
#include <string>

namespace q7 {

using ConfigFolderSource = std::function<std::wstring()>;

// Replaces the getter; an empty one makes the folder empty again. Safe from any thread.
void SetConfigFolderSource(ConfigFolderSource source);
// What the installed getter answers, or empty.
std::wstring GetConfigFolder();
// A file name that a configuration names, as it is opened: an absolute path unchanged, a relative one
// joined to the configuration folder and made canonical (relative still when no folder is set).
std::wstring ResolveConfigRelativePath(const std::wstring& path);

}  // namespace q7
