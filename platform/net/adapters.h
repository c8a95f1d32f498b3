// The PC's network adapters as the kernel lists them, and the kernel's word that addresses changed.
// Lookups of adapter names and addresses stand on these; a test installs a source of its own.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::net {

// One unicast address of an adapter.
struct IpAddress {
  int family = AF_UNSPEC;               // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address in the first four
  std::uint32_t scopeId = 0;            // IPv6: the interface of a link-local address
};

struct AdapterRecord {
  std::string name;             // the interface name, which is also the name users see
  bool up = false;              // IFF_UP and IFF_RUNNING
  bool loopback = false;        // IFF_LOOPBACK
  std::uint32_t ipv6Index = 0;  // the interface index (if_nametoindex); 0 when the kernel has none
  std::vector<IpAddress> unicast;  // IPv4 and IPv6 addresses, each family in the kernel's order
  std::vector<std::uint8_t> physicalAddress;  // the link-layer address (AF_PACKET); empty when it has none
};

// Reports address changes without ever waiting. One watcher sees each change once.
class IChangeWatcher {
 public:
  virtual ~IChangeWatcher() = default;
  // True when a change was reported since the last call; the report is consumed.
  virtual bool TakeChange() = 0;
};

class IAdapterSource {
 public:
  virtual ~IAdapterSource() = default;
  // The adapters in the kernel's order; false (and no adapters) when they cannot be read.
  virtual bool ReadAdapters(std::vector<AdapterRecord>& adapters) = 0;
  // A watcher armed now: changes from this moment on are reported.
  virtual std::unique_ptr<IChangeWatcher> WatchChanges() = 0;
};

// The kernel's adapters (getifaddrs) and its change messages (a non-blocking NETLINK_ROUTE socket on the
// link, IPv4 and IPv6 address groups). The watcher belongs to the network namespace it was made in.
std::shared_ptr<IAdapterSource> SystemAdapterSource();

// The source that process-wide adapter lookups use: the system's unless a test set another one.
std::shared_ptr<IAdapterSource> CurrentAdapterSource();
// Replaces it; nullptr restores the system's. Lookups already made keep what they hold.
void SetAdapterSource(std::shared_ptr<IAdapterSource> source);

// The numeric text of an address ("192.0.2.1", "fe80::1"), without scope or port; empty for another family.
std::string AddressText(const IpAddress& address);

}  // namespace plat::net
