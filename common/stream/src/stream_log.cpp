/*
 * Formats an error as source, line and text and hands it to the log manager, dropping it without
 * one.
 */
#include "common/stream/src/stream_log.h"

#include <fmt/xchar.h>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"

namespace vrn::stream::detail {

void LogError(std::wstring_view source, int line, std::wstring_view text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogError, fmt::format(L"{}({}): {}", source, line, text));
}

}  // namespace vrn::stream::detail
