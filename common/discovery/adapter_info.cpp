/*
 * Keeps one shared snapshot of the network adapters, read on demand and replaced after a Reset.
 * One lock guards the current pointer, the walks and the clearing of a snapshot's adapters, while
 * the generation can be read without it.
 */
#include "common/discovery/adapter_info.h"

#include <atomic>

#include "platform/base/sync.h"

namespace vrn {
namespace {

plat::CriticalSection& Lock() {
  static plat::CriticalSection lock;
  return lock;
}

std::shared_ptr<const CAdapterInfo>& Current() {
  static std::shared_ptr<const CAdapterInfo> current;
  return current;
}

std::atomic<std::uint64_t> g_generation{1};

}  // namespace

std::shared_ptr<const CAdapterInfo> CAdapterInfo::Get() {
  plat::CriticalSectionLock lock(Lock());
  auto& current = Current();
  if (!current) {
    std::vector<Adapter> adapters;
    // A failed read is stored as an empty snapshot, so it is not tried again until Reset.
    if (!plat::net::CurrentAdapterSource()->ReadAdapters(adapters)) adapters.clear();
    current = std::make_shared<const CAdapterInfo>(std::move(adapters));
  }
  return current;
}

void CAdapterInfo::Reset() {
  // Declared before the lock and so destroyed after it is released; if this was the last holder,
  // the destructor takes the lock itself.
  std::shared_ptr<const CAdapterInfo> old;
  plat::CriticalSectionLock lock(Lock());
  old.swap(Current());  // freed (under the lock) when the last holder lets go
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t CAdapterInfo::GetGeneration() { return g_generation.load(std::memory_order_acquire); }

void CAdapterInfo::ForEach(const std::shared_ptr<const CAdapterInfo>& snapshot,
                           const std::function<void(const Adapter&)>& fn) {
  if (!snapshot) return;
  plat::CriticalSectionLock lock(Lock());
  for (const auto& adapter : snapshot->m_adapters) fn(adapter);
}

CAdapterInfo::~CAdapterInfo() {
  plat::CriticalSectionLock lock(Lock());
  m_adapters.clear();
}

}  // namespace vrn
