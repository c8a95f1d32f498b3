#include "platform/fs/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/base/unicode.h"
#include "platform/fs/wildcard.h"

namespace plat {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() {
  int fd = m_fd;
  m_fd = -1;
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) {
    int saved = errno;
    ::close(m_fd);
    errno = saved;
  }
  m_fd = fd;
}

bool UsablePath(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return true;
  errno = EINVAL;
  return false;
}

UniqueFd OpenFile(const std::string& path, int flags, unsigned mode) {
  if (!UsablePath(path)) return UniqueFd();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

UniqueFd OpenRegularFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd.Valid()) return fd;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

UniqueFd OpenRegularFileForWriting(const std::string& path, unsigned mode) {
  // No O_TRUNC: a device must not see it. O_NONBLOCK: a FIFO with a reader would
  // otherwise be opened, one without fails with ENXIO.
  UniqueFd fd = OpenFile(path, O_WRONLY | O_CREAT | O_NONBLOCK, mode);
  struct stat st;
  if (!fd.Valid()) {
    if (errno == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) errno = EINVAL;
    return fd;
  }
  if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd.Get(), 0) != 0)
    return UniqueFd();
  return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

bool ReadToEnd(int fd, std::string& out) {
  out.clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(std::size_t(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      out.clear();
      errno = saved;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, std::size_t(n));
  }
}

bool ReadRegularFile(const std::string& path, std::string& out) {
  UniqueFd fd = OpenRegularFile(path);
  if (!fd.Valid()) return false;
  return ReadToEnd(fd.Get(), out);
}

FILETIME FileTimeFromUnix(std::int64_t seconds, long nanoseconds) {
  constexpr std::int64_t kEpochDiff = 11644473600LL;  // 1601-01-01 to 1970-01-01 in seconds
  std::uint64_t ticks = std::uint64_t((seconds + kEpochDiff) * 10000000LL + nanoseconds / 100);
  return FILETIME{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

namespace {

DWORD AttributesFromStat(std::string_view name, const struct stat& st, bool linkToFolder) {
  DWORD attrs = 0;
  if (S_ISDIR(st.st_mode)) {
    attrs |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISLNK(st.st_mode)) {
    attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (linkToFolder) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (!S_ISREG(st.st_mode)) {
    attrs |= FILE_ATTRIBUTE_SYSTEM;
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool LinkPointsAtFolder(int dirFd, const char* name) {
  struct stat target;
  return ::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

std::mt19937& NameRandom() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

constexpr int kTempHexDigits = 8;
constexpr std::time_t kLeftoverAge = 24 * 60 * 60;

// The name part of "<stem><prefix><hex><suffix>" before the hex digits: the
// stem's folder, then as much of its name as leaves room within NAME_MAX,
// cut before a UTF-8 continuation byte so no character is split.
bool TempNameHead(const std::string& stem, std::string_view prefix, std::string_view suffix, std::string& head) {
  auto slash = stem.rfind('/');
  std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t fixed = prefix.size() + kTempHexDigits + suffix.size();
  if (fixed > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::size_t room = NAME_MAX - fixed, nameLen = stem.size() - nameStart;
  if (nameLen > room) {
    nameLen = room;
    while (nameLen > 0 && (static_cast<unsigned char>(stem[nameStart + nameLen]) & 0xC0) == 0x80) --nameLen;
  }
  head = stem.substr(0, nameStart + nameLen);
  head += prefix;
  return true;
}

bool IsHexName(std::string_view text) {
  return text.size() == std::size_t(kTempHexDigits) &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Removes temporaries of this target left by a save that was killed between
// create and rename. A day is far beyond any save in progress, so a writer
// working on the same target at this moment keeps its file.
void RemoveLeftoverTemps(const std::string& head, std::string_view suffix) {
  auto slash = head.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : head.substr(0, slash == 0 ? 1 : slash);
  std::string_view nameHead = std::string_view(head).substr(slash == std::string::npos ? 0 : slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  int saved = errno;
  const std::time_t cutoff = std::time(nullptr) - kLeftoverAge;
  while (dirent* ent = ::readdir(dir)) {
    std::string_view name = ent->d_name;
    if (name.size() != nameHead.size() + kTempHexDigits + suffix.size() || !name.starts_with(nameHead) ||
        !name.ends_with(suffix) || !IsHexName(name.substr(nameHead.size(), kTempHexDigits)))
      continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < cutoff)
      ::unlinkat(::dirfd(dir), ent->d_name, 0);
  }
  ::closedir(dir);
  errno = saved;
}

// Opens "<stem><prefix><hex><suffix>" exclusively, so no other writer (in this
// or another process) gets the same temporary. tmpPath is the last name tried;
// callers hand it to their guard only once the file is made, so a guard never
// removes a file that someone else made.
UniqueFd CreateSibling(const std::string& stem, std::string_view prefix, std::string_view suffix, unsigned mode,
                       std::string& tmpPath) {
  tmpPath.clear();
  std::string head;
  if (!UsablePath(stem) || !TempNameHead(stem, prefix, suffix, head)) return UniqueFd();
  RemoveLeftoverTemps(head, suffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmpPath = fmt::format("{}{:08x}{}", head, NameRandom()(), suffix);
    UniqueFd fd = OpenFile(tmpPath, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd.Valid() || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return UniqueFd();
}

bool RenameNoReplace(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot refuse atomically; check first.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(source.c_str(), target.c_str()) == 0;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Flushes the whole file system that holds path: a copied tree's files and
// folder entries must be on disk before the originals are removed.
bool SyncFileSystemOf(const std::string& path) {
  UniqueFd dir = OpenFile(FolderOf(path), O_RDONLY | O_DIRECTORY);
  return dir.Valid() && ::syncfs(dir.Get()) == 0;
}

}  // namespace

bool FlushFolderOf(const std::string& path) {
  if (!UsablePath(path)) return false;
  UniqueFd dir = OpenFile(FolderOf(path), O_RDONLY | O_DIRECTORY);
  // EINVAL: a file system that cannot flush a folder at all, and so has nothing to wait for.
  return dir.Valid() && (::fsync(dir.Get()) == 0 || errno == EINVAL);
}

namespace {

// Removes a temporary file on every path unless told it was renamed into place.
struct TempFileGuard {
  std::string path;
  bool keep = false;
  ~TempFileGuard() {
    if (!keep && !path.empty()) {
      int saved = errno;
      ::unlink(path.c_str());
      errno = saved;
    }
  }
};

}  // namespace

bool QueryInfo(const std::string& path, FileInfo& info) {
  struct stat st;
  if (path.empty() || !UsablePath(path) || ::lstat(path.c_str(), &st) != 0) return false;
  bool linkToFolder = false;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    linkToFolder = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  info.attributes = AttributesFromStat(BaseName(path), st, linkToFolder);
  info.size = S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
  info.creationTime = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  info.lastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  info.lastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

DWORD QueryAttributes(const std::string& path) {
  FileInfo info;
  return QueryInfo(path, info) ? info.attributes : INVALID_FILE_ATTRIBUTES;
}

bool ListFolder(const std::string& folder, std::vector<DirEntry>& out) {
  out.clear();
  if (!UsablePath(folder)) return false;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  int dirFd = ::dirfd(dir);
  std::vector<std::pair<std::wstring, DirEntry>> entries;
  while (dirent* ent = ::readdir(dir)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dirFd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
    bool linkToFolder = S_ISLNK(st.st_mode) && LinkPointsAtFolder(dirFd, ent->d_name);
    std::wstring key = Utf8ToWideString(name);
    for (auto& ch : key) ch = FoldCase(ch);
    entries.push_back({std::move(key), DirEntry{std::string(name), AttributesFromStat(name, st, linkToFolder)}});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.second));
  return true;
}

namespace {

// CopyFile up to the rename: the folder is left to the caller to flush.
bool CopyIntoPlace(const std::string& source, const std::string& target, bool failIfExists) {
  if (!UsablePath(target)) return false;
  // A FIFO or device would block the copy or never end.
  UniqueFd in = OpenRegularFile(source);
  if (!in.Valid()) return false;
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) return false;
  struct stat existing;
  if (failIfExists && ::lstat(target.c_str(), &existing) == 0) {
    errno = EEXIST;
    return false;
  }
  std::string tmpPath;
  UniqueFd out = CreateSibling(target, ".~", "", st.st_mode & 07777, tmpPath);
  if (!out.Valid()) return false;
  TempFileGuard guard{tmpPath};
  ::fchmod(out.Get(), st.st_mode & 07777);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(out.Get(), buf, std::size_t(n))) return false;
  }
  // On disk before the rename makes it the target: a crash must not leave an empty file in its place.
  if (::fsync(out.Get()) != 0) return false;
  if (::close(out.Release()) != 0) return false;
  bool moved = failIfExists ? RenameNoReplace(guard.path, target) : ::rename(guard.path.c_str(), target.c_str()) == 0;
  guard.keep = moved;
  return moved;
}

}  // namespace

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  return CopyIntoPlace(source, target, failIfExists) && FlushFolderOf(target);
}

bool MovePath(const std::string& source, const std::string& target) {
  if (!UsablePath(source) || !UsablePath(target)) return false;
  if (RenameNoReplace(source, target)) return true;
  if (errno != EXDEV) return false;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    // The whole file system is flushed below, the copy's folder with it.
    if (!CopyIntoPlace(source, target, true)) return false;
    if (!SyncFileSystemOf(target)) {
      int saved = errno;
      ::unlink(target.c_str());
      errno = saved;
      return false;
    }
    return ::unlink(source.c_str()) == 0;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  if (S_ISLNK(st.st_mode)) {
    // symlink(2) refuses an existing name, so nothing is replaced.
    fs::copy_symlink(source, target, ec);
    if (ec) {
      errno = ec.value();
      return false;
    }
  } else if (S_ISDIR(st.st_mode)) {
    // The target folder is made here first, atomically refusing an existing name, so what
    // is removed after a failed copy is only what this call made.
    if (::mkdir(target.c_str(), 0700) != 0) return false;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::permissions(target, fs::perms(st.st_mode & 07777), ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(target, ignored);
      errno = EXDEV;
      return false;
    }
  } else {
    errno = EXDEV;  // devices, sockets and FIFOs are not copied
    return false;
  }
  if (!SyncFileSystemOf(target)) {
    int saved = errno;
    std::error_code ignored;
    fs::remove_all(target, ignored);
    errno = saved;
    return false;
  }
  fs::remove_all(source, ec);
  return !ec;
}

namespace {

// Records why a save failed; errno is kept for the caller.
bool AtomicWriteFailed(const AtomicWriteOptions& options, AtomicWriteStage stage, const char* what,
                       const std::string& path) {
  int saved = errno;
  if (options.error) *options.error = fmt::format("{} \"{}\": {}", what, path, std::strerror(saved));
  if (options.failedStage) *options.failedStage = stage;
  errno = saved;
  return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                         const AtomicWriteOptions& options) {
  if (options.failedStage) *options.failedStage = AtomicWriteStage::kNone;
  if (!UsablePath(path)) return AtomicWriteFailed(options, AtomicWriteStage::kCreate, "cannot create", path);
  std::string target = path;
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (options.followLinks) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
      }
    }
    // A dangling link has no permission bits worth keeping.
    exists = ::stat(target.c_str(), &st) == 0;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return AtomicWriteFailed(options, AtomicWriteStage::kRename, "cannot move the saved file over", path);
  }
  std::optional<unsigned> mode = options.newFileMode;
  if (options.keepMode && exists) mode = st.st_mode & 07777;

  std::string stem = target;
  const std::string& suffix = options.tempSuffix;
  if (!suffix.empty() && stem.size() > suffix.size() && stem.ends_with(suffix)) stem.resize(stem.size() - suffix.size());
  std::string tmpPath;
  UniqueFd fd = CreateSibling(stem, options.tempPrefix, suffix, options.newFileMode ? 0600 : 0666, tmpPath);
  if (!fd.Valid())
    return AtomicWriteFailed(options, AtomicWriteStage::kCreate, "cannot create", tmpPath.empty() ? path : tmpPath);
  TempFileGuard guard{tmpPath};
  if (mode && ::fchmod(fd.Get(), *mode & 07777) != 0)
    return AtomicWriteFailed(options, AtomicWriteStage::kPermissions, "cannot set the permissions of", guard.path);
  errno = 0;
  if (!write(fd.Get())) {
    if (errno == 0) errno = EIO;
    return AtomicWriteFailed(options, AtomicWriteStage::kWrite, "cannot write", guard.path);
  }
  if (::fsync(fd.Get()) != 0) return AtomicWriteFailed(options, AtomicWriteStage::kFlush, "cannot flush", guard.path);
  if (::close(fd.Release()) != 0)
    return AtomicWriteFailed(options, AtomicWriteStage::kClose, "cannot close", guard.path);
  if (options.beforeRename) options.beforeRename(guard.path);
  if (::rename(guard.path.c_str(), target.c_str()) != 0)
    return AtomicWriteFailed(options, AtomicWriteStage::kRename, "cannot move the saved file over", path);
  guard.keep = true;
  if (!FlushFolderOf(target))
    return AtomicWriteFailed(options, AtomicWriteStage::kFlushFolder, "cannot flush the folder of", path);
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options) {
  return WriteFileAtomically(path, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, options);
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  AtomicWriteOptions options;
  options.followLinks = true;
  return WriteFileAtomically(path, std::string_view(static_cast<const char*>(data), size), options);
}

std::string CreateUniqueTempFile(const std::string& folder, std::string_view prefix) {
  if (!UsablePath(folder) || !UsablePath(prefix)) return {};
  std::string base = folder.empty() ? std::string(".") : folder;
  if (base.back() != '/') base += '/';
  unsigned start = std::uniform_int_distribution<unsigned>(1, 0xFFFF)(NameRandom());
  for (unsigned i = 0; i < 0xFFFF; ++i) {
    unsigned number = (start - 1 + i) % 0xFFFF + 1;
    std::string path = fmt::format("{}{}{:X}.TMP", base, prefix, number);
    UniqueFd fd = OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd.Valid()) return path;
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

std::string FileUrlFromPath(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return {};
  std::string url = "file://";
  for (unsigned char ch : absolutePath) {
    bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                 ch == '.' || ch == '_' || ch == '~' || ch == '/';
    if (plain)
      url += char(ch);
    else
      url += fmt::format("%{:02X}", ch);
  }
  return url;
}

static std::string ReadLinkWhole(const char* link) {
  // The link's text may be longer than any fixed buffer (a deep install folder): grow until it fits.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutablePath() { return ReadLinkWhole("/proc/self/exe"); }

std::string TempFolder() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') {
    struct stat st;
    if (::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) return tmp;
  }
  return "/tmp";
}

std::string CurrentFolder() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace plat
