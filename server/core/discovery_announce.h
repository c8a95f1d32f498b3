// Announces services (the output streams) through the discovery service's announcement object from any
// thread: each request is posted to the UI thread, where every call of that object is made, and the caller
// holds a handle whose cookie is the registration once the UI thread has announced it (0 before and after).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/sync.h"

struct IVrnAnnouncer;

namespace q7 {

class CDiscoveryAnnounce {
 public:
  // The registration object of an announced service (as its pointer value), 0 while there is none.
  using Handle = std::shared_ptr<std::atomic<std::uint64_t>>;
  static Handle MakeHandle() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

  struct CAnnounceArgs {
    std::string serviceType;  // UTF-8
    std::string serviceName;  // UTF-8
    std::uint16_t port = 0;
    std::int32_t interfaceIndex = -1;  // -1: every interface
    Handle handle;
  };
  struct CRevokeArgs {
    Handle handle;
  };

  // Takes a reference of its own on the announcement object, which may be none.
  explicit CDiscoveryAnnounce(IVrnAnnouncer* announcer);
  // UI thread: drops the requests not run yet and withdraws what is still announced.
  ~CDiscoveryAnnounce();
  CDiscoveryAnnounce(const CDiscoveryAnnounce&) = delete;
  CDiscoveryAnnounce& operator=(const CDiscoveryAnnounce&) = delete;

  // Any thread. An empty handle does nothing.
  void Announce(const std::string& serviceType, const std::string& serviceName, std::uint16_t port,
                std::int32_t interfaceIndex, const Handle& handle);
  // Any thread. Also forgets every remembered handle whose cookie is 0.
  void Revoke(const Handle& handle);

  // The handles remembered for the final withdrawal.
  std::size_t GetHandleCount() const;

 private:
  void OnAnnounce(const CAnnounceArgs& args);
  void OnRevoke(const CRevokeArgs& args);

  IVrnAnnouncer* m_announcer;
  std::vector<Handle> m_handles;
  mutable plat::CriticalSection m_lock;
};

}  // namespace q7
