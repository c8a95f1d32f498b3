#include "platform/net/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace plat::net {
namespace {

class NetlinkWatcher final : public IChangeWatcher {
 public:
  NetlinkWatcher() {
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~NetlinkWatcher() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  NetlinkWatcher(const NetlinkWatcher&) = delete;
  NetlinkWatcher& operator=(const NetlinkWatcher&) = delete;

  // Drains every queued message; any message, or a queue the kernel overran, is a change. Two threads may
  // drain at once: the socket hands each message to one of them, and each one that got something says so.
  bool TakeChange() override {
    if (m_fd < 0) return false;
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        changed = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == ENOBUFS) {  // messages were lost: the addresses changed in some way
        changed = true;
        continue;
      }
      break;  // EAGAIN: nothing more queued
    }
    return changed;
  }

 private:
  int m_fd = -1;
};

class SystemSource final : public IAdapterSource {
 public:
  bool ReadAdapters(std::vector<AdapterRecord>& adapters) override {
    adapters.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      if (!entry->ifa_name) continue;
      // An IPv4 address with a label ("eth0:1") belongs to the interface before the colon, which the
      // kernel never allows in an interface name.
      std::string name = entry->ifa_name;
      if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
      AdapterRecord* record = nullptr;
      for (auto& known : adapters)
        if (known.name == name) record = &known;
      if (!record) {
        record = &adapters.emplace_back();
        record->name = name;
        record->ipv6Index = ::if_nametoindex(name.c_str());
      }
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family == AF_PACKET) {
        // The link entry carries the interface's own flags; an address entry carries the same ones.
        record->up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        record->loopback = entry->ifa_flags & IFF_LOOPBACK;
        if (entry->ifa_addr != nullptr) {
          const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
          const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
          record->physicalAddress.assign(link->sll_addr, link->sll_addr + length);
        }
        continue;
      }
      IpAddress address;
      if (entry->ifa_addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        address.family = AF_INET;
        std::memcpy(address.bytes.data(), &in->sin_addr, 4);
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        address.family = AF_INET6;
        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        address.scopeId = in6->sin6_scope_id;
      } else {
        continue;
      }
      record->up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
      record->loopback = entry->ifa_flags & IFF_LOOPBACK;
      record->unicast.push_back(address);
    }
    ::freeifaddrs(list);
    return true;
  }

  std::unique_ptr<IChangeWatcher> WatchChanges() override { return std::make_unique<NetlinkWatcher>(); }
};

std::mutex g_sourceMutex;
std::shared_ptr<IAdapterSource> g_source;

}  // namespace

std::shared_ptr<IAdapterSource> SystemAdapterSource() {
  static const auto source = std::make_shared<SystemSource>();
  return source;
}

std::shared_ptr<IAdapterSource> CurrentAdapterSource() {
  std::lock_guard lock(g_sourceMutex);
  return g_source ? g_source : SystemAdapterSource();
}

void SetAdapterSource(std::shared_ptr<IAdapterSource> source) {
  std::lock_guard lock(g_sourceMutex);
  g_source = std::move(source);
}

std::string AddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family != AF_INET && address.family != AF_INET6) return {};
  if (!::inet_ntop(address.family, address.bytes.data(), text, sizeof text)) return {};
  return text;
}

}  // namespace plat::net
