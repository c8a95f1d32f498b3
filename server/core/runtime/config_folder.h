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

}  // namespace q7
