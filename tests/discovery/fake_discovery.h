// The fake discovery service: what it has found, how it answers and which events it raises are the test's.
// While a CFakeDiscovery lives, every new discovery service connection of the process reaches it.
#pragma once

#include <cstdint>
#include <atomic>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/discovery/backend.h"

namespace q7test {

class CFakeBackend final : public plat::discovery::CBackend {
 public:
  HRESULT StartBrowsing(const std::string& type) override;
  HRESULT StopBrowsing(const std::string& type) override;
  // Marks the entry resolved with the endpoint given by ScriptResolve (else it stays as it is).
  HRESULT Resolve(const std::string& type, const std::string& name, const std::string& key) override;
  HRESULT ApplyCanBitrate(std::uint8_t index) override;
  // An announcer that notes its calls.
  HRESULT MakeAnnouncer(IUnknown** announcer) override;

  // Refuses every bitrate; the service then reports its own as reported.
  void RefuseBitrate(std::uint8_t reported);
  void ScriptResolve(const std::string& key, const VrnEndpoint& endpoint, const std::string& txt);

  std::vector<std::string> Browsing() const;
  std::vector<std::string> Resolved() const;
  std::vector<std::string> Announced() const;  // "name|type|port|index", "-" + name when revoked

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_browsing;
  std::vector<std::string> m_resolved;
  std::vector<std::string> m_announced;
  std::optional<std::uint8_t> m_refused;
  std::vector<std::pair<std::string, std::pair<VrnEndpoint, std::string>>> m_resolves;
  friend class CFakeAnnouncer;
};

class CFakeDiscovery {
 public:
  CFakeDiscovery();
  ~CFakeDiscovery();
  CFakeBackend& operator*() { return *m_backend; }
  CFakeBackend* operator->() { return m_backend.get(); }

 private:
  std::shared_ptr<CFakeBackend> m_backend;
};

// While it lives, a thread of its own adds and removes entries of the type over and over (events racing
// whatever the test does meanwhile).
class CEventChurn {
 public:
  CEventChurn(CFakeBackend& backend, std::string type);
  ~CEventChurn();

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// An interface entry, resolved when a family (23 or 2) and its address text are given; the family
// property follows the key ("/6": 23) when none is.
plat::discovery::CEntryData FakeEntry(const std::string& key, std::uint16_t family = 0, const std::string& address = {},
                                      std::uint16_t port = 0, const std::string& txt = {});
VrnEndpoint FakeEndpoint(std::uint16_t family, const std::string& address, std::uint16_t port, std::uint32_t scope = 0);

}  // namespace q7test
