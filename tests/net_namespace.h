// Test helpers for code that reads the PC's network adapters: a child process in a network namespace of
// its own (a user namespace too when it is not root), where the test makes interfaces and addresses.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace q7test {

// Exit status of a child that could not enter a namespace of its own.
inline constexpr int kNoNamespace = 77;

// Runs body in a forked child inside a new network namespace and gives the child's exit status (body's
// result; kNoNamespace when the namespace was refused; 128 + signal when it was killed).
int RunInNetNamespace(const std::function<int()>& body);

// The one test network that tests and benchmarks share: tests/net_namespace.sh runs a command in a network
// namespace where lo is up and a veth pair v0 (index 10, MAC 02:00:00:00:00:0a: 10.9.0.1/24, fd00::1/64) /
// v1 (index 11, MAC 02:00:00:00:00:0b, no address) stands ready. A test whose body needs it starts with Q7_IN_TEST_NETWORK(): outside the namespace
// that runs this test again inside it (this binary, filtered to the test) and takes the result as its own.
inline constexpr const char* kTestNetworkV0 = "v0";
inline constexpr const char* kTestNetworkV1 = "v1";
inline constexpr const char* kTestNetworkV0IPv4 = "10.9.0.1";
inline constexpr const char* kTestNetworkV0IPv6 = "fd00::1";
inline constexpr const char* kTestNetworkV0Mac = "02:00:00:00:00:0a";
inline constexpr const char* kTestNetworkV1Mac = "02:00:00:00:00:0b";

// The kernel's drop count (the last column of /proc/net/udp and udp6) summed over the UDP sockets bound to
// that local port in this namespace; -1 when none is.
long long KernelUdpDrops(unsigned port);

// The script's path in the source tree.
std::string TestNetworkScript();
// True inside the test network.
bool InTestNetwork();
// Runs the current test inside the test network: the child's failure (with its output) fails this test,
// a refused namespace skips it, saying so.
void RunCurrentTestInTestNetwork();
// The same through another launcher: `launcher ARGS... THIS-BINARY --gtest_filter=THIS-TEST`, which exits 77
// where it cannot run the test (the test skips, saying why).
void RunCurrentTestThrough(const std::string& launcher, const std::vector<std::string>& launcherArgs);

#define Q7_IN_TEST_NETWORK()                     \
  do {                                           \
    if (!::q7test::InTestNetwork()) {            \
      ::q7test::RunCurrentTestInTestNetwork();   \
      return;                                    \
    }                                            \
  } while (0)

// Runs `ip` with the arguments (split at spaces) in the calling process's namespace; true on exit 0.
bool Ip(const std::string& arguments);

// Makes an interface that is up without a peer (a dummy one, or an ifb one where dummy is not built),
// with no automatic IPv6 link-local address, so the only address messages are the test's own.
bool AddTestInterface(const std::string& name, bool up = true);

// One line of `ip -br addr`: the interface (without "@peer") and its addresses without prefix length.
struct ListedInterface {
  std::string name;
  std::vector<std::string> addresses;
};
std::vector<ListedInterface> IpBriefAddresses();

}  // namespace q7test
