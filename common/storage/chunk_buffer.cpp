/*
 * Keeps a byte vector and one cursor that reads and writes share, so data just written is read
 * back only after Rewind. Growth goes through Reserve before the vector is enlarged, which keeps a
 * wiping buffer's vector from reallocating by itself and freeing a block that still holds secrets.
 */
#include "common/storage/chunk_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string.h>

namespace Storage {

static_assert(std::endian::native == std::endian::little, "the buffer layouts are little-endian");

void WipeSecret(void* data, std::size_t length) {
  if (data != nullptr && length != 0) explicit_bzero(data, length);
}

CChunkBuffer::~CChunkBuffer() { Wipe(); }

void CChunkBuffer::Wipe() {
  if (m_wipes) WipeSecret(m_bytes);
}

void CChunkBuffer::Reserve(std::size_t capacity) {
  if (capacity <= m_bytes.capacity()) return;
  if (!m_wipes) {
    m_bytes.reserve(capacity);
    return;
  }
  // A plain reserve would free the old block with its bytes intact, so the copy is made by hand
  // and the old block zeroed before the swap.
  std::vector<std::uint8_t> grown;
  grown.reserve(capacity);
  grown.assign(m_bytes.begin(), m_bytes.end());
  Wipe();
  m_bytes.swap(grown);
}

void CChunkBuffer::Reset() {
  m_cursor = 0;
  // Must come before clear, because Wipe covers only size() bytes.
  Wipe();
  m_bytes.clear();
}

std::size_t CChunkBuffer::Remaining() const {
  std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(m_cursor, 0));
  return at < m_bytes.size() ? m_bytes.size() - at : 0;
}

// All or nothing: with 3 bytes left, a request for 4 leaves the destination untouched, so callers
// initialise it first.
void CChunkBuffer::ReadBytes(std::size_t count, void* destination) {
  if (count > Remaining()) {
    m_cursor = static_cast<std::int64_t>(m_bytes.size());
    return;
  }
  if (count) std::memcpy(destination, m_bytes.data() + m_cursor, count);
  m_cursor += static_cast<std::int64_t>(count);
}

void CChunkBuffer::ReadInt32(std::int32_t* value) { ReadBytes(sizeof *value, value); }

// Overwrites from the cursor and extends as needed: 4 bytes written at cursor 8 of 10 replace two
// and add two.
void CChunkBuffer::WriteBytes(std::size_t count, const void* source) {
  if (count == 0) return;
  std::size_t at = static_cast<std::size_t>(m_cursor);
  std::size_t end = at + count;
  // Geometric growth keeps many small writes linear in the total size.
  if (end > m_bytes.capacity()) Reserve(std::max({end, m_bytes.capacity() * 2, std::size_t(2048)}));
  if (end > m_bytes.size()) m_bytes.resize(end);
  std::memcpy(m_bytes.data() + at, source, count);
  m_cursor = static_cast<std::int64_t>(end);
}

void CChunkBuffer::WriteInt32(std::int32_t value) { WriteBytes(sizeof value, &value); }

// The source must not lie in this buffer, which is emptied before the copy. The cursor ends behind
// the data.
void CChunkBuffer::Assign(const void* source, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(source);
  if (source == nullptr) count = 0;
  Reset();
  Reserve(count);
  m_bytes.assign(p, p + count);
  m_cursor = static_cast<std::int64_t>(m_bytes.size());
}

void CChunkBuffer::Assign(const std::vector<std::uint8_t>& bytes) { Assign(bytes.data(), bytes.size()); }

// Adds at the end wherever the cursor stands; a null source only moves the cursor there.
std::int64_t CChunkBuffer::Append(const void* source, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(source);
  if (source) {
    if (m_bytes.size() + count > m_bytes.capacity()) Reserve(std::max(m_bytes.size() + count, m_bytes.capacity() * 2));
    m_bytes.insert(m_bytes.end(), p, p + count);
  }
  m_cursor = static_cast<std::int64_t>(m_bytes.size());
  return m_cursor;
}

// Bytes behind the cursor are left out: cursor 5 gives a 13-byte block, and a rewound buffer gives
// just the 8-byte length.
std::vector<std::uint8_t> CChunkBuffer::ToGlobal() const {
  std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(m_cursor, 0)),
                                                 m_bytes.size());
  std::vector<std::uint8_t> block(8 + length);
  std::memcpy(block.data(), &length, 8);
  if (length) std::memcpy(block.data() + 8, m_bytes.data(), length);
  return block;
}

void CChunkBuffer::FromGlobal(const void* block, std::size_t blockSize) {
  Reset();
  if (!block || blockSize < 8) return;
  std::uint64_t length = 0;
  std::memcpy(&length, block, 8);
  length = std::min<std::uint64_t>(length, blockSize - 8);
  Assign(static_cast<const std::uint8_t*>(block) + 8, static_cast<std::size_t>(length));
}

}  // namespace Storage
