// Where class sockets live and who may use them: one socket per class, named by its CLSID, in a
// folder only this user can enter, and peers checked to be this user before a byte is read.
#pragma once

#include <string>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

namespace com::remote {

// $XDG_RUNTIME_DIR/voren/com, else <temporary folder>/voren-<uid>/com. Made (mode 0700) when
// missing. E_ACCESSDENIED, with the reason logged, unless each of the two folders is a real
// directory (no symlink) owned by this uid with mode 0700.
HRESULT SocketFolder(std::string& folder);
// The folders of this user's runtime state, most trusted first: $XDG_RUNTIME_DIR/voren (when set) and
// <TMPDIR or /tmp>/voren-<uid>.
std::vector<std::string> RuntimeFolders();
// Makes the folder (mode 0700) when missing; true when it is a real directory (no symlink) of this
// uid that nobody else may write to. *why says what is wrong otherwise.
bool TrustedFolder(const std::string& path, std::string* why);

// The socket of a class in that folder: "<folder>/{CLSID}".
HRESULT ClassSocketPath(REFCLSID clsid, std::string& path);

// Whether the peer of a connected Unix socket runs as this process's effective uid. A refused peer
// is logged with its uid and pid; the caller closes the socket.
bool PeerIsSameUser(int fd, const char* where);

}  // namespace com::remote
