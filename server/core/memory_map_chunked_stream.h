// A read-only stream over a file of any length, mapped one window at a time. A window is at least one
// chunk long (shorter at the end of the file, longer when one read needs more) and starts on a 64 KiB
// boundary; a read that leaves the window maps a new one at the boundary below it. Reads give all
// the bytes asked for or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/stream/src/stream.h"

namespace q7 {

class CMemoryMapChunkedStream : public vrn::stream::CMemoryMapStream {
 public:
  static constexpr std::uint64_t kDefaultChunkSize = 0x2000000;  // 32 MiB
  // Window starts are multiples of this (and of the page size, should a system's pages be larger).
  static constexpr std::uint64_t kGranularity = 65536;

  // 0 takes the default chunk size.
  explicit CMemoryMapChunkedStream(std::uint64_t chunkSize = 0);

  // Opens an existing regular file for reading and notes its length as the outermost item range;
  // maps nothing yet. False when it cannot be opened or measured.
  bool Open(const std::wstring& path);

  std::uint64_t GetPosition() override { return m_windowStart + m_position; }
  // Keeps the window when the target lies in it; a target past the end stops at the end.
  void Seek(std::uint64_t offset, bool absolute) override;
  // count or 0: 0 past the end of the file, when the window cannot be mapped, or when the mapped pages
  // are gone (the file shrank); the position then stays.
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
  using vrn::stream::CMemoryMapStream::Read;

  // The current window in file offsets; both 0 when there is none.
  std::uint64_t GetWindowStart() const { return m_windowStart; }
  std::uint64_t GetWindowEnd() const { return m_windowEnd; }
  std::uint64_t GetChunkSize() const { return m_chunkSize; }
  // The file's length at Open.
  std::uint64_t GetLength() const { return m_size; }
  // Its length now (0 when it cannot be asked): less than GetLength once the file was cut.
  std::uint64_t GetCurrentLength() const { return m_file.FileSize(); }

 private:
  std::uint64_t m_windowStart = 0;
  std::uint64_t m_windowEnd = 0;
  std::uint64_t m_chunkSize;
};

}  // namespace q7
