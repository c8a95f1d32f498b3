// What a discovery manager offers its owner and asks of its client. The manager browses service types
// through a discovery object and reports the services and interface entries it finds to one client.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/app/async_execute.h"
#include "common/discovery/service_info.h"
#include "discovery/discovery.h"
#include "platform/base/call_gate.h"

namespace vrn::discovery {

class IBaseClient {
 public:
  virtual ~IBaseClient() = default;
  virtual void OnServiceAdded(const CServiceInfo& record) = 0;
  virtual void OnServiceRemoved(const char* type, const char* name) = 0;
  virtual void OnInterfaceAdded(const CServiceInfo& record) = 0;
  virtual void OnInterfaceRemoved(const char* type, const char* name, const char* key) = 0;
  virtual void OnInterfaceChanged(const CServiceInfo& record) = 0;
  virtual void OnClientEvent(std::uintptr_t value) = 0;
  virtual void OnClientSignal() = 0;
  virtual void ShowError(const std::wstring& text) { (void)text; }
  // The manager moves to another client: results posted for this one are dropped.
  virtual void Detach() {}
  // Asks for the record's interface entry to be resolved again, at once on this thread; the answer comes
  // as OnInterfaceChanged.
  virtual void Resolve(IDiscovery2* discovery, const CServiceInfo& record);
};

// A client with a window, on whose thread errors are shown and resolve requests run.
class IClient : public IBaseClient {
 public:
  virtual void* GetWindow() = 0;
  // A warning box captioned "Device Discovery", owned by the window.
  void ShowError(const std::wstring& text) override;
  // Drops the resolve requests waiting in the window's queue (on the window's thread).
  void Detach() override;
  // Posts the request to the window, whose thread asks the discovery object.
  void Resolve(IDiscovery2* discovery, const CServiceInfo& record) override;
};

class IManager {
 public:
  virtual ~IManager() = default;
  virtual void SetClient(IBaseClient* client) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Refresh() = 0;
  virtual void AddType(const char* type, bool option) = 0;
  virtual void RemoveType(const char* type) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void RaiseClientEvent(std::uintptr_t value) = 0;
  virtual void RaiseClientSignal() = 0;
  virtual void Resolve(const CServiceInfo& record) = 0;
  virtual std::uint8_t GetCanBitrate() = 0;
  virtual void SetCanBitrate(std::uint8_t index) = 0;
  virtual bool ApplyCanBitrate() = 0;
};

// A resolve request that runs on a window's thread; it keeps the discovery object alive until then.
class CResolve final : public IVrnAsyncExecute {
 public:
  CResolve(IDiscovery* discovery, std::string type, std::string name, std::string key);
  void Release() override { delete this; }
  void Execute() override;
  virtual ~CResolve();

 private:
  IDiscovery* m_discovery;
  std::string m_type, m_name, m_key;
};

// The three exports of the discovery library, replaceable so tests can make objects over a fake service.
struct CDiscoveryLibrary {
  int (*create)(IDiscovery** object) = &VrnDiscoveryCreate;
  int (*destroy)(IDiscovery** object) = &VrnDiscoveryDestroy;
};

class CManager : public IManager, public IDiscoveryEvents2 {
 public:
  explicit CManager(CDiscoveryLibrary library = {});
  // Neither stops nor detaches: owners call Stop and SetClient(nullptr) first.
  ~CManager() override;
  CManager(const CManager&) = delete;
  CManager& operator=(const CManager&) = delete;

  void SetClient(IBaseClient* client) override;
  void Start() override;
  void Stop() override;
  void Refresh() override;
  void AddType(const char* type, bool option) override;
  void RemoveType(const char* type) override;
  void SetEnabled(bool enabled) override { m_enableWanted = enabled; }
  void RaiseClientEvent(std::uintptr_t value) override;
  void RaiseClientSignal() override;
  void Resolve(const CServiceInfo& record) override;
  std::uint8_t GetCanBitrate() override { return m_bitrate; }
  void SetCanBitrate(std::uint8_t index) override { m_bitrate = index; }
  bool ApplyCanBitrate() override;
  virtual bool FindInterface(const char* type, const char* name, const char* key, CServiceInfo& out);

  // IDiscoveryEvents2, on the service's thread.
  void OnServiceAdded(const char* type, const char* name) override;
  void OnServiceRemoved(const char* type, const char* name) override;
  void OnInterfaceAdded(const char* type, const char* name, const char* key) override;
  void OnInterfaceChanged(const char* type, const char* name, const char* key) override;
  void OnInterfaceRemoved(const char* type, const char* name, const char* key) override;

 private:
  // Calls fn(client) without the lock when there is a client; SetClient waits for such calls on other threads.
  template <class F>
  void WithClient(F&& fn);

  CDiscoveryLibrary m_library;
  IDiscovery* m_discovery = nullptr;
  IDiscovery2* m_discovery2 = nullptr;
  plat::CCallGate m_gate;  // the client pointer
  IBaseClient* m_client = nullptr;
  std::uint8_t m_bitrate = 0;
  std::map<std::string, bool> m_wanted;
  std::map<std::string, bool> m_active;
  bool m_enableWanted = false;
  bool m_enabled = false;
};

// The bitrate texts by index: "1 Mbps" ... "33 Kbps"; the index in digits outside 0-5.
std::wstring CanBitrateText(std::uint8_t index);

// Strings of the manager's messages.
inline constexpr unsigned kStrBitrateAlreadySet = 4109;
inline constexpr unsigned kStrBitrateFailed = 4110;
inline constexpr unsigned kStrDeviceDiscovery = 4112;

}  // namespace vrn::discovery
