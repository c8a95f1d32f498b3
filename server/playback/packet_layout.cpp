/*
 * Spreads channels over the packets of one second. Each channel is given a start slot, a step and
 * a number of samples per slot, and is then entered in every packet it touches. The slot rate is
 * found by building trial layouts without groups or a byte limit; the final layout applies both.
 */
#include "server/playback/packet_layout.h"

#include <algorithm>

namespace q7 {

namespace {

struct Placement {
  std::uint16_t start;
  std::uint16_t step;
  std::uint16_t perSlot;
};

// Slow channels take turns at the start slot so that they do not pile up in slot 0. At P = 10, two
// channels of rate 2 get slots 0, 5 and 1, 6, while rate 50 puts 5 samples in every slot. The rate
// must not be 0, since P is divided by it.
Placement Place(const LayoutChannel& c, std::uint16_t P, std::uint16_t& counter) {
  Placement p{0, 1, 1};
  if (c.rate < P) {
    p.start = counter;
    counter = std::uint16_t((counter + 1) % P);
    p.step = std::uint16_t(P / c.rate);
  } else {
    p.perSlot = std::uint16_t(c.rate / P);
  }
  return p;
}

// Calls visit(slot) for every slot the channel occupies, once each.
template <class Visit>
void ForEachSlot(const Placement& p, std::uint16_t P, Visit visit) {
  std::uint32_t s = p.start;
  do {
    visit(std::uint16_t(s));
    s += p.step;
    if (s >= P) s -= P;
  } while (s != p.start);
}

}  // namespace

PacketLayout BuildPacketLayout(const std::vector<LayoutChannel>& channels, std::uint16_t P, bool useGroups,
                               std::uint32_t byteLimit) {
  PacketLayout layout;
  layout.slotsPerSecond = P;
  layout.bytes.assign(2u * P, 0);
  if (P == 0) return layout;
  std::uint16_t counter = 0;
  for (std::size_t k = 0; k < channels.size(); ++k) {
    const LayoutChannel& c = channels[k];
    const auto id = std::uint16_t(k);
    if (c.rate == 0) {
      layout.leftOut.push_back(id);  // no slot holds a channel that never samples
      continue;
    }
    const Placement p = Place(c, P, counter);
    const std::int16_t g = useGroups ? std::clamp<std::int16_t>(c.group, 0, 1) : 0;
    const std::uint32_t add = std::uint32_t(p.perSlot) * c.size;
    // All the channel's slots are checked before anything is stored, so a channel is placed whole
    // or not at all.
    if (byteLimit != 0) {
      bool fits = true;
      ForEachSlot(p, P, [&](std::uint16_t s) { fits = fits && layout.bytes[g * P + s] + add <= byteLimit; });
      if (!fits) {
        layout.leftOut.push_back(id);
        continue;
      }
    }
    std::vector<std::uint16_t>& entries = layout.groups[g];
    ForEachSlot(p, P, [&](std::uint16_t s) {
      const auto packetId = std::uint16_t(g * P + s);
      if (std::find(entries.begin(), entries.end(), packetId) == entries.end()) entries.push_back(packetId);
      layout.packets[packetId].insert(layout.packets[packetId].end(), p.perSlot, id);
      layout.bytes[packetId] += add;
    });
  }
  return layout;
}

std::uint16_t ChooseSlotsPerSecond(const std::vector<LayoutChannel>& channels) {
  const bool twoGroups = std::any_of(channels.begin(), channels.end(), [](const LayoutChannel& c) {
    return c.rate != 0 && c.group > 0;
  }) && std::any_of(channels.begin(), channels.end(), [](const LayoutChannel& c) {
    return c.rate != 0 && c.group <= 0;
  });
  const std::uint32_t limit = twoGroups ? 100 : 200;
  const bool any25 = std::any_of(channels.begin(), channels.end(), [](const LayoutChannel& c) { return c.rate == 25; });
  // At 10 slots, 25 / 10 would truncate to 2 samples a slot, or 20 a second; at 50 the channel
  // takes every second slot.
  const std::uint32_t base = any25 ? 50 : 10;
  std::uint32_t P = base;
  // The 1-2-5 series from the start: 2, 5, 10, 20, 50, 100, ... times it.
  static constexpr std::uint32_t kSteps[] = {2, 5, 10};
  for (std::uint32_t n = 0, decade = 1;; ++n) {
    const PacketLayout layout = BuildPacketLayout(channels, std::uint16_t(P), false);
    if (*std::max_element(layout.bytes.begin(), layout.bytes.end()) <= kMaxSampleBytes) break;
    // Base 10 tries 10, 20, 50, 100, 200; base 50 tries 50 and 100, as 250 is past either limit.
    if (n > 0 && n % 3 == 0) decade *= 10;
    const std::uint32_t value = base * kSteps[n % 3] * decade;
    if (value > limit) break;
    P = value;
  }
  return std::uint16_t(P);
}

PacketLayout LayOutChannels(const std::vector<LayoutChannel>& channels) {
  return BuildPacketLayout(channels, ChooseSlotsPerSecond(channels), true, kMaxSampleBytes);
}

}  // namespace q7
