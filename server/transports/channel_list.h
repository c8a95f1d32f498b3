// Master channel files ("*.chl"): the channel records (id, name, unit, scaling, display) that the
// legacy server transport builds its metadata from and that the configuration dialogs check.
// The file is a sequence of little-endian sections, each behind a 16-byte header (name, version,
// size); the list keeps the first header and list body as read, the channel records and the
// categories, both in file order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace q7 {

// One 128-byte "CHANL_D" body, kept as raw bytes; the accessors read the fields the system uses.
struct MasterChannelRecord {
  static constexpr std::size_t kSize = 128;
  static constexpr std::size_t kNameOffset = 2;
  static constexpr std::size_t kNameSize = 38;

  std::array<std::uint8_t, kSize> bytes{};

  std::uint16_t GetId() const { return U16(0); }
  // Up to the first NUL within the field's 38 bytes, or all 38 when there is none.
  std::string GetName() const;
  // Indices into the legacy unit table.
  std::int16_t GetQuantity() const { return static_cast<std::int16_t>(U16(40)); }
  std::int16_t GetUnit() const { return static_cast<std::int16_t>(U16(42)); }
  // The power of ten of the raw value.
  std::int16_t GetExponent() const { return static_cast<std::int16_t>(U16(44)); }
  std::uint8_t GetDisplayDecimals() const { return bytes[80]; }
  std::int16_t GetRawScaleMin() const { return static_cast<std::int16_t>(U16(86)); }
  std::int16_t GetRawScaleMax() const { return static_cast<std::int16_t>(U16(88)); }

 private:
  std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); }
};

// A "CATEG_D" section: its 16-byte record (not interpreted) and the name that follows it.
struct MasterChannelCategory {
  std::array<std::uint8_t, 16> record{};
  std::string name;
};

struct MasterChannelList {
  std::array<std::uint8_t, 16> header{};  // the first section header as read
  std::array<std::uint8_t, 240> body{};   // the "CHANLST" body as read
  std::vector<MasterChannelRecord> channels;
  std::vector<MasterChannelCategory> categories;

  // The first record with the id, or null.
  const MasterChannelRecord* Find(std::uint16_t id) const;
};

// Empties the records and the categories.
void ClearChannelList(MasterChannelList& list);

// Empties the list, then reads the file into it. False when the file cannot be opened, the list
// header or body is not that of a master channel list, or a read comes up short (the file holds
// fewer sections than it says); what was read before a short read stays in the list. A section
// header that is not valid consumes its 16 bytes only, and reading goes on right after it.
bool ReadChannelListFile(MasterChannelList& list, const std::wstring& path);

}  // namespace q7
