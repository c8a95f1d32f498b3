// The telemetry packet: a 7-byte header ("q7", type and flags, payload length, sequence number, all
// big-endian) and a payload, in one 1024-byte buffer of the packet pool. CStreamInfoPacket and
// CDataPacket read the same buffer as stream information (type 0) and data (type 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/stream/src/byte_order.h"
#include "server/pipeline/buffer_pool.h"

namespace q7 {

inline constexpr std::size_t kPacketSize = 1024;
inline constexpr std::size_t kPacketHeaderSize = 7;
inline constexpr std::size_t kMaxPayloadLength = kPacketSize - kPacketHeaderSize;  // 1017
inline constexpr std::size_t kPacketHeadSize = 150;  // what CopyPacketHead keeps
inline constexpr std::size_t kStreamIdSize = 16;

enum PacketType : std::uint8_t {
  kPacketStreamInfo = 0,
  kPacketData = 1,
  kPacketType2 = 2,
  kPacketSilence = 3,
  kPacketEndOfPlayback = 4,
  kPacketControlInfo = 5,
  kPacketRaceControl = 6,
  kPacketType7 = 7,
};

inline constexpr std::uint8_t kPacketTypeMask = 0x1F;
inline constexpr std::uint8_t kMetaDataUnavailableFlag = 0x20;

class CPacket {
 public:
  CPacket() = delete;  // packets live in pool buffers only (AllocPacket)

  std::uint8_t* Bytes() { return m_bytes; }
  const std::uint8_t* Bytes() const { return m_bytes; }
  std::uint8_t* Payload() { return m_bytes + kPacketHeaderSize; }
  const std::uint8_t* Payload() const { return m_bytes + kPacketHeaderSize; }

  // Bits 0-4 of byte 2.
  std::uint8_t GetType() const { return m_bytes[2] & kPacketTypeMask; }
  // Writes the whole of byte 2: the type with bits 5-7 clear.
  void SetType(std::uint8_t type) { m_bytes[2] = type & kPacketTypeMask; }
  bool IsMetaDataUnavailable() const { return (m_bytes[2] & kMetaDataUnavailableFlag) != 0; }
  void SetMetaDataUnavailable(bool on) {
    m_bytes[2] = on ? (m_bytes[2] | kMetaDataUnavailableFlag) : (m_bytes[2] & ~kMetaDataUnavailableFlag);
  }
  std::uint16_t GetPayloadLength() const { return vrn::stream::LoadBe16(m_bytes + 3); }
  void SetPayloadLength(std::uint16_t length) { vrn::stream::StoreBe16(m_bytes + 3, length); }
  // Header and payload; only meaningful for a valid packet.
  std::uint32_t GetLength() const { return std::uint32_t{GetPayloadLength()} + kPacketHeaderSize; }
  std::uint16_t GetSequence() const { return vrn::stream::LoadBe16(m_bytes + 5); }
  void SetSequence(std::uint16_t sequence) { vrn::stream::StoreBe16(m_bytes + 5, sequence); }

  // Magic, type below 8, whole length within the buffer (no 16-bit wrap) and the type's minimum payload.
  bool IsValid() const { return IsValid(m_bytes); }
  bool HasMinimumLength() const { return HasMinimumLength(m_bytes); }
  // The same checks on a header in any byte buffer (a framing buffer); they read bytes 0-4 only.
  static bool IsValid(const std::uint8_t* header);
  static bool HasMinimumLength(const std::uint8_t* header);
  // The least payload of a type, or -1 for a type that does not exist.
  static int MinimumPayload(std::uint8_t type);

 protected:
  std::uint8_t m_bytes[kPacketSize];
};
static_assert(sizeof(CPacket) == kPacketSize);

// Type 0: check value (CRC-32 of bytes 11-32), metadata version, stream identifier, crypt field.
class CStreamInfoPacket : public CPacket {
 public:
  static constexpr std::size_t kCrcOffset = 7;
  static constexpr std::size_t kVersionOffset = 11;
  static constexpr std::size_t kStreamIdOffset = 13;
  static constexpr std::size_t kCryptOffset = 29;
  static constexpr std::size_t kCoveredLength = 22;  // bytes 11-32

  std::uint32_t GetCrc() const { return vrn::stream::LoadBe32(m_bytes + kCrcOffset); }
  bool IsCrcValid() const;
  void UpdateCrc();
  std::uint16_t GetMetaDataVersion() const { return vrn::stream::LoadBe16(m_bytes + kVersionOffset); }
  void SetMetaDataVersion(std::uint16_t v) { vrn::stream::StoreBe16(m_bytes + kVersionOffset, v); }
  const std::uint8_t* GetStreamId() const { return m_bytes + kStreamIdOffset; }
  void SetStreamId(const std::uint8_t* id16);
  const std::uint8_t* GetCryptField() const { return m_bytes + kCryptOffset; }
  void SetCryptField(const std::uint8_t* field4);
};
static_assert(sizeof(CStreamInfoPacket) == kPacketSize);

// Type 1: version, packet identifier, flags (bit 0 encrypted), cipher field, check value, time stamp, values.
class CDataPacket : public CPacket {
 public:
  static constexpr std::size_t kVersionOffset = 7;
  static constexpr std::size_t kPacketIdOffset = 9;
  static constexpr std::size_t kFlagsOffset = 10;
  static constexpr std::size_t kCipherOffset = 11;
  static constexpr std::size_t kCrcOffset = 15;
  static constexpr std::size_t kTimeStampOffset = 19;
  static constexpr std::size_t kValuesOffset = 23;

  std::uint16_t GetMetaDataVersion() const { return vrn::stream::LoadBe16(m_bytes + kVersionOffset); }
  void SetMetaDataVersion(std::uint16_t v) { vrn::stream::StoreBe16(m_bytes + kVersionOffset, v); }
  std::uint8_t GetPacketId() const { return m_bytes[kPacketIdOffset]; }
  void SetPacketId(std::uint8_t id) { m_bytes[kPacketIdOffset] = id; }
  bool IsEncrypted() const { return (m_bytes[kFlagsOffset] & 1) != 0; }
  void SetEncrypted(bool on) {
    m_bytes[kFlagsOffset] = on ? (m_bytes[kFlagsOffset] | 1) : (m_bytes[kFlagsOffset] & ~1);
  }
  std::uint8_t* GetValues() { return m_bytes + (IsEncrypted() ? kCrcOffset : kValuesOffset); }
  const std::uint8_t* GetValues() const { return m_bytes + (IsEncrypted() ? kCrcOffset : kValuesOffset); }
  // Payload length - 16 (plain) or - 8 (encrypted); 0 for a payload too short to hold the fixed fields.
  // Never reaches past the buffer, whatever the length field says.
  std::size_t GetValuesLength() const;
  std::uint32_t GetTimeStamp() const {
    return IsEncrypted() ? 0 : vrn::stream::LoadBe32(m_bytes + kTimeStampOffset);
  }
  void SetTimeStamp(std::uint32_t ms) { vrn::stream::StoreBe32(m_bytes + kTimeStampOffset, ms); }
  std::uint32_t GetCrc() const { return vrn::stream::LoadBe32(m_bytes + kCrcOffset); }
  // CRC-32 of value length + 4 bytes from byte 19.
  bool IsCrcValid() const;
  void UpdateCrc();
};
static_assert(sizeof(CDataPacket) == kPacketSize);

// The views of a packet: the same buffer.
inline CStreamInfoPacket& AsStreamInfo(CPacket& p) { return reinterpret_cast<CStreamInfoPacket&>(p); }
inline const CStreamInfoPacket& AsStreamInfo(const CPacket& p) { return reinterpret_cast<const CStreamInfoPacket&>(p); }
inline CDataPacket& AsData(CPacket& p) { return reinterpret_cast<CDataPacket&>(p); }
inline const CDataPacket& AsData(const CPacket& p) { return reinterpret_cast<const CDataPacket&>(p); }

// A buffer of the pool with bytes 0-6 = "q7" 0 0 0 0 0; throws std::bad_alloc when memory runs out.
CPacket* AllocPacket(CPacketPool& pool = CPacketPool::Instance());
// Returns the buffer to the packet pool; a foreign pointer or a second release changes nothing.
void ReleasePacket(CPacket* packet);
// A new packet holding all 1024 bytes of the source.
CPacket* ClonePacket(const CPacket& packet);
// Copies the first 150 bytes of the packet (the actions keep the latest stream information this way).
void CopyPacketHead(std::uint8_t* destination150, const CPacket& packet);
// The low 16 bits of the process's random generator.
std::uint16_t Random16();
// Gives stream information a random metadata version other than its current one; the CRC is left as it is.
void ChangeMetaDataVersion(CStreamInfoPacket& packet);

// Releases a packet when it goes out of scope.
struct PacketDeleter {
  void operator()(CPacket* p) const { ReleasePacket(p); }
};

}  // namespace q7
