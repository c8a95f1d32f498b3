#include "platform/ipc/shared_object.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <type_traits>
#include <utility>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/base/unicode.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace plat {

namespace {

constexpr std::uint32_t kMutexMagic = 0x7137786DU;  // "mx7q" in memory
// How long an opener waits for the creator to size an object or initialise a mutex: the creator
// does both right after winning the creation, so this only covers being scheduled out meanwhile.
constexpr int kSetUpWaitSteps = 200;
constexpr long kSetUpWaitStepNs = 500 * 1000;

template <class Pred>
bool WaitForSetUp(Pred done) {
  for (int i = 0; i < kSetUpWaitSteps; ++i) {
    if (done()) return true;
    timespec step{0, kSetUpWaitStepNs};
    ::nanosleep(&step, nullptr);
  }
  return done();
}

constexpr const char* kShmFolder = "/dev/shm/";

// The openers of one user's objects and that user's orphan sweep agree through a lock file beside
// the objects (hidden, so that it is never taken for one): openers share it while they open, the sweep has it alone from its first look to its
// last unlink. So the sweep never unlinks an object that someone opened after it looked, and an
// opener never maps an object that the sweep is about to unlink. A lock file that cannot be had (or
// is someone else's) leaves openers unlocked and makes the sweep remove nothing.
class CSweepLock {
 public:
  // Either side waits for the other on the clock: a sweep holds the lock for one walk of /proc, an
  // open for one shm_open. The step is short because the holder gives no sign when it lets go.
  static constexpr long kWaitStepNs = 500 * 1000;

  CSweepLock(int operation, int waitMs) {
    const std::string path = std::string(kShmFolder) + ".q7.lock-" + std::to_string(::geteuid());
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      Drop();
      return;
    }
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += waitMs / 1000;
    deadline.tv_nsec += static_cast<long>(waitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
      if (::flock(m_fd, operation | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
        m_timedOut = true;
        break;
      }
      timespec step{0, kWaitStepNs};
      ::nanosleep(&step, nullptr);
    }
    Drop();
  }
  ~CSweepLock() { Drop(); }
  CSweepLock(const CSweepLock&) = delete;
  CSweepLock& operator=(const CSweepLock&) = delete;
  bool IsHeld() const { return m_fd >= 0; }
  // Not held because someone else held it for the whole wait.
  bool TimedOut() const { return m_timedOut; }

 private:
  void Drop() {
    if (m_fd >= 0) ::close(m_fd);  // the lock goes with the descriptor
    m_fd = -1;
  }
  int m_fd = -1;
  bool m_timedOut = false;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// Creates the object (true in *created) or opens the existing one, which must be the effective
// user's. Returns the descriptor or a negative errno.
int OpenObject(const std::string& name, bool* created) {
  // Held until the descriptor is ours: from then on the sweep sees the object held.
  const CSweepLock opening(LOCK_SH, kOrphanSweepWaitMs);
  // Another process may unlink the object between our two attempts: try again a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);  // whatever the umask left
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -errno;
    fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return -errno;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return -err;
    }
    if (st.st_uid != ::geteuid()) {
      ::close(fd);
      return -EACCES;
    }
    *created = false;
    return fd;
  }
  return -ENOENT;
}

// The size of an object once its creator sized it (0 when it never did): a new object is 0 bytes
// until its creator's one ftruncate.
std::size_t SizeOnceSet(int fd) {
  std::size_t size = 0;
  WaitForSetUp([&] {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    size = static_cast<std::size_t>(st.st_size);
    return size != 0;
  });
  return size;
}

}  // namespace

namespace {

// 36 characters: groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by hyphens.
bool IsGuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Whether this process runs in the machine's own user namespace. From another one the processes of
// the machine cannot be looked into, so no object can be called an orphan.
bool InInitialUserNamespace() {
  std::ifstream map("/proc/self/uid_map");
  unsigned long long inside = 1, outside = 1, count = 0;
  return map >> inside >> outside >> count && inside == 0 && outside == 0 && count == 4294967295ULL;
}

// The paths under /dev/shm that some process maps or holds open; nothing when a process of ours
// cannot be looked into: then no object can be called an orphan. Processes of others that we may
// not look into (protected ones) cannot open our objects.
std::optional<std::set<std::string>> HeldObjects() {
  std::set<std::string> held;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    struct stat owner {};
    if (::stat(process.path().c_str(), &owner) != 0) continue;  // ended meanwhile
    const bool mayHold = owner.st_uid == ::geteuid() && ::geteuid() != 0;
    // Descriptors before mappings: an object being made or opened is held by its descriptor until
    // it is mapped, so read in this order no holder slips between the two looks.
    std::error_code fdError;
    std::filesystem::directory_iterator fds(process.path() / "fd", fdError);
    if (fdError) {
      if (mayHold && ::access(process.path().c_str(), F_OK) == 0) return std::nullopt;
      continue;
    }
    for (const auto& fd : fds) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
      if (!linkError && target.rfind(kShmFolder, 0) == 0) held.insert(target);
    }
    std::ifstream maps(process.path() / "maps");
    if (!maps) {
      if (mayHold && ::access(process.path().c_str(), F_OK) == 0) return std::nullopt;
      continue;
    }
    for (std::string line; std::getline(maps, line);) {
      const std::size_t at = line.find(kShmFolder);
      if (at == std::string::npos) continue;
      std::string path = line.substr(at);
      if (const std::size_t deleted = path.find(" (deleted)"); deleted != std::string::npos) path.resize(deleted);
      held.insert(path);
    }
  }
  return held;
}

}  // namespace

OrphanSweep RemoveOrphanedSharedObjects() {
  return RemoveOrphanedSharedObjects([](std::string_view) { return true; });
}

OrphanSweep RemoveOrphanedSharedObjects(const std::function<bool(std::string_view guid)>& considered) {
  // An object that nobody holds when it is looked at may be opened before it is unlinked: no open
  // runs from the first look to the last unlink.
  const CSweepLock sweeping(LOCK_EX, kOrphanSweepWaitMs);
  OrphanSweep result;
  if (!sweeping.IsHeld()) {
    result.skipped = sweeping.TimedOut() ? "another sweep held the lock of the user's shared objects"
                                         : "the lock file of the user's shared objects cannot be had";
    return result;
  }
  std::vector<std::string> candidates;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kShmFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("q7.", 0) != 0 || !IsGuidText(std::string_view(name).substr(3))) continue;
    if (!considered(std::string_view(name).substr(3))) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    candidates.push_back(entry.path().string());
  }
  if (candidates.empty()) {
    result.swept = true;
    return result;
  }
  const std::optional<std::set<std::string>> held =
      InInitialUserNamespace() ? HeldObjects() : std::optional<std::set<std::string>>();
  if (!held) {
    result.skipped = "the processes that may hold them cannot be looked into";
    return result;
  }
  result.swept = true;
  for (const std::string& path : candidates)
    if (held->count(path) == 0 && ::shm_unlink(path.substr(std::strlen(kShmFolder) - 1).c_str()) == 0) ++result.removed;
  return result;
}

std::string SharedObjectName(const std::wstring& name) {
  static constexpr std::wstring_view kLocal = L"Local\\";
  std::wstring_view bare = name;
  if (bare.substr(0, kLocal.size()) == kLocal) bare.remove_prefix(kLocal.size());
  if (bare.empty() || bare.find_first_of(L"/\\") != std::wstring_view::npos) return {};
  if (bare.find(L'\0') != std::wstring_view::npos) return {};
  std::string object = "/q7." + WideToUtf8String(bare);
  if (object.size() > NAME_MAX) return {};
  return object;
}

bool UnlinkSharedObject(const std::wstring& name) {
  const std::string object = SharedObjectName(name);
  return !object.empty() && ::shm_unlink(object.c_str()) == 0;
}

struct NamedMutex::Segment {
  std::uint32_t magic;
  std::atomic<std::uint32_t> ready;
  pthread_mutex_t mutex;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the ready mark is shared between processes");

namespace {

// The attributes every named mutex is made with.
int InitNamedMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// The C library keeps a mutex's kind (type, robust, process-shared, priority protocol) in one word of
// it and trusts that word on every call: another process of the user that rewrites it to a protocol
// we never use makes the library assert inside the lock. The word is compared with that of a mutex
// made here the same way before any call.
int ExpectedMutexKind() {
  static const int kind = [] {
    pthread_mutex_t probe;
    InitNamedMutex(&probe);
    const int k = probe.__data.__kind;
    pthread_mutex_destroy(&probe);
    return k;
  }();
  return kind;
}

bool HasExpectedKind(const pthread_mutex_t& mutex) {
  return *static_cast<const volatile int*>(&mutex.__data.__kind) == ExpectedMutexKind();
}

}  // namespace

template <class F>
bool NamedMutex::Touch(F&& f) {
  if (m_guard) {
    return m_guard(m_segment, sizeof(Segment), [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
                   const_cast<void*>(static_cast<const void*>(&f)));
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < sizeof(Segment)) return false;
  f();
  return true;
}

int NamedMutex::OpenUnguarded(const std::wstring& name) { return OpenWith(name, nullptr); }

int NamedMutex::OpenWith(const std::wstring& name, GuardFn guard) {
  if (IsOpen()) return -EBUSY;
  const std::string object = SharedObjectName(name);
  if (object.empty()) return -EINVAL;
  bool created = false;
  Fd fd(OpenObject(object, &created));
  if (fd.Get() < 0) return fd.Get();
  constexpr std::size_t kSize = sizeof(Segment);
  if (created) {
    if (::ftruncate(fd.Get(), kSize) != 0) {
      const int err = errno;
      ::shm_unlink(object.c_str());
      return -err;
    }
  } else if (SizeOnceSet(fd.Get()) != kSize) {
    return -EINVAL;  // not a mutex segment (or its creator died before sizing it)
  }
  void* view = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (view == MAP_FAILED) return -errno;
  auto* segment = static_cast<Segment*>(view);
  if (created) {
    // The object is new and zero-filled; nobody reads it before the ready mark.
    segment = new (view) Segment{};
    const int rc = InitNamedMutex(&segment->mutex);
    if (rc != 0) {
      ::munmap(view, kSize);
      ::shm_unlink(object.c_str());
      return -rc;
    }
    segment->magic = kMutexMagic;
    segment->ready.store(1, std::memory_order_release);
  }
  m_segment = segment;
  m_guard = guard;
  m_fd = guard ? -1 : ::dup(fd.Get());
  if (!guard && m_fd < 0) {
    const int err = errno;
    Close();
    return -err;
  }
  if (!created) {
    bool marked = false;
    // The segment may shrink under us while we wait.
    if (!WaitForSetUp([&] {
          return !Touch([&] {
            marked = segment->ready.load(std::memory_order_acquire) == 1 && segment->magic == kMutexMagic;
          }) || marked;
        }) ||
        !marked) {
      Close();
      return -EINVAL;
    }
  }
  return 0;
}

void NamedMutex::Close() {
  if (m_segment == nullptr) return;
  ::munmap(m_segment, sizeof(Segment));
  m_segment = nullptr;
  m_guard = nullptr;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

NamedMutex::LockResult NamedMutex::Lock(std::uint32_t timeoutMs) {
  if (m_segment == nullptr) return LockResult::kFailed;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  Segment* segment = m_segment;
  int rc = EINVAL;
  const bool touched = Touch([&] {
    if (segment->magic != kMutexMagic || !HasExpectedKind(segment->mutex)) return;  // overwritten
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not intercept the clock lock: tell it what happens, or every unlock
    // looks like one of a mutex nobody holds.
    constexpr unsigned kTsanFlags = __tsan_mutex_try_lock | __tsan_mutex_write_reentrant;
    __tsan_mutex_pre_lock(&segment->mutex, kTsanFlags);
#endif
    rc = pthread_mutex_clocklock(&segment->mutex, CLOCK_MONOTONIC, &deadline);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_lock(&segment->mutex,
                           rc == 0 || rc == EOWNERDEAD ? kTsanFlags : kTsanFlags | __tsan_mutex_try_lock_failed, 0);
#endif
    // Whatever the dead owner was copying is at worst a torn image, which readers check.
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&segment->mutex);
  });
  if (!touched) return LockResult::kDamaged;
  switch (rc) {
    case 0:
      return LockResult::kAcquired;
    case EOWNERDEAD:
      return LockResult::kAbandoned;
    case ETIMEDOUT:
      return LockResult::kTimedOut;
    default:
      // A lock word the mutex never holds (EINVAL, or a recursion count at its limit) is garbage too.
      return LockResult::kDamaged;
  }
}

void NamedMutex::Unlock() {
  if (m_segment == nullptr) return;
  Segment* segment = m_segment;
  Touch([segment] {
    if (HasExpectedKind(segment->mutex)) pthread_mutex_unlock(&segment->mutex);
  });
}

namespace {

// Opens the named object of at least the size, or creates it with the size: the descriptor (created
// tells which) or a negative errno.
int OpenSizedObject(const std::wstring& name, std::size_t size, bool& created) {
  if (size == 0) return -EINVAL;
  const std::string object = SharedObjectName(name);
  if (object.empty()) return -EINVAL;
  const int fd = OpenObject(object, &created);
  if (fd < 0) return fd;
  if (created) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      const int err = errno;
      ::shm_unlink(object.c_str());
      ::close(fd);
      return -err;
    }
  } else if (SizeOnceSet(fd) < size) {
    ::close(fd);
    return -EINVAL;
  }
  return fd;
}

}  // namespace

int NamedMapping::Open(const std::wstring& name, std::size_t size, bool* existed) {
  if (IsOpen()) return -EBUSY;
  bool created = false;
  Fd fd(OpenSizedObject(name, size, created));
  if (fd.Get() < 0) return fd.Get();
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
  if (view == MAP_FAILED) return -errno;
  m_view = static_cast<std::uint8_t*>(view);
  m_size = size;
  if (existed != nullptr) *existed = !created;
  return 0;
}

int SharedObjectFile::Open(const std::wstring& name, std::size_t size, bool* existed) {
  if (IsOpen()) return -EBUSY;
  if (size == 0) return -EINVAL;
  if (name.empty()) {  // nobody else can open it
    Fd fd(::memfd_create("q7 private object", MFD_CLOEXEC));
    if (fd.Get() < 0) return -errno;
    if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) return -errno;
    m_fd = ::dup(fd.Get());
    if (m_fd < 0) return -errno;
    m_size = size;
    if (existed != nullptr) *existed = false;
    return 0;
  }
  bool created = false;
  m_fd = OpenSizedObject(name, size, created);
  if (m_fd < 0) {
    const int err = m_fd;
    m_fd = -1;
    return err;
  }
  m_size = size;
  if (existed != nullptr) *existed = !created;
  return 0;
}

void SharedObjectFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

long SharedObjectFile::ReadAt(std::size_t offset, void* data, std::size_t n) const {
  if (m_fd < 0) return -EBADF;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(m_fd, static_cast<char*>(data) + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (got == 0) break;  // the object ends here
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

void NamedMapping::Close() {
  if (m_view == nullptr) return;
  ::munmap(m_view, m_size);
  m_view = nullptr;
  m_size = 0;
}

}  // namespace plat
