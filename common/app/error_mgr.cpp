/*
 * Collects errors on a stack and, when asked to report, drains it into the installed handler
 * between one Begin and one End. The q7 handler copies the winning error while it is fed and acts
 * only in End, where the severity decides between log, message box and the returned verdict.
 */
#include "common/app/error_mgr.h"

#include "common/app/app_context.h"
#include "common/app/helpers.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "common/app/string_res.h"

CErrMgr::~CErrMgr() { Clear(); }

void CErrMgr::SetHandler(IErrorHandler*& handler) {
  if (handler != m_handler.get()) m_handler.reset(handler);  // the held one again stays alive
  handler = nullptr;
}

void CErrMgr::AddError(std::int32_t severity, std::int32_t code, const std::wstring& text) {
  m_errors.push_back(std::make_unique<CError>(severity, code, text));
}

// The string id serves as the error code too.
void CErrMgr::AddError(std::int32_t severity, UINT stringId) {
  AddError(severity, static_cast<std::int32_t>(stringId), LoadStringResource(stringId));
}

void CErrMgr::RemoveLast() {
  if (!m_errors.empty()) m_errors.pop_back();
}

bool CErrMgr::Clear() {
  while (!m_errors.empty()) m_errors.pop_back();  // top first
  return true;
}

bool CErrMgr::Report() {
  if (!m_handler) return false;
  m_handler->Begin();
  while (!m_errors.empty()) {
    // The pointer dies with the pop below, so a handler has to copy what it keeps.
    m_handler->Add(m_errors.back().get());
    m_errors.pop_back();
  }
  return m_handler->End();
}

namespace q7 {

namespace {

// Line feeds at either end are dropped for the log; the text itself is logged as it stands.
void LogText(std::int32_t level, const std::wstring& text) {
  ILogMgr* log = GetAppContext()->GetLogMgr();
  if (!log) return;
  std::wstring trimmed = text;
  TrimChar(trimmed, L'\n');
  log->Log(level, trimmed, 0);
}

}  // namespace

void CErrorHandler::Add(const IError* error) {
  if (!error) return;
  // Errors come newest first, so among equals the newest wins: of severities added as 1, 2, 2 the
  // last is kept. m_gathered lets the first one in whatever severity an earlier round left behind.
  if (m_gathered && error->GetSeverity() <= m_severity) return;
  m_severity = error->GetSeverity();
  m_text = error->GetText();
  m_gathered = true;
}

bool CErrorHandler::End() {
  // Quiet drops the log entry as well as the box, and counts as success.
  if (!m_gathered || m_quiet) return true;
  switch (m_severity) {
    case 0:
      LogText(kLogWarning, m_text);
      return true;
    case 1:
      LogText(kLogError, m_text);
      return false;
    case 2:
      LogText(kLogError, m_text);
      VrnMessageBox(GetAppContext()->GetMainWnd(), m_text, LoadStringResource(12286), MB_ICONERROR, 0);
      return false;
    default:
      return false;
  }
}

}  // namespace q7
