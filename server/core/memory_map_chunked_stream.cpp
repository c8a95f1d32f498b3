#include "server/core/memory_map_chunked_stream.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/base/unicode.h"
#include "platform/base/last_error.h"
#include "platform/mmap/fault_guard.h"

namespace q7 {

namespace {

// Read once, on the first read of any stream.
std::uint64_t WindowGranularity() {
  static const std::uint64_t granularity =
      std::max(CMemoryMapChunkedStream::kGranularity, plat::MappedFile::AllocationGranularity());
  return granularity;
}

}  // namespace

CMemoryMapChunkedStream::CMemoryMapChunkedStream(std::uint64_t chunkSize)
    : m_chunkSize(chunkSize != 0 ? chunkSize : kDefaultChunkSize) {}

bool CMemoryMapChunkedStream::Open(const std::wstring& path) {
  Close();
  m_windowStart = m_windowEnd = 0;
  if (!m_file.Open(plat::WideToNativePath(path))) return false;
  struct stat st {};
  if (::fstat(m_file.Handle(), &st) != 0 || st.st_size < 0) {
    plat::SetLastErrorFromErrno();
    m_file.Close();
    return false;
  }
  m_size = static_cast<std::uint64_t>(st.st_size);
  PushWholeStream(m_size);
  return true;
}

void CMemoryMapChunkedStream::Seek(std::uint64_t offset, bool absolute) {
  std::uint64_t target = absolute ? offset : m_windowStart + m_position + offset;
  target = std::min(target, m_size);
  if (m_windowEnd != 0 && m_windowStart <= target && target <= m_windowEnd) {
    m_position = target - m_windowStart;
  } else {
    // The view stays mapped until the next read replaces it.
    m_windowStart = m_windowEnd = 0;
    m_position = target;
  }
}

std::size_t CMemoryMapChunkedStream::Read(std::uint8_t* buffer, std::size_t count) {
  const std::uint64_t at = m_windowStart + m_position;
  // Checked before anything is mapped, and without overflow for any count.
  if (count == 0 || at >= m_size || count > m_size - at) return 0;
  if (at + count > m_windowEnd) {
    m_file.Unmap();
    m_windowStart = m_windowEnd = 0;
    m_position = at;
    const std::uint64_t g = WindowGranularity();
    const std::uint64_t start = at / g * g;
    const std::uint64_t length = std::min(std::max<std::uint64_t>(count + (at - start), m_chunkSize), m_size - start);
    if (!m_file.Map(start, length)) return 0;
    m_windowStart = start;
    m_windowEnd = start + m_file.ViewSize();
    m_position = at - start;
  }
  // A page that vanished under the mapping (the file shrank) faults: the copy then reports it.
  if (!plat::GuardedCopy(buffer, m_file.View() + m_position, count)) return 0;
  m_position += count;
  return count;
}

}  // namespace q7
