/*
 * Builds packets for pipeline tests. MakePacket allocates the packet and fills in type, length,
 * sequence and payload; the other builders prepare a payload and pass it through there. Stream
 * information and data packets then get their fields set in place and their check value updated.
 */
#include "tests/pipeline/packet_builders.h"

#include <cstring>
#include <stdexcept>

namespace q7::testing {

using vrn::stream::StoreBe16;
using vrn::stream::StoreBe32;

PacketPtr MakePacket(std::uint8_t type, const std::vector<std::uint8_t>& payload, std::uint16_t sequence) {
  // Checked before the length is narrowed to 16 bits, where 65537 would turn into 1.
  if (payload.size() > kMaxPayloadLength) throw std::length_error("payload above 1017 bytes");
  PacketPtr p(AllocPacket());
  p->SetType(type);
  p->SetPayloadLength(static_cast<std::uint16_t>(payload.size()));
  p->SetSequence(sequence);
  if (!payload.empty()) std::memcpy(p->Payload(), payload.data(), payload.size());
  return p;
}

PacketPtr MakeStreamInfoFor(const std::uint8_t* streamId16, std::uint16_t version, std::uint32_t crypt,
                         bool metaDataUnavailable) {
  PacketPtr p = MakePacket(kPacketStreamInfo, std::vector<std::uint8_t>(26, 0));
  auto& si = AsStreamInfo(*p);
  si.SetMetaDataVersion(version);
  si.SetStreamId(streamId16);
  StoreBe32(si.Bytes() + CStreamInfoPacket::kCryptOffset, crypt);
  si.SetMetaDataUnavailable(metaDataUnavailable);
  // Last, so the check value is computed over the fields as they now stand; a later change to them
  // needs another update.
  si.UpdateCrc();
  return p;
}

PacketPtr MakeStreamInfo(std::uint8_t seed, std::uint16_t version) {
  std::uint8_t id[kStreamIdSize];
  // Seed 0 gives 1 to 16, seed 1 gives 2 to 17. Values wrap at a byte: with seed 250 the sixth is
  // 0.
  for (std::size_t i = 0; i < kStreamIdSize; ++i) id[i] = static_cast<std::uint8_t>(i + 1 + seed);
  return MakeStreamInfoFor(id, version);
}

PacketPtr MakeData(std::uint16_t version, std::uint8_t packetId, std::uint32_t timeStamp,
                   const std::vector<std::uint8_t>& values) {
  // The values start at payload offset 16, behind the bytes that the setters below fill in part;
  // three values make 19 bytes. At most 1001 values fit under MakePacket's limit.
  std::vector<std::uint8_t> payload(16 + values.size(), 0);
  if (!values.empty()) std::memcpy(payload.data() + 16, values.data(), values.size());
  PacketPtr p = MakePacket(kPacketData, payload);
  auto& d = AsData(*p);
  d.SetMetaDataVersion(version);
  d.SetPacketId(packetId);
  d.SetTimeStamp(timeStamp);
  d.UpdateCrc();
  return p;
}

PacketPtr MakeType2(const std::vector<std::uint8_t>& payload) { return MakePacket(kPacketType2, payload); }

PacketPtr MakeSilence(std::uint32_t count) {
  std::vector<std::uint8_t> payload(4);
  StoreBe32(payload.data(), count);
  return MakePacket(kPacketSilence, payload);
}

PacketPtr MakeEndOfPlayback() { return MakePacket(kPacketEndOfPlayback, {0}); }

PacketPtr MakeControlInfo(std::uint32_t ipv4, std::uint16_t port, std::uint16_t sequence) {
  std::vector<std::uint8_t> payload(6);
  // Address and port are given as host integers and stored high byte first: 0x0A090001 becomes 0A
  // 09 00 01, port 5000 becomes 13 88.
  StoreBe32(payload.data(), ipv4);
  StoreBe16(payload.data() + 4, port);
  return MakePacket(kPacketControlInfo, payload, sequence);
}

PacketPtr MakeRaceControl(std::size_t length, std::uint8_t fill) {
  return MakePacket(kPacketRaceControl, std::vector<std::uint8_t>(length, fill));
}

PacketPtr MakeType7(std::size_t length) {
  std::vector<std::uint8_t> payload(length);
  // The position as content makes shifted or cut payloads visible; it starts over at 0 after 255.
  for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(i);
  return MakePacket(kPacketType7, payload);
}

}  // namespace q7::testing
