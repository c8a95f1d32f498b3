/*
 * Checks the system adapter source against the ip tool, in a network namespace the test changes
 * itself, and in a prepared test network. The namespace test also follows the change watcher
 * through address and link changes. Address formatting is tested on its own, with hand-made
 * values.
 */
#include <net/if.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/adapters.h"
#include "tests/net_namespace.h"
#include "tests/wait.h"

using plat::net::AdapterRecord;
using plat::net::AddressText;

namespace {

// Keeps the order of the record, so comparing the result checks the order of addresses too.
std::vector<std::string> Texts(const AdapterRecord& record) {
  std::vector<std::string> texts;
  for (const auto& address : record.unicast) texts.push_back(AddressText(address));
  return texts;
}

// The pointer leads into the vector and dies when the vector is filled again.
const AdapterRecord* Find(const std::vector<AdapterRecord>& adapters, const std::string& name) {
  for (const auto& record : adapters)
    if (record.name == name) return &record;
  return nullptr;
}

}  // namespace

TEST(SystemAdapters, AgreeWithTheIpTool) {
  const auto listed = q7test::IpBriefAddresses();
  if (listed.empty()) GTEST_SKIP() << "the ip tool lists nothing here";
  std::vector<AdapterRecord> adapters;
  ASSERT_TRUE(plat::net::SystemAdapterSource()->ReadAdapters(adapters));
  // Equal counts are required before the loop, which pairs both lists by position and so also
  // checks that the order agrees.
  ASSERT_EQ(adapters.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].name);
    EXPECT_EQ(adapters[i].name, listed[i].name);
    EXPECT_EQ(Texts(adapters[i]), listed[i].addresses);
    EXPECT_EQ(adapters[i].ipv6Index, ::if_nametoindex(listed[i].name.c_str()));
  }
}

// Each failed check returns a number of its own, so a status other than 0 tells which step went
// wrong.
TEST(SystemAdapters, FlagsAddressesAndChangesInANamespaceOfTheirOwn) {
  const int status = q7test::RunInNetNamespace([] {
    if (!q7test::AddTestInterface("q7a") || !q7test::AddTestInterface("q7b", false)) return 20;
    auto source = plat::net::SystemAdapterSource();
    // Armed only after both interfaces exist, so the messages about their creation are not in its
    // queue and the first TakeChange must find nothing.
    auto watcher = source->WatchChanges();
    if (watcher->TakeChange()) return 21;  // nothing happened since it was armed
    if (!q7test::Ip("addr add 10.9.0.1/24 dev q7a") || !q7test::Ip("addr add 10.9.0.2/24 dev q7a label q7a:1")) return 22;
    if (!watcher->TakeChange()) return 23;
    if (watcher->TakeChange()) return 24;  // one report for everything that was queued
    // IPv6 addresses may be reported again a moment later, as their state settles.
    if (!q7test::Ip("addr add 2001:db8::5/64 dev q7a nodad") || !q7test::Ip("addr add fe80::7/64 dev q7a nodad")) return 36;
    // Waiting for a report here, rather than asking once, allows for messages that arrive late. No
    // check for silence follows, since more may still come.
    if (!q7test::WaitUntil([&] { return watcher->TakeChange(); })) return 37;

    std::vector<AdapterRecord> adapters;
    if (!source->ReadAdapters(adapters)) return 25;
    // The address labelled q7a:1 is listed under that name, and the source cuts it at the colon
    // and files it under q7a. Without the cut there would be four records.
    if (adapters.size() != 3) return 26;  // lo, q7a, q7b: the label is no adapter of its own
    const AdapterRecord* lo = Find(adapters, "lo");
    const AdapterRecord* a = Find(adapters, "q7a");
    const AdapterRecord* b = Find(adapters, "q7b");
    if (!lo || !a || !b || adapters[0].name != "lo") return 27;
    if (!lo->loopback || lo->up) return 28;  // a new namespace's loopback is down
    if (a->loopback || !a->up || b->up) return 29;
    if (Texts(*a) != std::vector<std::string>{"10.9.0.1", "10.9.0.2", "2001:db8::5", "fe80::7"}) return 30;
    if (a->ipv6Index != ::if_nametoindex("q7a") || a->ipv6Index == 0) return 31;
    // Only the link-local address carries a scope, and it is the index of its own interface.
    if (a->unicast[2].scopeId != 0 || a->unicast[3].scopeId != a->ipv6Index) return 32;
    if (a->unicast[0].family != AF_INET || a->unicast[3].family != AF_INET6) return 33;

    // The report is awaited before reading again, so that the new read sees the link up.
    if (!q7test::Ip("link set q7b up") || !q7test::WaitUntil([&] { return watcher->TakeChange(); })) return 34;
    // ReadAdapters clears the vector, so lo, a and b no longer point to live records and q7b is
    // looked up anew.
    if (!source->ReadAdapters(adapters) || !Find(adapters, "q7b") || !Find(adapters, "q7b")->up) return 35;
    return 0;
  });
  if (status == q7test::kNoNamespace) GTEST_SKIP() << "no network namespace may be made here";
  EXPECT_EQ(status, 0);
}

TEST(SystemAdapters, AddressTextsOfBothFamiliesAndNoOther) {
  plat::net::IpAddress v4;
  v4.family = AF_INET;
  v4.bytes = {192, 0, 2, 1};
  plat::net::IpAddress v6;
  v6.family = AF_INET6;
  v6.bytes = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // A scope is set to show that the text leaves it out: the result is fe80::1, with no %4 at the
  // end.
  v6.scopeId = 4;
  // Left at the default family AF_UNSPEC, which must give an empty text rather than an address of
  // zeros.
  plat::net::IpAddress other;
  EXPECT_EQ(AddressText(v4), "192.0.2.1");
  EXPECT_EQ(AddressText(v6), "fe80::1");
  EXPECT_EQ(AddressText(other), "");
}

TEST(SystemAdapters, LinkLayerAddressesInTheTestNetwork) {
  Q7_IN_TEST_NETWORK();
  std::vector<AdapterRecord> adapters;
  ASSERT_TRUE(plat::net::SystemAdapterSource()->ReadAdapters(adapters));
  const AdapterRecord* lo = Find(adapters, "lo");
  const AdapterRecord* v0 = Find(adapters, "v0");
  const AdapterRecord* v1 = Find(adapters, "v1");
  // Stops the test here if an adapter is not found, because the lines below dereference all three
  // pointers.
  ASSERT_TRUE(lo && v0 && v1);
  EXPECT_EQ(lo->physicalAddress, std::vector<std::uint8_t>(6, 0));  // Linux gives loopback six zero bytes
  EXPECT_EQ(v0->physicalAddress, (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0x0A}));
  EXPECT_EQ(v1->physicalAddress, (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0x0B}));
}
