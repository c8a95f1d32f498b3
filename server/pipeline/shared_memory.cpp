#include "server/pipeline/shared_memory.h"

#include "platform/mmap/fault_guard.h"

namespace q7::mmap {

bool CSharedMemory::Create(const std::wstring& mutexName, const std::wstring& mappingName, bool* existed) {
  if (m_open) return false;
  m_mutex.Open(mutexName);  // a failure shows in Lock
  if (MapPageFile(m_mapping, kMappingSize, mappingName, existed) != 0) {
    m_mutex.Close();
    return false;
  }
  m_open = true;
  return true;
}

int CSharedMemory::MapPageFile(plat::NamedMapping& mapping, std::size_t size, const std::wstring& name,
                               bool* existed) {
  mapping.Close();
  return mapping.Open(name, size, existed);
}

bool CSharedMemory::Lock() {
  const auto result = m_mutex.Lock(kLockWaitMs);
  return result == plat::NamedMutex::LockResult::kAcquired || result == plat::NamedMutex::LockResult::kAbandoned;
}

void CSharedMemory::Unlock() { m_mutex.Unlock(); }

bool CSharedMemory::ReadImage(std::vector<std::uint8_t>& bytes) {
  if (!m_open || !Lock()) return false;
  bool ok = false;
  std::uint8_t length[2];
  if (m_mapping.View() != nullptr && plat::GuardedCopy(length, m_mapping.View(), sizeof length)) {
    const std::size_t n = std::size_t{length[0]} | (std::size_t{length[1]} << 8);
    if (n != 0 && n <= m_mapping.Size()) {
      std::vector<std::uint8_t> copy(n);
      if (plat::GuardedCopy(copy.data(), m_mapping.View(), n)) {
        bytes.swap(copy);
        ok = true;
      }
    }
  }
  Unlock();
  return ok;
}

bool CSharedMemory::WriteImage(const std::vector<std::uint8_t>& bytes) {
  if (!m_open || !Lock()) return false;
  bool ok = false;
  if (m_mapping.View() != nullptr && bytes.size() <= m_mapping.Size())
    ok = plat::GuardedCopyTo(m_mapping.View(), bytes.data(), bytes.size());
  Unlock();
  return ok;
}

void CSharedMemory::Close() {
  m_mutex.Close();
  m_mapping.Close();
  m_open = false;
}

}  // namespace q7::mmap
