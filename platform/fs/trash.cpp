#include "platform/fs/trash.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs/file_system.h"

namespace plat {

std::string HomeTrashFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::string(data) + "/Trash";
  // Without a home there is no home Trash; "/" is nobody's.
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  std::string base = home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/.local/share/Trash";
}

namespace {

bool MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return false;
  ::chmod(path.c_str(), 0700);
  return true;
}

std::string TrashInfo(const std::string& absolutePath) {
  // The Path key holds the path URL-escaped, without the scheme.
  std::string escaped = FileUrlFromPath(absolutePath).substr(7);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escaped, date);
}

constexpr std::string_view kInfoExtension = ".trashinfo";

// The name in files/ for the n-th try: the entry's own, or "<name>.<n>", cut
// (before a UTF-8 continuation byte) so that its .trashinfo name still fits
// in NAME_MAX. The original path is kept in the .trashinfo, so nothing is lost.
std::string TrashName(const std::string& name, unsigned n) {
  std::string tail = n == 1 ? std::string() : fmt::format(".{}", n);
  std::size_t room = NAME_MAX - kInfoExtension.size() - tail.size();
  std::size_t keep = name.size();
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return name.substr(0, keep) + tail;
}

}  // namespace

bool MoveToTrash(const std::string& path) {
  namespace fs = std::filesystem;
  if (!UsablePath(path)) return false;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) return false;
  std::string abs = absolute.string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  struct stat st;
  if (abs == "/" || ::lstat(abs.c_str(), &st) != 0) return false;

  std::string trash = HomeTrashFolder();
  if (trash.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string filesDir = trash + "/files", infoDir = trash + "/info";
  if (!MakeFolder(filesDir) || !MakeFolder(infoDir)) return false;

  std::string name = fs::path(abs).filename().string();
  std::string info = TrashInfo(abs);
  for (unsigned n = 1; n < 10000; ++n) {
    std::string candidate = TrashName(name, n);
    std::string infoPath = infoDir + "/" + candidate + std::string(kInfoExtension);
    UniqueFd fd = OpenFile(infoPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd.Valid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    // The info is whole and on disk before the item moves: a crash must never leave an item in files/
    // whose origin is lost.
    const bool written = WriteAll(fd.Get(), info.data(), info.size()) && ::fsync(fd.Get()) == 0 &&
                         ::close(fd.Release()) == 0 && FlushFolderOf(infoPath);
    const std::string trashed = filesDir + "/" + candidate;
    if (written && MovePath(abs, trashed)) {
      // Both folders: after a crash the item must neither come back where it was nor vanish from files/.
      // A failure leaves it in the Trash with its info, but not known to stay there.
      return FlushFolderOf(trashed) && FlushFolderOf(abs);
    }
    int saved = errno;
    ::unlink(infoPath.c_str());
    errno = saved;
    if (!written || errno != EEXIST) return false;  // a stray item of that name in files/: try the next
  }
  return false;
}

}  // namespace plat
