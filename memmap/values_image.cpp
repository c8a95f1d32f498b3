/*
 * Reads a values image in two stages: CopyImage takes the raw bytes while the mutex is held, and
 * DecodeSnapshot parses that private copy, so the lock is never held during decoding.
 */
#include "memmap/values_image.h"

#include "server/pipeline/image_values.h"
#include "server/pipeline/shared_memory.h"

namespace q7::memmap {

bool CValuesImage::Open(const std::wstring& mutexName, const std::wstring& mappingName) {
  if (m_open) return false;
  if (!mutexName.empty()) m_mutex.OpenUnguarded(mutexName);  // a failure shows in reads
  if (m_mapping.Open(mappingName, mmap::kMappingSize) != 0) {
    // Undoes the mutex step, and m_open stays false, so Open can be tried again.
    m_mutex.Close();
    return false;
  }
  m_open = true;
  return true;
}

bool CValuesImage::CopyImage(std::vector<std::uint8_t>& bytes) {
  switch (m_mutex.Lock(mmap::kLockWaitMs)) {
    case plat::NamedMutex::LockResult::kAcquired:
    // An abandoned mutex counts as acquired, so it too must reach the Unlock below.
    case plat::NamedMutex::LockResult::kAbandoned:
      break;
    default:
      return false;
  }
  bool ok = false;
  std::uint8_t length[2];
  if (m_mapping.ReadAt(0, length, sizeof length) == sizeof length) {
    // The image starts with its total length, low byte first: 0x34 0x12 gives 0x1234, 4660 bytes.
    const std::size_t n = std::size_t{length[0]} | (std::size_t{length[1]} << 8);
    if (n != 0 && n <= m_mapping.Size()) {
      bytes.resize(n);
      // Reads from offset 0 again, so the copy includes the two length bytes.
      ok = m_mapping.ReadAt(0, bytes.data(), n) == static_cast<long>(n);
    }
  }
  m_mutex.Unlock();
  return ok;
}

bool DecodeSnapshot(const std::vector<std::uint8_t>& bytes, unsigned flags, Snapshot& out) {
  mmap::CImageValues image;
  if (!image.Read(bytes)) return false;
  std::uint32_t time = 0;
  if (!image.ReadValues(time, out.numeric, out.text, flags)) return false;
  out.timeStamp = static_cast<std::int32_t>(time);
  out.id = image.GetStreamId();
  return !out.id.empty();
}

bool CValuesImage::ReadSnapshot(Snapshot& out, unsigned flags) {
  std::vector<std::uint8_t> bytes;
  return m_open && CopyImage(bytes) && DecodeSnapshot(bytes, flags, out);
}

}  // namespace q7::memmap
