// The multicast transmit action where no socket is involved: the group allocator, settings, the output's
// registration and the race-control base without an installed device. Sending is tested on real sockets
// in server/transports' tests.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/app/helpers.h"
#include "common/storage/chunk.h"
#include "platform/net/adapters.h"
#include "server/pipeline/action_factory.h"
#include "server/pipeline/tx_multicast.h"
#include "tests/log_capture/log_capture.h"
#include "tests/net/fake_adapter_source.h"
#include "tests/pipeline/packet_builders.h"
#include "tests/pipeline/test_host.h"

using namespace q7;
using q7::testing::CTestItem;
using q7::testing::CTestOutputStream;
using q7::testing::CRecordAction;

namespace {

// Turns address text into its 16 bytes, so that the tests compare values and not a spelling:
// printed text shortens runs of zeros. A text that does not parse fails the test at this point,
// but the function still returns and the test goes on.
std::vector<std::uint8_t> Bytes(const std::string& address) {
  in6_addr parsed{};
  EXPECT_EQ(::inet_pton(AF_INET6, address.c_str(), &parsed), 1) << address;
  return {parsed.s6_addr, parsed.s6_addr + 16};
}

plat::net::AdapterRecord WithMac(plat::net::AdapterRecord record, std::vector<std::uint8_t> mac) {
  record.physicalAddress = std::move(mac);
  return record;
}

// Installs a fake adapter list for the test's length.
class AdapterScope {
 public:
  explicit AdapterScope(std::vector<plat::net::AdapterRecord> adapters) {
    m_source->SetAdapters(std::move(adapters));
    plat::net::SetAdapterSource(m_source);
  }
  // Null is set, not the source that was there before, so two scopes must not be nested: the inner
  // one's end would also take out the outer one's list.
  ~AdapterScope() { plat::net::SetAdapterSource(nullptr); }

 private:
  std::shared_ptr<q7test::FakeAdapterSource> m_source = std::make_shared<q7test::FakeAdapterSource>();
};

// The same identifier on every call, so that an allocator which falls back on identifiers proposes
// one single address and its second proposal collides. The bytes are copied in as memory, which
// keeps them in the listed order whatever the byte order of the GUID's fields.
GUID FixedGuid() {
  GUID guid;
  const std::uint8_t bytes[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
  std::memcpy(&guid, bytes, sizeof guid);
  return guid;
}

// The two differ in the last byte alone: XORed they give five zeros and 0x0A ^ 0x0B = 0x01.
const std::vector<std::uint8_t> kV0 = {0x02, 0, 0, 0, 0, 0x0A};
const std::vector<std::uint8_t> kV1 = {0x02, 0, 0, 0, 0, 0x0B};

}  // namespace

TEST(MulticastGroupAllocator, PortsFollowOneAnotherFromARandomStartAndWrapTo49152) {
  {
    std::lock_guard lock(ProcessRandomMutex());
    // The engine is shared by the whole process, hence the lock; a reference engine with the same
    // seed then replays the draws the allocator will make.
    ProcessRandomEngine().seed(77);
  }
  std::mt19937 reference(77);
  // The remainder runs from 0 to 0x3FFE, so the start lies between 0xC000 and 0xFFFE. Started from
  // 0xFFFE the first port would be 0xC000, so the check below relies on this seed drawing
  // something else.
  const auto start = static_cast<std::uint16_t>(reference() % 0x3FFF + 0xC000);
  CMulticastGroupAllocator allocator;
  std::uint16_t port = allocator.NextPort();
  EXPECT_EQ(port, start + 1);  // the first one handed out is one above the drawn start
  // The range holds 0x3FFF ports, so 0x4000 steps are enough to reach 0xFFFE from any start, and
  // the bound ends the loop should the port not get there.
  for (int i = 0; i < 0x4000 && port != 0xFFFE; ++i) {
    const std::uint16_t next = allocator.NextPort();
    ASSERT_EQ(next, port + 1);
    port = next;
  }
  ASSERT_EQ(port, 0xFFFE);
  EXPECT_EQ(allocator.NextPort(), 0xC000);
  EXPECT_EQ(allocator.NextPort(), 0xC001);
}

TEST(MulticastGroupAllocator, TheFirstCandidateIsTheFingerprintOfTheAdaptersAndThreeRandomBytes) {
  // Loopback's six zero bytes take no part; the two others are XORed in the list's order.
  AdapterScope adapters({WithMac(q7test::Adapter("lo", 1, {"::1"}, true, true), {0, 0, 0, 0, 0, 0}),
                         WithMac(q7test::Adapter("v0", 10, {"fd00::1"}), kV0),
                         WithMac(q7test::Adapter("v1", 11, {}), kV1)});
  EXPECT_EQ(CMulticastGroupAllocator::GetAdapterFingerprint(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1}));
  {
    std::lock_guard lock(ProcessRandomMutex());
    ProcessRandomEngine().seed(5);
  }
  std::mt19937 reference(5);
  reference();  // the port's start
  // Allocate takes the port first and then r1, r2 and r3 in this order; a change in the order of
  // its draws would fail the comparison below.
  const std::uint8_t r1 = reference() % 256, r2 = reference() % 256, r3 = reference() % 256;
  CMulticastGroupAllocator allocator;
  allocator.SetIdentifierMaker(&FixedGuid);
  CMulticastGroup group;
  ASSERT_TRUE(allocator.Allocate(group));
  // Seven fixed bytes, the six of the fingerprint, then the random bytes in reverse order of their
  // drawing.
  EXPECT_EQ(Bytes(group.address), (std::vector<std::uint8_t>{0xFF, 0x18, 0x56, 0x6F, 0x72, 0x65, 0x6E, 0, 0, 0, 0, 0, 1, r3,
                                                            r2, r1}));
  // A second one draws new random bytes and stays fingerprint-based.
  CMulticastGroup second;
  ASSERT_TRUE(allocator.Allocate(second));
  EXPECT_NE(second.address, group.address);
  const std::vector<std::uint8_t> a = Bytes(group.address), b = Bytes(second.address);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 13), std::vector<std::uint8_t>(a.begin(), a.begin() + 13));
  EXPECT_EQ(second.port, group.port + 1);
}

TEST(MulticastGroupAllocator, WithoutASixByteFingerprintTheFirstCandidateIsAnIdentifier) {
  // The seven fixed bytes, then the first nine of FixedGuid's sixteen, 0x11 to 0x99; the other
  // seven are not used.
  const std::vector<std::uint8_t> expected = {0xFF, 0x18, 0x56, 0x6F, 0x72, 0x65, 0x6E, 0x11, 0x22,
                                              0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  const std::vector<std::vector<plat::net::AdapterRecord>> lists = {
      {},                                                                           // no adapter
      {WithMac(q7test::Adapter("lo", 1, {}, true, true), {0, 0, 0, 0, 0, 0})},    // only loopback's zeros
      {WithMac(q7test::Adapter("ib0", 4, {}), std::vector<std::uint8_t>(20, 7))},  // a 20-byte address
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    AdapterScope adapters(lists[i]);
    // A new allocator for each list: one that was kept would still hold the address from the round
    // before, and the fixed identifier offers no other.
    CMulticastGroupAllocator allocator;
    allocator.SetIdentifierMaker(&FixedGuid);
    CMulticastGroup group;
    ASSERT_TRUE(allocator.Allocate(group)) << i;
    EXPECT_EQ(Bytes(group.address), expected) << i;
  }
}

TEST(MulticastGroupAllocator, GivesUpAfter64TakenCandidatesAndAReleasedGroupMayReturn) {
  AdapterScope adapters({});
  CMulticastGroupAllocator allocator;
  int made = 0;
  allocator.SetIdentifierMaker([&made] {
    ++made;
    return FixedGuid();
  });
  CMulticastGroup first;
  ASSERT_TRUE(allocator.Allocate(first));
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(allocator.IsInUse(first.address));
  CMulticastGroup second;
  second.address = "left over";
  EXPECT_FALSE(allocator.Allocate(second));
  // One for the first group and 64 for the failed call, 65 in all.
  EXPECT_EQ(made, 1 + CMulticastGroupAllocator::kMaxAttempts);
  EXPECT_TRUE(second.address.empty());
  EXPECT_EQ(second.port, 0);

  allocator.Release(first);
  EXPECT_FALSE(allocator.IsInUse(first.address));
  CMulticastGroup again;
  ASSERT_TRUE(allocator.Allocate(again));
  EXPECT_EQ(again.address, first.address);
}

TEST(MulticastGroupAllocator, FiftyAllocationsHoldFiftyGroups) {
  // No adapter list or identifier maker is installed here, so the test checks only what holds for
  // both kinds of candidate: distinct multicast addresses and consecutive ports.
  CMulticastGroupAllocator allocator;
  std::set<std::string> addresses;
  std::vector<CMulticastGroup> groups(50);
  for (auto& group : groups) {
    ASSERT_TRUE(allocator.Allocate(group));
    EXPECT_TRUE(addresses.insert(group.address).second);
    EXPECT_EQ(Bytes(group.address)[0], 0xFF);
  }
  // The start is random here, so the wrap from 0xFFFE to 0xC000 may fall among the fifty and has
  // to be accepted.
  for (std::size_t i = 1; i < groups.size(); ++i)
    EXPECT_EQ(groups[i].port, groups[i - 1].port == 0xFFFE ? 0xC000 : groups[i - 1].port + 1);
}

class TxActionTest : public ::testing::Test {
 protected:
  CTestItem item;
  CTestOutputStream& out = item.AddOutput(L"out");
};

TEST_F(TxActionTest, TheFirstActionRegistersAndDestroyingAnotherLeavesIt) {
  auto* first = new CPacketTxMC(&out.Action());
  first->SetOutputStream(&out);
  auto* second = new CPacketTxMC(&out.Action());
  second->SetOutputStream(&out);
  EXPECT_EQ(out.multicast, first);
  EXPECT_NE(first->GetGroupAddress(), second->GetGroupAddress());

  // Copied now, because the action is gone by the time the address is looked up.
  const std::string secondGroup = second->GetGroupAddress();
  // Taken out of the parent before the release, so that the parent is not left with a pointer to a
  // destroyed child.
  out.Action().RemoveChild(second);
  second->Release();
  EXPECT_EQ(out.multicast, first);  // another action's destruction leaves the registration alone
  EXPECT_FALSE(CMulticastGroupAllocator::Instance().IsInUse(secondGroup));

  out.Action().RemoveChild(first);
  first->Release();
  EXPECT_EQ(out.multicast, nullptr);
}

TEST_F(TxActionTest, InterfaceLoadsAndIsWrittenOnlyWhenSet) {
  auto load = [](CPacketTxMC& tx, const std::string& element) {
    IChunkReader* root = nullptr;
    ASSERT_TRUE(Storage::CreateXMLMemoryReader(element.data(), element.size(), &root));
    EXPECT_TRUE(tx.Load(root->FirstChild()));
    root->Destroy();
  };
  auto saved = [](CPacketTxMC& tx) {
    std::string text;
    IChunkWriter* root = nullptr;
    EXPECT_TRUE(Storage::CreateXMLStringWriter(text, &root));
    tx.Save(root);
    EXPECT_TRUE(root->Commit());
    root->Destroy();
    return text;
  };
  CPacketTxMC tx(nullptr);
  load(tx, "<Tx Name=\"net\" Interface=\"eth1\"/>");
  EXPECT_EQ(tx.GetName(), L"net");
  EXPECT_EQ(tx.GetInterface(), L"eth1");
  load(tx, "<Tx Name=\"net\"/>");  // absent: kept
  EXPECT_EQ(tx.GetInterface(), L"eth1");
  EXPECT_NE(saved(tx).find("Interface=\"eth1\""), std::string::npos) << saved(tx);
  tx.SetInterface(L"");
  EXPECT_EQ(saved(tx).find("Interface"), std::string::npos) << saved(tx);
  EXPECT_NE(saved(tx).find("Name=\"net\""), std::string::npos) << saved(tx);
}

TEST_F(TxActionTest, WithoutATransportPacketsPassOnAndTheStateIsError) {
  auto* tx = new CPacketTxMC(&out.Action());
  tx->SetOutputStream(&out);
  auto* trace = new CRecordAction(tx);
  EXPECT_EQ(tx->GetTypeName(), std::string("Tx"));
  EXPECT_EQ(tx->GetState(), kActionError);
  for (const auto& packet : {q7::testing::MakeStreamInfo(1), q7::testing::MakeData(1, 1, 2, {3}), q7::testing::MakeSilence(1),
                             q7::testing::MakeEndOfPlayback(), q7::testing::MakeType7(), q7::testing::MakeRaceControl()})
    item.Deliver(*packet);
  // One letter for each packet delivered, in the order of the list above: the missing transport
  // stops none of them.
  EXPECT_EQ(trace->Ops(), "SDQ47P");
  EXPECT_EQ(tx->GetStatistics().GetPackets(), 0u);
  EXPECT_EQ(tx->GetStatistics().GetError(1), 0u);
  EXPECT_EQ(tx->GetState(), kActionError);

  // Visited alone; Start and Stop register and remove the renewal callback without reaching the children.
  q7::testing::CTraceVisitor visitor;
  struct Counting final : CPacketActionVisitor {
    int tx = 0;
    void VisitTxMulticast(CPacketTxMC*) override { ++tx; }
    void VisitDebug(CPacketDebug*) override { ++tx; }
  } counting;
  tx->Accept(counting);
  EXPECT_EQ(counting.tx, 1);
  tx->Start();
  tx->Start();  // one callback, however often it starts
  EXPECT_EQ(out.renewals.size(), 1u);
  out.renewals.begin()->second();  // renewing without a transport does nothing
  tx->Stop();
  EXPECT_TRUE(out.renewals.empty());
  EXPECT_EQ(trace->Ops(), "SDQ47P");
}

TEST_F(TxActionTest, ARaceControlPacketGoesToTheInputAndOtherTypesAreRefused) {
  auto* tx = new CPacketTxMC(&out.Action());
  tx->SetOutputStream(&out);
  auto control = q7::testing::MakeRaceControl(143, 0x33);
  // A true result means the handler owns the packet, so it gets a clone and the original stays for
  // the comparison below.
  EXPECT_TRUE(tx->HandlePacket(ClonePacket(*control)));  // taken over and released
  ASSERT_EQ(item.input.sent.size(), 1u);
  EXPECT_EQ(item.input.sent[0], std::vector<std::uint8_t>(control->Bytes(), control->Bytes() + control->GetLength()));
  auto data = q7::testing::MakeData(1, 1, 2, {3});
  // The refused packet must still belong to the smart pointer; if the call took it over, it would
  // be released twice.
  EXPECT_FALSE(tx->HandlePacket(data.get()));  // left with the caller
  EXPECT_EQ(item.input.sent.size(), 1u);
  item.hasInput = false;
  EXPECT_TRUE(tx->HandlePacket(ClonePacket(*control)));  // no input: still released
}

TEST(TxFactory, MakesTxActions) {
  IPacketAction* action = CPacketActionFactory::Instance().Create(nullptr, "Tx");
  // Stops the test on a null action too, before Release is called through it.
  ASSERT_NE(dynamic_cast<CPacketTxMC*>(action), nullptr);
  action->Release();
}

TEST_F(TxActionTest, AnActionThatFindsNoFreeGroupStaysWithoutOneInError) {
  q7::testing::CLogCapture log;
  AdapterScope adapters({});
  // The actions allocate from the process-wide instance while they are constructed, so the maker
  // has to be in place before the first of them. With no adapters and one fixed identifier, the
  // first takes the only address and the second meets it 64 times.
  CMulticastGroupAllocator::Instance().SetIdentifierMaker(&FixedGuid);
  auto* first = new CPacketTxMC(&out.Action());
  auto* second = new CPacketTxMC(&out.Action());
  // Null brings back CreateGuid; left in place, the fixed maker would make later actions in this
  // process run out of groups.
  CMulticastGroupAllocator::Instance().SetIdentifierMaker(nullptr);
  EXPECT_FALSE(first->GetGroupAddress().empty());
  EXPECT_EQ(second->GetGroupAddress(), "");
  EXPECT_EQ(second->GetGroupPort(), 0);
  EXPECT_EQ(q7::testing::CountLogLines(log, "No multicast group is free after 64 attempts"), 1u);
  second->SetOutputStream(&out);
  item.Deliver(*q7::testing::MakeStreamInfo(1));
  // The empty group address ends CreateTransport before any adapter or maker is asked.
  EXPECT_EQ(second->CreateTransport(), nullptr);
  EXPECT_EQ(second->GetState(), kActionError);
  // Destroying the one without a group gives nothing back: the first keeps its group.
  const std::string held = first->GetGroupAddress();
  out.Action().RemoveChild(second);
  second->Release();
  EXPECT_TRUE(CMulticastGroupAllocator::Instance().IsInUse(held));
}
