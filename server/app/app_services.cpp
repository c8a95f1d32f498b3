/*
 * Builds the application context's services at start, drops them all at shutdown, and reads the
 * layout's registry path through the preferences held there.
 */
#include "server/app/app_services.h"

#include "common/app/app_context.h"
#include "common/app/error_mgr.h"
#include "common/app/log_mgr.h"
#include "common/app/printer.h"
#include "common/app/qm_prefs_mgr.h"
#include "common/ui/core/font_mgr.h"

bool InitAppServices() {
  ILogMgr* log = nullptr;
  if (!CreateLogMgr(&log)) return false;

  auto* prefs = com::CComObject<CQMPrefsMgr>::CreateInstance();
  if (!prefs) {
    log->Release();
    return false;
  }
  // This reference belongs to the function until the Release at the end.
  prefs->AddRef();
  prefs->RegisterDefaults();
  prefs->SetRootName("Voren.QM");
  prefs->LoadAll();

  CAppContext* context = GetAppContext();
  context->SetLogMgr(log);
  context->SetErrorMgr(new CErrMgr());
  context->SetPrefsMgr(prefs);
  context->SetFontMgr(new CVrnFontMgr());
  context->SetPrinter(new CVrnPrinter());
  // GetLayoutPath asks the context for the preferences, so SetPrefsMgr must have run before.
  context->SetLayoutKey(GetLayoutPath().c_str());

  // The context holds the only references from here on.
  log->Release();
  prefs->Release();
  return true;
}

void ShutdownAppServices() { DestroyAppContext(); }

std::wstring GetLayoutPath() {
  IPrefsMgr* prefs = GetAppContext()->GetPrefsMgr();
  if (!prefs) return {};
  // Zeroed, so a call that writes nothing yields an empty path.
  wchar_t buffer[256] = {};
  prefs->GetRegistryPath("Voren.QM.Layout", buffer, 256);
  return buffer;
}
