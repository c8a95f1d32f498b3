// The growable memory buffer of the binary and UTF-8 chunk encodings: bytes
// and a cursor. Reads past the end move the cursor to the end and deliver nothing.
// A wiping buffer holds secrets (a decrypted document): every block it lets go of, on
// growth, Reset, Assign and destruction, is zeroed first, and so are the attribute
// values of the chunk trees read from or written to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Storage {

class CChunkBuffer {
 public:
  explicit CChunkBuffer(bool wipes = false) : m_wipes(wipes) {}
  ~CChunkBuffer();
  CChunkBuffer(const CChunkBuffer&) = delete;
  CChunkBuffer& operator=(const CChunkBuffer&) = delete;

  bool Wipes() const { return m_wipes; }
  void Reset();
  void Rewind() { m_cursor = 0; }
  bool IsEmpty() const { return m_bytes.empty(); }

  void ReadInt32(std::int32_t* value);
  void ReadBytes(std::size_t count, void* destination);
  void WriteInt32(std::int32_t value);
  void WriteBytes(std::size_t count, const void* source);

  void Assign(const void* source, std::size_t count);
  void Assign(const std::vector<std::uint8_t>& bytes);
  std::int64_t Append(const void* source, std::size_t count);
  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }

  // The clipboard form: the cursor as a 64-bit little-endian length, then that many bytes.
  std::vector<std::uint8_t> ToGlobal() const;
  // Takes that form back; a length beyond the block is cut to what the block holds.
  void FromGlobal(const void* block, std::size_t blockSize);

  std::int64_t GetCursor() const { return m_cursor; }
  std::size_t Remaining() const;

 private:
  // Grows the capacity to at least `capacity` without leaving an unwiped copy behind.
  void Reserve(std::size_t capacity);
  void Wipe();

  std::int64_t m_cursor = 0;
  std::vector<std::uint8_t> m_bytes;
  bool m_wipes = false;
};

// Zeroes the bytes of a secret in a way the optimiser keeps.
void WipeSecret(void* data, std::size_t length);
inline void WipeSecret(std::vector<std::uint8_t>& bytes) { WipeSecret(bytes.data(), bytes.size()); }

}  // namespace Storage
