/*
 * Shares a byte image between processes through a named mapping, with a named mutex around each
 * access. Create must succeed before reads and writes work, and Close makes the object ready for
 * another Create. Copies to and from the view go through guarded helpers, whose failure becomes a
 * result after the mutex has been released.
 */
#include "server/pipeline/shared_memory.h"

#include <cstring>

#include "platform/mmap/fault_guard.h"

namespace q7::mmap {

bool CSharedMemory::Create(const std::wstring& mutexName, const std::wstring& mappingName, bool* existed) {
  if (m_open) return false;
  m_mutex.Open(mutexName);  // a failure shows in Lock
  // The mutex is closed again on failure, so a later Create starts afresh. The error is kept with
  // its sign turned.
  if (const int result = MapPageFile(m_mapping, kMappingSize, mappingName, existed); result != 0) {
    m_createError = -result;
    m_mutex.Close();
    return false;
  }
  m_createError = 0;
  m_open = true;
  return true;
}

int CSharedMemory::MapPageFile(plat::NamedMapping& mapping, std::size_t size, const std::wstring& name,
                               bool* existed) {
  mapping.Close();
  return mapping.Open(name, size, existed);
}

CSharedMemory::Outcome CSharedMemory::LockFor(std::uint32_t waitMs) {
  // A mutex that did not open was not one (shrunk, or someone else's bytes): new objects help.
  if (!m_mutex.IsOpen()) return Outcome::kDamaged;
  switch (m_mutex.Lock(waitMs)) {
    case plat::NamedMutex::LockResult::kAcquired:
    // An abandoned mutex is held by the caller like an acquired one and needs the same Unlock; its
    // last owner ended without releasing it, possibly halfway through a write. After the other
    // outcomes no Unlock is due.
    case plat::NamedMutex::LockResult::kAbandoned:
      return Outcome::kOk;
    case plat::NamedMutex::LockResult::kTimedOut:
      return Outcome::kBusy;
    case plat::NamedMutex::LockResult::kDamaged:
      return Outcome::kDamaged;
    default:
      return Outcome::kFailed;
  }
}

void CSharedMemory::Unlock() { m_mutex.Unlock(); }

bool CSharedMemory::ReadImage(std::vector<std::uint8_t>& bytes) {
  if (!m_open || !Lock()) return false;
  bool ok = false;
  std::uint8_t length[2];
  if (m_mapping.View() != nullptr && plat::GuardedCopy(length, m_mapping.View(), sizeof length)) {
    // The image starts with its own total length, low byte first: 0x34 0x12 means 0x1234 = 4660
    // bytes, counted from the start of the view. Zero or more than the mapping holds is refused.
    const std::size_t n = std::size_t{length[0]} | (std::size_t{length[1]} << 8);
    if (n != 0 && n <= m_mapping.Size()) {
      std::vector<std::uint8_t> copy(n);
      if (plat::GuardedCopy(copy.data(), m_mapping.View(), n)) {
        // Swapped in after a complete copy, so a failure leaves the caller's vector unchanged.
        bytes.swap(copy);
        ok = true;
      }
    }
  }
  Unlock();
  return ok;
}

CSharedMemory::Outcome CSharedMemory::Write(const std::vector<std::uint8_t>& bytes, std::uint32_t waitMs) {
  if (!m_open || m_mapping.View() == nullptr || bytes.size() > m_mapping.Size()) return Outcome::kFailed;
  const Outcome locked = LockFor(waitMs);
  if (locked != Outcome::kOk) return locked;
  // Copied to the start of the view as it is, so the bytes must already begin with the length that
  // ReadImage expects.
  const bool ok = plat::GuardedCopyTo(m_mapping.View(), bytes.data(), bytes.size());
  Unlock();
  return ok ? Outcome::kOk : Outcome::kDamaged;
}

CSharedMemory::Outcome CSharedMemory::WriteChanged(const std::vector<std::uint8_t>& bytes,
                                                   const std::vector<std::pair<std::size_t, std::size_t>>& changed,
                                                   std::size_t key, std::uint32_t waitMs) {
  if (!m_open || m_mapping.View() == nullptr || bytes.size() > m_mapping.Size() || key > bytes.size())
    return Outcome::kFailed;
  // Written as a subtraction because offset + length could wrap. With 100 bytes, offset 90 and
  // length 20 fail, as 20 > 10.
  for (const auto& [offset, length] : changed)
    if (offset > bytes.size() || length > bytes.size() - offset) return Outcome::kFailed;
  const Outcome locked = LockFor(waitMs);
  if (locked != Outcome::kOk) return locked;
  std::uint8_t* view = m_mapping.View();
  const bool ok = plat::GuardedRun(view, bytes.size(), [&] {
    // If the first key bytes differ, the view holds another image and patches would mix the two,
    // so the whole is written. Otherwise the ranges must cover all differences, as the rest is not
    // compared. The return leaves just the lambda, so Unlock still runs.
    if (std::memcmp(view, bytes.data(), key) != 0) {
      std::memcpy(view, bytes.data(), bytes.size());
      return;
    }
    for (const auto& [offset, length] : changed) std::memcpy(view + offset, bytes.data() + offset, length);
  });
  Unlock();
  return ok ? Outcome::kOk : Outcome::kDamaged;
}

CSharedMemory::Outcome CSharedMemory::Verify(const std::uint8_t* bytes, std::size_t n, std::uint32_t waitMs) {
  std::uint8_t there[kMaxVerified];
  if (!m_open || m_mapping.View() == nullptr || n > sizeof there) return Outcome::kFailed;
  const Outcome locked = LockFor(waitMs);
  if (locked != Outcome::kOk) return locked;
  // Compared in a local copy, so the view is touched by the guarded copy alone. A failed copy and
  // a mismatch both give kDamaged.
  const bool same = plat::GuardedCopy(there, m_mapping.View(), n) && std::memcmp(there, bytes, n) == 0;
  Unlock();
  return same ? Outcome::kOk : Outcome::kDamaged;
}

void CSharedMemory::Close() {
  m_mutex.Close();
  m_mapping.Close();
  m_open = false;
}

}  // namespace q7::mmap
