// Failures on the receive path that no caller can be told about go to the application log (stderr
// before the log exists).
#pragma once

#include <fmt/format.h>

#include <string>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"

namespace q7 {

inline void LogTransportError(const std::string& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr())
    log->Log(kLogError, text);
  else
    fmt::print(stderr, "{}\n", text);
}

// A line at the given level (kLogWarning for what the operator should see: granted buffers, kernel drops);
// dropped before the log exists.
inline void LogTransportMessage(std::int32_t level, const std::string& text) {
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(level, text);
}

}  // namespace q7
