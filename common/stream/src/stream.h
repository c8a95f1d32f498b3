// Positioned byte streams that items are read from and written to. Besides
// bytes, a stream keeps the extents of the items being read (the innermost
// one bounds every read of an item's contents), aligns item starts to 4 and
// back-patches an item's length once its contents are written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/stream/src/item_header.h"
#include "platform/mmap/mapped_file.h"

namespace vrn::stream {

using Bytes = std::vector<std::uint8_t>;

// Access, disposition and share values of CFileStream::Open.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

class IStream {
 public:
  virtual long AddRef() = 0;
  virtual long Release() = 0;
  virtual void Align() = 0;
  virtual std::uint64_t GetPosition() = 0;
  virtual void Seek(std::uint64_t offset, bool absolute) = 0;
  virtual bool ReadItemHeader(CItemHeader& header) = 0;
  virtual std::size_t Read(char* buffer, std::size_t count) = 0;
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
  virtual std::uint64_t GetRemaining() = 0;
  virtual const CItemHeader* GetCurrentHeader() = 0;
  virtual void EndItem(const CItemHeader& header) = 0;
  virtual std::size_t Write(const char* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const std::uint8_t* buffer, std::size_t count) = 0;
  virtual std::size_t WriteItemHeader(const CItemHeader& header) = 0;
  virtual std::size_t Peek(std::uint8_t* buffer, std::size_t count) = 0;
  virtual bool PatchLength(std::uint64_t bodyStart) = 0;
  // Bytes of the innermost extent that really exist: GetRemaining bounded by the end of
  // the stream as opened. Readers size buffers by it, never by a stored length alone.
  virtual std::uint64_t GetAvailable() = 0;
  virtual ~IStream() = default;
};

class CBaseStream : public IStream {
 public:
  CBaseStream() = default;
  CBaseStream(const CBaseStream&) = delete;
  CBaseStream& operator=(const CBaseStream&) = delete;

  long AddRef() override { return ++m_refs; }
  long Release() override;
  void Align() override;
  bool ReadItemHeader(CItemHeader& header) override;
  std::uint64_t GetRemaining() override;
  const CItemHeader* GetCurrentHeader() override;
  void EndItem(const CItemHeader& header) override;
  std::size_t Peek(std::uint8_t* buffer, std::size_t count) override;
  bool PatchLength(std::uint64_t bodyStart) override;
  std::uint64_t GetAvailable() override;

  std::size_t Read(char* buffer, std::size_t count) override {
    return Read(reinterpret_cast<std::uint8_t*>(buffer), count);
  }
  std::size_t Write(const char* buffer, std::size_t count) override {
    return Write(reinterpret_cast<const std::uint8_t*>(buffer), count);
  }
  using IStream::Read;
  using IStream::Write;
  std::size_t WriteItemHeader(const CItemHeader& header) override { return Write(header.bytes, kItemHeaderSize); }

  // Open extents, the whole-stream entry included.
  std::size_t GetExtentDepth() const { return m_extents.size(); }

 protected:
  struct Extent {
    const CItemHeader* header;  // none for the whole stream
    std::uint64_t end;          // absolute, one past the last byte
  };
  void PushWholeStream(std::uint64_t size) { m_extents.push_back({nullptr, size}); }
  void ClearExtents() { m_extents.clear(); }
  // Where EndItem moves to once an extent is closed: its end.
  virtual void SeekToItemEnd(std::uint64_t end) { Seek(end, true); }

 private:
  long m_refs = 1;
  std::deque<Extent> m_extents;
};

class CFileStream : public CBaseStream {
 public:
  CFileStream() = default;
  ~CFileStream() override { Close(); }

  // POSIX has no share modes: the share arguments are accepted and not enforced.
  bool Open(const std::wstring& path, std::uint32_t access, std::uint32_t disposition,
            std::uint32_t flagsAndAttributes = kFileAttributeNormal, bool hasShareMode = false,
            std::uint32_t shareMode = 0);
  // False (errno set) when the system reports a failure at the close: what was written may be lost.
  bool Close();
  // Works on a descriptor someone else owns, from its current size; Detach
  // hands it back unclosed.
  void Attach(int fd);
  int Detach();
  bool Flush();
  // Makes the file end at the current position (a seek past the end, such as the
  // alignment after the last item, does not extend a file by itself).
  bool SetEndOfFile();
  int GetHandle() const { return m_fd; }
  // The errno of the first write that failed since the open (or the last call), then 0.
  int TakeError() { return std::exchange(m_error, 0); }

  std::uint64_t GetPosition() override;
  void Seek(std::uint64_t offset, bool absolute) override;
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  std::size_t Write(const std::uint8_t* buffer, std::size_t count) override;
  using CBaseStream::Read;
  using CBaseStream::Write;

 private:
  int m_fd = -1;
  int m_error = 0;
};

class CMemoryStream : public CBaseStream {
 public:
  // A wiping stream holds plaintext: every block it lets go of (growth, SetBuffer, destruction) is
  // zeroed first.
  struct Wiping {};

  CMemoryStream() = default;  // empty, for writing
  explicit CMemoryStream(Wiping) : m_wipes(true) {}
  explicit CMemoryStream(const Bytes& bytes);
  ~CMemoryStream() override;
  CMemoryStream(const CMemoryStream&) = delete;
  CMemoryStream& operator=(const CMemoryStream&) = delete;

  std::size_t GetBuffer(Bytes& out) const;
  // Moves the bytes out, leaving no copy behind; the stream is empty afterwards.
  std::size_t TakeBuffer(Bytes& out);
  void SetBuffer(const Bytes& bytes);
  const std::uint8_t* GetData() const { return m_buffer.empty() ? nullptr : m_buffer.data(); }
  std::size_t GetSize() const { return m_buffer.size(); }
  std::size_t GetCapacity() const { return m_buffer.capacity(); }

  std::uint64_t GetPosition() override { return m_position; }
  void Seek(std::uint64_t offset, bool absolute) override;
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  std::size_t Write(const std::uint8_t* buffer, std::size_t count) override;
  using CBaseStream::Read;
  using CBaseStream::Write;

 protected:
  // An item read from the buffer ends at most at the buffer's end: a stored length
  // beyond it must not make the buffer grow to that length.
  void SeekToItemEnd(std::uint64_t end) override { Seek(std::min<std::uint64_t>(end, m_buffer.size()), true); }

 private:
  void Grow(std::uint64_t newEnd);
  void Wipe();

  std::uint64_t m_position = 0;
  Bytes m_buffer;
  bool m_wipes = false;
};

// A read-only view of a caller's buffer, which must outlive the stream unchanged.
class CMemoryReadStream : public CBaseStream {
 public:
  explicit CMemoryReadStream(const Bytes& bytes);
  CMemoryReadStream(const std::uint8_t* data, std::size_t size);

  std::uint64_t GetPosition() override { return m_position; }
  void Seek(std::uint64_t offset, bool absolute) override;
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  std::size_t Write(const std::uint8_t*, std::size_t) override { return 0; }
  std::size_t WriteItemHeader(const CItemHeader&) override { return 0; }
  using CBaseStream::Read;
  using CBaseStream::Write;

 private:
  std::uint64_t m_position = 0;
  std::uint64_t m_size = 0;
  const std::uint8_t* m_data = nullptr;
};

// A read-only mapping of a whole file. Reads copy straight from the view; a read
// of pages that vanished (the file shrank, its device failed) gives 0.
class CMemoryMapStream : public CBaseStream {
 public:
  CMemoryMapStream() = default;
  ~CMemoryMapStream() override { Close(); }

  bool Open(const std::wstring& path);
  bool Close();

  std::uint64_t GetPosition() override { return m_position; }
  void Seek(std::uint64_t offset, bool absolute) override;
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  std::size_t Write(const std::uint8_t*, std::size_t) override { return 0; }
  std::size_t WriteItemHeader(const CItemHeader&) override { return 0; }
  using CBaseStream::Read;
  using CBaseStream::Write;

 protected:
  // Kept for subclasses that map windows of a large file: they move the view and
  // override GetPosition, Seek and Read; the base Read copies from the current view.
  std::uint64_t m_position = 0;
  std::uint64_t m_size = 0;
  plat::MappedFile m_file;
};

}  // namespace vrn::stream
