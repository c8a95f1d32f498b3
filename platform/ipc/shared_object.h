// Named objects that programs on the machine share: a mapping of POSIX shared memory and a mutex
// that lives in a small shared-memory segment of its own. Both are created with mode 0600 and only
// opened when they belong to the effective user. Names in the "Local\X" form, and bare names, map to
// the object "/q7.X" (/dev/shm/q7.X); a name that cannot be an object name is refused.
//
// An object lasts until it is unlinked: closing a handle leaves it in place for every other holder,
// and unlinking it leaves the mappings of its holders intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

// "/q7.X" for "Local\X" or "X"; empty when X is empty, holds "/" or "\", or is too long.
std::string SharedObjectName(const std::wstring& name);

// Removes the named object from the system; false when there was none (or the name is refused).
bool UnlinkSharedObject(const std::wstring& name);

// What one sweep of orphaned objects did.
struct OrphanSweep {
  // False when it judged nothing and removed nothing; skipped says why: another sweep (or opens of
  // the user's objects) held the user's lock for longer than kOrphanSweepWaitMs, the lock file could
  // not be had, or the processes that may hold the objects cannot be looked into from here.
  bool swept = false;
  const char* skipped = "";
  std::size_t removed = 0;
};
// How long a sweep waits for the user's lock before it skips: one walk of /proc by another sweep.
inline constexpr int kOrphanSweepWaitMs = 2000;

// Removes the objects named after a GUID ("/q7.<GUID>", what the export makes) that belong to the
// effective user and that no process maps or holds open: whoever made them died without removing
// them. Opens of the user's objects wait while it runs (and it waits for them, at most
// kOrphanSweepWaitMs, then skips), so an object opened meanwhile is never taken from its new holder.
OrphanSweep RemoveOrphanedSharedObjects();
// The same for the GUIDs (the text after "q7.") that considered accepts.
OrphanSweep RemoveOrphanedSharedObjects(const std::function<bool(std::string_view guid)>& considered);

// A robust, process-shared mutex. Whoever creates the segment initialises the mutex and then marks
// it ready; everyone else waits briefly for that mark. The mutex is recursive for its owning thread.
// Every touch of the segment is fault-guarded: another process of the user may shrink or overwrite
// it, which shows as kDamaged, never as a signal.
class NamedMutex {
 public:
  enum class LockResult { kAcquired, kAbandoned, kTimedOut, kFailed, kDamaged };

  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the named mutex or creates it; 0, or a negative errno (nothing open then). Touches of the
  // segment go through the fault guard (its process-wide SIGBUS/SIGSEGV handler).
  int Open(const std::wstring& name);
  // The same without the fault guard, for libraries inside other programs, which must install no
  // signal handler (and cannot carry the guard's initial-exec thread-local state): the object's
  // size is checked before each touch instead. A shrink that races the check still faults.
  int OpenUnguarded(const std::wstring& name);
  void Close();
  bool IsOpen() const { return m_segment != nullptr; }

  // Waits at most timeoutMs on CLOCK_MONOTONIC. An owner that died holding the mutex leaves it
  // abandoned: it is made consistent and the caller holds it. 0 only tries. A segment that faults
  // or no longer carries its mark, or whose mutex is no longer of the kind made here, is kDamaged
  // (and not held); Unlock then leaves it alone too.
  LockResult Lock(std::uint32_t timeoutMs);
  void Unlock();

  struct Segment;  // the shared layout (shared_object.cpp)

 private:
  using GuardFn = bool (*)(const void* begin, std::size_t n, void (*fn)(void*), void* arg);
  int OpenWith(const std::wstring& name, GuardFn guard);
  // Runs f on the segment; false when it faulted there (guarded) or the object is too small now.
  template <class F>
  bool Touch(F&& f);

  Segment* m_segment = nullptr;
  GuardFn m_guard = nullptr;  // null: size checks through m_fd
  int m_fd = -1;
};

// A named shared-memory object read and written through its descriptor (pread, pwrite), never
// mapped: a shrunk object reads short instead of faulting. For libraries inside other programs.
class SharedObjectFile {
 public:
  SharedObjectFile() = default;
  ~SharedObjectFile() { Close(); }
  SharedObjectFile(const SharedObjectFile&) = delete;
  SharedObjectFile& operator=(const SharedObjectFile&) = delete;

  // As NamedMapping::Open. An empty name opens a private anonymous object of the size instead.
  int Open(const std::wstring& name, std::size_t size, bool* existed = nullptr);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  std::size_t Size() const { return m_size; }

  // Bytes read at offset (fewer when the object ends sooner), or a negative errno.
  long ReadAt(std::size_t offset, void* data, std::size_t n) const;

 private:
  int m_fd = -1;
  std::size_t m_size = 0;
};

// A read/write view of a named shared-memory object of a fixed size.
class NamedMapping {
 public:
  NamedMapping() = default;
  ~NamedMapping() { Close(); }
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  // Opens the named object or creates it with the size (zero-filled); *existed tells which. An
  // existing object smaller than the size, or another user's, is refused. 0, or a negative errno
  // (nothing open then).
  int Open(const std::wstring& name, std::size_t size, bool* existed = nullptr);
  void Close();
  bool IsOpen() const { return m_view != nullptr; }

  std::uint8_t* View() const { return m_view; }
  std::size_t Size() const { return m_size; }

 private:
  std::uint8_t* m_view = nullptr;
  std::size_t m_size = 0;
};

}  // namespace plat
