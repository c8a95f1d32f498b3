// How the channels of a logged-data file are spread over the data packets of
// one second: P slots a second, one packet per group and slot (id g·P + slot),
// each packet listing the channels whose samples it carries.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace q7 {

struct LayoutChannel {
  std::uint16_t rate = 0;  // samples per second
  std::uint16_t size = 0;  // bytes per sample in a packet
  std::int16_t group = 0;
};

struct PacketLayout {
  std::uint16_t slotsPerSecond = 10;
  std::map<std::uint16_t, std::vector<std::uint16_t>> packets;  // packet id -> channel ids, one per sample
  std::map<std::int16_t, std::vector<std::uint16_t>> groups;     // group -> its packet ids, in the order made
  std::vector<std::uint32_t> bytes;                              // sample bytes per packet id (2·P entries)
  std::vector<std::uint16_t> leftOut;                            // channel ids that have no place, in id order
};

// Sample bytes a data packet may carry: with its 23 header bytes it stays within a 1024-byte packet.
inline constexpr std::uint32_t kMaxSampleBytes = 1000;

// The layout at P slots a second. Channels of rate 0 are left out; with a byte limit, so is a channel
// that would take any of its packets past it.
PacketLayout BuildPacketLayout(const std::vector<LayoutChannel>& channels, std::uint16_t slotsPerSecond,
                               bool useGroups, std::uint32_t byteLimit = 0);

// The slots a second for the channels (index = channel id): 10, or 50 when a channel runs at 25 Hz, raised along
// 1-2-5 steps while a packet of the ungrouped layout carries more than 1000 bytes. Up to 200; up to 100 when
// the channels form more than one group, so that every packet id fits the packet's id byte.
std::uint16_t ChooseSlotsPerSecond(const std::vector<LayoutChannel>& channels);

// The final layout: P chosen as above, the channels in their groups, those that do not fit left out.
PacketLayout LayOutChannels(const std::vector<LayoutChannel>& channels);

}  // namespace q7
