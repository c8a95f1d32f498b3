/*
 * Checks packet headers in any byte buffer, computes the check values of stream information and
 * data packets, and moves packets in and out of the pool. A header passes on its magic, its type
 * and its length field, held against both the buffer and the type's minimum. The setters do not
 * touch the check value, so UpdateCrc has to follow the last change to the bytes it covers.
 */
#include "server/pipeline/packet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/app/checksum.h"
#include "common/app/helpers.h"

namespace q7 {

int CPacket::MinimumPayload(std::uint8_t type) {
  // Indexed by type. Type 0 needs its fields in bytes 7 to 32, so 26; a plain type 1 needs 16
  // fixed bytes and one value byte, so 17.
  static constexpr int kMinimum[8] = {26, 17, 0, 4, 1, 6, 143, 17};
  return type < 8 ? kMinimum[type] : -1;
}

bool CPacket::HasMinimumLength(const std::uint8_t* header) {
  const int minimum = MinimumPayload(header[2] & kPacketTypeMask);
  return minimum >= 0 && vrn::stream::LoadBe16(header + 3) >= minimum;
}

bool CPacket::IsValid(const std::uint8_t* header) {
  if (header[0] != 0x71 || header[1] != 0x37) return false;
  if ((header[2] & kPacketTypeMask) >= 8) return false;
  // Computed in 32 bits: 65529 + 7 must not wrap to a small length.
  if (std::uint32_t{vrn::stream::LoadBe16(header + 3)} + kPacketHeaderSize > kPacketSize) return false;
  return HasMinimumLength(header);
}

bool CStreamInfoPacket::IsCrcValid() const {
  return vrn::Crc32(m_bytes + kVersionOffset, kCoveredLength) == GetCrc();
}

void CStreamInfoPacket::UpdateCrc() {
  vrn::stream::StoreBe32(m_bytes + kCrcOffset, vrn::Crc32(m_bytes + kVersionOffset, kCoveredLength));
}

void CStreamInfoPacket::SetStreamId(const std::uint8_t* id16) {
  std::memcpy(m_bytes + kStreamIdOffset, id16, kStreamIdSize);
}

void CStreamInfoPacket::SetCryptField(const std::uint8_t* field4) { std::memcpy(m_bytes + kCryptOffset, field4, 4); }

std::size_t CDataPacket::GetValuesLength() const {
  // The values start at byte 15 when encrypted and at byte 23 when plain: a payload of 100 leaves
  // 92 or 84 bytes.
  const std::size_t fixed = IsEncrypted() ? 8 : 16;
  // A length field beyond the buffer (a packet nobody checked) gives no value area past its end.
  const std::size_t payload = std::min<std::size_t>(GetPayloadLength(), kMaxPayloadLength);
  return payload > fixed ? payload - fixed : 0;
}

bool CDataPacket::IsCrcValid() const {
  // Never reads past the buffer, whatever the length field says.
  std::size_t length = GetValuesLength() + 4;
  // Only the encrypted flag can bring this about: 1009 value bytes + 4 from byte 19 would end at
  // 1032, so 1005 are covered. Plain values stop at 1001.
  if (kTimeStampOffset + length > kPacketSize) length = kPacketSize - kTimeStampOffset;
  return vrn::Crc32(m_bytes + kTimeStampOffset, static_cast<std::uint32_t>(length)) == GetCrc();
}

void CDataPacket::UpdateCrc() {
  std::size_t length = GetValuesLength() + 4;
  if (kTimeStampOffset + length > kPacketSize) length = kPacketSize - kTimeStampOffset;
  vrn::stream::StoreBe32(m_bytes + kCrcOffset,
                         vrn::Crc32(m_bytes + kTimeStampOffset, static_cast<std::uint32_t>(length)));
}

CPacket* AllocPacket(CPacketPool& pool) {
  auto* bytes = static_cast<std::uint8_t*>(pool.Malloc());
  // Only the header is cleared; the caller must fill every payload byte that its length field
  // covers.
  std::memset(bytes, 0, kPacketHeaderSize);
  bytes[0] = 0x71;
  bytes[1] = 0x37;
  return std::launder(reinterpret_cast<CPacket*>(bytes));
}

void ReleasePacket(CPacket* packet) { CPacketPool::Instance().Free(packet); }

CPacket* ClonePacket(const CPacket& packet) {
  CPacket* copy = AllocPacket();
  std::memcpy(copy->Bytes(), packet.Bytes(), kPacketSize);
  return copy;
}

void CopyPacketHead(std::uint8_t* destination150, const CPacket& packet) {
  std::memcpy(destination150, packet.Bytes(), kPacketHeadSize);
}

std::uint16_t Random16() { return static_cast<std::uint16_t>(DrawProcessRandom() & 0xFFFF); }

void ChangeMetaDataVersion(CStreamInfoPacket& packet) {
  const std::uint16_t old = packet.GetMetaDataVersion();
  std::uint16_t v;
  // Draws again on a repeat, so that the version is sure to differ.
  do {
    v = Random16();
  } while (v == old);
  packet.SetMetaDataVersion(v);
}

}  // namespace q7
