// CRC-32 (as zlib computes it) and CRC-16/CCITT variants. Lengths are byte counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrn {
// CRC-32/ISO-HDLC: reflected polynomial 0xEDB88320, register started at 0xFFFFFFFF, result inverted.
std::uint32_t Crc32(const void* data, std::uint32_t length);
// Runs the register from the given start over the data and returns it inverted (start 0xFFFFFFFF: Crc32).
std::uint32_t Crc32Update(const void* data, std::uint32_t length, std::uint32_t start);
}  // namespace vrn

// The CRC-32 register without inversion at either end over length/2 byte pairs, the second byte of each pair first.
std::uint32_t Crc32Swapped(std::uint32_t start, const void* data, std::size_t length);
// Polynomial 0x1021, most significant bit first, no reflection or final inversion; only the low 16 bits of the
// length count.
std::uint16_t Crc16Update(const void* data, std::size_t length, std::uint16_t start);
// CRC-16/CCITT-FALSE: Crc16Update from 0xFFFF.
std::uint16_t Crc16(const void* data, std::size_t length);
// The CRC-16 register over (length modulo 65536)/2 byte pairs in swapped order.
std::uint16_t Crc16Swapped(std::uint16_t start, const void* data, std::size_t length);
