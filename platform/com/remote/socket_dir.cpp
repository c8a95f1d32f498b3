/*
 * Works out the per-user folder and path of class sockets, makes and checks the folders on disk,
 * and checks which user a connected peer runs as. ClassSocketPath relies on SocketFolder, which
 * reads the environment and passes first the base folder and then its "com" child through
 * SafeFolder. Nothing is cached, so a changed environment variable or folder mode shows at the
 * next call. SafeFolder and PeerIsSameUser log a refusal to stderr, while TrustedFolder hands its
 * reason back to the caller.
 */
#include "platform/com/remote/socket_dir.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/unicode.h"
#include "platform/com/guid_text.h"

namespace com::remote {

namespace {

// Makes the folder when missing, then checks it without following a symlink.
bool SafeFolder(const std::string& path) {
  // EEXIST says only that the name is taken, perhaps by a file or a link, so an existing entry
  // still has to pass the checks below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "com: cannot make the socket folder %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st{};
  // lstat describes a link itself, not its target, so a link to a directory fails the S_ISDIR
  // test.
  if (::lstat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "com: cannot look at the socket folder %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "com: the socket folder %s is not a directory; refused\n", path.c_str());
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    std::fprintf(stderr, "com: the socket folder %s belongs to uid %u, not %u; refused\n", path.c_str(),
                 static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid()));
    return false;
  }
  // The mask takes in the setuid, setgid and sticky bits, so 02700 is refused just as 0755 is.
  if ((st.st_mode & 07777) != 0700) {
    std::fprintf(stderr, "com: the socket folder %s has mode %04o, not 0700; refused\n", path.c_str(),
                 static_cast<unsigned>(st.st_mode & 07777));
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> RuntimeFolders() {
  std::vector<std::string> folders;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset here and in SocketFolder.
  if (runtime && *runtime) folders.push_back(std::string(runtime) + "/voren");
  const char* tmp = std::getenv("TMPDIR");
  folders.push_back(std::string(tmp && *tmp ? tmp : "/tmp") + "/voren-" + std::to_string(::geteuid()));
  return folders;
}

bool TrustedFolder(const std::string& path, std::string* why) {
  const auto fail = [&](const std::string& text) {
    if (why) *why = path + ": " + text;
    return false;
  };
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail("a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");
  if (st.st_uid != ::geteuid())
    return fail("belongs to uid " + std::to_string(st.st_uid) + ", not " + std::to_string(::geteuid()));
  // Looser than SafeFolder: only the write bits of group and others matter, so 0755 passes and
  // 0775 fails.
  if (st.st_mode & 022) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(std::string("others may write to it (mode ") + mode + ")");
  }
  return true;
}

HRESULT SocketFolder(std::string& folder) {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    base = std::string(runtime) + "/voren";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = std::string(tmp && *tmp ? tmp : "/tmp") + "/voren-" + std::to_string(::geteuid());
  }
  // The base comes first because mkdir makes one level only. A base that fails ends the call; the
  // temporary folder is not tried in its place.
  if (!SafeFolder(base)) return E_ACCESSDENIED;
  folder = base + "/com";
  if (!SafeFolder(folder)) return E_ACCESSDENIED;
  return S_OK;
}

HRESULT ClassSocketPath(REFCLSID clsid, std::string& path) {
  std::string folder;
  const HRESULT hr = SocketFolder(folder);
  if (FAILED(hr)) return hr;
  path = folder + "/" + plat::WideToUtf8String(com::GuidText(clsid));
  return S_OK;
}

bool PeerIsSameUser(int fd, const char* where) {
  struct ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    std::fprintf(stderr, "com: %s: no peer credentials (%s); refused\n", where, std::strerror(errno));
    return false;
  }
  // The comparison is exact, so a peer running as root is refused too unless this process is root.
  if (cred.uid != ::geteuid()) {
    std::fprintf(stderr, "com: %s: refused a peer of uid %u (pid %d)\n", where, static_cast<unsigned>(cred.uid),
                 static_cast<int>(cred.pid));
    return false;
  }
  return true;
}

}  // namespace com::remote
