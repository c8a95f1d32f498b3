/*
 * Drives a packet filter inside a small action tree and compares what reaches its recording child,
 * byte by byte where it matters, with the metadata the source supplied. A filter's name selects a
 * definition, whose groups decide which data packets pass and which new numbers they get; the
 * filter then offers a metadata document and stream identifier of its own. It builds these when
 * stream information arrives, so the tests first define and name, then deliver stream information,
 * then data. Changed definitions reach the filter through an observer that sends a visitor over
 * the tree. Digests and check values are compared with those of outside tools, and the last test
 * runs everything from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/app/file_digest.h"
#include "common/app/log_mgr.h"
#include "common/storage/chunk.h"
#include "server/metadata/metadata.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/debug_actions.h"
#include "server/pipeline/filter.h"
#include "server/pipeline/packet_filter.h"
#include "tests/command.h"
#include "tests/hex.h"
#include "tests/log_capture/log_capture.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_context.h"
#include "tests/pipeline/test_host.h"
#include "tests/temp_home.h"

using namespace q7;
using namespace q7::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct PacketSpec {
  std::uint16_t id;
  std::vector<std::uint16_t> channels;
};
// The order of entries matters: it decides the new packet numbers when a filter allows the group.
struct GroupSpec {
  std::int32_t id;
  std::wstring name;
  std::vector<std::uint16_t> entries;
};

// Builds a serialized metadata document from short lists, adding a single detail, Venue, so that
// tests can see whether details survive filtering.
Bytes MakeDocument(const std::vector<std::uint16_t>& channels, const std::vector<PacketSpec>& packets,
                   const std::vector<GroupSpec>& groups) {
  CMetaData m;
  for (std::uint16_t id : channels) {
    auto c = std::make_shared<CChannelDescriptor>();
    c->SetId(id);
    c->SetName("ch" + std::to_string(id));
    m.GetDecode().GetChannels().Add(c);
  }
  for (const PacketSpec& spec : packets) {
    auto p = std::make_shared<CDAQPacketDescriptor>();
    p->SetId(spec.id);
    for (std::uint16_t c : spec.channels) p->AddChannel(c);
    m.GetDecode().GetPackets().Add(p);
  }
  for (const GroupSpec& spec : groups) {
    auto g = std::make_shared<CDAQPacketGroup>();
    g->SetId(spec.id);
    g->SetName(spec.name);
    for (std::uint16_t e : spec.entries) g->AddEntry(e);
    m.GetDecode().GetPacketGroups().Add(g);
  }
  auto venue = std::make_shared<CMetaDetail>();
  venue->SetName("Venue");
  venue->SetValue(L"North loop");
  m.GetDetails().Add(venue);
  Bytes b;
  EXPECT_TRUE(m.SaveToBuffer(b));
  return b;
}

// Packets 0, 5 and 7; channel 2 rides on 0 and 7, channel 4 only on 7, channel 9 on none.
Bytes StandardDocument() {
  // Groups A and B hold the same packets in opposite order, which shows that the order of entries,
  // not the packet id, sets the new numbers.
  return MakeDocument({1, 2, 3, 4, 9}, {{0, {1, 2}}, {5, {3}}, {7, {2, 4}}},
                      {{1, L"A", {5, 0}}, {2, L"B", {0, 5}}, {3, L"C", {0, 7}}});
}

// "P<id>:<channels> ... | G<id>:<entries> ... | C<channels> | <details>"
std::string Describe(const Bytes& document) {
  CMetaData m;
  // Returns a text no expected value matches, so an unreadable document fails the comparison and
  // shows why.
  if (!m.LoadFromBuffer(document.data(), document.size())) return "(unreadable)";
  std::string text;
  // Takes a function that runs one of the ForEach loops with the callback it is given, and joins
  // the numbers with commas; packets and groups can share it although their loops have different
  // names.
  auto list = [](const auto& each) {
    std::string s;
    each([&](std::uint16_t v) { s += (s.empty() ? "" : ",") + std::to_string(v); });
    return s;
  };
  m.GetDecode().GetPackets().ForEach([&](const CDAQPacketDescriptor& p) {
    text += "P" + std::to_string(p.GetId()) + ":" + list([&](auto f) { p.ForEachChannel(f); }) + " ";
  });
  text += "|";
  m.GetDecode().GetPacketGroups().ForEach([&](const CDAQPacketGroup& g) {
    text += " G" + std::to_string(g.GetId()) + ":" + list([&](auto f) { g.ForEachEntry(f); });
  });
  text += " | C";
  m.GetDecode().GetChannels().ForEach(
      [&](const CChannelDescriptor& c) { text += " " + std::to_string(c.GetId()); });
  text += " |";
  m.GetDetails().ForEach([&](const CMetaDetail& d) { text += " " + d.GetName(); });
  return text;
}

using q7test::Hex;

// Packet fields are big-endian: the bytes 0x01 0x90 give 400.
std::uint16_t Be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
// Each of the shifted bytes is widened first; a byte of 0x80 or more shifted by 24 as a plain int
// would run into the sign bit.
std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The check values of bytes 11-32 of each stream information as Python's zlib computes them.
std::vector<std::uint32_t> PythonCrcs(const std::vector<Bytes>& streamInfos) {
  // Python prints one decimal number per argument, so a single process serves any number of
  // packets and the results keep their order.
  std::string command = "python3 -c 'import sys, zlib; [print(zlib.crc32(bytes.fromhex(a))) for a in sys.argv[1:]]'";
  // The 22 bytes are the version (11-12), the stream identifier (13-28) and the crypt field
  // (29-32). The type byte at 2 and the check value itself at 7-10 lie outside.
  for (const Bytes& s : streamInfos) command += " " + Hex(s.data() + 11, 22);
  std::vector<std::uint32_t> crcs;
  std::istringstream lines(q7test::RunCommand(command));
  for (std::string line; std::getline(lines, line);) crcs.push_back(static_cast<std::uint32_t>(std::stoul(line)));
  return crcs;
}

// at(0) throws when Python printed nothing, which fails the test instead of comparing with
// garbage.
std::uint32_t PythonCrc(const Bytes& streamInfo) { return PythonCrcs({streamInfo}).at(0); }

// The check values the packets carry.
std::vector<std::uint32_t> CarriedCrcs(const std::vector<Bytes>& streamInfos) {
  std::vector<std::uint32_t> crcs;
  for (const Bytes& s : streamInfos) crcs.push_back(Be32(s, 7));
  return crcs;
}

// Stream information with a payload of the given length; the bytes past the fixed fields carry a pattern.
PacketPtr LongStreamInfo(const std::uint8_t* id16, std::uint16_t version, std::size_t payload) {
  std::vector<std::uint8_t> bytes(payload);
  // The fixed fields take 4 + 2 + 16 + 4 = 26 bytes of payload, so the pattern begins right after
  // them, with 26 * 7 + 1 = 183.
  for (std::size_t i = 26; i < payload; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  PacketPtr p = MakePacket(kPacketStreamInfo, bytes);
  auto& si = AsStreamInfo(*p);
  si.SetMetaDataVersion(version);
  si.SetStreamId(id16);
  // Comes last, because the check value covers the version and identifier set above.
  si.UpdateCrc();
  return p;
}

// An output whose first action is a filter with a recording child, over a source whose metadata the
// item's input holds; the server context caches documents in a temporary folder.
struct FilterHarness {
  FilterHarness() {
    // Actions are created with their parent, which puts them into its tree; the raw pointers kept
    // here are for access, and nothing in the harness deletes them.
    filter = new CPacketFilter(&out.Action());
    filter->SetOutputStream(&out);
    child = new CRecordAction(filter, /*cloning=*/true);  // as a recording or transmitting action does
    child->keepBytes = true;
    UseDocument(StandardDocument());
    // The callback captures this, so a harness must stay at the address where it was built.
    filters().SetObserver([this](const CFilterCollection::Element&, bool) {
      CFilterChangeActionVisitor visitor;  // what the server runs on every change of its definitions
      item.Root().Accept(visitor);
    });
  }

  CFilterCollection& filters() { return item.client.filters; }

  // The source's stream now carries this document, under its MD5.
  void UseDocument(const Bytes& document) {
    parentDocument = document;
    const GUID identity = Md5OfBuffer(document);
    std::memcpy(sourceId, GuidBytes(identity), kStreamIdSize);
    item.input.metaData[Bytes(sourceId, sourceId + kStreamIdSize)] = document;
  }

  // Adding a name that exists already replaces its definition. Either way the observer runs before
  // this returns, so the filter has been reset by then.
  void Define(const std::wstring& name, std::vector<std::int32_t> groups) {
    auto f = std::make_shared<CFilter>();
    f->SetName(name);
    for (std::int32_t g : groups) f->AddGroup(g);
    filters().Add(f);
  }

  void StreamInfo(std::uint16_t version, std::uint32_t crypt = 0) {
    item.Deliver(*MakeStreamInfoFor(sourceId, version, crypt));
  }
  // The contents depend on version and id alone, so a test can build the same packet again with
  // MakeData and compare. The last byte wraps: id 200 gives 600, stored as 88.
  void Data(std::uint16_t version, std::uint8_t id) {
    item.Deliver(*MakeData(version, id, 1000u + id, {id, 0xA5, 0x5A, static_cast<std::uint8_t>(id * 3)}));
  }

  // Empty when the filter has no identifier to give, which tests use as the sign that it is not
  // filtering.
  Bytes StreamId() {
    std::uint8_t id[kStreamIdSize];
    return filter->GetStreamId(id) ? Bytes(id, id + kStreamIdSize) : Bytes();
  }

  // The order of the members counts: context needs dir, and out needs item. Destruction runs
  // backwards, so the item with its actions goes first and the temporary folder last.
  q7test::TempDir dir;
  CTestServerContext context{(dir / "meta").wstring()};
  CLogCapture log;
  CTestItem item;
  CTestOutputStream& out = item.AddOutput(L"o");
  CPacketFilter* filter = nullptr;
  CRecordAction* child = nullptr;
  Bytes parentDocument;
  std::uint8_t sourceId[kStreamIdSize] = {};
};

// The harness is a separate base so that a test can also create fresh ones of its own, one per
// table row.
struct FilterFixture : ::testing::Test, FilterHarness {};

}  // namespace

TEST_F(FilterFixture, AllowedGroupIsRenumberedAndTheFilteredDocumentIsCachedUnderItsDigest) {
  Define(L"Fast", {1});
  filter->SetName(L"Fast");
  StreamInfo(10);
  for (std::uint8_t id : {0, 5, 7}) Data(10, id);

  // Group A lists 5 then 0, so these become 0 and 1; packet 7 is in no allowed group and is
  // dropped.
  EXPECT_EQ(child->Ops(), "SDD");
  EXPECT_EQ(filter->GetState(), kActionOk);
  const Bytes own = child->Of('S').at(0);
  const std::uint16_t ownVersion = Be16(own, 11);
  // The own version has to differ from the source's, since the same number would stand for two
  // different documents.
  EXPECT_NE(ownVersion, 10);
  EXPECT_EQ(own[2], kPacketStreamInfo);  // no metadata-unavailable flag
  EXPECT_EQ(Be32(own, 7), PythonCrc(own));

  // The filtered document: packet 5 is now 0, packet 0 is now 1, packet 7 and group C are gone, and
  // with them channel 4, which only packet 7 carried; channel 2 (also on packet 0) and 9 (on no
  // packet) stay, as do the details.
  Bytes document;
  ASSERT_TRUE(filter->GetMetaData(document));
  EXPECT_EQ(Describe(document), "P0:3 P1:1,2 | G1:0,1 G2:1,0 | C 1 2 3 9 | Venue");
  EXPECT_EQ(Describe(parentDocument), "P0:1,2 P5:3 P7:2,4 | G1:5,0 G2:0,5 G3:0,7 | C 1 2 3 4 9 | Venue");

  // Its identity is its digest, which the children see as the stream identifier and the cache as the name.
  const std::string idHex = Hex(own.data() + 13, kStreamIdSize);
  EXPECT_EQ(Hex(StreamId().data(), kStreamIdSize), idHex);
  EXPECT_EQ(GuidToHexText(Md5OfBuffer(document)), idHex);
  const auto cached = dir / "meta" / idHex;
  // md5sum prints 32 hex digits before the file name. Agreement shows that the cached file holds
  // exactly the bytes its name promises.
  EXPECT_EQ(q7test::RunCommand("md5sum " + q7test::ShellQuote(cached.string())).substr(0, 32), idHex);
  // One store for one rebuild; the count is checked again below after a repeat.
  EXPECT_EQ(context.stores.load(), 1);

  // Data copies: the own version and the new id; every other byte as it came.
  const auto data = child->Of('D');
  ASSERT_EQ(data.size(), 2u);
  const std::uint8_t oldIds[] = {0, 5};
  const std::uint8_t newIds[] = {1, 0};
  for (int i = 0; i < 2; ++i) {
    PacketPtr sent = MakeData(10, oldIds[i], 1000u + oldIds[i],
                              {oldIds[i], 0xA5, 0x5A, static_cast<std::uint8_t>(oldIds[i] * 3)});
    Bytes expected(sent->Bytes(), sent->Bytes() + sent->GetLength());
    // A data packet carries its version in bytes 7 and 8, high byte first, and its id in byte 9.
    // The payload that Data made begins with the old id as well, and that byte must stay as it
    // was.
    expected[7] = static_cast<std::uint8_t>(ownVersion >> 8);
    expected[8] = static_cast<std::uint8_t>(ownVersion);
    expected[9] = newIds[i];
    EXPECT_EQ(data[i], expected) << "packet " << int(oldIds[i]);
  }

  const std::vector<LogLine> expectedLog = {{kLogInfo, L"Packet filter \"Fast\""},
                                            {kLogInfo, L"Allowing the following group(s): A"}};
  EXPECT_EQ(log.Lines(), expectedLog);

  // The same version again: the same own packet, no rebuild.
  StreamInfo(10);
  EXPECT_EQ(child->Of('S').at(1), own);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(context.stores.load(), 1);
}

TEST_F(FilterFixture, NothingRemovedPassesTheParentsStreamUnchanged) {
  // The single group maps 0 to 0 and 1 to 1 and covers all packets, so filtering would change
  // nothing in the document.
  UseDocument(MakeDocument({1, 2}, {{0, {1}}, {1, {2}}}, {{4, L"All", {0, 1}}}));
  Define(L"All", {4});
  filter->SetName(L"All");
  PacketPtr info = LongStreamInfo(sourceId, 3, 400);
  item.Deliver(*info);
  Data(3, 1);
  Data(3, 0);

  ASSERT_EQ(child->Ops(), "SDD");
  // The whole 407 bytes reach the cloning child as they came.
  EXPECT_EQ(child->Of('S')[0], Bytes(info->Bytes(), info->Bytes() + 407));
  EXPECT_EQ(StreamId(), Bytes(sourceId, sourceId + kStreamIdSize));
  Bytes document;
  ASSERT_TRUE(filter->GetMetaData(document));
  EXPECT_EQ(document, parentDocument);
  for (std::uint8_t id : {1, 0}) {
    PacketPtr sent = MakeData(3, id, 1000u + id, {id, 0xA5, 0x5A, static_cast<std::uint8_t>(id * 3)});
    // Packet 1 was delivered first, so it is the first recorded one. Version and id are the
    // source's, unlike in a filtered stream.
    EXPECT_EQ(child->Of('D')[id == 1 ? 0 : 1], Bytes(sent->Bytes(), sent->Bytes() + sent->GetLength()));
  }
  // With the parent's document in use there is nothing of the filter's own to cache.
  EXPECT_EQ(context.stores.load(), 0);
}

TEST_F(FilterFixture, LongStreamInfoKeepsItsLengthThroughAChangedRebuild) {
  Define(L"F", {1});
  filter->SetName(L"F");
  PacketPtr info = LongStreamInfo(sourceId, 3, 400);
  item.Deliver(*info);
  ASSERT_EQ(child->Ops(), "S");
  const Bytes own = child->Of('S')[0];
  ASSERT_EQ(own.size(), 407u);
  // The length field counts the payload alone: 407 bytes less the 7 of the header.
  EXPECT_EQ(Be16(own, 3), 400);
  // Header, crypt field and the payload past the fixed fields as they came; version, identity and check new.
  EXPECT_TRUE(std::equal(own.begin(), own.begin() + 7, info->Bytes()));
  // Byte 29 is where the crypt field starts, after the version at 11 and the 16 identifier bytes
  // from 13.
  EXPECT_TRUE(std::equal(own.begin() + 29, own.end(), info->Bytes() + 29));
  EXPECT_NE(Bytes(own.begin() + 13, own.begin() + 29), Bytes(sourceId, sourceId + kStreamIdSize));
  EXPECT_EQ(Be32(own, 7), PythonCrc(own));

  // A usual stream information gives the usual 33 bytes.
  StreamInfo(4);
  EXPECT_EQ(child->Of('S').at(1).size(), 33u);
}

TEST_F(FilterFixture, WithoutADefinitionStreamInfoIsFlaggedAndNoDataPasses) {
  struct Case {
    const char* what;
    // Runs before the filter gets its name, so each row starts from the same unnamed filter and
    // changes a single condition.
    std::function<void(FilterHarness&)> arrange;
  } cases[] = {
      {"no definition of the name", [](FilterHarness&) {}},
      {"a client that is not a server",
       [](FilterHarness& f) {
         f.Define(L"F", {1});
         f.item.client.isServer = false;
       }},
      {"no output stream",
       [](FilterHarness& f) {
         f.Define(L"F", {1});
         f.filter->SetOutputStream(nullptr);
       }},
      {"no parent metadata",
       [](FilterHarness& f) {
         f.Define(L"F", {1});
         f.item.input.metaData.clear();
       }},
      {"another name's definition", [](FilterHarness& f) { f.Define(L"f", {1}); }},
  };
  std::vector<Bytes> flagged;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness per row, so that state, log and recorded packets start empty.
    FilterHarness f;
    c.arrange(f);
    f.filter->SetName(L"F");
    // A repeated version and a new one: both must be forwarded with the flag, and the data after
    // each must be dropped.
    for (std::uint16_t version : {1, 1, 2}) {
      f.StreamInfo(version, 0x01020304);
      f.Data(version, 0);
    }
    ASSERT_EQ(f.child->Ops(), "SSS");
    for (const Bytes& s : f.child->Of('S')) {
      // The flag is combined with the packet type in byte 2, while the crypt field at 29 keeps the
      // incoming value.
      EXPECT_EQ(s[2], kPacketStreamInfo | kMetaDataUnavailableFlag);
      EXPECT_EQ(Be32(s, 29), 0x01020304u);
      flagged.push_back(s);
    }
    EXPECT_EQ(f.filter->GetState(), kActionError);
    Bytes document;
    EXPECT_FALSE(f.filter->GetMetaData(document));
    EXPECT_TRUE(f.StreamId().empty());
    EXPECT_TRUE(f.log.Lines().empty());
  }
  // Collected over all rows, three packets from each of five, so that Python starts once instead
  // of fifteen times.
  EXPECT_EQ(CarriedCrcs(flagged), PythonCrcs(flagged));
}

TEST_F(FilterFixture, AddingAndRemovingTheDefinitionSwitchesFilteringAtTheNextStreamInfo) {
  filter->SetName(L"F");
  StreamInfo(1);
  Data(1, 5);
  EXPECT_EQ(child->Ops(), "S");

  Define(L"F", {1});  // the observer resets every filter of the tree
  Data(1, 5);         // dropped until the next stream information rebuilds
  // The version is the same as before, so it is the reset by the observer, not a version change,
  // that causes the rebuild.
  StreamInfo(1);
  Data(1, 5);
  EXPECT_EQ(child->Ops(), "SSD");
  EXPECT_EQ(child->Of('S')[1][2], kPacketStreamInfo);
  EXPECT_EQ(child->Of('D')[0][9], 0);

  // A replaced definition takes effect the same way.
  Define(L"F", {2});
  StreamInfo(1);
  Data(1, 5);
  EXPECT_EQ(child->Of('D').back()[9], 1);  // group B: 0 first, then 5

  // Removal notifies the observer too: the next data packet is already dropped, before any stream
  // information arrives.
  filters().Remove(L"F");
  Data(1, 5);
  StreamInfo(1);
  Data(1, 5);
  // S flagged, then S and D under the first definition, S and D under the second, and S flagged
  // after the removal; the data packets sent between a change and the next S are absent.
  EXPECT_EQ(child->Ops(), "SSDSDS");
  EXPECT_EQ(child->Of('S').back()[2], kPacketStreamInfo | kMetaDataUnavailableFlag);
}

TEST_F(FilterFixture, AnUnnamedFilterBlocksStreamInfoAndDataAndPassesTheRest) {
  IPacketAction* made = CPacketActionFactory::Instance().Create(&out.Action(), "Filter");
  auto* unnamed = dynamic_cast<CPacketFilter*>(made);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->GetParent(), &out.Action());
  const std::string xml = "<Filter Name=\"\"/>";
  IChunkReader* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLMemoryReader(xml.data(), xml.size(), &root));
  // An empty attribute leaves the name as it is, here empty, so the filter stays unnamed after
  // loading.
  unnamed->Load(root->FirstChild());
  root->Destroy();
  unnamed->SetOutputStream(&out);
  auto* below = new CRecordAction(unnamed, /*cloning=*/true);
  below->keepBytes = true;
  Define(L"", {1});  // not even a definition with the empty name is used

  StreamInfo(1);
  Data(1, 0);
  item.Deliver(*MakeSilence(1));
  item.Deliver(*MakeType2({1, 2}));
  item.Deliver(*MakeRaceControl());
  item.Deliver(*MakeEndOfPlayback());
  item.Deliver(*MakeType7());
  StreamInfo(2);
  Data(2, 0);
  // One character for each of the five other packets, in order of delivery; an S or D here would
  // mean that a blocked packet got through.
  EXPECT_EQ(below->Ops(), "QPP47");
  EXPECT_EQ(unnamed->GetFilterState(), CPacketFilter::kUnnamed);
  EXPECT_EQ(unnamed->GetState(), kActionError);
  CFilterChangeActionVisitor visitor;
  item.Root().Accept(visitor);  // a reset leaves an unnamed filter as it is
  EXPECT_EQ(unnamed->GetFilterState(), CPacketFilter::kUnnamed);
  EXPECT_EQ(child->Ops(), "QPP47");  // the fixture's filter was never named either
}

TEST_F(FilterFixture, DuplicateEntriesTakeTheLastNumberAndGroupsTheMetadataLacksAreSkipped) {
  Define(L"Two", {1, 42, 2});
  filter->SetName(L"Two");
  StreamInfo(1);
  // Id 200 lies beyond the highest packet of the document, 7, and must be dropped like any packet
  // that is not allowed.
  for (std::uint8_t id : {0, 5, 7, 200}) Data(1, id);
  // A: 5→0, 0→1; B: 0→2, 5→3. Numbers 0 and 1 go to no packet.
  ASSERT_EQ(child->Ops(), "SDD");
  EXPECT_EQ(child->Of('D')[0][9], 2);
  EXPECT_EQ(child->Of('D')[1][9], 3);
  Bytes document;
  ASSERT_TRUE(filter->GetMetaData(document));
  // The groups are rewritten with the final numbers, so A reads 3,2 rather than the 0,1 its
  // entries were given first. Group C goes because packet 7 is not allowed.
  EXPECT_EQ(Describe(document), "P2:1,2 P3:3 | G1:3,2 G2:2,3 | C 1 2 3 9 | Venue");
  // Group 42 is left out of the list without a message of its own.
  const std::vector<LogLine> expected = {{kLogInfo, L"Packet filter \"Two\""},
                                         {kLogInfo, L"Allowing the following group(s): A, B"}};
  EXPECT_EQ(log.Lines(), expected);
}

TEST_F(FilterFixture, GroupEntriesBeyondThePacketsAndMissingGroups) {
  // Group D also names a packet beyond the highest id: its packet 0 is numbered, but the group is not
  // kept in the document.
  UseDocument(MakeDocument({1, 2, 3, 4, 9}, {{0, {1, 2}}, {5, {3}}, {7, {2, 4}}},
                           {{1, L"A", {5, 0}}, {4, L"D", {0, 300}}}));
  // The unknown group comes first, which shows that skipping it uses up no number: packet 0 still
  // becomes 0.
  Define(L"None", {42, 4});
  filter->SetName(L"None");
  StreamInfo(1);
  for (std::uint8_t id : {0, 5, 7}) Data(1, id);
  ASSERT_EQ(child->Ops(), "SD");
  EXPECT_EQ(child->Of('S')[0][2], kPacketStreamInfo);
  EXPECT_EQ(child->Of('D')[0][9], 0);
  EXPECT_EQ(filter->GetState(), kActionOk);
  Bytes document;
  ASSERT_TRUE(filter->GetMetaData(document));
  // Channels 3 and 4 go with packets 5 and 7. Channel 2 stays through packet 0, and 9 because no
  // packet carried it in the first place.
  EXPECT_EQ(Describe(document), "P0:1,2 | | C 1 2 9 | Venue");
  const std::vector<LogLine> expected = {{kLogInfo, L"Packet filter \"None\""},
                                         {kLogInfo, L"Allowing the following group(s): D"}};
  EXPECT_EQ(log.Lines(), expected);

  log.Clear();
  // No group of the definition exists: still filtering, with every packet dropped.
  Define(L"None", {42});
  StreamInfo(1);
  Data(1, 0);
  EXPECT_EQ(child->Ops(), "SDS");
  // Unlike a filter without a definition, this one counts as working: its stream information is
  // its own and carries no error state.
  EXPECT_EQ(filter->GetState(), kActionOk);
  ASSERT_TRUE(filter->GetMetaData(document));
  // Every packet is gone and channels 1 to 4 with them; 9 had no packet to lose.
  EXPECT_EQ(Describe(document), "| | C 9 | Venue");
  const std::vector<LogLine> none = {{kLogInfo, L"Packet filter \"None\""},
                                     {kLogWarning, L"Not allowing any groups! All packets will be dropped!"}};
  EXPECT_EQ(log.Lines(), none);
}

TEST_F(FilterFixture, OnlyACryptChangeGivesTheOwnPacketANewCheckValue) {
  Define(L"F", {1});
  filter->SetName(L"F");
  StreamInfo(1, 0x11111111);
  // Same version and identifier, so nothing is rebuilt; the crypt field is copied into the
  // existing own packet and the check value, which covers it, is computed again.
  StreamInfo(1, 0x22222222);
  ASSERT_EQ(child->Ops(), "SS");
  const Bytes first = child->Of('S')[0];
  const Bytes second = child->Of('S')[1];
  EXPECT_EQ(Be32(second, 29), 0x22222222u);
  EXPECT_NE(Be32(second, 7), Be32(first, 7));
  EXPECT_EQ(Be32(second, 7), PythonCrc(second));
  // Bytes 11 to 28, version and identifier, are unchanged, so the children have no reason to see a
  // new stream.
  EXPECT_EQ(Bytes(second.begin() + 11, second.begin() + 29), Bytes(first.begin() + 11, first.begin() + 29));
  EXPECT_EQ(context.stores.load(), 1);
}

TEST_F(FilterFixture, ANewVersionOrANewStreamIdentifierRebuilds) {
  Define(L"F", {1});
  filter->SetName(L"F");
  StreamInfo(1);
  const Bytes firstId = StreamId();
  Data(1, 5);
  EXPECT_EQ(child->Of('D').back()[9], 0);

  // A different stream under the same version: group A is now packets 7 then 5.
  UseDocument(MakeDocument({1, 2}, {{5, {1}}, {7, {2}}}, {{1, L"A", {7, 5}}}));
  // The version is still 1; the identifier alone tells the filter that its numbering is out of
  // date. Without that comparison packet 5 would keep its old number 0.
  StreamInfo(1);
  Data(1, 5);
  EXPECT_EQ(child->Of('D').back()[9], 1);
  Bytes document;
  ASSERT_TRUE(filter->GetMetaData(document));
  // Packet 7 is now 0 and packet 5 is 1. Nothing was removed, yet the renumbering alone makes a
  // different document, so the filter gives its own identifier and does not pass the parent's on.
  EXPECT_EQ(Describe(document), "P0:2 P1:1 | G1:0,1 | C 1 2 | Venue");
  EXPECT_NE(StreamId(), firstId);
  // Kept in a variable so that both GuidBytes calls below refer to the same object.
  const GUID digest = Md5OfBuffer(document);
  EXPECT_EQ(StreamId(), Bytes(GuidBytes(digest), GuidBytes(digest) + kStreamIdSize));

  // Every new source version: a rebuild with an own version that differs from the incoming one.
  for (std::uint16_t version = 2; version < 60; ++version) {
    StreamInfo(version);
    EXPECT_NE(Be16(child->Of('S').back(), 11), version);
  }
  // Two rebuilds above and 58 in the loop (versions 2 to 59) make 60, each with two log lines.
  EXPECT_EQ(log.Lines().size(), 2u * 60);
}

TEST_F(FilterFixture, ActionSavesItsNameAndVisitorsSeeItBeforeItsChildren) {
  auto* debug = new CPacketDebug(&out.Action());
  auto* nested = new CPacketFilter(debug);
  nested->SetName(L"inner");
  filter->SetName(L"outer");
  std::string text;
  IChunkWriter* root = nullptr;
  ASSERT_TRUE(Storage::CreateXMLStringWriter(text, &root));
  out.Save(root->AddChild("Output"));
  // The writer is finished before the text is examined.
  root->Destroy();
  // Makes the comparison independent of indentation; it also removes the space before attributes,
  // hence "<FilterName=" below.
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_NE(text.find("<FilterName=\"outer\"><Record/></Filter>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Debug><FilterName=\"inner\"/></Debug>"), std::string::npos) << text;

  struct Visits final : CPacketActionVisitor {
    void EnterChild() override { trace += '('; }
    void LeaveChild() override { trace += ')'; }
    void VisitFilter(CPacketFilter*) override { trace += "F"; }
    void VisitDebug(CPacketDebug*) override { trace += "D"; }
    std::string trace;
  } visits;
  out.Action().Accept(visits);
  // The empty pair inside the first F is the recording child, for which this visitor has no
  // method. F stands before its parenthesis, so a filter is visited ahead of its children.
  EXPECT_EQ(visits.trace, "(F())(D(F))");

  // The change visitor resets both: each rebuilds at the next stream information.
  Define(L"outer", {1});
  StreamInfo(1);
  EXPECT_EQ(filter->GetFilterState(), CPacketFilter::kFiltering);
  // The nested filter has neither an output stream nor a definition named "inner", so it is still
  // waiting to rebuild.
  EXPECT_EQ(nested->GetFilterState(), CPacketFilter::kRebuild);
  CFilterChangeActionVisitor reset;
  item.Root().Accept(reset);
  EXPECT_EQ(filter->GetFilterState(), CPacketFilter::kRebuild);
}

TEST_F(FilterFixture, RenamingAndResettingWhilePacketsFlow) {
  Define(L"F", {1});
  Define(L"G", {2});
  filter->SetName(L"F");
  // Recording is off, while the child goes on counting, which is what the check at the end uses.
  child->record = false;
  std::atomic<bool> done{false};
  std::thread packets([&] {
    for (int i = 0; i < 1000; ++i) {
      // The version rises after every 50 rounds, from 1 to 20, so rebuilds caused by the stream
      // mix with those caused by the main thread.
      StreamInfo(static_cast<std::uint16_t>(1 + i / 50));
      for (std::uint8_t id : {0, 5, 7}) Data(static_cast<std::uint16_t>(1 + i / 50), id);
    }
    done = true;
  });
  std::thread readers([&] {
    Bytes document;
    std::uint8_t id[kStreamIdSize];
    // Reads everything the filter publishes while the other two threads deliver packets and change
    // its name and state.
    while (!done) {
      filter->GetMetaData(document);
      filter->GetStreamId(id);
      filter->GetState();
      filter->GetName();
    }
  });
  int round = 0;
  while (!done) {
    switch (round++ % 4) {
      case 0: filter->SetName(L"G"); break;
      case 1: filter->Reset(); break;
      case 2: Define(L"G", {1, 2}); break;  // observer → visitor → Reset, from this thread
      default: filter->SetName(L"F"); break;
    }
  }
  // Both threads use the harness through references, so they must end before it is checked or
  // destroyed.
  packets.join();
  readers.join();
  // At least, not exactly: data packets that pass are counted as well, and how many do depends on
  // timing.
  EXPECT_GE(child->Count(), 1000u);  // every stream information yields one, flagged or own
  // Version 99 was not sent before, so this rebuilds whatever state the threads left. The last
  // name may be F or G, and both are defined, so filtering is certain.
  StreamInfo(99);
  Data(99, 5);
  EXPECT_EQ(filter->GetFilterState(), CPacketFilter::kFiltering);
}
