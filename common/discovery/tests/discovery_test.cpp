/*
 * Tests the text of endpoints and the shared snapshot of the network adapters. The endpoint cases
 * form a table run through ToString. The snapshot tests put a fake source in place, change what it
 * returns and watch when CAdapterInfo reads again: Get hands out one snapshot until Reset, while a
 * holder keeps walking the one it has. The last test does so from several threads.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/discovery/adapter_info.h"
#include "common/discovery/ip_endpoint.h"
#include "tests/net/fake_adapter_source.h"

using q7test::Adapter;
using vrn::CAdapterInfo;
using vrn::CIPEndpoint;

namespace {

CIPEndpoint Endpoint(std::uint16_t family, const std::string& text, std::uint16_t port, std::uint32_t scope) {
  CIPEndpoint endpoint;
  endpoint.family = family;
  endpoint.port = port;
  endpoint.scopeId = scope;
  // An empty text leaves the address all zero.
  if (!text.empty()) endpoint.address = q7test::Address(text).bytes;
  return endpoint;
}

class AdapterSnapshot : public ::testing::Test {
 protected:
  // The snapshot outlives a test, so it is dropped once the fake is in place; otherwise the first
  // Get could return one read earlier.
  void SetUp() override {
    plat::net::SetAdapterSource(source);
    CAdapterInfo::Reset();
  }
  void TearDown() override {
    // Dropped again, so that no later test sees the fake's adapters.
    CAdapterInfo::Reset();
    plat::net::SetAdapterSource(nullptr);
  }
  std::vector<std::string> Names(const std::shared_ptr<const CAdapterInfo>& snapshot) {
    std::vector<std::string> names;
    CAdapterInfo::ForEach(snapshot, [&](const CAdapterInfo::Adapter& a) { names.push_back(a.name); });
    return names;
  }
  std::shared_ptr<q7test::FakeAdapterSource> source = std::make_shared<q7test::FakeAdapterSource>();
};

}  // namespace

TEST(IPEndpoint, TextsOfEachFamily) {
  struct Case {
    CIPEndpoint endpoint;
    bool ok;
    std::wstring text;
  } cases[] = {
      {Endpoint(23, "fe80::1", 0x1234, 12), true, L"[fe80::1%12]:4660"},
      {Endpoint(23, "2001:db8::1", 0x1234, 12), true, L"[2001:db8::1]:4660"},
      {Endpoint(23, "fe80::1", 0, 12), true, L"fe80::1%12"},
      {Endpoint(23, "fe80::1", 0, 0), true, L"fe80::1"},
      {Endpoint(23, "fe80:0:0:1::1", 0, 12), true, L"fe80:0:0:1::1"},  // not link-local: prefix is 8 bytes
      {Endpoint(23, "::", 0, 0), true, L"::"},
      {Endpoint(2, "192.0.2.7", 80, 0), true, L"192.0.2.7:80"},
      {Endpoint(2, "0.0.0.0", 0, 5), true, L"0.0.0.0"},
      {Endpoint(0, "", 0, 0), false, L"kept"},
      {Endpoint(10, "fe80::1", 0, 0), false, L"kept"},  // the host's AF_INET6 is no record family
  };
  for (const auto& c : cases) {
    // The start value shows whether a failed call touched the text: those cases expect it back
    // unchanged.
    std::wstring text = L"kept";
    EXPECT_EQ(c.endpoint.ToString(text), c.ok);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(AdapterSnapshot, ReadOnceAndWalkedInOrderUntilReset) {
  source->SetAdapters({Adapter("eth1", 3, {"10.0.0.1"}), Adapter("eth0", 2, {})});
  auto first = CAdapterInfo::Get();
  EXPECT_EQ(CAdapterInfo::Get(), first);
  // Two calls of Get cost one read of the source.
  EXPECT_EQ(source->Reads(), 1);
  EXPECT_EQ(Names(first), (std::vector<std::string>{"eth1", "eth0"}));

  source->SetAdapters({Adapter("wlan0", 4, {})});
  CAdapterInfo::Reset();
  // The holder of the old snapshot keeps walking it; the next Get reads anew.
  EXPECT_EQ(Names(first), (std::vector<std::string>{"eth1", "eth0"}));
  auto second = CAdapterInfo::Get();
  EXPECT_NE(second, first);
  EXPECT_EQ(source->Reads(), 2);
  EXPECT_EQ(Names(second), (std::vector<std::string>{"wlan0"}));
}

TEST_F(AdapterSnapshot, AFailedReadHoldsNoAdaptersAndTheWalkMayReenter) {
  source->SetReadFails(true);
  auto failed = CAdapterInfo::Get();
  // A failed read still gives a snapshot, with no adapters in it, so callers need no null test.
  EXPECT_EQ(failed->Count(), 0u);
  EXPECT_TRUE(Names(failed).empty());
  CAdapterInfo::ForEach(nullptr, [](const CAdapterInfo::Adapter&) { FAIL(); });

  source->SetReadFails(false);
  source->SetAdapters({Adapter("a", 1, {}), Adapter("b", 2, {})});
  CAdapterInfo::Reset();
  auto snapshot = CAdapterInfo::Get();
  int calls = 0;
  CAdapterInfo::ForEach(snapshot, [&](const CAdapterInfo::Adapter&) {
    ++calls;
    CAdapterInfo::Reset();  // the lock is taken again on this thread
    EXPECT_TRUE(CAdapterInfo::Get());
  });
  // Both adapters are visited although the first callback already reset the snapshot: the walk
  // stays on the one it was given.
  EXPECT_EQ(calls, 2);
}

TEST_F(AdapterSnapshot, ResetWhileOtherThreadsWalk) {
  source->SetAdapters({Adapter("a", 1, {"10.0.0.1"}), Adapter("b", 2, {"10.0.0.2"})});
  std::vector<std::thread> threads;
  std::atomic<int> badWalks{0};
  // Thread 0 only resets, 500 times; the other three make 500 walks each. Every snapshot comes
  // from the same two adapters, so any other list means a walk saw a half-built or freed one.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (t == 0) {
          CAdapterInfo::Reset();
          continue;
        }
        auto snapshot = CAdapterInfo::Get();
        if (Names(snapshot) != std::vector<std::string>{"a", "b"}) ++badWalks;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(badWalks.load(), 0);
}
