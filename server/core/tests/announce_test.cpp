#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app/notifier.h"
#include "platform/ui/window.h"
#include "server/core/discovery_announce.h"
#include "tests/core/fake_announcer.h"

using q7::CDiscoveryAnnounce;
using q7::testing::CFakeAnnouncer;

namespace {

class AnnounceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(CreateNotifierWindow()->GetHwnd(), nullptr); }
  void TearDown() override {
    Pump();
    DestroyNotifierWindow();
  }
  static int Pump() { return plat::ui::PumpMessages(); }
  CFakeAnnouncer fake;
};

}  // namespace

TEST_F(AnnounceTest, AnnounceThenRevokeBeforeThePumpRunsBothInOrder) {
  {
    CDiscoveryAnnounce announcer(&fake);
    EXPECT_EQ(fake.refs, 2u);
    auto handle = CDiscoveryAnnounce::MakeHandle();
    announcer.Announce("_voren-q7._tcp", "Car \xC3\xA9 1", 8888, 3, handle);  // UTF-8 in, wide out
    EXPECT_EQ(announcer.GetHandleCount(), 1u);
    announcer.Revoke(handle);
    EXPECT_EQ(announcer.GetHandleCount(), 0u);  // still 0: it leaves the list at once
    EXPECT_TRUE(fake.calls.empty());            // nothing runs off the UI thread
    Pump();
    EXPECT_EQ(fake.calls, (std::vector<std::wstring>{L"announce Car \u00e9 1 _voren-q7._tcp 8888 3 1", L"revoke 1"}));
    EXPECT_EQ(handle->load(), 0u);
    EXPECT_TRUE(fake.live.empty());  // the registration was released
  }
  EXPECT_EQ(fake.refs, 1u);
}

TEST_F(AnnounceTest, DestroyedWithHandlersQueuedRunsNoneAndWithdrawsWhatIsAnnounced) {
  auto first = CDiscoveryAnnounce::MakeHandle();
  auto second = CDiscoveryAnnounce::MakeHandle();
  {
    CDiscoveryAnnounce announcer(&fake);
    announcer.Announce("t", "one", 1, -1, first);
    Pump();
    ASSERT_NE(first->load(), 0u);
    announcer.Announce("t", "two", 2, -1, second);  // queued, never run
    announcer.Revoke(nullptr);                       // posts nothing, purges nothing announced
    EXPECT_EQ(announcer.GetHandleCount(), 1u);       // "two" has no cookie yet, so it was purged
  }
  EXPECT_EQ(fake.calls, (std::vector<std::wstring>{L"announce one t 1 -1 1", L"revoke 1"}));
  EXPECT_EQ(first->load(), 0u);
  EXPECT_EQ(second->load(), 0u);
  EXPECT_TRUE(fake.live.empty());
  EXPECT_EQ(fake.refs, 1u);
  Pump();
  EXPECT_EQ(fake.calls.size(), 2u);  // the queued announcement was dropped, not run later
  EXPECT_EQ(second->load(), 0u);
}

TEST_F(AnnounceTest, AHandlePurgedBeforeItsAnnouncementRanIsStillWithdrawnAtTheEnd) {
  auto first = CDiscoveryAnnounce::MakeHandle();
  auto second = CDiscoveryAnnounce::MakeHandle();
  {
    CDiscoveryAnnounce announcer(&fake);
    announcer.Announce("t", "one", 1, -1, first);
    announcer.Announce("t", "two", 2, -1, second);
    announcer.Revoke(second);  // purges "one" too, whose cookie is still 0
    Pump();                    // "one" is announced, "two" announced and withdrawn
    EXPECT_NE(first->load(), 0u);
  }
  EXPECT_EQ(fake.calls, (std::vector<std::wstring>{L"announce one t 1 -1 1", L"announce two t 2 -1 1", L"revoke 2",
                                                   L"revoke 1"}));
  EXPECT_TRUE(fake.live.empty());
}

TEST_F(AnnounceTest, FailedAnnouncementsAndNoAnnouncer) {
  fake.fail = true;
  auto handle = CDiscoveryAnnounce::MakeHandle();
  {
    CDiscoveryAnnounce announcer(&fake);
    announcer.Announce("t", "n", 1, 0, handle);
    Pump();
    EXPECT_EQ(handle->load(), 0u);
    announcer.Revoke(handle);
    Pump();
  }
  EXPECT_EQ(fake.calls, (std::vector<std::wstring>{L"announce n t 1 0 1"}));
  {
    CDiscoveryAnnounce none(nullptr);
    none.Announce("t", "n", 1, 0, handle);
    none.Announce("t", "n", 1, 0, nullptr);  // an empty handle: nothing at all
    EXPECT_EQ(none.GetHandleCount(), 1u);
    Pump();
    EXPECT_EQ(handle->load(), 0u);
  }
}
