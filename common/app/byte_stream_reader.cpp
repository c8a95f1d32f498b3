/*
 * Copies successive slices out of a caller-owned memory range, cutting the last one short where
 * the range ends.
 */
#include "common/app/byte_stream_reader.h"

#include <algorithm>
#include <cstring>

namespace vrn {

std::uint64_t CByteStreamReader::Read(void* destination, std::uint64_t maximum) {
  if (m_position >= m_size) return 0;
  std::uint64_t n = std::min(maximum, m_size - m_position);
  std::memcpy(destination, m_data + m_position, static_cast<std::size_t>(n));
  m_position += n;
  return n;
}

}  // namespace vrn
