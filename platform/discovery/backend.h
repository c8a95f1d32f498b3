// What every discovery service shares, whatever finds the services: the found services with their
// interface entries, the per-type options, the CAN bus bitrate, the enable flag, the event fan-out to the
// joined sinks and the "unavailable for good" state. A backend is one per process (the network's) or one per
// test (a fake); every CreateService connects one more service object to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/discovery/service.h"

namespace plat::discovery {

// One interface entry of a found service: one (interface, protocol) on which the service was seen.
struct CEntryData {
  std::string key;  // "<ifindex>/<4|6>", the entry's "loc" property
  bool valid = false;  // resolved
  VrnEndpoint endpoint{};
  std::string txt;  // "k=v" "k2=v2"
  std::wstring adapterName;
  std::wstring adapterType;
  std::int32_t metric = 0;
  std::uint16_t family = 0;  // 2 or 23
};

struct CServiceData {
  std::string type;
  std::string name;
  std::string domain;
  std::vector<CEntryData> entries;
  // The service's own TXT and endpoint: its first resolved entry's.
  std::string Txt() const;
  VrnEndpoint Endpoint() const;
};

class CSinkList;

class CBackend : public std::enable_shared_from_this<CBackend> {
 public:
  CBackend();
  virtual ~CBackend();
  CBackend(const CBackend&) = delete;
  CBackend& operator=(const CBackend&) = delete;

  // The network side, called without the backend's lock. Browsing starts with the first object that asks for
  // a type and stops with the last.
  virtual HRESULT StartBrowsing(const std::string& type) = 0;
  virtual HRESULT StopBrowsing(const std::string& type) = 0;
  virtual HRESULT Resolve(const std::string& type, const std::string& name, const std::string& key) = 0;
  // Stores the index (0-5); a backend with a bus to configure may refuse.
  virtual HRESULT ApplyCanBitrate(std::uint8_t index);
  // The announcement object, one reference for the caller.
  virtual HRESULT MakeAnnouncer(IUnknown** announcer) = 0;

  // From now on every call answers RPC_S_SERVER_UNAVAILABLE_HR and no event is raised (false: answers again).
  void SetUnavailable(bool unavailable = true);
  bool IsUnavailable() const;

  // Adds or replaces an entry (by key) and raises the events: a new service, a new or changed entry.
  void PutEntry(const std::string& type, const std::string& name, const std::string& domain, const CEntryData& entry);
  // A service seen without any interface entry yet (raises its "added" event when it is new).
  void PutService(const std::string& type, const std::string& name, const std::string& domain);
  // Drops an entry, and the service with its last entry.
  void RemoveEntry(const std::string& type, const std::string& name, const std::string& key);
  // Drops every service of a type (its browsing stopped).
  void RemoveType(const std::string& type);

  std::vector<CServiceData> Services() const;
  bool FindService(const std::string& type, const std::string& name, CServiceData& out) const;
  bool FindEntry(const std::string& type, const std::string& name, const std::string& key, CEntryData& out) const;
  bool GetTypeOption(const std::string& type) const;
  void SetTypeOption(const std::string& type, bool on);
  std::uint8_t GetCanBitrate() const;
  void SetEnabled(bool on);
  bool IsEnabled() const;

  // For the service objects.
  HRESULT AddBrowser(const std::string& type);
  HRESULT RemoveBrowser(const std::string& type);
  void Join(const std::shared_ptr<CSinkList>& sinks);
  void Leave(const std::shared_ptr<CSinkList>& sinks);

 protected:
  void StoreCanBitrate(std::uint8_t index);

 private:
  enum class EventKind { kServiceAdded, kServiceRemoved, kInterfaceAdded, kInterfaceChanged, kInterfaceRemoved };
  void Raise(EventKind kind, const std::string& type, const std::string& name, const std::string& key);

  mutable std::mutex m_lock;
  std::map<std::pair<std::string, std::string>, CServiceData> m_services;  // by (type, name)
  std::map<std::string, bool> m_options;
  std::map<std::string, int> m_browsers;  // objects browsing each type
  std::uint8_t m_bitrate = 0;
  bool m_enabled = false;
  bool m_unavailable = false;
  std::vector<std::shared_ptr<CSinkList>> m_sinks;
};

// Connects one service object to the backend.
HRESULT ConnectService(const std::shared_ptr<CBackend>& backend, IVrnDiscoveryService** service);
// The network's backend (Avahi); null, with the reason logged by the caller, when no daemon answers.
std::shared_ptr<CBackend> MakeAvahiBackend();

// "<ifindex>/<4|6>"
std::string EntryKey(std::int32_t interfaceIndex, bool ipv6);

}  // namespace plat::discovery
