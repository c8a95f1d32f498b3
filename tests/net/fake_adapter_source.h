// An adapter source for tests: it answers the adapters the test set and reports a change to every watcher
// when the test signals one.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/adapters.h"

namespace q7test {

class FakeAdapterSource final : public plat::net::IAdapterSource,
                                public std::enable_shared_from_this<FakeAdapterSource> {
 public:
  void SetAdapters(std::vector<plat::net::AdapterRecord> adapters);
  // Reading fails (no adapters) until cleared.
  void SetReadFails(bool fails);
  // Every watcher reports one change at its next TakeChange.
  void SignalChange() { m_generation.fetch_add(1); }
  int Reads() const { return m_reads.load(); }
  std::uint64_t Generation() const { return m_generation.load(); }

  bool ReadAdapters(std::vector<plat::net::AdapterRecord>& adapters) override;
  std::unique_ptr<plat::net::IChangeWatcher> WatchChanges() override;

 private:
  std::mutex m_mutex;
  std::vector<plat::net::AdapterRecord> m_adapters;
  bool m_fails = false;
  std::atomic<std::uint64_t> m_generation{0};
  std::atomic<int> m_reads{0};
};

// Builders of adapter records: "10.0.0.1" and "fe80::1%3" style texts.
plat::net::IpAddress Address(const std::string& text);
plat::net::AdapterRecord Adapter(const std::string& name, std::uint32_t index, std::initializer_list<const char*> addresses,
                                 bool up = true, bool loopback = false);

}  // namespace q7test
