#include "common/app/app_context.h"

#include <algorithm>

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
  if (m_errorMgr) m_errorMgr->Destroy();
  if (m_logMgr) m_logMgr->Release();
  if (m_prefsMgr) m_prefsMgr->Release();
  if (m_fontMgr) m_fontMgr->DestroyFontMgr();
  if (m_units) m_units->Destroy();
  if (m_printer) m_printer->Destroy();
}

void CAppContext::AddEventSink(IEvents* sink) { m_events.sinks.push_back(sink); }

void CAppContext::RemoveEventSink(IEvents* sink) { std::erase(m_events.sinks, sink); }

void CAppContext::SetErrorMgr(IErrorMgr* mgr) {
  if (m_errorMgr == mgr) return;  // destroying what is kept would leave it dangling
  if (m_errorMgr) m_errorMgr->Destroy();
  m_errorMgr = mgr;
}

void CAppContext::SetLogMgr(ILogMgr* mgr) {
  if (mgr) mgr->AddRef();  // before the release, so setting the held manager again keeps it alive
  if (m_logMgr) m_logMgr->Release();
  m_logMgr = mgr;
}

void CAppContext::SetPrefsMgr(IPrefsMgr* mgr) {
  if (mgr) mgr->AddRef();
  if (m_prefsMgr) m_prefsMgr->Release();
  m_prefsMgr = mgr;
}

void CAppContext::SetFontMgr(IFontMgr* mgr) {
  if (m_fontMgr == mgr) return;
  if (m_fontMgr) m_fontMgr->DestroyFontMgr();
  m_fontMgr = mgr;
}

void CAppContext::SetUnits(IQuantityMgr* units) {
  if (m_units == units) return;
  if (m_units) m_units->Destroy();
  m_units = units;
}

void CAppContext::SetPrinter(IVrnPrinter* printer) {
  if (m_printer == printer) return;
  if (m_printer) m_printer->Destroy();
  m_printer = printer;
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
