// Where class sockets live and who may use them: one socket per class, named by its CLSID, in a
// folder only this user can enter, and peers checked to be this user before a byte is read.
#pragma once

#include <string>

#include "platform/base/hresult.h"
#include "platform/base/types.h"

namespace com::remote {

// $XDG_RUNTIME_DIR/voren/com, else <temporary folder>/voren-<uid>/com. Made (mode 0700) when
// missing. E_ACCESSDENIED, with the reason logged, unless each of the two folders is a real
// directory (no symlink) owned by this uid with mode 0700.
HRESULT SocketFolder(std::string& folder);
// The socket of a class in that folder: "<folder>/{CLSID}".
HRESULT ClassSocketPath(REFCLSID clsid, std::string& path);

// Whether the peer of a connected Unix socket runs as this process's effective uid. A refused peer
// is logged with its uid and pid; the caller closes the socket.
bool PeerIsSameUser(int fd, const char* where);

}  // namespace com::remote
