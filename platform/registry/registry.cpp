#include "platform/registry/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"
#include "platform/registry/hive_doc.h"
#include "platform/shell/known_folders.h"

namespace plat {

namespace fs = std::filesystem;
using reg_detail::Key;
using reg_detail::Value;

namespace {

void (*g_beforeRenameHook)() = nullptr;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

const char* HiveFileName(RegHive hive) {
  switch (hive) {
    case RegHive::CurrentUser: return "user.reg";
    case RegHive::LocalMachine: return "machine.reg";
    case RegHive::ClassesRoot: return "classes.reg";
  }
  return "user.reg";
}

// What identifies one version of a hive file: the rename of every save gives a new inode.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

struct Snapshot {
  FileStamp stamp;
  DWORD status = ERROR_SUCCESS;  // ERROR_BADDB or a read error: the hive cannot be used
  std::shared_ptr<const Key> root;
  std::shared_ptr<const std::string> text;  // the bytes the tree was parsed from
  timespec loadedAt{};                      // when they were read (the wall clock the file system stamps with)
};

timespec WallNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// A file changed shortly before it was read may change again with the same
// stamp: timestamps tick in milliseconds (or whole seconds on some file
// systems), a rewrite can keep the size, and a save's new inode can take the
// number of the one it replaced. Such a snapshot is checked against the bytes
// on disk before use; after the slack (the tick, with margin) it is trusted.
bool Racy(const Snapshot& snap) {
  if (!snap.stamp.exists) return true;
  const timespec& m = snap.stamp.mtime;
  const timespec& c = snap.stamp.ctime;
  const bool wholeSeconds = m.tv_nsec == 0 && c.tv_nsec == 0;
  const std::int64_t slack = wholeSeconds ? 2'000'000'000 : 50'000'000;
  auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return ns(snap.loadedAt) - std::max(ns(m), ns(c)) < slack;
}

// Reads a hive file whole. A missing file is no error: exists stays false.
DWORD ReadHive(const fs::path& file, std::string& text, bool& exists) {
  exists = false;
  text.clear();
  UniqueFd fd = OpenRegularFile(file.string());
  if (!fd.Valid()) return (errno == ENOENT || errno == ENOTDIR) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  exists = true;
  return ReadToEnd(fd.Get(), text) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Parses hive text. A parse error is reported once per file version on stderr,
// since a hand-edited hive that no longer reads would otherwise fail silently.
Snapshot ParseHive(const fs::path& file, std::string text) {
  Snapshot snap;
  snap.root = std::make_shared<Key>();
  auto root = std::make_shared<Key>();
  std::string error;
  if (!reg_detail::Parse(text, *root, error)) {
    std::fprintf(stderr, "registry: %s: %s; the hive is not used and not written until it is repaired\n",
                 file.c_str(), error.c_str());
    snap.status = ERROR_BADDB;
  } else {
    snap.root = std::move(root);
  }
  snap.text = std::make_shared<const std::string>(std::move(text));
  return snap;
}

// The hives a thread's open batch holds: each under its flock, changed in a copy, written at the end.
struct BatchHive {
  fs::path file;
  int lockFd = -1;
  std::shared_ptr<Key> root;
  bool dirty = false;
  mode_t mode = 0600;
};
struct BatchState {
  int depth = 0;
  bool discard = false;  // an inner batch was discarded: the outermost writes nothing
  std::map<RegHive, BatchHive> hives;
  std::unique_lock<std::recursive_mutex> store;  // held from the batch's first change to its commit
};
// Made by a thread's outermost batch and deleted when it ends: a thread-local object with a destructor
// would keep a library carrying this code from ever being unloaded.
thread_local BatchState* t_batchState = nullptr;
BatchState& Batch() { return *t_batchState; }

// The process's view of every hive file, refreshed whenever the file changed.
class Store {
 public:
  static Store& Instance() {
    static Store store;
    return store;
  }

  Snapshot Read(RegHive hive) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return Current(RegHiveFile(hive), false);
  }

  // Checks that the hive can be written, by taking its lock.
  DWORD CheckWritable(RegHive hive) {
    return Change(hive, [](Key&, bool& changed) {
      changed = false;
      return ERROR_SUCCESS;
    });
  }

  // Re-reads the hive under its exclusive lock, applies fn and, when fn
  // changed something, replaces the file with the new text.
  DWORD Change(RegHive hive, const std::function<DWORD(Key&, bool&)>& fn) {
    if (t_batchState && Batch().depth > 0) return ChangeInBatch(hive, fn);
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const fs::path file = RegHiveFile(hive);
    int lockFd = -1;
    if (const DWORD locked = LockHive(file, lockFd); locked != ERROR_SUCCESS) return locked;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }  // closing drops the flock
    } closer{lockFd};

    Snapshot snap = Current(file, true);
    if (snap.status != ERROR_SUCCESS) return snap.status;
    auto root = std::make_shared<Key>(*snap.root);
    bool changed = true;
    DWORD rc = fn(*root, changed);
    if (rc != ERROR_SUCCESS || !changed) return rc;
    const timespec writtenAt = WallNow();
    auto text = std::make_shared<const std::string>(reg_detail::Serialize(*root));
    rc = WriteFile(file, *text, hive == RegHive::LocalMachine ? 0644 : 0600);
    if (rc != ERROR_SUCCESS) return rc;
    Remember(file, std::move(root), std::move(text), writtenAt);
    return ERROR_SUCCESS;
  }

  // Writes every hive the thread's batch changed (none when discarding), then lets them go.
  DWORD CommitBatch(bool discard = false) {
    DWORD result = ERROR_SUCCESS;
    for (auto& [hive, held] : Batch().hives) {
      if (held.dirty && !discard) {
        const timespec writtenAt = WallNow();
        auto text = std::make_shared<const std::string>(reg_detail::Serialize(*held.root));
        const DWORD rc = WriteFile(held.file, *text, held.mode);
        if (rc == ERROR_SUCCESS)
          Remember(held.file, held.root, std::move(text), writtenAt);
        else if (result == ERROR_SUCCESS)
          result = rc;
      }
      ::close(held.lockFd);  // drops the flock
    }
    Batch().hives.clear();
    if (Batch().store.owns_lock()) Batch().store.unlock();
    Batch().store = {};
    return result;
  }

 private:
  static DWORD DeniedOr(int err) {
    if (err == EACCES || err == EPERM || err == EROFS || err == ENOTDIR || err == ENOENT) return ERROR_ACCESS_DENIED;
    return Win32ErrorFromErrno(err);
  }

  // Lock held. The cached tree is used while the file's stamp is unchanged and
  // old enough to be trusted, and when the bytes on disk are the bytes it was
  // parsed from; otherwise the file is parsed again. Under the hive's flock
  // (verify) the bytes are always compared, so a change never edits a stale tree.
  Snapshot Current(const fs::path& file, bool verify) {
    const timespec readAt = WallNow();
    struct stat st {};
    FileStamp now;
    if (::stat(file.c_str(), &st) == 0) now = StampOf(st);
    auto it = m_cache.find(file.string());
    if (it != m_cache.end() && it->second.root && it->second.stamp == now && !verify && !Racy(it->second))
      return it->second;
    std::string text;
    bool exists = false;
    DWORD rc = ReadHive(file, text, exists);
    if (rc != ERROR_SUCCESS) {
      Snapshot failed;
      failed.status = rc;
      failed.root = std::make_shared<Key>();
      m_cache.erase(file.string());
      return failed;
    }
    Snapshot snap;
    if (it != m_cache.end() && it->second.text && *it->second.text == text) {
      snap = it->second;  // the same bytes: the parsed tree (or its parse error) stands
    } else {
      snap = ParseHive(file, std::move(text));
    }
    // A file replaced meanwhile shows a new stamp on the next call and is read again.
    snap.stamp = exists ? now : FileStamp{};
    snap.loadedAt = readAt;
    m_cache[file.string()] = snap;
    return snap;
  }

  // Writes text under a temporary name beside the file, syncs it and renames it over the file.
  // Temporary files left by a writer that died are removed first: nobody else holds the lock.
  static DWORD WriteFile(const fs::path& file, const std::string& text, mode_t mode) {
    const std::string tmpPrefix = file.filename().string() + ".tmp.";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec))
      if (entry.path().filename().string().rfind(tmpPrefix, 0) == 0) fs::remove(entry.path(), ec);

    AtomicWriteOptions options;
    options.tempPrefix = ".tmp.";
    options.newFileMode = mode;
    AtomicWriteStage stage = AtomicWriteStage::kNone;
    options.failedStage = &stage;
    if (g_beforeRenameHook) options.beforeRename = [](const std::string&) { g_beforeRenameHook(); };
    if (WriteFileAtomically(file.string(), text, options)) return ERROR_SUCCESS;
    return stage == AtomicWriteStage::kCreate ? DeniedOr(errno) : Win32ErrorFromErrno(errno);
  }

  void Remember(const fs::path& file, std::shared_ptr<Key> root, std::shared_ptr<const std::string> text,
                const timespec& writtenAt) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    Snapshot& cached = m_cache[file.string()];
    cached.stamp = StampOf(st);
    cached.status = ERROR_SUCCESS;
    cached.root = std::move(root);
    cached.text = std::move(text);
    cached.loadedAt = writtenAt;
  }

  // Takes the hive's flock (its folder made when missing) once it may be written: ERROR_SUCCESS with
  // the lock's descriptor in fd, whose closing releases it; otherwise nothing is left open.
  static DWORD LockHive(const fs::path& file, int& fd) {
    fd = -1;
    if (file.empty()) return ERROR_ACCESS_DENIED;
    const fs::path dir = file.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ERROR_ACCESS_DENIED;
    const fs::path lockPath = fs::path(file).concat(".lock");
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return DeniedOr(errno);
    DWORD rc = ERROR_SUCCESS;
    while (rc == ERROR_SUCCESS && ::flock(lockFd, LOCK_EX) != 0)
      if (errno != EINTR) rc = Win32ErrorFromErrno(errno);
    if (rc == ERROR_SUCCESS &&
        (::access(dir.c_str(), W_OK) != 0 || (::access(file.c_str(), W_OK) != 0 && errno != ENOENT)))
      rc = DeniedOr(errno);
    if (rc != ERROR_SUCCESS) {
      ::close(lockFd);
      return rc;
    }
    fd = lockFd;
    return ERROR_SUCCESS;
  }

  // The first change of a hive in the batch takes its lock and reads it; every change edits the copy.
  DWORD ChangeInBatch(RegHive hive, const std::function<DWORD(Key&, bool&)>& fn) {
    if (!Batch().store.owns_lock()) Batch().store = std::unique_lock<std::recursive_mutex>(m_mutex);
    auto it = Batch().hives.find(hive);
    if (it == Batch().hives.end()) {
      const fs::path file = RegHiveFile(hive);
      int lockFd = -1;
      if (const DWORD locked = LockHive(file, lockFd); locked != ERROR_SUCCESS) return locked;
      Snapshot snap = Current(file, true);
      if (const DWORD rc = snap.status; rc != ERROR_SUCCESS) {
        ::close(lockFd);
        return rc;
      }
      BatchHive held;
      held.file = file;
      held.lockFd = lockFd;
      held.root = std::make_shared<Key>(*snap.root);
      held.mode = hive == RegHive::LocalMachine ? 0644 : 0600;
      it = Batch().hives.emplace(hive, std::move(held)).first;
    }
    bool changed = true;
    const DWORD rc = fn(*it->second.root, changed);
    if (rc == ERROR_SUCCESS && changed) it->second.dirty = true;
    return rc;
  }

  std::recursive_mutex m_mutex;
  std::map<std::string, Snapshot> m_cache;
};

// A character that the hive file keeps as it is: no lone surrogate, nothing beyond Unicode.
bool Storable(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  return u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
}

// Splits "A\B\C" into names. A trailing backslash is allowed; empty or overlong
// names and paths deeper than the hive file may hold are not.
DWORD SplitPath(std::wstring_view path, std::vector<std::wstring>& out) {
  out.clear();
  if (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(L'\\', start);
    std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
    if (part.empty() || part.size() > kRegMaxKeyName || out.size() == kRegMaxKeyDepth) return ERROR_INVALID_NAME;
    for (wchar_t c : part)
      if (c < 0x20 || !Storable(c)) return ERROR_INVALID_NAME;
    out.emplace_back(part);
    if (end == std::wstring_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

DWORD CopyOut(const std::string& data, void* buffer, DWORD* size) {
  const DWORD need = static_cast<DWORD>(data.size());
  if (!size) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!buffer) {
    *size = need;
    return ERROR_SUCCESS;
  }
  const DWORD room = *size;
  *size = need;
  if (room < need) return ERROR_MORE_DATA;
  if (need) std::memcpy(buffer, data.data(), need);
  return ERROR_SUCCESS;
}

}  // namespace

fs::path RegHiveFile(RegHive hive) {
  const std::string dir = EnvOr("VOREN_REGISTRY_DIR", "");
  if (!dir.empty()) return fs::path(dir) / HiveFileName(hive);
  if (hive == RegHive::LocalMachine) return fs::path("/etc/voren") / HiveFileName(hive);
  // Without a home the user's hives have no place: they read empty and refuse writes rather than land under "/".
  const std::string config = shell::GetKnownFolder(shell::KnownFolder::AppData);
  if (config.empty()) return {};
  return fs::path(config) / "voren" / HiveFileName(hive);
}

DWORD RegKey::Open(RegHive hive, std::wstring_view path, RegAccess access) {
  Close();
  std::vector<std::wstring> parts;
  if (DWORD rc = SplitPath(path, parts)) return rc;
  Snapshot snap = Store::Instance().Read(hive);
  if (snap.status != ERROR_SUCCESS) return snap.status;
  if (!reg_detail::FindPath(*snap.root, parts)) return ERROR_FILE_NOT_FOUND;
  if (access == RegAccess::ReadWrite)
    if (DWORD rc = Store::Instance().CheckWritable(hive)) return rc;
  m_hive = hive;
  m_path = std::move(parts);
  m_open = true;
  m_writable = access == RegAccess::ReadWrite;
  return ERROR_SUCCESS;
}

DWORD RegKey::Open(const RegKey& parent, std::wstring_view subPath, RegAccess access) {
  if (!parent.m_open) return ERROR_INVALID_HANDLE;
  std::vector<std::wstring> parts;
  if (DWORD rc = SplitPath(subPath, parts)) return rc;
  std::wstring full;
  for (const auto& p : parent.m_path) full += p + L"\\";
  for (const auto& p : parts) full += p + L"\\";
  return Open(parent.m_hive, full, access);
}

DWORD RegKey::Create(RegHive hive, std::wstring_view path) {
  Close();
  std::vector<std::wstring> parts;
  if (DWORD rc = SplitPath(path, parts)) return rc;
  DWORD rc = Store::Instance().Change(hive, [&](Key& root, bool& changed) {
    changed = reg_detail::FindPath(root, parts) == nullptr;
    Key* k = &root;
    for (const auto& p : parts) k = &k->AddSubkey(p);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  m_hive = hive;
  m_path = std::move(parts);
  m_open = true;
  m_writable = true;
  return ERROR_SUCCESS;
}

DWORD RegKey::Create(const RegKey& parent, std::wstring_view subPath) {
  if (!parent.m_open) return ERROR_INVALID_HANDLE;
  std::wstring full;
  for (const auto& p : parent.m_path) full += p + L"\\";
  full += subPath;
  return Create(parent.m_hive, full);
}

void RegKey::Close() {
  m_open = false;
  m_writable = false;
  m_path.clear();
}

DWORD RegKey::QueryValue(std::wstring_view name, DWORD* type, void* data, DWORD* size) const {
  if (!m_open) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Snapshot snap = Store::Instance().Read(m_hive);
  if (snap.status != ERROR_SUCCESS) return snap.status;
  const Key* k = reg_detail::FindPath(*snap.root, m_path);
  if (!k) return ERROR_KEY_DELETED;
  const Value* v = k->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  return CopyOut(v->data, data, size);
}

DWORD RegKey::QueryString(std::wstring_view name, std::wstring& out, std::size_t maxChars, DWORD* type) const {
  if (!m_open) return ERROR_INVALID_HANDLE;
  Snapshot snap = Store::Instance().Read(m_hive);
  if (snap.status != ERROR_SUCCESS) return snap.status;
  const Key* k = reg_detail::FindPath(*snap.root, m_path);
  if (!k) return ERROR_KEY_DELETED;
  const Value* v = k->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  const std::string& d = v->data;
  if (d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) return ERROR_INVALID_DATA;
  if (d.size() / 2 > maxChars) return ERROR_MORE_DATA;
  std::size_t end = d.size();
  while (end >= 2 && d[end - 1] == 0 && d[end - 2] == 0) end -= 2;
  out = Utf16LeToWide(d.data(), end);
  if (type) *type = v->type;
  return ERROR_SUCCESS;
}

DWORD RegKey::SetValue(std::wstring_view name, DWORD type, const void* data, std::size_t size) {
  if (!m_open) return ERROR_INVALID_HANDLE;
  if (!m_writable) return ERROR_ACCESS_DENIED;
  if (name.size() > kRegMaxValueName || size > kRegMaxValueBytes || (size && !data)) return ERROR_INVALID_PARAMETER;
  if (!std::all_of(name.begin(), name.end(), Storable)) return ERROR_INVALID_PARAMETER;
  std::string bytes(static_cast<const char*>(data), size);
  return Store::Instance().Change(m_hive, [&](Key& root, bool&) {
    Key* k = reg_detail::FindPath(root, m_path);
    if (!k) return ERROR_KEY_DELETED;
    if (Value* v = k->FindValue(name)) {
      v->type = type;
      v->data = std::move(bytes);
    } else {
      k->values.push_back(Value{std::wstring(name), type, std::move(bytes)});
    }
    return ERROR_SUCCESS;
  });
}

DWORD RegKey::SetString(std::wstring_view name, std::wstring_view text, DWORD type) {
  std::string bytes = WideToUtf16Le(text);
  bytes.append(2, '\0');
  return SetValue(name, type, bytes.data(), bytes.size());
}

DWORD RegKey::SetDword(std::wstring_view name, DWORD value) {
  const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return SetValue(name, REG_DWORD, b, 4);
}

DWORD RegKey::DeleteValue(std::wstring_view name) {
  if (!m_open) return ERROR_INVALID_HANDLE;
  if (!m_writable) return ERROR_ACCESS_DENIED;
  return Store::Instance().Change(m_hive, [&](Key& root, bool&) {
    Key* k = reg_detail::FindPath(root, m_path);
    if (!k) return ERROR_KEY_DELETED;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (reg_detail::NameEquals(it->name, name)) {
        k->values.erase(it);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

DWORD RegKey::DeleteTree(std::wstring_view subPath) {
  if (!m_open) return ERROR_INVALID_HANDLE;
  if (!m_writable) return ERROR_ACCESS_DENIED;
  std::vector<std::wstring> parts;
  if (DWORD rc = SplitPath(subPath, parts)) return rc;
  return Store::Instance().Change(m_hive, [&](Key& root, bool&) {
    Key* k = reg_detail::FindPath(root, m_path);
    if (!k) return ERROR_KEY_DELETED;
    if (parts.empty()) {
      k->values.clear();
      k->subkeys.clear();
      return ERROR_SUCCESS;
    }
    std::vector<std::wstring> parentPath(parts.begin(), parts.end() - 1);
    Key* parent = reg_detail::FindPath(*k, parentPath);
    return (parent && parent->RemoveSubkey(parts.back())) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

DWORD RegKey::EnumKey(DWORD index, std::wstring& name) const {
  if (!m_open) return ERROR_INVALID_HANDLE;
  Snapshot snap = Store::Instance().Read(m_hive);
  if (snap.status != ERROR_SUCCESS) return snap.status;
  const Key* k = reg_detail::FindPath(*snap.root, m_path);
  if (!k) return ERROR_KEY_DELETED;
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  name = k->subkeys[index].name;
  return ERROR_SUCCESS;
}

DWORD RegKey::EnumValue(DWORD index, std::wstring& name, DWORD* type, void* data, DWORD* size) const {
  if (!m_open) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Snapshot snap = Store::Instance().Read(m_hive);
  if (snap.status != ERROR_SUCCESS) return snap.status;
  const Key* k = reg_detail::FindPath(*snap.root, m_path);
  if (!k) return ERROR_KEY_DELETED;
  if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->values[index];
  name = v.name;
  if (type) *type = v.type;
  return CopyOut(v.data, data, size);
}

RegBatch::RegBatch() {
  if (!t_batchState) t_batchState = new BatchState;
  ++Batch().depth;
}

namespace {
void EndBatchState() {
  delete t_batchState;
  t_batchState = nullptr;
}
}  // namespace

RegBatch::~RegBatch() { Commit(); }

DWORD RegBatch::Commit() {
  if (!m_open) return ERROR_SUCCESS;
  m_open = false;
  if (--Batch().depth > 0) return ERROR_SUCCESS;
  const bool discard = Batch().discard;
  const DWORD rc = Store::Instance().CommitBatch(discard);
  EndBatchState();
  return discard ? ERROR_CANCELLED : rc;
}

void RegBatch::Discard() {
  if (!m_open) return;
  m_open = false;
  Batch().discard = true;
  if (--Batch().depth > 0) return;
  Store::Instance().CommitBatch(true);
  EndBatchState();
}

namespace registry_testing {
void SetBeforeRenameHook(void (*hook)()) { g_beforeRenameHook = hook; }
}  // namespace registry_testing

}  // namespace plat
