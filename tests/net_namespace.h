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

// Runs `ip` with the arguments (split at spaces) in the calling process's namespace; true on exit 0.
bool Ip(const std::string& arguments);

// Makes an interface that is up without a peer (a dummy one, or an ifb one where dummy is not built),
// with no automatic IPv6 link-local address, so the only address messages are the test's own.
bool AddTestInterface(const std::string& name, bool up = true);

// Asks until the condition holds, without sleeping; false after 10 s.
bool SpinUntilTrue(const std::function<bool()>& condition);

// One line of `ip -br addr`: the interface (without "@peer") and its addresses without prefix length.
struct ListedInterface {
  std::string name;
  std::vector<std::string> addresses;
};
std::vector<ListedInterface> IpBriefAddresses();

}  // namespace q7test
