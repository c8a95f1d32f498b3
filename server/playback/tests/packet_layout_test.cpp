// Spreading channels over the data packets of a second.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "server/playback/packet_layout.h"

using namespace q7;

namespace {

using Ids = std::vector<std::uint16_t>;

std::vector<LayoutChannel> Many(int n, std::uint16_t rate, std::uint16_t size, std::int16_t group = 0) {
  return std::vector<LayoutChannel>(n, LayoutChannel{rate, size, group});
}

// The slots of a second that carry the channel.
std::set<int> SlotsOf(const PacketLayout& layout, std::uint16_t channel) {
  std::set<int> slots;
  // Ids of group g start at g times slotsPerSecond, so the remainder gives the slot in any group.
  // A channel listed twice in a packet counts once.
  for (const auto& [id, channels] : layout.packets)
    for (std::uint16_t c : channels)
      if (c == channel) slots.insert(id % layout.slotsPerSecond);
  return slots;
}

TEST(PacketLayout, SlotsPerSecondFollowTheRatesAndThePacketSize) {
  struct Case {
    const char* what;
    std::vector<LayoutChannel> channels;
    // With 150 four-byte channels at 20 Hz, 10 slots need two samples each, 1200 bytes, while 20
    // slots need one, 600.
    int expected;
  } cases[] = {
      {"slow channels", Many(3, 10, 2), 10},
      {"a 25 Hz channel", {{100, 2, 0}, {25, 2, 0}}, 50},
      {"1200 bytes at 10 but 600 at 20", Many(150, 20, 4), 20},
      {"1000 bytes exactly stay", Many(125, 20, 4), 10},
      {"too much even at 200", Many(300, 200, 4), 200},
      {"with a second group at most 100", [] {
         auto c = Many(300, 200, 4);
         c[0].group = 1;
         return c;
       }(), 100},
      {"from 50: 100 then 250 is too many", [] {
         // At 50 slots, two one-byte samples from each of 600 channels make 1200 bytes; at 100
         // slots one each makes 600, with room for the 25 Hz channel.
         auto c = Many(600, 100, 1);
         c.push_back({25, 1, 0});
         return c;
       }(), 100},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseSlotsPerSecond(c.channels), c.expected) << c.what;
}

TEST(PacketLayout, ChannelsTakeTheirSlots) {
  const PacketLayout fast = LayOutChannels({{100, 2, 0}, {25, 4, 0}});
  ASSERT_EQ(fast.slotsPerSecond, 50);
  EXPECT_EQ(fast.packets.at(0), (Ids{0, 0, 1}));  // 100 Hz twice per slot, 25 Hz from slot 0
  EXPECT_EQ(fast.packets.at(1), (Ids{0, 0}));
  // Two samples of 2 bytes plus one of 4.
  EXPECT_EQ(fast.bytes[0], 8u);
  EXPECT_EQ(SlotsOf(fast, 1).size(), 25u);

  const PacketLayout slow = LayOutChannels(Many(10, 2, 2));
  ASSERT_EQ(slow.slotsPerSecond, 10);
  // A 2 Hz channel takes every fifth slot, and the start moves on by one per channel: channel 7
  // lands in slots 2 and 7.
  for (std::uint16_t k = 0; k < 10; ++k) EXPECT_EQ(SlotsOf(slow, k), (std::set<int>{k % 5, k % 5 + 5})) << k;

  const PacketLayout twenty = BuildPacketLayout({{20, 2, 0}}, 50, false);
  // 50 / 20 is not whole; a step of 2 sends 25 times a second, not 20.
  EXPECT_EQ(SlotsOf(twenty, 0).size(), 25u);  // step 2
}

TEST(PacketLayout, GroupsAndLeftOutChannels) {
  const PacketLayout grouped = LayOutChannels({{10, 2, 0}, {10, 2, 1}, {0, 2, 0}});
  EXPECT_EQ(grouped.groups.at(0).front(), 0);
  EXPECT_EQ(grouped.groups.at(1).front(), 10);  // id g·P + slot
  EXPECT_EQ(grouped.packets.at(10), (Ids{1}));
  EXPECT_EQ(grouped.leftOut, (Ids{2}));  // a rate of 0 has no slot
  // Two groups of 10 slots, counted by packet id.
  EXPECT_EQ(grouped.bytes.size(), 20u);

  // 300 four-byte channels at 200 Hz: 250 fill each packet's 1000 bytes, the rest have no room.
  const PacketLayout full = LayOutChannels(Many(300, 200, 4));
  EXPECT_EQ(full.leftOut.size(), 50u);
  // Room goes to channels in index order, so the last ones drop out.
  EXPECT_EQ(full.leftOut.front(), 250);
  for (std::uint32_t b : full.bytes) EXPECT_LE(b, kMaxSampleBytes);

  // With two groups every packet id stays below 256.
  auto two = Many(300, 200, 4);
  two[299].group = 1;
  const PacketLayout capped = LayOutChannels(two);
  // At 200 slots group 1 would reach id 399; at 100 it ends at 199.
  EXPECT_LT(capped.packets.rbegin()->first, 256);
}

}  // namespace
