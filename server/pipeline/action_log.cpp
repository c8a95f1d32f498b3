/*
 * Formats a message, trims it and hands it to the application log as wide text.
 */
#include "server/pipeline/action_log.h"

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"

namespace q7 {

void LogActionMessage(std::int32_t level, const char* format, const std::string& argument) {
  CAppContext* app = GetAppContext();
  ILogMgr* log = app != nullptr ? app->GetLogMgr() : nullptr;
  if (log == nullptr) return;
  std::string text = fmt::format(fmt::runtime(format), argument);
  const auto first = text.find_first_not_of('\n');
  // Text that is empty or only line feeds is logged as an empty message; substr would throw at
  // npos.
  if (first == std::string::npos) {
    text.clear();
  } else {
    text = text.substr(first, text.find_last_not_of('\n') - first + 1);
  }
  log->Log(level, Utf8ToWide(text));
}

}  // namespace q7
