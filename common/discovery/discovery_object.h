// A discovery object kept for its owner's life: made by the library's create export, given back to its
// destroy export; the server context keeps one for announcing its outputs.
#pragma once

#include "common/discovery/discovery_manager.h"
#include "platform/discovery/announcer.h"

namespace vrn::discovery {

class CDiscoveryObject {
 public:
  explicit CDiscoveryObject(CDiscoveryLibrary library = {});
  ~CDiscoveryObject();
  CDiscoveryObject(const CDiscoveryObject&) = delete;
  CDiscoveryObject& operator=(const CDiscoveryObject&) = delete;

  // The announcement object, one reference for the caller; null when the object has no service.
  IVrnAnnouncer* GetAnnouncer();

 private:
  CDiscoveryLibrary m_library;
  IDiscovery* m_discovery = nullptr;
  IDiscovery3* m_discovery3 = nullptr;
};

}  // namespace vrn::discovery
