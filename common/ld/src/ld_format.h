// The fixed layout of a logged-data file: block sizes, the offsets of the
// leading block, and little-endian field reads at a byte offset.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vrn::LD {

// Sizes of the blocks as far as they are read; a block is used only when this many bytes lie inside the file.
inline constexpr std::size_t kLeadingBlockSize = 64;
inline constexpr std::size_t kMainHeaderSize = 1698;
inline constexpr std::size_t kEventBlockSize = 3156;
inline constexpr std::size_t kVenueBlockSize = 3102;
inline constexpr std::size_t kWeatherBlockSize = 1272;
inline constexpr std::size_t kRunBlockSize = 240;
inline constexpr std::size_t kVehicleBlockSize = 3316;
inline constexpr std::size_t kChannelRecordSize = 124;

// Words of the leading block.
inline constexpr std::size_t kMainHeaderOffsetAt = 0;
inline constexpr std::size_t kFirstChannelOffsetAt = 8;
inline constexpr std::size_t kEventBlockOffsetAt = 36;
// Offsets of the blocks that the event and venue blocks point to.
inline constexpr std::size_t kVenueOffsetAt = 1152;
inline constexpr std::size_t kWeatherOffsetAt = 1156;
inline constexpr std::size_t kRunOffsetAt = 1160;
inline constexpr std::size_t kVehicleOffsetAt = 1098;

static_assert(std::endian::native == std::endian::little, "fields are read in place");

template <class T>
T ReadField(const void* block, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(block) + offset, sizeof value);
  return value;
}

}  // namespace vrn::LD
