#include "common/storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

namespace Storage {

namespace {

std::atomic<void (*)(const std::string&)> g_beforeRename{nullptr};

constexpr std::string_view kTempSuffix = ".~ktwz";

std::string Errno(const char* what, const std::string& path) {
  return fmt::format("{} \"{}\": {}", what, path, std::strerror(errno));
}

// The temporary file's stem: the target, canonical when absolute.
std::string TempStem(const std::string& target) {
  std::filesystem::path p(target);
  std::string stem = p.is_absolute() ? p.lexically_normal().string() : target;
  if (stem.size() >= kTempSuffix.size() && stem.compare(stem.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) == 0)
    stem.resize(stem.size() - kTempSuffix.size());
  return stem;
}

// Opens a new temporary file no other save (in this or another process) uses.
int CreateTemp(const std::string& stem, std::string& path) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tag(6, ' ');
    for (char& c : tag) c = kChars[rng() % (sizeof kChars - 1)];
    path = stem + "." + tag + std::string(kTempSuffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

void SyncFolderOf(const std::string& target) {
  std::string folder = std::filesystem::path(target).parent_path().string();
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

bool SaveFileAtomically(const std::string& target, std::string_view bytes, std::string* error) {
  std::string temp;
  int fd = CreateTemp(TempStem(target), temp);
  if (fd < 0) {
    *error = Errno("cannot create", temp);
    return false;
  }
  struct stat st {};
  bool ok = true;
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) {
    *error = Errno("cannot set the permissions of", temp);
    ok = false;
  }
  if (ok && !WriteAll(fd, bytes)) {
    *error = Errno("cannot write", temp);
    ok = false;
  }
  if (ok && ::fsync(fd) != 0) {
    *error = Errno("cannot flush", temp);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    *error = Errno("cannot close", temp);
    ok = false;
  }
  if (ok) {
    if (auto hook = g_beforeRename.load()) hook(temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      *error = Errno("cannot move the saved file over", target);
      ok = false;
    }
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolderOf(target);
  return true;
}

namespace detail {
void SetBeforeRenameHookForTests(void (*hook)(const std::string& tempPath)) { g_beforeRename = hook; }
}  // namespace detail

}  // namespace Storage
