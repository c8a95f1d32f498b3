/*
 * Turns a failed platform call into one error-level log line, and passes the result straight
 * through on success.
 */
#include "common/app/call_check.h"

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/helpers.h"
#include "common/app/log_mgr.h"
#include "platform/base/last_error.h"

bool CheckWin32Call(bool success, const char* call, const char* file, std::int32_t line) {
  if (success) return success;
  // Read first, because the formatting, conversion and logging below may change the thread's
  // last-error code.
  DWORD code = GetLastError();
  std::string text = fmt::format("{}({}): '{}' failed with 0x{:08X}.", file ? file : "", line, call ? call : "", code);
  std::wstring message = Utf8ToWide(text);
  TrimChar(message, L'\n');
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogError, message, 0);
  return success;
}
