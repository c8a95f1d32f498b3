/*
 * Holds one object of the discovery library from creation to destruction, asks it once for
 * IDiscovery3 and gets the announcer through that; a step that fails leaves a null pointer, which
 * the later steps test.
 */
#include "common/discovery/discovery_object.h"

namespace vrn::discovery {

CDiscoveryObject::CDiscoveryObject(CDiscoveryLibrary library) : m_library(library) {
  if (m_library.create(&m_discovery) != 1 || !m_discovery) {
    m_discovery = nullptr;
    return;
  }
  if (FAILED(m_discovery->QueryInterface(uuidof<IDiscovery3>(), reinterpret_cast<void**>(&m_discovery3))))
    m_discovery3 = nullptr;
}

CDiscoveryObject::~CDiscoveryObject() {
  // This reference goes back first, while the object it belongs to still exists.
  if (m_discovery3) m_discovery3->Release();
  if (m_discovery) m_library.destroy(&m_discovery);
}

IVrnAnnouncer* CDiscoveryObject::GetAnnouncer() {
  CComPtr<IUnknown> object;
  if (!m_discovery3 || m_discovery3->GetAnnouncer(&object) != 1 || !object) return nullptr;
  IVrnAnnouncer* announcer = nullptr;
  if (FAILED(object.QueryInterface(&announcer))) return nullptr;
  return announcer;
}

}  // namespace vrn::discovery
