// Packets of all eight types, built the way their makers build them (check values computed last).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/pipeline/packet.h"

namespace q7::testing {

using PacketPtr = std::unique_ptr<CPacket, PacketDeleter>;

// A packet of any type with the given payload (at most 1017 bytes) and sequence number.
PacketPtr MakePacket(std::uint8_t type, const std::vector<std::uint8_t>& payload, std::uint16_t sequence = 0);

// Type 0 with a good check value; the flag byte sets bit 5 when metaDataUnavailable.
PacketPtr MakeStreamInfoFor(const std::uint8_t* streamId16, std::uint16_t version, std::uint32_t crypt = 0,
                         bool metaDataUnavailable = false);
// The same, with the identifier 0x01 0x02 ... 0x10 shifted by seed.
PacketPtr MakeStreamInfo(std::uint8_t seed = 0, std::uint16_t version = 1);
// Type 1, plain, with a good check value.
PacketPtr MakeData(std::uint16_t version, std::uint8_t packetId, std::uint32_t timeStamp,
                   const std::vector<std::uint8_t>& values);
PacketPtr MakeType2(const std::vector<std::uint8_t>& payload = {});
PacketPtr MakeSilence(std::uint32_t count);
PacketPtr MakeEndOfPlayback();
PacketPtr MakeControlInfo(std::uint32_t ipv4, std::uint16_t port, std::uint16_t sequence = 0);
PacketPtr MakeRaceControl(std::size_t length = 143, std::uint8_t fill = 0x5A);
PacketPtr MakeType7(std::size_t length = 17);

}  // namespace q7::testing
