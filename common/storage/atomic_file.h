// Saving a file so that readers see the old or the new bytes, never a part:
// the bytes go to a uniquely named temporary file beside the target (its name
// ends in ".~ktwz"), are flushed to disk, and the file is renamed over the target.
#pragma once

#include <string>
#include <string_view>

namespace Storage {

// False, with the reason in *error, when the temporary file cannot be made or
// written or the rename is refused; the target is then unchanged and no
// temporary file is left. A new target gets the default permissions; an
// existing one keeps its own.
bool SaveFileAtomically(const std::string& target, std::string_view bytes, std::string* error);

namespace detail {
// Called with the temporary path once the bytes are on disk, just before the rename.
void SetBeforeRenameHookForTests(void (*hook)(const std::string& tempPath));
}  // namespace detail

}  // namespace Storage
