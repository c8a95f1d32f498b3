// The IPv6 check of start-up: that the PC can reach itself over IPv6. Every Linux the program runs on has
// IPv6 built in, so the check passes at once and nothing is ever installed; the echo to ::1 stays for a
// caller that wants to know that the loopback answers.
#pragma once

#include <string>

namespace plat::net {
class CIcmp6Handle;
}

namespace vrn::discovery {

// The texts of the question and its outcome (string table); never shown, as the check never fails.
inline constexpr unsigned kStrIPv6Question = 10691;
inline constexpr unsigned kStrIPv6Caption = 10692;
inline constexpr unsigned kStrIPv6Installed = 10693;
inline constexpr unsigned kStrIPv6NotInstalled = 10694;

bool CheckIPv6(const std::wstring& applicationName);
// Nothing to install here: false.
bool InstallIPv6();
// One echo of "Voren-PING" to ::1 within 10 ms; false for an invalid handle.
bool PingIPv6(plat::net::CIcmp6Handle& handle);
// PingIPv6 up to count times: false at the first failure, true when all succeed (also for 0).
bool PingIPv6Times(plat::net::CIcmp6Handle& handle, int count);

}  // namespace vrn::discovery
