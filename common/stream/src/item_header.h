// The 12-byte header in front of every item, kept as its stored bytes:
// magic, version, kind, type code and length, multi-byte fields big-endian.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/stream/src/byte_order.h"

namespace vrn::stream {

inline constexpr std::uint16_t kItemMagic = 0x566F;
inline constexpr std::uint32_t kItemHeaderSize = 12;
// Bit 16 of a plain item's type code: set when the item has a body rather than children.
inline constexpr std::uint32_t kTypeHasBody = 0x00010000;

enum ItemKind : std::uint8_t {
  kKindPlain = 0,
  kKindEncrypted = 10,
  kKindEncrypted2 = 11,
  kKindSigned = 20,
  kKindCompressed = 30,
  kKindCompressedXz = 31,
  kKindIndexEncrypted = 50,
};

inline bool IsKnownKind(std::uint8_t kind) {
  switch (kind) {
    case kKindPlain: case kKindEncrypted: case kKindEncrypted2: case kKindSigned:
    case kKindCompressed: case kKindCompressedXz: case kKindIndexEncrypted:
      return true;
    default:
      return false;
  }
}

struct CItemHeader {
  std::uint8_t bytes[kItemHeaderSize];

  CItemHeader() {
    std::memset(bytes, 0, sizeof bytes);
    SetMagic(kItemMagic);
    SetType(0x00010007);
  }

  std::uint16_t GetMagic() const { return LoadBe16(bytes); }
  void SetMagic(std::uint16_t v) { StoreBe16(bytes, v); }
  std::uint8_t GetVersion() const { return bytes[2]; }
  void SetVersion(std::uint8_t v) { bytes[2] = v; }
  std::uint8_t GetKind() const { return bytes[3]; }
  void SetKind(std::uint8_t v) { bytes[3] = v; }
  std::uint32_t GetType() const { return LoadBe32(bytes + 4); }
  void SetType(std::uint32_t v) { StoreBe32(bytes + 4, v); }
  std::uint32_t GetLength() const { return LoadBe32(bytes + 8); }
  void SetLength(std::uint32_t v) { StoreBe32(bytes + 8, v); }

  // Whether the item's contents are body bytes (else child items).
  bool HasBody() const {
    switch (GetKind()) {
      case kKindPlain: return (GetType() & kTypeHasBody) != 0;
      case kKindCompressed: case kKindCompressedXz: case kKindIndexEncrypted: return true;
      default: return false;
    }
  }
};
static_assert(sizeof(CItemHeader) == kItemHeaderSize);

}  // namespace vrn::stream
