/*
 * Holds one read-only shared view of a regular file at a time. Open keeps the descriptor that Map
 * and FileSize work on, and Map drops the old view before checking its arguments, so a failed Map
 * leaves no view. Open and Map store the reason for a failure as the last error.
 */
#include "platform/mmap/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/fs/file_system.h"

namespace plat {

bool MappedFile::Open(const std::string& path) {
  Close();
  // Only a regular file maps: a FIFO or device is refused without blocking on its open.
  UniqueFd fd = OpenRegularFile(path);
  if (!fd.Valid()) {
    SetLastErrorFromErrno();
    return false;
  }
  // Release hands the descriptor over to m_fd; otherwise fd would close it on return.
  m_fd = fd.Release();
  return true;
}

std::uint64_t MappedFile::FileSize() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t MappedFile::AllocationGranularity() {
  long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

bool MappedFile::Map(std::uint64_t offset, std::uint64_t length) {
  Unmap();
  if (m_fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // mmap takes only page-aligned offsets: with 4096-byte pages 8192 passes and 1 is refused.
  if (offset % AllocationGranularity() != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::uint64_t fileSize = FileSize();
  // At or past the end this gives 0, refused below, instead of an unsigned subtraction that wraps;
  // a 10-byte file from offset 0 gives 10.
  if (length == 0) length = fileSize > offset ? fileSize - offset : 0;
  if (length == 0 || length > SIZE_MAX) {
    SetLastError(length == 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  void* view = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, m_fd,
                      static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno();
    return false;
  }
  m_view = static_cast<const std::uint8_t*>(view);
  m_offset = offset;
  m_size = length;
  return true;
}

void MappedFile::Unmap() {
  if (m_view) ::munmap(const_cast<std::uint8_t*>(m_view), static_cast<std::size_t>(m_size));
  m_view = nullptr;
  m_offset = 0;
  m_size = 0;
}

void MappedFile::Close() {
  Unmap();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace plat
