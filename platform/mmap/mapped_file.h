// A read-only memory mapping of a file, whole or as a window that can be moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens a regular file for reading; false (last error set) when it cannot be
  // opened or is not a regular file (a FIFO or device is refused without blocking).
  bool Open(const std::string& path);
  // Maps length bytes from offset (0 = to the end of the file); the offset must be a
  // multiple of AllocationGranularity(). Replaces any earlier view. False for an empty range.
  bool Map(std::uint64_t offset = 0, std::uint64_t length = 0);
  void Unmap();
  // Unmaps and closes the file.
  void Close();

  bool IsOpen() const { return m_fd >= 0; }
  int Handle() const { return m_fd; }
  // Size of the file now (0 when it cannot be queried).
  std::uint64_t FileSize() const;
  const std::uint8_t* View() const { return m_view; }
  std::uint64_t ViewOffset() const { return m_offset; }
  std::uint64_t ViewSize() const { return m_size; }

  static std::uint64_t AllocationGranularity();

 private:
  int m_fd = -1;
  const std::uint8_t* m_view = nullptr;
  std::uint64_t m_offset = 0;
  std::uint64_t m_size = 0;
};

}  // namespace plat
