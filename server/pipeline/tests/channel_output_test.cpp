/*
 * Checks how channel samples in a packet become numbers and text. MakeChannel supplies a
 * definition; an item built from it reads big-endian bytes, computes raw * mul / div + offset,
 * converts the unit if the display asks for it and appends the value. A list of items splits one
 * payload among them in the order they were added, and FormatValue turns a value into text by
 * decimals or by enum name. One test installs a unit table in the global application context and
 * must take it out again, because other items are expected to find none.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/app/app_context.h"
#include "common/units/quantity_mgr.h"
#include "server/pipeline/channel_output.h"
#include "server/pipeline/tests/export_util.h"

using namespace q7;
using exporttest::ChannelDef;
using exporttest::MakeChannel;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The index selects how the raw word is read: 0 and 1 take the low 8 bits signed and unsigned, 2
// and 3 the low 16, 4 and 5 all 32, and 6 and 7 read it as a float. Higher bits are ignored, so
// 0x1234FFFE gives -2 at index 2. Indexes outside 0 to 7 give 0.
TEST(RawToDouble, EachIndex) {
  const struct {
    std::uint32_t raw;
    int index;
    double value;
  } cases[] = {
      {0xFFFFFF80, 0, -128}, {0xFFFFFF80, 1, 128},          {0x1234FFFE, 2, -2},       {0x1234FFFE, 3, 65534},
      {0xFFFFFFFF, 4, -1},   {0xFFFFFFFF, 5, 4294967295.0}, {0x3F800000, 6, 1.0},      {0xC0200000, 7, -2.5},
      {0x3F800000, 8, 0},    {0x3F800000, -1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RawToDouble(c.raw, c.index), c.value) << c.index;
}

// Two scaled rows by hand: Int8u 0x0A is 10 * 2 / 4 + 1 = 6, and the Real64 bytes are -2.5, so
// -2.5 * 2 / 4 + 1 = -0.25.
TEST(ChannelOutputItem, DecodesEachEncoding) {
  const struct {
    const char* what;
    DataType type;
    double mul, div, offset;
    Bytes bytes;
    // Bytes the sample consumed; 0 means that it was cut short or its type is unknown, and then no
    // value is stored.
    std::size_t used;
    double value;
  } cases[] = {
      {"Int16", DataType::Int16, 1, 1, 0, {0xFF, 0xFE}, 2, -2.0},
      {"Int16u", DataType::Int16u, 1, 1, 0, {0xFF, 0xFE}, 2, 65534.0},
      {"Real32", DataType::Real32, 1, 1, 0, {0x3F, 0x80, 0x00, 0x00}, 4, 1.0},
      {"Real32 scaled", DataType::Real32, 2, 4, 1, {0x3F, 0x80, 0x00, 0x00}, 4, 1.5},
      {"Int8u scaled", DataType::Int8u, 2, 4, 1, {0x0A}, 1, 6.0},
      {"Int8", DataType::Int8, 1, 1, 0, {0x80}, 1, -128.0},
      {"Int32", DataType::Int32, 1, 1, 0, {0xFF, 0xFF, 0xFF, 0xFE}, 4, -2.0},
      {"Int32u", DataType::Int32u, 1, 1, 0, {0xFF, 0xFF, 0xFF, 0xFE}, 4, 4294967294.0},
      {"Real64", DataType::Real64, 1, 1, 0, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, 8, 1.5},
      {"Real64 scaled", DataType::Real64, 2, 4, 1, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}, 8, -0.25},
      {"Int16 short", DataType::Int16, 1, 1, 0, {0xFF}, 0, 0},
      {"Real64 short", DataType::Real64, 1, 1, 0, {0x3F, 0xF8, 0, 0, 0, 0, 0}, 0, 0},
      {"unknown type", static_cast<DataType>(42), 1, 1, 0, {1, 2, 3, 4}, 0, 0},
  };
  for (const auto& c : cases) {
    auto channel = MakeChannel({.id = 1, .name = "c", .encoding = c.type, .mul = c.mul, .div = c.div, .offset = c.offset});
    CChannelOutputItem item(10, *channel, false);
    EXPECT_EQ(item.ReadSample(c.bytes.data(), c.bytes.size()), c.used) << c.what;
    if (c.used != 0) {
      // An assertion rather than an expectation, because the next line indexes the first value.
      ASSERT_EQ(item.GetValues().size(), 1u) << c.what;
      EXPECT_EQ(item.GetValues()[0], c.value) << c.what;
    } else {
      EXPECT_TRUE(item.GetValues().empty()) << c.what;
    }
  }

  // A beacon: bits 0-31 from bytes 0-3, bits 32-47 from bytes 4-5; bytes 6-7 unused.
  auto beacon = MakeChannel({.id = 1, .name = "b", .encoding = DataType::Beacon});
  CChannelOutputItem item(10, *beacon, false);
  const Bytes b = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  ASSERT_EQ(item.ReadSample(b.data(), b.size()), 8u);
  // The 48 bits travel as the bit pattern of the double, not as its numeric value, so they have to
  // be read back with a bit cast.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(item.GetValues()[0]), 0x00009ABC12345678ull);
  EXPECT_EQ(item.GetRawTypeIndex(), kRawBeacon);
}

TEST(ChannelOutputItems, EntriesConsumeThePayloadExactlyOrAllLoseTheirValues) {
  auto c5 = MakeChannel({.id = 5, .name = "a", .encoding = DataType::Int8u});
  auto c6 = MakeChannel({.id = 6, .name = "b", .encoding = DataType::Int16});
  CChannelOutputItem i5(10, *c5, false), i6(10, *c6, false);
  CChannelOutputItems list;
  list.Add(&i5);
  list.Add(&i6);
  // The same item twice means two samples of that channel in one packet, with the other channel's
  // sample between them.
  list.Add(&i5);
  // Split as 01 for i5, FF FE for i6 and 02 for i5 again, which gives {1, 2} and {-2}.
  const Bytes four = {0x01, 0xFF, 0xFE, 0x02};
  ASSERT_TRUE(list.Update(four.data(), four.size()));
  EXPECT_EQ(i5.GetValues(), (std::vector<double>{1, 2}));
  EXPECT_EQ(i6.GetValues(), (std::vector<double>{-2}));

  const struct {
    const char* what;
    Bytes bytes;
  } failing[] = {{"one byte left over", {1, 2, 3, 4, 5}}, {"one byte short", {1, 2, 3}}, {"empty", {}}};
  for (const auto& f : failing) {
    // Fills both items first, so that the empty lists below prove the failing update cleared them,
    // including samples that had decoded well before the mismatch.
    ASSERT_TRUE(list.Update(four.data(), four.size()));
    // The empty payload is passed as a null pointer with size 0, which Update has to accept and
    // refuse like any other wrong length.
    EXPECT_FALSE(list.Update(f.bytes.empty() ? nullptr : f.bytes.data(), f.bytes.size())) << f.what;
    EXPECT_TRUE(i5.GetValues().empty()) << f.what;
    EXPECT_TRUE(i6.GetValues().empty()) << f.what;
  }
  CChannelOutputItems none;
  EXPECT_FALSE(none.Update(four.data(), four.size()));  // a packet nobody describes
}

// A list decodes again only the samples whose bytes changed since its last update: what it leaves stands,
// unless another packet's list decoded into one of its items meanwhile or its last update failed.
TEST(ChannelOutputItems, OnlyChangedSamplesAreDecodedAgainAndTheValuesAreAlwaysThePackets) {
  // Scaled by 3 / 2, so the bytes 1, 2 and 4 appear in the table as 1.5, 3 and 6.
  auto c5 = MakeChannel({.id = 5, .name = "a", .encoding = DataType::Int8u, .mul = 3, .div = 2});
  auto c6 = MakeChannel({.id = 6, .name = "b", .encoding = DataType::Int16});
  CChannelOutputItem i5(10, *c5, false), i6(10, *c6, false);
  CChannelOutputItems a, b;
  a.Add(&i5);
  a.Add(&i6);
  a.Add(&i5);
  // Item i6 now sits in both lists, as when two packets carry the same channel.
  b.Add(&i6);
  const struct {
    const char* what;
    CChannelOutputItems* list;
    Bytes bytes;
    bool ok;
    // What WasUnchanged must report: true only if the bytes match the list's last update and its
    // items still hold that update's values.
    bool unchanged;
    std::vector<double> five, six;
  } steps[] = {
      {"first", &a, {0x01, 0xFF, 0xFE, 0x02}, true, false, {1.5, 3}, {-2}},
      {"the same bytes", &a, {0x01, 0xFF, 0xFE, 0x02}, true, true, {1.5, 3}, {-2}},
      {"an item's second sample", &a, {0x01, 0xFF, 0xFE, 0x04}, true, false, {1.5, 6}, {-2}},
      {"another list's item", &b, {0x00, 0x07}, true, false, {1.5, 6}, {7}},
      {"the same bytes after it", &a, {0x01, 0xFF, 0xFE, 0x04}, true, false, {1.5, 6}, {-2}},
      {"a short packet", &a, {0x01, 0xFF}, false, false, {}, {}},
      {"the bytes before it", &a, {0x01, 0xFF, 0xFE, 0x04}, true, false, {1.5, 6}, {-2}},
      {"every sample", &a, {0x02, 0x00, 0x01, 0x00}, true, false, {3, 0}, {1}},
  };
  // The steps share the two items, so their order matters. After b has set i6 to 7, list a gets
  // the same bytes as before but must decode again to restore -2. After the short packet has
  // emptied both items, the earlier bytes must again count as changed.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.list->Update(step.bytes.data(), step.bytes.size()), step.ok);
    // The flag is checked only after an update that succeeded.
    if (step.ok) {
      EXPECT_EQ(step.list->WasUnchanged(), step.unchanged);
    }
    EXPECT_EQ(i5.GetValues(), step.five);
    EXPECT_EQ(i6.GetValues(), step.six);
  }
}

// The values image's numbers are formatted in ASCII; they must read exactly as the wide formatting.
TEST(FormatFixedAscii, GivesTheWideFormattingsCharactersForEveryKindOfValue) {
  auto ascii = [](double value, int decimals) {
    char buffer[kMaxFixedTextLength];
    // The returned length alone bounds the text, so no terminator is relied on.
    const std::size_t n = FormatFixedAscii(value, decimals, buffer);
    return std::wstring(buffer, buffer + n);
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The wide formatter supplies the expected text, so the rows list inputs only. An exact half
  // such as 0.125 at two decimals goes to the even digit, 0.12, while 0.15 is stored slightly
  // below its decimal value and gives 0.1.
  const struct {
    double value;
    int decimals;
  } edges[] = {
      // halves of the binary value round to even; values a hair off a half do not
      {0.125, 2}, {0.375, 2}, {2.5, 0}, {3.5, 0}, {-2.5, 0}, {0.05, 1}, {0.15, 1}, {0.25, 1}, {1.0005, 3},
      {std::nextafter(2.5, 3.0), 0}, {std::nextafter(2.5, 2.0), 0},
      // signs, zeros and what rounds to zero
      {0.0, 0}, {-0.0, 2}, {-0.04, 1}, {-0.06, 1}, {1e-300, 5},
      // the fast path's ends: 2^40 scaled, 18 decimals, more than 18, the most decimals
      {1099511627775.5, 0}, {1099511627776.5, 0}, {4503599627370497.0, 0}, {109951162.77755, 4},
      {0.123456789012345678, 18}, {0.123456789012345678, 19}, {1.0 / 3, 40}, {2.0 / 3, 255},
      // large, tiny and not numbers
      {1e300, 2}, {std::numeric_limits<double>::max(), 255}, {std::numeric_limits<double>::denorm_min(), 255},
      {inf, 2}, {-inf, 0}, {nan, 1}, {-nan, 1},
  };
  for (const auto& e : edges)
    EXPECT_EQ(ascii(e.value, e.decimals), FormatFixed(e.value, e.decimals)) << e.value << " at " << e.decimals;

  // Engineering values (raw x mul / div + offset) and arbitrary bit patterns at every common precision.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    const int decimals = static_cast<int>(random() % 10);
    const auto raw = static_cast<double>(static_cast<std::int32_t>(random()));
    // Even rounds scale a signed 32-bit raw value by 1..1000 over 1..997 and add an offset from
    // -12.5 to 12.375. Odd rounds take any 64 bits as a double, which also brings in infinities,
    // NaNs and extreme exponents.
    const double value = i % 2 == 0 ? raw * static_cast<double>(random() % 1000 + 1) / static_cast<double>(random() % 997 + 1) +
                                          static_cast<double>(static_cast<int>(random() % 200) - 100) / 8
                                    : std::bit_cast<double>(random());
    // Stops at the first mismatch, since one formatting error could otherwise be reported many
    // thousands of times.
    ASSERT_EQ(ascii(value, decimals), FormatFixed(value, decimals)) << value << " at " << decimals;
  }
}

TEST(ChannelOutputItem, TextOfValues) {
  const struct {
    int dps;
    double value;
    std::wstring text;
  } fixed[] = {{2, 3.14159, L"3.14"}, {0, 3.6, L"4"}, {3, -0.5, L"-0.500"}, {1, 1e6, L"1000000.0"}};
  for (const auto& f : fixed) {
    EXPECT_EQ(FormatFixed(f.value, f.dps), f.text);
    auto channel = MakeChannel({.id = 1, .name = "c", .dps = static_cast<std::uint8_t>(f.dps)});
    EXPECT_EQ(CChannelOutputItem(10, *channel, false).FormatValue(f.value), f.text);
  }
  // Argument 0 is the precision and argument 1 the value. 2.25 is an exact half at one decimal and
  // rounds to the even digit, 2.2.
  EXPECT_EQ(FormatFixedText(L"[{1:.{0}f}]", 1, 2.25), L"[2.2]");

  // An enum channel shows names, so its two decimals play no part below.
  auto gear = MakeChannel({.id = 1, .name = "g", .kind = ChannelType::Enum, .dps = 2});
  CChannelOutputItem item(10, *gear, false);
  item.AddEnumName(65535, L"R");
  item.AddEnumName(2, L"Second");
  item.AddEnumName(2, L"Later");  // the first name stays
  // The value is cut to an integer and its low 16 bits select the name: 2.9 gives 2, 65538 - 65536
  // gives 2, and -65537.9 becomes -65537 and then 65535. A number without a name, a NaN, an
  // infinity or a value too large for an integer gives empty text.
  const struct {
    double value;
    std::wstring text;
  } names[] = {{-1, L"R"},        {65535, L"R"}, {2, L"Second"}, {2.9, L"Second"}, {65538, L"Second"},
               {-65537.9, L"R"},  {3, L""},      {std::nan(""), L""},
               {std::numeric_limits<double>::infinity(), L""}, {1e300, L""}};
  for (const auto& n : names) EXPECT_EQ(item.FormatValue(n.value), n.text) << n.value;

  const Bytes minusOne = {0xFF, 0xFF};
  // A signed encoding decodes FF FF as -1, yet the name was registered under 65535; both have the
  // same low 16 bits, so the name is still found.
  auto int16Enum = MakeChannel({.id = 1, .name = "e", .encoding = DataType::Int16, .kind = ChannelType::Enum});
  CChannelOutputItem e(10, *int16Enum, false);
  e.AddEnumName(65535, L"Fault");
  ASSERT_EQ(e.ReadSample(minusOne.data(), 2), 2u);
  EXPECT_EQ(e.FormatValue(e.GetValues()[0]), L"Fault");
}

// The expected count is rate / packetRate rounded up, at least 1: 100 / 30 gives 4. Huge quotients
// are capped by sample size, at 1001 for one byte, 500 for two, 250 for four and 125 for eight. A
// packet rate that is not positive, or a rate that is infinite or NaN, gives 1, but a quotient of
// finite rates that overflows still gets the cap.
TEST(ChannelOutputItem, ReservesTheSamplesOnePacketCanCarry) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double packetRate;
    double rate;
    DataType type;
    std::uint64_t expected;
  } cases[] = {
      {30, 100, DataType::Int16, 4},     {10, 100, DataType::Int16, 10},   {30, 5, DataType::Int16, 1},
      {30, 30, DataType::Int16, 1},      {0, 100, DataType::Int16, 1},     {-1, 100, DataType::Int16, 1},
      {30, 1e300, DataType::Int16, 500}, {30, 1e300, DataType::Int8, 1001}, {30, 1e300, DataType::Beacon, 125},
      {30, 1e300, DataType::Real64, 125}, {1e-300, 1e10, DataType::Int32, 250},
      {30, inf, DataType::Int16, 1},     {30, std::nan(""), DataType::Int16, 1}, {std::nan(""), 100, DataType::Int16, 1},
  };
  for (const auto& c : cases) {
    auto channel = MakeChannel({.id = 1, .name = "c", .encoding = c.type, .rate = c.rate});
    CChannelOutputItem item(c.packetRate, *channel, false);
    EXPECT_EQ(item.GetExpectedSamples(), c.expected) << c.packetRate << " " << c.rate;
    // The room is reserved at construction, so appending that many samples does not reallocate.
    EXPECT_GE(item.GetValues().capacity(), c.expected);
  }
}

TEST(ChannelOutputItem, DisplayAndUnitConversion) {
  auto speed = MakeChannel({.id = 1, .name = "s", .unit = "km/h", .dps = 1, .aliasUnit = "mph", .aliasDps = 3});
  auto plain = MakeChannel({.id = 2, .name = "p", .unit = "km/h", .dps = 1});
  // The last constructor argument asks for the alias display; a channel without one falls back to
  // its own unit, as plain shows.
  EXPECT_EQ(CChannelOutputItem(10, *speed, true).GetDisplay().GetUnit(), "mph");
  EXPECT_EQ(CChannelOutputItem(10, *speed, false).GetDisplay().GetUnit(), "km/h");
  EXPECT_EQ(CChannelOutputItem(10, *plain, true).GetDisplay().GetUnit(), "km/h");  // empty alias display

  // Without a unit table there is nothing to convert with.
  ASSERT_EQ(GetAppContext()->GetUnits(), nullptr);
  CChannelOutputItem unconverted(10, *speed, true);
  EXPECT_FALSE(unconverted.HasConverter());

  auto* table = new CQuantityMgr();
  IQuantity* velocity = table->AddQuantity("m/s", L"Velocity", "m.s-1");
  ASSERT_NE(velocity, nullptr);
  velocity->AddUnit(L"Metres per second", "m/s", L"", false);
  // Factors count units per m/s, so going from km/h to mph multiplies by (3600 / 1609.344) / 3.6,
  // which is 1 / 1.609344.
  velocity->AddUnit(L"Kilometres per hour", "km/h", L"", false)->SetConversion(3.6, 0);
  velocity->AddUnit(L"Miles per hour", "mph", L"", false)->SetConversion(3600 / 1609.344, 0);
  table->Optimise();
  GetAppContext()->SetUnits(table);
  {
    // The inner block ends the life of both items before the table is withdrawn from the context.
    CChannelOutputItem converted(10, *speed, true);  // km/h on the wire, mph shown
    EXPECT_TRUE(converted.HasConverter());
    const Bytes raw = {0x00, 0xA1};  // 161 km/h
    ASSERT_EQ(converted.ReadSample(raw.data(), 2), 2u);
    EXPECT_NEAR(converted.GetValues()[0], 161 / 1.609344, 1e-9);
    // Three decimals because the alias display brings its own precision along with its unit; the
    // channel's own display would show one.
    EXPECT_EQ(converted.FormatValue(converted.GetValues()[0]), L"100.041");
    CChannelOutputItem same(10, *speed, false);  // shown as sent
    EXPECT_FALSE(same.HasConverter());
  }
  // The context is global, so the table must not stay for tests that run later.
  GetAppContext()->SetUnits(nullptr);
}

}  // namespace
