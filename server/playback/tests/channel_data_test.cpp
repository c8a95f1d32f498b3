// Channel values written into packets from samples laid out as a logged-data file holds them: each test's
// samples sit in a buffer of exactly their size, so a read past them is a sanitizer error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "server/playback/beacon_decoder.h"
#include "server/playback/channel_data.h"

using namespace q7;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A main header copy, one channel record and its samples.
struct Channel {
  Channel(std::int32_t clock, std::uint16_t code, std::uint16_t rate, std::uint16_t size, Bytes data,
          std::int32_t count)
      : header(1698), record(124), samples(std::move(data)) {
    std::memcpy(header.data() + 2, &clock, 4);
    std::memcpy(record.data() + 12, &count, 4);
    std::memcpy(record.data() + 16, &code, 2);
    std::memcpy(record.data() + 20, &size, 2);
    std::memcpy(record.data() + 22, &rate, 2);
    std::memcpy(record.data() + 32, "Speed", 5);
  }
  template <class T>
  static Channel Of(std::int32_t clock, std::uint16_t rate, const std::vector<T>& values, std::uint16_t code = 5) {
    Bytes bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return Channel(clock, code, rate, sizeof(T), std::move(bytes), std::int32_t(values.size()));
  }
  std::unique_ptr<CChanData> Plain() const {
    return std::make_unique<CChanData>(3, header.data(), record.data(), samples.data(), samples.size());
  }
  Bytes header, record, samples;
};

Bytes Write(IChanData& channel, std::uint64_t t, std::uint64_t slot = 100) {
  Bytes out(16, 0xEE);
  out.resize(channel.WriteSample(out.data(), t, slot));
  return out;
}

std::vector<std::int16_t> Ramp(int n) {
  std::vector<std::int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(std::int16_t(i));
  return v;
}

Bytes Be16(int v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

TEST(ChannelData, NominalClockWritesTheSampleAtTheTime) {
  const Channel c = Channel::Of(1000000, 100, Ramp(200));
  auto ch = c.Plain();
  EXPECT_EQ(Write(*ch, 1234), Be16(123));
  EXPECT_EQ(Write(*ch, 0), Be16(0));
  EXPECT_EQ(Write(*ch, 60000), Be16(199));  // past the end: the last sample
  EXPECT_EQ(ch->TimeToIndex(1234), 123u);
  EXPECT_EQ(ch->IndexToTime(123), 1230u);
  EXPECT_EQ(ch->GetChannelId(), 3);
  EXPECT_STREQ(ch->GetName(), "Speed");
}

TEST(ChannelData, ByteOrdersBySampleSize) {
  const double d = 1.5;
  Bytes native(8);
  std::memcpy(native.data(), &d, 8);
  struct Case {
    Channel channel;
    Bytes expected;
  } cases[] = {
      {Channel::Of<std::uint8_t>(1000000, 10, {0x81}), {0x81}},
      {Channel::Of<std::uint16_t>(1000000, 10, {0x1234}), {0x12, 0x34}},
      {Channel::Of<std::uint32_t>(1000000, 10, {0x12345678}), {0x12, 0x34, 0x56, 0x78}},
      {Channel::Of<double>(1000000, 10, {1.5}), native},
      {Channel(1000000, 5, 10, 3, Bytes{1, 2, 3}, 1), {}},  // a size the packets have no form for
  };
  for (const Case& c : cases) EXPECT_EQ(Write(*c.channel.Plain(), 0), c.expected) << c.channel.samples.size();
}

TEST(ChannelData, OffNominalClockWritesTheGreatestMagnitudePassed) {
  // At 10 Hz on a 1.024 MHz clock, t = 200 reaches index 2 and t = 400 index 4.
  const Channel c = Channel::Of<std::int16_t>(1024000, 10, {1, 5, -7, 3, 2, 9, 4});
  auto ch = c.Plain();
  EXPECT_EQ(Write(*ch, 200), Be16(5));
  EXPECT_EQ(Write(*ch, 400), Be16(-7 & 0xFFFF));  // the negative sample outweighs 3
  EXPECT_EQ(Write(*ch, 400), Be16(2));             // nothing passed: the sample at the cursor
  EXPECT_EQ(Write(*ch, 100), Be16(2));
  EXPECT_EQ(Write(*ch, 1000000000), Be16(9));  // a far time walks only the samples there are
  ch->Reset(0);
  EXPECT_EQ(Write(*ch, 200), Be16(5));
}

TEST(ChannelData, SamplesOutsideTheDataAreNeverRead) {
  // Counts of 0 and below play zeros; a count past the mapping stops at the last sample inside it.
  struct Case {
    std::int32_t count;
    std::size_t available;
    Bytes expected;
  } cases[] = {{0, 4, Be16(0)}, {-3, 4, Be16(0)}, {1000000, 4, Be16(0x0102)}, {2, 3, Be16(0x0304)}};
  for (const Case& k : cases) {
    Channel c(1000000, 5, 10, 2, Bytes{0x04, 0x03, 0x02, 0x01}, k.count);
    CChanData ch(0, c.header.data(), c.record.data(), c.samples.data(), k.available);
    EXPECT_EQ(Write(ch, 90000), k.expected) << k.count << " " << k.available;
  }
  Channel offClock(1024000, 5, 10, 2, Bytes{}, -1);
  EXPECT_EQ(Write(*offClock.Plain(), 5000), Be16(0));
}

TEST(ChannelData, GroupsByChannelCode) {
  for (auto [code, group] : {std::pair{125, 0}, {126, 1}, {40000, 0}, {8112, 1}})
    EXPECT_EQ(Channel::Of(1000000, 10, Ramp(1), std::uint16_t(code)).Plain()->GetGroup(), group) << code;
}

TEST(ChannelData, IteratorHandsOutTheSlotsSamplesOldestFirst) {
  const Channel c = Channel::Of(1000000, 50, Ramp(100));
  CChanDataIterator it(c.Plain(), 10);  // divisor 5
  EXPECT_EQ(Write(it, 0), Be16(0));    // below one slot: the first sample
  for (int k : {46, 47, 48, 49, 50}) EXPECT_EQ(Write(it, 1000), Be16(k)) << k;  // 920 ... 1000 ms
  EXPECT_EQ(Write(it, 1000), Be16(51));  // a sixth call goes past the slot's time
  EXPECT_EQ(Write(it, 1100), Be16(51));
  it.Reset(0);
  EXPECT_EQ(Write(it, 1100), Be16(51));
  EXPECT_EQ(it.GetRate(), 50);
  EXPECT_EQ(it.GetChannelId(), 3);
}

// Beacons -------------------------------------------------------------------------------------------------

constexpr std::uint16_t Low(int p) { return std::uint16_t(0xC000 | p); }
constexpr std::uint16_t High(int p) { return std::uint16_t(0x8000 | p); }
constexpr std::uint16_t Time(int p) { return std::uint16_t(0x4000 | (p & 0x3FFF)); }
constexpr std::uint16_t End(int p) { return std::uint16_t(p); }

struct Reported {
  double timeUs;
  std::uint32_t code;
  std::uint16_t value;
};

TEST(BeaconDecoder, WordsMakeABeaconInTheSecondOfItsLowPart) {
  vrn::CBeaconDecoder decoder(10, 1.0);
  std::vector<Reported> seen;
  decoder.SetCallback([&](double t, const vrn::BeaconData& b) {
    seen.push_back({t, b.code, b.value});
    return false;  // the decoder reports the beacon whatever the callback says
  });
  EXPECT_FALSE(decoder.AddSample(25, Low(0x0123)));
  EXPECT_FALSE(decoder.AddSample(26, High(0x0001)));
  EXPECT_FALSE(decoder.AddSample(27, Time(250)));
  EXPECT_TRUE(decoder.AddSample(28, End(0x42)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].timeUs, 2250000.0);  // start index 20 at 10/s, plus 250 ms
  EXPECT_EQ(seen[0].code, 0x0123u | (1u << 14));
  EXPECT_EQ(seen[0].value, 0x42);
}

TEST(BeaconDecoder, SequencesThatReportOrNot) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::uint16_t>> words;
    std::vector<double> timesUs;
  } cases[] = {
      {"a time payload of 0 is a whole second", {{5, Low(1)}, {6, High(1)}, {7, Time(0)}, {8, End(1)}}, {1000000}},
      {"bit 13 makes the time negative", {{25, Low(1)}, {26, High(1)}, {27, Time(-1)}, {28, End(1)}}, {1999000}},
      {"a negative beacon time is 0", {{0, Low(1)}, {1, High(1)}, {2, Time(-500)}, {3, End(1)}}, {0}},
      {"an end word without a time word clears the beacon",
       {{25, Low(1)}, {26, High(1)}, {28, End(1)}, {29, Time(100)}, {30, End(1)}}, {}},
      {"a later low part after the high part starts again",
       {{5, Low(1)}, {6, High(1)}, {35, Low(2)}, {36, High(2)}, {37, Time(10)}, {38, End(1)}}, {3010000}},
      {"repeated low parts keep the first second",
       {{5, Low(1)}, {15, Low(2)}, {16, High(2)}, {17, Time(10)}, {18, End(1)}}, {10000}},
  };
  for (const Case& c : cases) {
    vrn::CBeaconDecoder decoder(10, 1.0);
    std::vector<double> times;
    decoder.SetCallback([&](double t, const vrn::BeaconData&) { return times.emplace_back(t), true; });
    for (auto [i, w] : c.words) decoder.AddSample(i, w);
    EXPECT_EQ(times, c.timesUs) << c.what;
  }
}

TEST(BeaconDecoder, TheFilterSeesTheStartIndex) {
  vrn::CBeaconDecoder decoder(10, 1.0);
  std::vector<std::int32_t> asked;
  int reported = 0;
  decoder.SetFilter([&](std::int32_t start) { return asked.push_back(start), start != 20; });
  decoder.SetCallback([&](double, const vrn::BeaconData&) { return ++reported, true; });
  for (int base : {20, 40})
    for (std::uint16_t w : {Low(1), High(1), Time(5), End(1)}) decoder.AddSample(base + 5, w);
  EXPECT_EQ(asked, (std::vector<std::int32_t>{20, 40}));
  EXPECT_EQ(reported, 1);
}

TEST(BeaconChannel, WritesTheLastBeaconRecordWithTheTimeOffset) {
  // 39 words over 4 s give the rate of 10 per second back.
  std::vector<std::uint16_t> words(39, 0);
  words[25] = Low(0x123);
  words[26] = High(1);
  words[27] = Time(250);
  words[28] = End(0x42);
  const Channel c = Channel::Of(1000000, 999, words, 110);
  CBeaconChanData beacon(0, c.header.data(), c.record.data(), c.samples.data(), c.samples.size());
  const Bytes zero(8, 0);
  EXPECT_EQ(Write(beacon, 5000), zero);  // without a decoder the record stays zero
  beacon.SetDuration(4.0);
  EXPECT_EQ(beacon.GetRate(), 10);
  beacon.Reset(0);
  EXPECT_EQ(Write(beacon, 2800), zero);
  const Bytes at2250{0x00, 0x00, 0x08, 0xCA, 0x00, 0x42, 0, 0};
  EXPECT_EQ(Write(beacon, 2900), at2250);
  EXPECT_EQ(Write(beacon, 60000), at2250);  // the same record between beacons, and past the words
  beacon.Reset(60000);
  EXPECT_EQ(Write(beacon, 2800), zero);
  EXPECT_EQ(Write(beacon, 2900), (Bytes{0x00, 0x00, 0xF3, 0x2A, 0x00, 0x42, 0, 0}));  // 62250
}

}  // namespace
