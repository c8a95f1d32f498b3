// What a discovery manager offers its owner and asks of its client. The manager browses service types
// through a discovery object and reports the services and interface entries it finds to one client.
#pragma once

#include <cstdint>
#include <string>

#include "common/discovery/service_info.h"

struct IDiscovery2;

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
  // Asks for the record's interface entry to be resolved again; the answer comes as OnInterfaceChanged.
  virtual void Resolve(IDiscovery2* discovery, const CServiceInfo& record) {
    (void)discovery;
    (void)record;
  }
};

// A client with a window, on whose thread errors are shown and resolve requests run.
class IClient : public IBaseClient {
 public:
  virtual void* GetWindow() = 0;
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

}  // namespace vrn::discovery
