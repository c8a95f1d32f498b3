/*
 * Exercises the metadata model through its public calls: keyed containers and their observer,
 * starting values, the engineering formula, name tables, id lists and flags derived from other
 * fields. Small helpers build shared elements, and Names reads a container back through ForEach,
 * so one comparison with a list checks contents and visiting order together. Every test builds its
 * own objects, but within a test later expectations count on what earlier steps left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "server/metadata/metadata.h"

using namespace q7;

namespace {

std::shared_ptr<CChannelDescriptor> Channel(std::uint16_t id, const std::string& name) {
  auto c = std::make_shared<CChannelDescriptor>();
  c->SetId(id);
  c->SetName(name);
  return c;
}

std::shared_ptr<CMetaDetail> Detail(const std::string& name) {
  auto d = std::make_shared<CMetaDetail>();
  d->SetName(name);
  return d;
}

template <class Container>
std::vector<std::string> Names(const Container& c) {
  std::vector<std::string> out;
  c.ForEach([&](const auto& e) { out.push_back(e.GetName()); });
  return out;
}

}  // namespace

TEST(MetadataModel, ContainersVisitInKeyOrderAndReplaceOnEqualKeys) {
  CMetaDecode decode;
  auto& channels = decode.GetChannels();
  EXPECT_EQ(channels.Find(7), nullptr);
  EXPECT_TRUE(channels.IsEmpty());

  // Added out of order, with numbers that tell numeric from textual sorting: as text, 300 would
  // come before 7.
  for (std::uint16_t id : {7, 2, 300}) channels.Add(Channel(id, "c" + std::to_string(id)));
  EXPECT_EQ(Names(channels), (std::vector<std::string>{"c2", "c7", "c300"}));

  auto first = channels.Find(7);
  channels.Add(Channel(7, "replacement"));
  EXPECT_EQ(channels.GetCount(), 3u);
  EXPECT_EQ(channels.Find(7)->GetName(), "replacement");
  EXPECT_EQ(first->GetName(), "c7") << "a holder keeps the dropped element alive";

  // The key is taken when the element is added; changing the id later does not move it.
  channels.Find(2)->SetId(500);
  EXPECT_NE(channels.Find(2), nullptr);
  EXPECT_EQ(channels.Find(500), nullptr);

  channels.Remove(300);
  channels.Remove(301);
  EXPECT_EQ(Names(channels), (std::vector<std::string>{"c2", "replacement"}));
  channels.Clear();
  EXPECT_TRUE(channels.IsEmpty());

  CMetaDetails details("Details", "Detail");
  // Names sort by byte value, so capitals precede small letters, and Driver and driver are two
  // separate keys.
  for (const char* n : {"Venue", "Driver", "driver"}) details.Add(Detail(n));
  EXPECT_EQ(Names(details), (std::vector<std::string>{"Driver", "Venue", "driver"}));

  auto& groups = decode.GetPacketGroups();
  // The negative id shows that keys compare as signed numbers; compared as unsigned, -1 would come
  // last.
  for (std::int32_t id : {0, -1, 5}) {
    auto g = std::make_shared<CDAQPacketGroup>();
    g->SetId(id);
    groups.Add(g);
  }
  std::vector<std::int32_t> ids;
  groups.ForEach([&](const CDAQPacketGroup& g) { ids.push_back(g.GetId()); });
  EXPECT_EQ(ids, (std::vector<std::int32_t>{-1, 0, 5}));
}

TEST(MetadataModel, ObserverHearsReplacementsAsRemovalThenAddition) {
  CMetaDetails details("Details", "Detail");
  std::vector<std::pair<CMetaDetail*, bool>> heard;
  // Only addresses are recorded. The test holds both details until it ends, so no address can be
  // reused for another element and the pointer comparisons stay meaningful.
  details.SetObserver([&](const std::shared_ptr<CMetaDetail>& d, bool added) { heard.emplace_back(d.get(), added); });

  auto a = Detail("x");
  auto b = Detail("x");
  details.Add(a);
  details.Add(b);
  // One call for a, then two for b: the old holder of the name leaves before the new one enters.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0], std::make_pair(a.get(), true));
  EXPECT_EQ(heard[1], std::make_pair(a.get(), false));
  EXPECT_EQ(heard[2], std::make_pair(b.get(), true));

  // Removing by object removes only the very object stored under its name.
  details.Remove(a);
  EXPECT_EQ(details.Count("x"), 1u);
  // By now b is stored under x, so asking to remove a must neither drop b nor call the observer.
  EXPECT_EQ(heard.size(), 3u);
  details.Remove(b);
  EXPECT_EQ(details.Count("x"), 0u);
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[3], std::make_pair(b.get(), false));

  details.Add(a);
  details.Clear();
  ASSERT_EQ(heard.size(), 6u);
  EXPECT_EQ(heard[5], std::make_pair(a.get(), false));
}

TEST(MetadataModel, NewElementsStartWithTheirDocumentedValues) {
  CChannelDescriptor c;
  EXPECT_EQ(c.GetType(), ChannelType::Real);
  EXPECT_TRUE(c.GetInterpolate());
  EXPECT_EQ(c.GetEncoding().GetType(), DataType::Int32);
  EXPECT_EQ(c.GetEncoding().GetSize(), 4);
  EXPECT_TRUE(c.GetEncoding().IsIdentity());
  EXPECT_TRUE(c.GetDisplay().IsEmpty());
  EXPECT_FALSE(c.GetDisplay().IsAlias());
  EXPECT_TRUE(c.GetAliasDisplay().IsEmpty());
  EXPECT_TRUE(c.GetAliasDisplay().IsAlias());

  CMetaDecode decode;
  EXPECT_EQ(decode.GetTimeScale(), 1.0);
  EXPECT_EQ(decode.GetPackets().GetRate(), 0.0);
  EXPECT_EQ(decode.GetChannels().GetMemberName(), "Channel");
  EXPECT_EQ(decode.GetPacketGroups().GetContainerName(), "PacketGroups");
}

TEST(MetadataModel, EngineeringValueAndIdentity) {
  CEncoding e;
  e.SetMul(2);
  e.SetDiv(4);
  e.SetOffset(1);
  // Worked through: 10 * 2 = 20, 20 / 4 = 5, 5 + 1 = 6.
  EXPECT_EQ(EngineeringValue(e, 10), 6.0);
  EXPECT_FALSE(e.IsIdentity());

  // Multiplication before division: an order that a decoder must not change.
  EXPECT_EQ(EngineeringValue(3.0, 1e308, 1e308, 0.0), std::numeric_limits<double>::infinity());

  // Identity is an exact test for 1, 1 and 0 with no tolerance: an offset of 1e-300 already breaks
  // it. NaN equals nothing, so a NaN factor or offset must not count as identity either.
  struct Case {
    double mul, div, offset;
    bool identity;
  } cases[] = {
      {1, 1, 0, true},
      {1.0000001, 1, 0, false},
      {1, 0.9999999, 0, false},
      {1, 1, 1e-300, false},
      {std::nan(""), 1, 0, false},
      {1, 1, std::nan(""), false},
  };
  for (const auto& c : cases) {
    CEncoding x;
    x.SetMul(c.mul);
    x.SetDiv(c.div);
    x.SetOffset(c.offset);
    EXPECT_EQ(x.IsIdentity(), c.identity) << c.mul << " " << c.div << " " << c.offset;
  }
}

TEST(MetadataModel, DisplayIsEmptyOnlyWithoutUnitDecimalsAndScale) {
  // Scale limits, unlike encodings, are compared with a tolerance on their magnitude: 5e-7 of
  // either sign passes as zero while 1e-6 does not, so the bound lies between the two.
  struct Case {
    std::string unit;
    std::uint8_t dps;
    double min, max;
    bool empty;
  } cases[] = {
      {"", 0, 5e-7, -5e-7, true},
      {"", 1, 5e-7, -5e-7, false},
      {"", 0, 1e-6, 0, false},
      {"", 0, 0, -1e-6, false},
      {"km/h", 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    CDisplay d(true);
    d.SetUnit(c.unit);
    d.SetDPS(c.dps);
    d.SetScaleMin(c.min);
    d.SetScaleMax(c.max);
    // The cast makes the failure message print a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(d.IsEmpty(), c.empty) << c.unit << " " << int(c.dps) << " " << c.min << " " << c.max;
  }
}

TEST(MetadataModel, NameTablesAreExactAndLeaveOutputsAloneOnFailure) {
  // The position in this array is the enum code, so the order has to match the numbering of
  // DataType.
  const std::pair<const char*, int> types[] = {{"Int8", 1},   {"Int8u", 1},  {"Int16", 2},  {"Int16u", 2}, {"Int32", 4},
                                               {"Int32u", 4}, {"Real32", 4}, {"Real64", 8}, {"Beacon", 8}};
  for (int code = 0; code < 9; ++code) {
    std::string name;
    ASSERT_TRUE(DataTypeToName(DataType(code), name));
    EXPECT_EQ(name, types[code].first);
    EXPECT_EQ(DataTypeSize(DataType(code)), types[code].second);
    // Starts outside the tested codes, so the comparison below fails if the lookup reports success
    // without writing its output.
    DataType back = DataType(99);
    ASSERT_TRUE(NameToDataType(name, back));
    EXPECT_EQ(back, DataType(code));
  }
  // Codes on either side of the range get a size of 4 instead of an error, whereas the name lookup
  // below refuses code 9.
  EXPECT_EQ(DataTypeSize(DataType(9)), 4);
  EXPECT_EQ(DataTypeSize(DataType(-1)), 4);

  std::string name = "kept";
  EXPECT_FALSE(DataTypeToName(DataType(9), name));
  EXPECT_EQ(name, "kept");
  DataType type = DataType::Real64;
  for (const char* bad : {"int8", "Real16", "", "Int8 "}) {
    EXPECT_FALSE(NameToDataType(bad, type)) << bad;
    EXPECT_EQ(type, DataType::Real64);
  }

  for (auto [text, code] : {std::pair{"Real", ChannelType::Real}, {"Int", ChannelType::Int}, {"Enum", ChannelType::Enum}}) {
    ChannelType got = ChannelType(7);
    EXPECT_TRUE(NameToChannelType(text, got));
    EXPECT_EQ(got, code);
    std::string back;
    EXPECT_TRUE(ChannelTypeToName(code, back));
    EXPECT_EQ(back, text);
  }
  ChannelType kept = ChannelType::Int;
  EXPECT_FALSE(NameToChannelType("enum", kept));
  EXPECT_EQ(kept, ChannelType::Int);
  EXPECT_FALSE(ChannelTypeToName(ChannelType(3), name));
}

TEST(MetadataModel, IdListsRemoveAndReplaceEveryOccurrenceInOrder) {
  CDAQPacketDescriptor p;
  for (std::uint16_t id : {3, 5, 3, 7}) p.AddChannel(id);
  p.RemoveChannel(3);
  std::vector<std::uint16_t> left;
  p.ForEachChannel([&](std::uint16_t id) { left.push_back(id); });
  EXPECT_EQ(left, (std::vector<std::uint16_t>{5, 7}));
  p.RemoveChannel(9);
  EXPECT_EQ(p.GetChannelCount(), 2u);

  CDAQPacketGroup g;
  for (std::uint16_t id : {4, 1, 4}) g.AddEntry(id);
  g.ReplaceEntry(4, 9);
  std::vector<std::uint16_t> entries;
  g.ForEachEntry([&](std::uint16_t id) { entries.push_back(id); });
  EXPECT_EQ(entries, (std::vector<std::uint16_t>{9, 1, 9}));
  EXPECT_TRUE(g.HasEntry(9));
  EXPECT_FALSE(g.HasEntry(4));
  g.RemoveEntry(9);
  ASSERT_EQ(g.GetEntryCount(), 1u);
  EXPECT_EQ(g.GetEntry(0), 1);
  g.ClearEntries();
  EXPECT_EQ(g.GetEntryCount(), 0u);
}

TEST(MetadataModel, EnumerationsKeepRepeatedValuesAndSecurityNeedsBothParts) {
  CEnumType e;
  // Neither names nor numbers are unique here: Off appears twice and so does 0, and all three
  // entries must survive in the order they were added.
  e.GetValues().emplace_back("Off", 0, kIndicatorNone);
  e.GetValues().emplace_back("Stopped", 0, kIndicatorWarning);
  e.GetValues().emplace_back("Off", 1, kIndicatorFault);
  std::vector<std::string> names;
  e.ForEachValue([&](const CEnumValue& v) { names.push_back(v.GetName() + std::to_string(v.GetValue())); });
  EXPECT_EQ(names, (std::vector<std::string>{"Off0", "Stopped0", "Off1"}));
  // The literal is split before the e because a hex escape takes every hex digit that follows, and
  // e is one. The bytes C3 BC and C3 9F are UTF-8 for U+00FC and U+00DF, which the wide name must
  // show as single characters.
  EXPECT_EQ(CEnumValue("Gr\xC3\xBC\xC3\x9F" "e", 0, 0).GetWideName(), L"Gr\u00fc\u00dfe");

  CMetaSecurity s;
  EXPECT_FALSE(s.HasSecurity());
  s.SetId("cred");
  EXPECT_FALSE(s.HasSecurity());
  s.SetId("");
  s.SetSalt("00FF");
  EXPECT_FALSE(s.HasSecurity());
  s.SetId("cred");
  EXPECT_TRUE(s.HasSecurity());

  CMetaDetail d;
  EXPECT_FALSE(d.IsNumeric());
  d.SetUnit("");
  EXPECT_TRUE(d.IsNumeric()) << "setting a unit, even an empty one, makes the detail numeric";
}
