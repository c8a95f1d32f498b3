/*
 * Hands the server context a set of maker functions, so that it can create discovery and catalogue
 * objects without naming their classes. Nothing is created at installation; each maker does its
 * work when called.
 */
#include "server/app/discovery_services.h"

#include <memory>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "common/discovery/discovery_manager.h"
#include "common/discovery/discovery_object.h"
#include "server/catalogue/image_db.h"
#include "server/core/context.h"

void InstallDiscoveryServices() {
  q7::CContext::Services services;
  services.makeManager = [] { return std::make_unique<vrn::discovery::CManager>(); };
  services.openDiscovery = [] {
    auto object = std::make_shared<vrn::discovery::CDiscoveryObject>();
    // The object is kept beside its announcer. A null announcer means no daemon answered; the pair
    // is still returned, after a warning if there is a log.
    q7::CContext::Services::COwnDiscovery own{object, object->GetAnnouncer()};
    if (!own.announcer)
      if (CAppContext* app = GetAppContext(); app && app->GetLogMgr())
        app->GetLogMgr()->Log(kLogWarning, std::wstring(L"Discovery is off: no discovery daemon answers on the system "
                                                        L"bus; outputs are not announced and no server is found"));
    return own;
  };
  // A folder's recordings catalogue is opened on the first request for it (the recordings browser's).
  services.openImageDB = [](const std::wstring& folder) -> std::shared_ptr<q7::IImageDB> {
    return q7::CImageDB::Create(folder, false);
  };
  // The makers take effect here, once all three are set.
  q7::CContext::SetServices(std::move(services));
}
