/*
 * Computes CRC-32 through zlib and CRC-16 through a table built at compile time. The CRC-16
 * functions and Crc32Swapped return the plain register, so a result can be the start of the next
 * block. Crc32Update returns it inverted, so its result must be complemented first.
 */
#include "common/app/checksum.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t r = static_cast<std::uint16_t>(i << 8);
    // Eight shifts carry the index out of the top byte: for index 1 the bit reaches 0x8000 after
    // seven, and the eighth leaves 0x1021.
    for (int b = 0; b < 8; ++b) r = static_cast<std::uint16_t>(r & 0x8000 ? (r << 1) ^ 0x1021 : r << 1);
    t[i] = r;
  }
  return t;
}
constexpr auto kCrc16Table = MakeCrc16Table();

std::uint16_t Crc16Byte(std::uint16_t reg, std::uint8_t byte) {
  return static_cast<std::uint16_t>((reg << 8) ^ kCrc16Table[((reg >> 8) ^ byte) & 0xFF]);
}

}  // namespace

namespace vrn {

std::uint32_t Crc32(const void* data, std::uint32_t length) { return Crc32Update(data, length, 0xFFFFFFFFu); }

// Null data is answered here because zlib returns 0 for a null buffer, whatever the register.
std::uint32_t Crc32Update(const void* data, std::uint32_t length, std::uint32_t start) {
  // zlib takes and gives the inverted register.
  if (!data || length == 0) return ~start;
  return static_cast<std::uint32_t>(::crc32_z(~start & 0xFFFFFFFFul, static_cast<const Bytef*>(data), length));
}

}  // namespace vrn

std::uint32_t Crc32Swapped(std::uint32_t start, const void* data, std::size_t length) {
  if (!data) return start;
  const auto* p = static_cast<const unsigned char*>(data);
  uLong reg = ~start & 0xFFFFFFFFul;  // zlib's inverted form of the register
  unsigned char chunk[4096];
  // An odd last byte is left out: bytes 1 2 3 4 5 are fed as 2 1 4 3.
  std::size_t pairs = length / 2;
  while (pairs > 0) {
    std::size_t n = std::min<std::size_t>(pairs, sizeof chunk / 2);
    for (std::size_t i = 0; i < n; ++i) {
      chunk[2 * i] = p[2 * i + 1];
      chunk[2 * i + 1] = p[2 * i];
    }
    reg = ::crc32_z(reg, chunk, 2 * n);
    p += 2 * n;
    pairs -= n;
  }
  // Undoes zlib's inversion, so that the next call can start from this value.
  return static_cast<std::uint32_t>(~reg);
}

std::uint16_t Crc16Update(const void* data, std::size_t length, std::uint16_t start) {
  std::uint16_t reg = start;
  if (!data) return reg;
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0, n = length & 0xFFFF; i < n; ++i) reg = Crc16Byte(reg, p[i]);
  return reg;
}

std::uint16_t Crc16(const void* data, std::size_t length) { return Crc16Update(data, length, 0xFFFF); }

std::uint16_t Crc16Swapped(std::uint16_t start, const void* data, std::size_t length) {
  std::uint16_t reg = start;
  if (!data) return reg;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The mask applies before the halving: a length of 65540 counts as 4, which is two pairs.
  for (std::size_t i = 0, pairs = (length & 0xFFFF) / 2; i < pairs; ++i) {
    reg = Crc16Byte(reg, p[2 * i + 1]);
    reg = Crc16Byte(reg, p[2 * i]);
  }
  return reg;
}
