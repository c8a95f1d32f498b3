/*
 * Exercises the root of an action tree: what it stores from stream information, what it reports to
 * its host, and which packets it passes down. Most tests hand packets to a CTestItem, whose root
 * drops them or forwards them to a CRecordAction, and that leaf notes each arrival as a letter.
 * Stream ids told to the input and silence durations are collected on the host side. Time comes
 * from a manual clock installed for the whole process, so elapsed values are exact and the clock
 * must be taken out again after each test. The last test uses a root from the factory that has no
 * host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/action_root.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"

using namespace q7;
using q7::testing::CTestItem;
using q7::testing::CRecordAction;
using q7::testing::PacketPtr;

namespace {

// The item is built before SetUp installs the manual clock and destroyed after TearDown has
// removed it. The leaf gets its parent in the constructor and is not deleted here.
struct RootFixture : ::testing::Test {
  void SetUp() override {
    clock = std::make_shared<plat::ManualClock>(5000);
    plat::SetClock(clock);
    leaf = new CRecordAction(&item.AddOutput(L"out").Action());
  }
  void TearDown() override { plat::SetClock(nullptr); }

  std::vector<std::uint8_t> StoredId() {
    std::uint8_t id[kStreamIdSize];
    // An empty result means that the root has no stream id yet.
    if (!item.Root().GetStreamId(id)) return {};
    return std::vector<std::uint8_t>(id, id + kStreamIdSize);
  }

  std::shared_ptr<plat::ManualClock> clock;
  CTestItem item;
  CRecordAction* leaf = nullptr;
};

std::vector<std::uint8_t> IdOf(const CPacket& p) {
  const auto* id = AsStreamInfo(p).GetStreamId();
  return std::vector<std::uint8_t>(id, id + kStreamIdSize);
}

}  // namespace

TEST_F(RootFixture, GoodStreamInfoIsStoredToldAndPassed) {
  EXPECT_TRUE(StoredId().empty());
  PacketPtr si = q7::testing::MakeStreamInfo(1);
  item.Deliver(*si);
  EXPECT_EQ(StoredId(), IdOf(*si));
  std::uint8_t id[kStreamIdSize];
  EXPECT_TRUE(item.Root().GetStreamIdIfPlain(id));
  ASSERT_EQ(item.input.streamIds.size(), 1u);
  EXPECT_EQ(item.input.streamIds[0], IdOf(*si));
  EXPECT_EQ(leaf->Ops(), "S");
  EXPECT_EQ(leaf->GetRoot(), &item.Root());
  EXPECT_TRUE(leaf->GetStreamId(id));  // asked up the tree
}

TEST_F(RootFixture, AnyFlippedCoveredByteDropsTheStreamInfo) {
  PacketPtr first = q7::testing::MakeStreamInfo(1);
  item.Deliver(*first);
  // Forgets the letter of the good packet, so that an empty trace at the end proves that no
  // damaged one came through.
  leaf->Clear();
  for (int i = 11; i <= 32; ++i) {
    PacketPtr bad = q7::testing::MakeStreamInfo(9);
    bad->Bytes()[i] ^= 0x01;
    item.Deliver(*bad);
    EXPECT_EQ(StoredId(), IdOf(*first)) << "byte " << i;
  }
  EXPECT_EQ(leaf->Ops(), "");
  EXPECT_EQ(item.input.streamIds.size(), 1u);
}

TEST_F(RootFixture, FlaggedStreamInfoIsStoredNotPassed) {
  PacketPtr si = q7::testing::MakeStreamInfo(2);
  // 0x20 keeps type 0 and sets only the unavailable flag; byte 2 lies outside the checked range of
  // 11 to 32.
  si->Bytes()[2] = 0x20;  // the flag leaves the check value good
  item.Deliver(*si);
  EXPECT_EQ(StoredId(), IdOf(*si));
  std::uint8_t id[kStreamIdSize];
  EXPECT_FALSE(item.Root().GetStreamIdIfPlain(id));
  EXPECT_EQ(item.input.streamIds.size(), 1u);
  EXPECT_EQ(leaf->Ops(), "");
  // The temporary packet lives until the end of the statement, so the reference stays good during
  // delivery. An unflagged packet makes the plain query succeed again.
  item.Deliver(*q7::testing::MakeStreamInfo(3));
  EXPECT_TRUE(item.Root().GetStreamIdIfPlain(id));
  EXPECT_EQ(leaf->Ops(), "S");
}

// The first packet starts the silence and reports nothing; later ones report the time since that
// start, and only when their count has risen. With 1, 1, 2, 3 the repeated 1 is silent, then 2
// reports 200 and 3 reports 300. With 5, 1, 2, 6 only the 6 at 300 ms is above the starting 5.
TEST_F(RootFixture, SilenceReports) {
  struct Case {
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> reports;  // elapsed ms, each packet 100 ms after the one before
  } cases[] = {
      {{1, 1, 2, 3}, {200, 300}},
      {{5, 1, 2, 6}, {300}},
      {{0, 0, 0}, {}},
      {{7}, {}},
  };
  for (const Case& c : cases) {
    // A host of its own for each row, so no silence carries over from the row before.
    CTestItem host;
    auto* trace = new CRecordAction(&host.AddOutput(L"o").Action());
    for (std::uint32_t count : c.counts) {
      host.Deliver(*q7::testing::MakeSilence(count));
      clock->Advance(100);
    }
    EXPECT_EQ(host.silences, c.reports) << c.counts.size() << " packets from " << c.counts[0];
    EXPECT_EQ(trace->Count(), c.counts.size());  // every silence packet is passed on
  }
}

TEST_F(RootFixture, WhatEndsASilence) {
  item.Deliver(*q7::testing::MakeSilence(1));
  clock->Advance(50);
  item.Deliver(*q7::testing::MakeType7());  // does not end it
  clock->Advance(50);
  item.Deliver(*q7::testing::MakeSilence(2));
  EXPECT_EQ(item.silences, (std::vector<std::uint32_t>{100}));

  // Each of these ends it: the next silence starts anew with its own count, reporting nothing.
  std::vector<PacketPtr> enders;
  enders.push_back(q7::testing::MakeData(1, 1, 1, {0}));
  enders.push_back(q7::testing::MakeType2());
  enders.push_back(q7::testing::MakeEndOfPlayback());
  enders.push_back(q7::testing::MakeRaceControl());
  PacketPtr badSi = q7::testing::MakeStreamInfo();
  badSi->Bytes()[20] ^= 1;  // even one that is dropped
  enders.push_back(std::move(badSi));
  // Ends the silence still running from the first part, so that the loop starts with none.
  item.Deliver(*q7::testing::MakeData(1, 1, 1, {0}));
  for (auto& ender : enders) {
    item.silences.clear();
    // The counts are chosen so that a missed ending shows: if the 10 still held, 4 and 5 would be
    // lower and report nothing. When the ender works, 4 starts a new silence and 5 reports the 30
    // ms since then.
    item.Deliver(*q7::testing::MakeSilence(10));
    item.Deliver(*ender);
    item.Deliver(*q7::testing::MakeSilence(4));
    clock->Advance(30);
    item.Deliver(*q7::testing::MakeSilence(5));
    EXPECT_EQ(item.silences, (std::vector<std::uint32_t>{30})) << "type " << int(ender->GetType());
    item.Deliver(*q7::testing::MakeData(1, 1, 1, {0}));
  }
}

TEST_F(RootFixture, ControlInformationAndInvalidPacketsNeverReachTheTree) {
  item.Deliver(*q7::testing::MakeControlInfo(0x7F000001, 80));
  PacketPtr bad = q7::testing::MakeData(1, 1, 1, {0});
  // One more than fits: 7 + 1018 = 1025 bytes.
  bad->SetPayloadLength(1018);
  item.Deliver(*bad);
  EXPECT_EQ(leaf->Ops(), "");
}

TEST_F(RootFixture, MetaDataComesFromTheInput) {
  std::vector<std::uint8_t> doc;
  EXPECT_FALSE(leaf->GetMetaData(doc));  // no stream yet
  PacketPtr si = q7::testing::MakeStreamInfo(4);
  item.input.metaData[IdOf(*si)] = {'<', 'm', '/', '>'};
  item.Deliver(*si);
  // Old content shows that the document is replaced and not appended to. Without an input the call
  // fails and still empties it.
  doc = {1, 2, 3};
  EXPECT_TRUE(leaf->GetMetaData(doc));
  EXPECT_EQ(doc, (std::vector<std::uint8_t>{'<', 'm', '/', '>'}));
  item.hasInput = false;
  EXPECT_FALSE(item.Root().GetMetaData(doc));
  EXPECT_TRUE(doc.empty());
}

TEST(Root, FactoryRootDeliversAndReportsNothing) {
  auto clock = std::make_shared<plat::ManualClock>(0);
  plat::SetClock(clock);
  IPacketAction* made = CPacketActionFactory::Instance().Create(nullptr, "root");
  ASSERT_NE(made, nullptr);
  auto* root = static_cast<CPacketActionRoot*>(made);
  EXPECT_EQ(root->GetItem(), nullptr);
  EXPECT_EQ(root->GetRoot(), root);
  EXPECT_STREQ(root->GetTypeName(), "root");
  auto* leaf = new CRecordAction(root);
  // The handlers are called directly and not through a host's delivery, which is why the packet
  // count further down is still 0.
  root->OnStreamInfo(AsStreamInfo(*q7::testing::MakeStreamInfo()));
  root->OnSilence(*q7::testing::MakeSilence(1));
  clock->Advance(10);
  root->OnSilence(*q7::testing::MakeSilence(2));  // would report; there is nobody to tell
  root->OnData(AsData(*q7::testing::MakeData(1, 1, 1, {0})));
  EXPECT_EQ(leaf->Ops(), "SQQD");
  std::uint8_t id[kStreamIdSize];
  // The id is kept in the root itself, so it can be had without a host; the meta data cannot.
  EXPECT_TRUE(root->GetStreamId(id));
  std::vector<std::uint8_t> doc;
  EXPECT_FALSE(root->GetMetaData(doc));
  EXPECT_EQ(root->GetStatistics().GetPackets(), 0u);
  root->Release();
  plat::SetClock(nullptr);
}
