/*
 * Offers the Q7 class object to other processes and takes it back. StartAndLog directs connection
 * messages to the log, calls Start if COM came up, and turns the result into whether the process
 * may go on. Stop undoes both, and the destructor calls it too.
 */
#include "server/app/automation_server.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/com/class_factory.h"
#include "platform/base/unicode.h"
#include "platform/com/remote/connection.h"
#include "platform/com/remote/local_server.h"
#include "common/app/app_context.h"
#include "common/app/log_mgr.h"
#include "server/app/application_object.h"

namespace q7 {

CAutomationServer::~CAutomationServer() { Stop(); }

HRESULT CAutomationServer::Start(std::wstring* why) {
  if (!m_factory) {
    m_factory = new com::CComClassFactory(&CComQ7Application::Create);
    m_factory->AddRef();
  }
  // Suspended, the class object serves no client until CoResumeClassObjects succeeds. If resuming
  // fails, Stop revokes the registration.
  HRESULT hr = CoRegisterClassObject(CLSID_Q7, m_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                     &m_cookie);
  const wchar_t* step = L"registering the class object";
  if (SUCCEEDED(hr)) {
    hr = CoResumeClassObjects();
    step = L"resuming the class object";
    if (FAILED(hr)) Stop();
  }
  if (FAILED(hr)) {
    m_cookie = 0;
    if (why) *why = fmt::format(L"{} failed (0x{:08X})", step, static_cast<std::uint32_t>(hr));
  }
  return hr;
}

// Each step tests its field and then clears it, so Stop may run repeatedly or after a partial
// start.
void CAutomationServer::Stop() {
  if (m_logging) com::remote::SetLogSink(nullptr);
  m_logging = false;
  if (m_cookie) CoRevokeClassObject(m_cookie);
  m_cookie = 0;
  if (m_factory) m_factory->Release();
  m_factory = nullptr;
}

bool CAutomationServer::StartAndLog(HRESULT comResult) {
  ILogMgr* log = GetAppContext()->GetLogMgr();
  // What the connections note (a client dropped, one behind its events) belongs in q7's log.
  com::remote::SetLogSink([log](const std::string& line) {
    log->Log(kLogWarning, L"Automation: " + plat::Utf8ToWideString(line));
  });
  m_logging = true;
  std::wstring why;
  // If COM failed, Start is skipped and why stays empty, which selects the "COM is not
  // initialised" text below.
  const HRESULT hr = SUCCEEDED(comResult) ? Start(&why) : comResult;
  if (hr == CO_E_OBJISREG) {
    log->Log(kLogError, fmt::format(L"Another Q7 serves automation clients ({}); stopping", why));
    return false;
  }
  if (FAILED(hr))
    log->Log(kLogWarning, fmt::format(L"Automation is off: {}", why.empty() ? L"COM is not initialised" : why));
  else
    log->Log(kLogInfo, std::wstring(L"Serving automation clients"));
  return true;
}

}  // namespace q7
