// The IPv6 check: it passes at once; the echo to ::1 answers while the loopback is up and fails once it is
// down or the handle is not open.
#include <gtest/gtest.h>

#include "common/discovery/ipv6_check.h"
#include "platform/net/icmp6.h"
#include "tests/net_namespace.h"

namespace {

using vrn::discovery::PingIPv6;
using vrn::discovery::PingIPv6Times;

TEST(IPv6Check, PassesAtOnceAndInstallsNothing) {
  EXPECT_TRUE(vrn::discovery::CheckIPv6(L"Q7"));
  EXPECT_FALSE(vrn::discovery::InstallIPv6());
}

TEST(IPv6Check, EchoToTheLoopback) {
  Q7_IN_TEST_NETWORK();
  plat::net::CIcmp6Handle handle;
  EXPECT_FALSE(PingIPv6(handle));       // not open
  EXPECT_TRUE(PingIPv6Times(handle, 0));  // nothing asked
  ASSERT_TRUE(handle.Open());
  EXPECT_TRUE(PingIPv6(handle));
  EXPECT_TRUE(PingIPv6Times(handle, 3));
  ASSERT_TRUE(q7test::Ip("link set lo down"));
  EXPECT_FALSE(PingIPv6(handle));
  EXPECT_FALSE(PingIPv6Times(handle, 3));
  ASSERT_TRUE(q7test::Ip("link set lo up"));
  handle.Close();
  EXPECT_FALSE(PingIPv6(handle));
}

}  // namespace
