/*
 * Serves an adapter list that tests can replace and signals changes through a generation counter.
 * Each watcher remembers the generation it last reported and compares it with the source's, so a
 * signal reaches all of them without the source keeping a list. One mutex guards the list and the
 * failure flag; the counters are atomic.
 */
#include "tests/net/fake_adapter_source.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace q7test {
namespace {

class FakeWatcher final : public plat::net::IChangeWatcher {
 public:
  // m_seen reads through m_owner, so m_owner must stay declared first. Signals sent before the
  // watcher existed are not reported.
  explicit FakeWatcher(std::shared_ptr<const FakeAdapterSource> owner)
      : m_owner(std::move(owner)), m_seen(m_owner->Generation()) {}
  bool TakeChange() override {
    const std::uint64_t now = m_owner->Generation();
    std::uint64_t seen = m_seen.load();
    // Several signals merge: with 3 seen and 5 now, one call returns true and the next false. A
    // failed exchange reloads seen, so a thread that finds the change already taken leaves the
    // loop.
    while (seen != now)
      if (m_seen.compare_exchange_weak(seen, now)) return true;
    return false;
  }

 private:
  std::shared_ptr<const FakeAdapterSource> m_owner;
  std::atomic<std::uint64_t> m_seen;
};

}  // namespace

void FakeAdapterSource::SetAdapters(std::vector<plat::net::AdapterRecord> adapters) {
  std::lock_guard lock(m_mutex);
  m_adapters = std::move(adapters);
}

void FakeAdapterSource::SetReadFails(bool fails) {
  std::lock_guard lock(m_mutex);
  m_fails = fails;
}

bool FakeAdapterSource::ReadAdapters(std::vector<plat::net::AdapterRecord>& adapters) {
  std::lock_guard lock(m_mutex);
  ++m_reads;
  // Cleared before the failure check, so a failed read leaves no old records behind; it still
  // counts in m_reads.
  adapters.clear();
  if (m_fails) return false;
  adapters = m_adapters;
  return true;
}

std::unique_ptr<plat::net::IChangeWatcher> FakeAdapterSource::WatchChanges() {
  // The source must be owned by a shared_ptr, or shared_from_this throws. The watcher then keeps
  // it alive.
  return std::make_unique<FakeWatcher>(shared_from_this());
}

plat::net::IpAddress Address(const std::string& text) {
  plat::net::IpAddress address;
  std::string host = text;
  if (const auto percent = host.find('%'); percent != std::string::npos) {
    // "fe80::1%3" gives scope 3 and host "fe80::1". The scope must be a number; stoul throws on an
    // interface name.
    address.scopeId = static_cast<std::uint32_t>(std::stoul(host.substr(percent + 1)));
    host.resize(percent);
  }
  if (::inet_pton(AF_INET, host.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
  } else if (::inet_pton(AF_INET6, host.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
  } else {
    throw std::invalid_argument("not an address: " + text);
  }
  return address;
}

plat::net::AdapterRecord Adapter(const std::string& name, std::uint32_t index, std::initializer_list<const char*> addresses,
                                 bool up, bool loopback) {
  plat::net::AdapterRecord record;
  record.name = name;
  record.ipv6Index = index;
  record.up = up;
  record.loopback = loopback;
  for (const char* text : addresses) record.unicast.push_back(Address(text));
  return record;
}

}  // namespace q7test
