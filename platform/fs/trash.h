// The recycle bin as the freedesktop.org Trash in the user's home:
// "$XDG_DATA_HOME/Trash" (default ~/.local/share/Trash), the item under
// files/ and its origin and deletion time in info/<name>.trashinfo.
#pragma once

#include <string>

namespace plat {

// The home Trash folder (not created); empty when neither XDG_DATA_HOME nor
// HOME holds an absolute path.
std::string HomeTrashFolder();

// Moves an existing file or folder into the home Trash. The name in files/ is
// the entry's own, or "<name>.<n>" when that is taken; the .trashinfo is made
// first with O_EXCL so two callers never share a name, and flushed before the
// entry moves. On failure nothing is left in the Trash and the entry stays
// where it was, unless only the folders' flush after the move failed: the entry
// is then in the Trash with its info, but a crash may undo the move.
bool MoveToTrash(const std::string& path);

}  // namespace plat
