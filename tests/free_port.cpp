#include "tests/free_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace q7test {

namespace {

// Below it: ports of services a machine may run. q7's default control port, which runs without "-p"
// bind, is left out as well.
constexpr int kLowest = 10000;
constexpr int kDefaultControlPort = 8888;
// One lock file per port; whoever holds its lock holds the port. The locks go with their processes.
constexpr const char* kClaims = "/tmp/q7-test-ports";

// The kernel's range for the ports it picks itself.
void EphemeralRange(int& low, int& high) {
  low = 32768;
  high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
}

// Binds the family's wildcard, IPv6 dual-stack, without SO_REUSEADDR: a port still in TIME_WAIT or
// bound on any one address fails.
bool Bindable(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_any;
    address->sin6_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_ANY);
    address->sin_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *address;
  }
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0;
  ::close(fd);
  return bound;
}

bool FreeEverywhere(int port) {
  // The dual-stack wildcard stands for both families; without IPv6 the IPv4 one.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ipv6 = fd >= 0;
  if (fd >= 0) ::close(fd);
  return ipv6 ? Bindable(AF_INET6, port) && Bindable(AF_INET, port) : Bindable(AF_INET, port);
}

// The claim's descriptor stays open (and locked) until the process ends; -1 when another holds it.
int Claim(int port) {
  if (::mkdir(kClaims, 01777) == 0) ::chmod(kClaims, 01777);  // past the umask: every user's tests claim here
  const std::string path = std::string(kClaims) + "/" + std::to_string(port);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int FreeTcpPort() {
  static std::mutex lock;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard guard(lock);
  int low = 0, high = 0;
  EphemeralRange(low, high);
  std::vector<int> candidates;
  for (int port = kLowest; port <= 65535; ++port)
    if ((port < low || port > high) && port != kDefaultControlPort) candidates.push_back(port);
  if (candidates.empty()) return 0;
  const std::size_t start = random() % candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const int port = candidates[(start + i) % candidates.size()];
    const int claim = Claim(port);
    if (claim < 0) continue;
    if (FreeEverywhere(port)) return port;  // the claim stays held
    ::close(claim);
  }
  return 0;
}

}  // namespace q7test
