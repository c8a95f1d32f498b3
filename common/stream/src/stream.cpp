/*
 * Implements the streams that items are read from and written to: a file descriptor, a growing
 * buffer, a read-only view of memory and a mapped file. The base class keeps a stack of extents,
 * with a whole-stream entry pushed when a source is opened or set, then one entry per open item.
 * ReadItemHeader pushes and EndItem pops, so the calls must nest. A file read may return fewer
 * bytes than asked for, while the memory and mapped streams deliver the full count or nothing.
 */
#include "common/stream/src/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/app/conversion.h"
#include "common/stream/src/keys.h"
#include "platform/base/last_error.h"
#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"
#include "platform/mmap/fault_guard.h"

namespace vrn::stream {

// ---- CBaseStream ----

long CBaseStream::Release() {
  // Kept in a local because the object, and m_refs with it, is gone after the delete.
  long refs = --m_refs;
  if (refs <= 0) delete this;
  return refs;
}

void CBaseStream::Align() {
  // At position 14 the remainder is 2, so the stream moves on 2 bytes to 16. An aligned position
  // stays put.
  std::uint64_t rem = GetPosition() % 4;
  if (rem != 0) Seek(4 - rem, false);
}

bool CBaseStream::ReadItemHeader(CItemHeader& header) {
  if (m_extents.empty()) return false;
  std::uint64_t p = GetPosition();
  // A header that would cross the end of the enclosing extent fails before any byte is consumed.
  if (p + kItemHeaderSize > m_extents.back().end) return false;
  if (Read(header.bytes, kItemHeaderSize) != kItemHeaderSize) return false;
  p += kItemHeaderSize;
  std::uint64_t length = header.GetLength();
  // With the container ending at 100 and the body starting at 92, a stored length of 50 is cut to
  // 8. The header keeps the stored 50; only the extent is clamped. A top-level item is not
  // clamped, so its extent can end beyond the stream, which GetAvailable accounts for.
  if (m_extents.size() > 1) {  // inside an item: clamp to what the container has left
    std::uint64_t end = m_extents.back().end;
    length = std::min<std::uint64_t>(length, end > p ? end - p : 0);
  }
  // The extent stores a pointer to the caller's header, which must therefore outlive the matching
  // EndItem.
  m_extents.push_back({&header, p + length});
  return true;
}

std::uint64_t CBaseStream::GetRemaining() {
  if (m_extents.empty()) return 0;
  std::uint64_t end = m_extents.back().end, p = GetPosition();
  return end > p ? end - p : 0;
}

std::uint64_t CBaseStream::GetAvailable() {
  if (m_extents.empty()) return 0;
  // The innermost whole-stream entry holds the size: SetBuffer pushes a new one on top.
  auto whole = std::find_if(m_extents.rbegin(), m_extents.rend(), [](const Extent& e) { return !e.header; });
  // If a top-level item claims to end at 1000 in a stream of 300 bytes, then at position 100
  // GetRemaining gives 900 and this gives 200. Use this one to size a buffer by what is really
  // there.
  std::uint64_t end = m_extents.back().end, p = GetPosition();
  if (whole != m_extents.rend()) end = std::min(end, whole->end);
  return end > p ? end - p : 0;
}

const CItemHeader* CBaseStream::GetCurrentHeader() {
  return m_extents.empty() ? nullptr : m_extents.back().header;
}

void CBaseStream::EndItem(const CItemHeader&) {
  // The innermost item is closed whichever header is passed.
  if (m_extents.size() <= 1) return;  // the whole-stream entry stays
  std::uint64_t end = m_extents.back().end;
  m_extents.pop_back();
  SeekToItemEnd(end);
}

std::size_t CBaseStream::Peek(std::uint8_t* buffer, std::size_t count) {
  std::uint64_t p = GetPosition();
  std::size_t n = Read(buffer, count);
  Seek(p, true);
  return n;
}

bool CBaseStream::PatchLength(std::uint64_t bodyStart) {
  if (bodyStart < 4) return false;
  std::uint64_t p = GetPosition();
  // The field has 32 bits: a longer item cannot be described, and a cut-off value would
  // make readers lose everything past it.
  if (p < bodyStart || p - bodyStart > UINT32_MAX) return false;
  std::uint8_t field[4];
  StoreBe32(field, static_cast<std::uint32_t>(p - bodyStart));
  // The length is the last field of the header, in the 4 bytes before the body. With bodyStart 12
  // and the position at 112, the value 100 goes to offset 8 and the stream returns to 112, ready
  // for the next item.
  Seek(bodyStart - 4, true);
  std::size_t n = Write(field, 4);
  Seek(p, true);
  return n == 4;
}

// ---- CFileStream ----

bool CFileStream::Open(const std::wstring& path, std::uint32_t access, std::uint32_t disposition,
                       std::uint32_t /*flagsAndAttributes*/, bool /*hasShareMode*/, std::uint32_t /*shareMode*/) {
  // Whatever was open is released first, so a failed Open leaves the stream closed.
  Close();
  int flags = O_CLOEXEC;
  bool rd = access & kGenericRead, wr = access & kGenericWrite;
  // With neither access bit set the file is opened for reading.
  flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  // Truncation needs write access; POSIX leaves O_TRUNC with O_RDONLY undefined.
  if ((flags & O_TRUNC) && !wr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The file layer's open refuses a name holding NUL, which the system would cut short.
  // Opened without blocking: a FIFO with no writer would hold the caller for ever. Whatever fstat
  // does not call a regular file is refused; the descriptor then blocks as usual.
  int fd = plat::OpenFile(plat::WideToNativePath(path), flags | O_NONBLOCK, 0666).Release();
  if (fd < 0) {
    plat::SetLastErrorFromErrno();
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Taken before the descriptor is closed, so that a folder gets its own error code.
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    SetLastError(folder ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return false;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    plat::SetLastErrorFromErrno();
    ::close(fd);
    return false;
  }
  m_error = 0;
  // Stored only after every check has passed; the failure paths above close the local descriptor
  // themselves.
  m_fd = fd;
  PushWholeStream(st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
  return true;
}

bool CFileStream::Close() {
  // close() reports what writing back found late (a full disk on some file systems); EINTR still
  // releases the descriptor on Linux and is no such report.
  const bool closed = m_fd < 0 || ::close(m_fd) == 0 || errno == EINTR;
  // Forgotten even when close() reported an error. A second Close then does nothing to the
  // descriptor and returns true.
  m_fd = -1;
  ClearExtents();
  return closed;
}

void CFileStream::Attach(int fd) {
  Close();
  struct stat st {};
  // The stream now owns the descriptor and closes it later. Its file offset is left where it was.
  m_fd = fd;
  PushWholeStream(fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

int CFileStream::Detach() {
  int fd = m_fd;
  // Ownership goes to the caller, who has to close the returned descriptor.
  m_fd = -1;
  ClearExtents();
  return fd;
}

bool CFileStream::Flush() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

bool CFileStream::SetEndOfFile() {
  off_t p = m_fd >= 0 ? ::lseek(m_fd, 0, SEEK_CUR) : -1;
  // Cuts or extends the file to the current position, so seek to the wanted end first.
  return p >= 0 && ::ftruncate(m_fd, p) == 0;
}

std::uint64_t CFileStream::GetPosition() {
  off_t p = m_fd >= 0 ? ::lseek(m_fd, 0, SEEK_CUR) : -1;
  return p < 0 ? 0 : static_cast<std::uint64_t>(p);
}

void CFileStream::Seek(std::uint64_t offset, bool absolute) {
  // A relative step back works as a wrapped unsigned value: 2^64 - 4 becomes -4 in the cast.
  if (m_fd >= 0) ::lseek(m_fd, static_cast<off_t>(offset), absolute ? SEEK_SET : SEEK_CUR);
}

std::size_t CFileStream::Read(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  // read() may deliver less than asked, so the loop goes on until the count is met, the file ends
  // or an error occurs. What arrived before an error is still counted.
  while (m_fd >= 0 && done < count) {
    ssize_t n = ::read(m_fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t CFileStream::Write(const std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (m_fd >= 0 && done < count) {
    ssize_t n = ::write(m_fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only the first error is kept, as later ones may just be its consequences.
      if (m_error == 0) m_error = n < 0 ? errno : ENOSPC;  // write() gives 0 only when nothing fits
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// ---- CMemoryStream ----

CMemoryStream::CMemoryStream(const Bytes& bytes) : m_buffer(bytes) { PushWholeStream(m_buffer.size()); }

CMemoryStream::~CMemoryStream() { Wipe(); }

void CMemoryStream::Wipe() {
  if (m_wipes) WipeBytes(m_buffer);
}

std::size_t CMemoryStream::GetBuffer(Bytes& out) const {
  out = m_buffer;
  return out.size();
}

std::size_t CMemoryStream::TakeBuffer(Bytes& out) {
  // Hands the contents over without copying. The buffer then holds the caller's old bytes, and
  // swapping with an empty vector frees that block, which clear() would not.
  out.swap(m_buffer);
  Wipe();  // what out held before
  Bytes().swap(m_buffer);
  m_position = 0;
  return out.size();
}

void CMemoryStream::SetBuffer(const Bytes& bytes) {
  Wipe();
  m_buffer = bytes;
  m_position = 0;
  PushWholeStream(m_buffer.size());
}

void CMemoryStream::Grow(std::uint64_t newEnd) {
  // Never shrinks: seeking back or overwriting in the middle leaves the size alone.
  if (newEnd <= m_buffer.size()) return;
  if (newEnd > m_buffer.max_size()) throw std::bad_alloc();
  if (m_buffer.capacity() < newEnd) {
    // Geometric growth keeps writing n bytes linear; never less than 32 KiB more.
    const std::uint64_t cap = m_buffer.capacity();
    // From capacity 40000, a need of 40010 gives 80000 by doubling; from capacity 0, a need of 10
    // gives 32768.
    const auto grown = static_cast<std::size_t>(std::max<std::uint64_t>({newEnd, cap + 32768, cap * 2}));
    if (!m_wipes) {
      m_buffer.reserve(grown);
    } else {
      // The old block is zeroed before it goes back to the heap.
      Bytes larger;
      larger.reserve(grown);
      larger.assign(m_buffer.begin(), m_buffer.end());
      Wipe();
      m_buffer.swap(larger);
    }
  }
  // Zero-fills the gap up to the new end, and needs no reallocation because the capacity was
  // arranged above.
  m_buffer.resize(static_cast<std::size_t>(newEnd), 0);
}

void CMemoryStream::Seek(std::uint64_t offset, bool absolute) {
  m_position = absolute ? offset : m_position + offset;
  // Seeking past the end enlarges the buffer at once: going to 100 in a 10-byte buffer leaves 90
  // zero bytes, which also makes Align pad while writing.
  Grow(m_position);
}

std::size_t CMemoryStream::Read(std::uint8_t* buffer, std::size_t count) {
  // With 10 bytes left, a request for 12 returns 0 and does not move. Comparing against the
  // difference avoids an overflow in m_position + count.
  if (count == 0 || m_position > m_buffer.size() || count > m_buffer.size() - m_position) return 0;
  std::memcpy(buffer, m_buffer.data() + m_position, count);
  m_position += count;
  return count;
}

std::size_t CMemoryStream::Write(const std::uint8_t* buffer, std::size_t count) {
  if (count == 0) return 0;
  Grow(m_position + count);
  std::memcpy(m_buffer.data() + m_position, buffer, count);
  m_position += count;
  return count;
}

// ---- CMemoryReadStream ----

CMemoryReadStream::CMemoryReadStream(const Bytes& bytes) : CMemoryReadStream(bytes.data(), bytes.size()) {}

// Keeps the pointer and copies nothing, so the bytes must stay in place and unchanged in size
// while the stream is used.
CMemoryReadStream::CMemoryReadStream(const std::uint8_t* data, std::size_t size) : m_size(size), m_data(data) {
  PushWholeStream(size);
}

void CMemoryReadStream::Seek(std::uint64_t offset, bool absolute) {
  std::uint64_t p = absolute ? offset : m_position + offset;
  // Clamping keeps m_position within m_size, which the unsigned subtraction in Read relies on.
  m_position = std::min(p, m_size);
}

std::size_t CMemoryReadStream::Read(std::uint8_t* buffer, std::size_t count) {
  if (count == 0 || count > m_size - m_position) return 0;
  std::memcpy(buffer, m_data + m_position, count);
  m_position += count;
  return count;
}

// ---- CMemoryMapStream ----

bool CMemoryMapStream::Open(const std::wstring& path) {
  Close();
  if (!m_file.Open(plat::WideToNativePath(path))) return false;
  if (!m_file.Map(0, 0)) {
    // A file that opened but could not be mapped is closed again, leaving the stream empty.
    m_file.Close();
    return false;
  }
  m_position = 0;
  m_size = m_file.ViewSize();
  PushWholeStream(m_size);
  return true;
}

bool CMemoryMapStream::Close() {
  m_file.Close();
  m_position = 0;
  m_size = 0;
  ClearExtents();
  return true;
}

void CMemoryMapStream::Seek(std::uint64_t offset, bool absolute) {
  std::uint64_t p = absolute ? offset : m_position + offset;
  m_position = std::min(p, m_size);
}

std::size_t CMemoryMapStream::Read(std::uint8_t* buffer, std::size_t count) {
  if (count == 0 || m_position > m_size || count > m_size - m_position) return 0;
  const std::uint8_t* view = m_file.View();
  // Wraps when the position lies before the view; the test that follows rejects that case before
  // rel is used.
  std::uint64_t rel = m_position - m_file.ViewOffset();
  if (!view || m_position < m_file.ViewOffset() || rel > m_file.ViewSize() || count > m_file.ViewSize() - rel)
    return 0;
  // Touching a mapped page that the file no longer covers, after another process truncated it,
  // raises SIGBUS. A failed guarded copy is reported as 0 bytes with the position unchanged,
  // though the buffer may be partly written.
  if (!plat::GuardedCopy(buffer, view + rel, count)) return 0;
  m_position += count;
  return count;
}

}  // namespace vrn::stream
