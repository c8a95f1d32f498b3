/*
 * Answers the start-up check with constants and leaves the real probe, an echo to the loopback, to
 * callers that hold a handle.
 */
#include "common/discovery/ipv6_check.h"

#include "platform/net/icmp6.h"

namespace vrn::discovery {

bool CheckIPv6(const std::wstring&) { return true; }

bool InstallIPv6() { return false; }

bool PingIPv6(plat::net::CIcmp6Handle& handle) {
  static constexpr char kRequest[] = "Voren-PING";  // with its terminating zero: 11 bytes
  return handle.IsValid() && handle.EchoLoopback(kRequest, sizeof kRequest, 10);
}

bool PingIPv6Times(plat::net::CIcmp6Handle& handle, int count) {
  // A negative count, like 0, returns true without an echo.
  for (int i = 0; i < count; ++i)
    if (!PingIPv6(handle)) return false;
  return true;
}

}  // namespace vrn::discovery
