#include "common/app/app_context.h"

#include <algorithm>
#include <utility>

#include "common/app/error_mgr.h"
#include "common/app/log_mgr.h"
#include "common/app/prefs_mgr.h"
#include "common/app/printer.h"
#include "platform/base/locale.h"

void CAppContext::CEventList::OnModalDialogChanged(IVrnDialog* dialog) {
  for (IAppContext::IEvents* sink : sinks) sink->OnModalDialogChanged(dialog);
}

CAppContext::CAppContext() : m_locale(plat::UserDefaultLcid()) {}

CAppContext::~CAppContext() {
  // Each slot is emptied before its service goes, so a service that still asks the
  // context while it ends (to log, say) finds nothing instead of a freed object.
  if (IErrorMgr* errors = std::exchange(m_errorMgr, nullptr)) errors->Destroy();
  if (ILogMgr* log = std::exchange(m_logMgr, nullptr)) log->Release();
  if (IPrefsMgr* prefs = std::exchange(m_prefsMgr, nullptr)) prefs->Release();
  if (IFontMgr* fonts = std::exchange(m_fontMgr, nullptr)) fonts->Release();
  if (IQuantityMgr* units = std::exchange(m_units, nullptr)) units->Destroy();
  if (IVrnPrinter* printer = std::exchange(m_printer, nullptr)) printer->Destroy();
}

void CAppContext::AddEventSink(IEvents* sink) { m_events.sinks.push_back(sink); }

void CAppContext::RemoveEventSink(IEvents* sink) { std::erase(m_events.sinks, sink); }

void CAppContext::SetErrorMgr(IErrorMgr* mgr) {
  if (m_errorMgr == mgr) return;  // destroying what is kept would leave it dangling
  // The new one is in place before the old one goes (here and in the setters below), so a
  // service that asks the context while it ends never finds itself.
  if (IErrorMgr* old = std::exchange(m_errorMgr, mgr)) old->Destroy();
}

void CAppContext::SetLogMgr(ILogMgr* mgr) {
  if (mgr) mgr->AddRef();  // before the release, so setting the held manager again keeps it alive
  if (auto* old = std::exchange(m_logMgr, mgr)) old->Release();
}

void CAppContext::SetPrefsMgr(IPrefsMgr* mgr) {
  if (mgr) mgr->AddRef();
  if (auto* old = std::exchange(m_prefsMgr, mgr)) old->Release();
}

void CAppContext::SetFontMgr(IFontMgr* mgr) {
  if (m_fontMgr == mgr) return;
  if (IFontMgr* old = std::exchange(m_fontMgr, mgr)) old->Release();
}

void CAppContext::SetUnits(IQuantityMgr* units) {
  if (m_units == units) return;
  if (IQuantityMgr* old = std::exchange(m_units, units)) old->Destroy();
}

void CAppContext::SetPrinter(IVrnPrinter* printer) {
  if (m_printer == printer) return;
  if (IVrnPrinter* old = std::exchange(m_printer, printer)) old->Destroy();
}

IVrnDialog* CAppContext::GetModalDialog() {
  plat::CriticalSectionLock lock(m_lock);
  return m_modalDialog;
}

void CAppContext::SetModalDialog(IVrnDialog* dialog) {
  plat::CriticalSectionLock lock(m_lock);
  if (dialog == m_modalDialog) return;
  m_modalDialog = dialog;
  m_events.OnModalDialogChanged(dialog);
}

void CAppContext::SetUrl(std::int32_t key, const std::wstring& url) {
  if (url.empty())
    m_urls.erase(key);
  else
    m_urls[key] = url;
}

std::wstring& CAppContext::GetUrl(std::wstring& out, std::int32_t key) {
  auto it = m_urls.find(key);
  out = it == m_urls.end() ? std::wstring() : it->second;
  return out;
}

namespace {
CAppContext* g_appContext = nullptr;
}

CAppContext* GetAppContext() {
  if (!g_appContext) g_appContext = new CAppContext();
  return g_appContext;
}

void DestroyAppContext() {
  delete g_appContext;
  g_appContext = nullptr;
}
