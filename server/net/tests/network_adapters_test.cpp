/*
 * Tests how adapter names and indexes are turned into addresses, and how a change of the adapters
 * reaches listeners. The fixture tests install a fake source, fill it with a table and signal
 * changes by hand, so each answer and each read can be predicted. Lookups are served from a cached
 * snapshot shared across the process, which is why tests reset it before they start. The last two
 * tests use the real adapters, checked against the ip tool and inside a network namespace of their
 * own.
 */
#include <net/if.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/unicode.h"
#include "server/net/network_adapters.h"
#include "tests/net/fake_adapter_source.h"
#include "tests/command.h"
#include "tests/net_namespace.h"
#include "tests/wait.h"

using q7::CNetworkAdapters;
using q7test::Adapter;

namespace {

class NetworkAdapters : public ::testing::Test {
 protected:
  // The fake source goes in and the old snapshot is dropped before the object under test exists,
  // so it can't pick up adapters from an earlier test.
  void SetUp() override {
    plat::net::SetAdapterSource(source);
    vrn::CAdapterInfo::Reset();
    adapters = std::make_unique<CNetworkAdapters>();
  }
  // Drops the snapshot taken from the fake source and uninstalls it, so the tests on real adapters
  // don't see its table.
  void TearDown() override {
    adapters.reset();
    vrn::CAdapterInfo::Reset();
    plat::net::SetAdapterSource(nullptr);
  }
  // Shared with the platform layer, while the test keeps its own hold on it to change the table,
  // signal and count reads.
  std::shared_ptr<q7test::FakeAdapterSource> source = std::make_shared<q7test::FakeAdapterSource>();
  std::unique_ptr<CNetworkAdapters> adapters;
};

// Deliberately not sorted by index: 7 stands before 6, and 3 comes after both, so tests can tell
// the first listed from the lowest index. The last adapter bears the special name itself but is
// down, and its address must never be the answer.
std::vector<plat::net::AdapterRecord> Table() {
  return {
      Adapter("lo", 1, {"127.0.0.1", "::1"}, true, true),
      Adapter("eth0", 2, {"10.0.0.2", "2001:db8::2"}, false),
      Adapter("eth1", 5, {"10.1.0.1", "fe80::1%5", "2001:db8::1"}),
      Adapter("dup", 7, {"2001:db8::7"}),
      Adapter("dup", 6, {"10.6.0.1", "2001:db8::6"}),
      Adapter("v6only", 3, {"fe80::3%3"}),
      Adapter("Loopback Interface", 2, {"10.2.2.2"}, false),
  };
}

}  // namespace

// An empty name gives the wildcard address. "Loopback Interface" picks the usable adapter with the
// lowest index that has an address of the wanted family: for IPv6 that is 3, although 5 is listed
// earlier. Other names must match exactly, including case.
TEST_F(NetworkAdapters, NameLookups) {
  source->SetAdapters(Table());
  struct Case {
    const wchar_t* name;
    bool ipv4;
    bool ok;
    const wchar_t* address;
    // The value -1 means no particular adapter; 99 is the value set before the call, left alone on
    // failure.
    std::int32_t index;
  } cases[] = {
      {L"", true, true, L"0.0.0.0", -1},
      {L"", false, true, L"::", -1},
      {L"Loopback Interface", true, true, L"10.1.0.1", 5},  // v6only (3) has no IPv4 address
      {L"Loopback Interface", false, true, L"fe80::3%3", 3},
      {L"loopback interface", true, false, L"untouched", 99},
      {L"eth1", true, true, L"10.1.0.1", 5},
      {L"eth1", false, true, L"fe80::1%5", 5},
      {L"ETH1", true, false, L"untouched", 99},
      {L"eth0", true, false, L"untouched", 99},  // down
      {L"lo", true, false, L"untouched", 99},    // software loopback
      {L"dup", false, true, L"2001:db8::7", 7},  // the first in the kernel's order answers
      {L"dup", true, true, L"10.6.0.1", 6},      // ... unless it has no address of the family
      {L"v6only", true, false, L"untouched", 99},
      {L"missing", false, false, L"untouched", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::WideToUtf8String(c.name) + (c.ipv4 ? " IPv4" : " IPv6"));
    // Preset to values no lookup returns, so a failed call that writes to its outputs is noticed.
    std::wstring address = L"untouched";
    std::int32_t index = 99;
    EXPECT_EQ(adapters->Resolve(c.name, address, index, c.ipv4), c.ok);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(index, c.index);
    std::wstring found = L"untouched";
    // Must agree with Resolve on both success and address; it just gives no index.
    EXPECT_EQ(adapters->FindAddress(c.name, found, c.ipv4), c.ok);
    EXPECT_EQ(found, c.address);
  }
}

// Index 0 asks for any adapter and gets the lowest index with an IPv6 address, here 3. Other
// indexes name one adapter, which has to be up and not loopback.
TEST_F(NetworkAdapters, IPv6AddressByIndex) {
  source->SetAdapters(Table());
  struct Case {
    std::uint32_t index;
    bool ok;
    const wchar_t* address;
  } cases[] = {
      {0, true, L"fe80::3%3"}, {5, true, L"fe80::1%5"}, {7, true, L"2001:db8::7"}, {6, true, L"2001:db8::6"},
      {2, false, L"untouched"},  // down
      {1, false, L"untouched"},  // loopback
      {99, false, L"untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    std::wstring address = L"untouched";
    EXPECT_EQ(adapters->FindIPv6AddressByIndex(c.index, address), c.ok);
    EXPECT_EQ(address, c.address);
  }
}

TEST_F(NetworkAdapters, OnlyLoopbackOrNoIPv6) {
  // The one usable adapter has index 0 and no IPv6 address, so the IPv6 lookups fall back to the
  // wildcard, while IPv4 must report 0 as a real index, distinct from -1.
  source->SetAdapters({Adapter("lo", 1, {"127.0.0.1", "::1"}, true, true), Adapter("eth0", 0, {"10.0.0.1"})});
  std::wstring address;
  std::int32_t index = 0;
  EXPECT_TRUE(adapters->Resolve(L"Loopback Interface", address, index, false));
  EXPECT_EQ(address, L"::");
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(adapters->Resolve(L"Loopback Interface", address, index, true));
  EXPECT_EQ(address, L"10.0.0.1");
  EXPECT_EQ(index, 0);
  address = L"untouched";
  EXPECT_TRUE(adapters->FindIPv6AddressByIndex(0, address));
  EXPECT_EQ(address, L"::");
  address = L"untouched";
  EXPECT_FALSE(adapters->FindIPv6AddressByIndex(1, address));
  EXPECT_EQ(address, L"untouched");

  source->SetAdapters({});
  // Without the signal the cached snapshot would still answer with 10.0.0.1.
  source->SignalChange();
  EXPECT_TRUE(adapters->Resolve(L"Loopback Interface", address, index, true));
  EXPECT_EQ(address, L"0.0.0.0");
  EXPECT_EQ(index, -1);
}

TEST_F(NetworkAdapters, AChangeRunsTheListenersOnceBeforeTheNextLookupAnswers) {
  source->SetAdapters({Adapter("eth0", 2, {"10.0.0.1"})});
  int calls = 0;
  // Stays -1 until the listener runs, so a listener that never ran can't pass for one that saw a
  // count of reads.
  int readsSeenByListener = -1;
  const std::int32_t id = adapters->AddListener([&] {
    ++calls;
    readsSeenByListener = source->Reads();
  });
  // Stays registered to the end; ids are positive and grow with each registration.
  const std::int32_t other = adapters->AddListener([] {});
  EXPECT_GT(id, 0);
  EXPECT_GT(other, id);

  std::wstring address;
  ASSERT_TRUE(adapters->FindAddress(L"eth0", address, true));
  EXPECT_EQ(address, L"10.0.0.1");
  EXPECT_FALSE(adapters->CheckForChange());
  EXPECT_EQ(source->Reads(), 1);  // lookups walk the cached snapshot

  source->SetAdapters({Adapter("eth0", 2, {"10.0.0.9"})});
  ASSERT_TRUE(adapters->FindAddress(L"eth0", address, true));
  EXPECT_EQ(address, L"10.0.0.1");  // not reported yet: the old snapshot stands
  // The signal only marks the change. The next lookup runs the listener while the read count is
  // still 1, then reads the table again and answers with 10.0.0.9.
  source->SignalChange();
  ASSERT_TRUE(adapters->FindAddress(L"eth0", address, true));
  EXPECT_EQ(address, L"10.0.0.9");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(readsSeenByListener, 1);  // it ran before the adapters were read anew
  // The lookup has already used up the change, so there is nothing left to report.
  EXPECT_FALSE(adapters->CheckForChange());

  // The next change is still reported to the caller, but the removed listener's count stays at 1.
  adapters->RemoveListener(id);
  source->SignalChange();
  EXPECT_TRUE(adapters->CheckForChange());
  EXPECT_EQ(calls, 1);
}

namespace {

// What the ip tool says of one interface, used as the expected answer. An interface qualifies when
// it is up, has a link and is not loopback.
struct Listed {
  std::string name;
  bool qualifies = false;
  std::string firstIPv4;
  std::string firstIPv6;  // without scope
};

std::vector<Listed> ListedByIpTool() {
  std::vector<Listed> listed;
  for (const auto& interface : q7test::IpBriefAddresses()) {
    Listed entry;
    entry.name = interface.name;
    for (const auto& address : interface.addresses) {
      // A colon marks an IPv6 address. Only the first address of each family is kept, as that is
      // the one a lookup should return.
      std::string& first = address.find(':') == std::string::npos ? entry.firstIPv4 : entry.firstIPv6;
      if (first.empty()) first = address;
    }
    const std::string flags = q7test::RunCommand("ip -o link show dev " + entry.name);
    // Cuts the line after the flag list, so that words further on, such as the state, can't be
    // taken for flags.
    const std::string set = flags.substr(0, flags.find('>'));
    // The comma matters: a bare "UP" would also be found inside LOWER_UP.
    entry.qualifies = set.find("LOOPBACK") == std::string::npos && set.find(",UP") != std::string::npos &&
                      set.find("LOWER_UP") != std::string::npos;
    listed.push_back(entry);
  }
  return listed;
}

}  // namespace

TEST(NetworkAdaptersOfThisPC, AgreeWithTheIpTool) {
  vrn::CAdapterInfo::Reset();
  const auto listed = ListedByIpTool();
  if (listed.empty()) GTEST_SKIP() << "the ip tool lists nothing here";
  CNetworkAdapters adapters;
  for (const auto& entry : listed) {
    SCOPED_TRACE(entry.name);
    const std::wstring name = plat::Utf8ToWideString(entry.name);
    std::wstring address;
    std::int32_t index = 0;
    const bool v4 = adapters.Resolve(name, address, index, true);
    // A lookup must fail exactly when the interface doesn't qualify or has no address of the
    // family, so loopback and downed interfaces are checked too.
    EXPECT_EQ(v4, entry.qualifies && !entry.firstIPv4.empty());
    if (v4) {
      EXPECT_EQ(plat::WideToUtf8String(address), entry.firstIPv4);
      EXPECT_EQ(index, static_cast<std::int32_t>(::if_nametoindex(entry.name.c_str())));
    }
    const bool v6 = adapters.Resolve(name, address, index, false);
    EXPECT_EQ(v6, entry.qualifies && !entry.firstIPv6.empty());
    if (v6) {
      // Takes off the scope, as in "%3", before comparing; an address without one stays whole.
      EXPECT_EQ(plat::WideToUtf8String(address.substr(0, address.find(L'%'))), entry.firstIPv6);
    }
  }
}

TEST(NetworkAdaptersOfThisPC, ANewAddressInANamespaceIsSeenAfterTheListenersRan) {
  // The body runs in a forked process, where a failed expectation would not reach this test's
  // result. Each step therefore returns its own number, 20 to 31, and 0 means that all passed.
  const int status = q7test::RunInNetNamespace([] {
    vrn::CAdapterInfo::Reset();  // the parent's snapshot came with the fork
    if (!q7test::AddTestInterface("q7n")) return 20;
    CNetworkAdapters adapters;
    int calls = 0;
    adapters.AddListener([&] { ++calls; });
    std::wstring address = L"none";
    // The interface exists but has no address yet, so the lookup must fail and leave the text
    // alone.
    if (adapters.FindAddress(L"q7n", address, true) || address != L"none") return 21;
    // An IPv4 address is reported in the call that adds it: exactly one change.
    if (!q7test::Ip("addr add 10.9.1.1/24 dev q7n")) return 22;
    if (!adapters.CheckForChange() || calls != 1) return 23;
    // The change was used up by the check before, so a second one finds nothing and the listener
    // isn't run again.
    if (adapters.CheckForChange() || calls != 1) return 24;
    if (!adapters.FindAddress(L"q7n", address, true) || address != L"10.9.1.1") return 25;
    // IPv6 addresses may be reported again a moment later (their state settles in the background).
    if (!q7test::Ip("addr add fe80::9/64 dev q7n nodad")) return 26;
    if (!q7test::WaitUntil([&] { return adapters.CheckForChange(); })) return 27;
    // Link-local addresses carry the interface index as their scope, and the index is known only
    // at run time.
    const std::wstring scoped = L"fe80::9%" + std::to_wstring(::if_nametoindex("q7n"));
    if (!adapters.FindAddress(L"q7n", address, false) || address != scoped) return 28;
    if (!adapters.FindIPv6AddressByIndex(0, address) || address != scoped) return 29;
    // Late IPv6 reports may have run the listener more than once, so the count is compared with
    // this value and not with a fixed number.
    const int before = calls;
    if (!q7test::Ip("link set q7n down") || !adapters.CheckForChange() || calls <= before) return 30;
    if (adapters.FindAddress(L"q7n", address, true)) return 31;
    return 0;
  });
  // Making a namespace can be refused on some machines; that skips the test and doesn't count as a
  // failure.
  if (status == q7test::kNoNamespace) GTEST_SKIP() << "no network namespace may be made here";
  EXPECT_EQ(status, 0);
}
