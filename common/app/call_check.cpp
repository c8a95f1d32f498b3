#include "common/app/call_check.h"

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "platform/base/last_error.h"

bool CheckWin32Call(bool success, const char* call, const char* file, std::int32_t line) {
  if (success) return success;
  DWORD code = GetLastError();
  std::string text = fmt::format("{}({}): '{}' failed with 0x{:08X}.", file ? file : "", line, call ? call : "", code);
  std::size_t first = text.find_first_not_of('\n');
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of('\n') - first + 1);
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogError, Utf8ToWide(text), 0);
  return success;
}
