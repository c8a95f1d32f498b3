// The process-wide snapshot of the PC's network adapters. Lookups walk the current snapshot; when the
// addresses change, Reset drops it and the next Get reads the adapters anew, while holders of the old
// snapshot go on walking it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/net/adapters.h"

namespace vrn {

class CAdapterInfo {
 public:
  using Adapter = plat::net::AdapterRecord;

  // The current snapshot, read from the current adapter source when there is none.
  static std::shared_ptr<const CAdapterInfo> Get();
  // Drops the current snapshot.
  static void Reset();
  // Counts the Resets from 1: what was read from a snapshot holds while the generation stays.
  static std::uint64_t GetGeneration();
  // Calls fn with each adapter of the snapshot in the kernel's order, under the snapshot lock, which fn may
  // take again (Get, Reset) on the same thread.
  static void ForEach(const std::shared_ptr<const CAdapterInfo>& snapshot, const std::function<void(const Adapter&)>& fn);

  explicit CAdapterInfo(std::vector<Adapter> adapters) : m_adapters(std::move(adapters)) {}
  ~CAdapterInfo();
  CAdapterInfo(const CAdapterInfo&) = delete;
  CAdapterInfo& operator=(const CAdapterInfo&) = delete;

  // A snapshot whose reading failed holds none.
  std::size_t Count() const { return m_adapters.size(); }

 private:
  std::vector<Adapter> m_adapters;
};

}  // namespace vrn
