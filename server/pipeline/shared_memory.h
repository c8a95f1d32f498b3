// One named mapping of an output image with the named mutex that guards it: the server writes whole
// images into it, local readers copy whole images out. An output's two mappings name one mutex.
// Depends on nothing of the action tree, so readers outside the server build it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ipc/shared_object.h"

namespace q7::mmap {

inline constexpr std::size_t kMappingSize = 0x100000;  // 1 MiB: every mapping, and the largest image
inline constexpr std::uint32_t kLockWaitMs = 100;      // longest wait for the mutex

class CSharedMemory {
 public:
  // What a write or a check under the lock came to. kDamaged: the mutex or the mapping was shrunk
  // or overwritten by someone else; only new objects help. kBusy: the lock was not had in time.
  enum class Outcome { kOk, kBusy, kDamaged, kFailed };

  CSharedMemory() = default;
  ~CSharedMemory() { Close(); }
  CSharedMemory(const CSharedMemory&) = delete;
  CSharedMemory& operator=(const CSharedMemory&) = delete;

  // Opens or creates the mutex, then the mapping; true when the mapping is open. A mutex that
  // cannot be had only makes every later lock fail. False, changing nothing, when already open.
  bool Create(const std::wstring& mutexName, const std::wstring& mappingName, bool* existed = nullptr);
  // Opens or creates the named mapping of the size and maps all of it; 0, or a negative errno.
  static int MapPageFile(plat::NamedMapping& mapping, std::size_t size, const std::wstring& name,
                         bool* existed = nullptr);

  // At most kLockWaitMs; an abandoned mutex counts as acquired.
  bool Lock() { return LockFor(kLockWaitMs) == Outcome::kOk; }
  void Unlock();

  // The image at the start of the view (its 16-bit length first); false, leaving bytes alone, when
  // the lock is not had, the view holds no image or the mapping faulted under the copy.
  bool ReadImage(std::vector<std::uint8_t>& bytes);
  // Copies the bytes to the start of the view; false when not open, not locked, larger than the
  // mapping, or when the mapping faulted (another process shrank it).
  bool WriteImage(const std::vector<std::uint8_t>& bytes) { return Write(bytes, kLockWaitMs) == Outcome::kOk; }

  // WriteImage waiting at most waitMs (0 only tries).
  Outcome Write(const std::vector<std::uint8_t>& bytes, std::uint32_t waitMs);
  // For an image written over in place: copies only the changed (offset, length) ranges of bytes, when
  // the view still starts with bytes' first `key` bytes (its header: the same image, the same length),
  // else all of them, as Write does.
  Outcome WriteChanged(const std::vector<std::uint8_t>& bytes,
                       const std::vector<std::pair<std::size_t, std::size_t>>& changed, std::size_t key,
                       std::uint32_t waitMs);
  // Whether the view still starts with the n bytes (at most kMaxVerified): kDamaged when it differs
  // or faults.
  static constexpr std::size_t kMaxVerified = 64;
  Outcome Verify(const std::uint8_t* bytes, std::size_t n, std::uint32_t waitMs);
  // Closes the mutex and the mapping; the named objects stay for their other holders.
  void Close();

  bool IsOpen() const { return m_open; }
  // Why the last Create found no mapping (an errno); 0 once one opened.
  int LastCreateError() const { return m_createError; }

 private:
  Outcome LockFor(std::uint32_t waitMs);

  plat::NamedMutex m_mutex;
  plat::NamedMapping m_mapping;
  bool m_open = false;
  int m_createError = 0;
};

}  // namespace q7::mmap
