// A pull source of bytes, and its implementation over a byte range in memory.
#pragma once

#include <cstdint>

namespace vrn {

class IByteStreamReader {
 public:
  // Copies the next bytes, at most maximum of them; 0 at the end.
  virtual std::uint64_t Read(void* destination, std::uint64_t maximum) = 0;
  virtual std::uint64_t GetSize() = 0;
  virtual bool AtEnd() = 0;
  virtual ~IByteStreamReader() = default;
};

// Reads a range the caller keeps alive while reading; owns nothing.
class CByteStreamReader : public IByteStreamReader {
 public:
  CByteStreamReader(const void* data, std::uint64_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}
  std::uint64_t Read(void* destination, std::uint64_t maximum) override;
  std::uint64_t GetSize() override { return m_size; }
  bool AtEnd() override { return m_position >= m_size; }

 private:
  const std::uint8_t* m_data;
  std::uint64_t m_size;
  std::uint64_t m_position = 0;
};

}  // namespace vrn
