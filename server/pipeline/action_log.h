// The actions' line into the application log.
#pragma once

#include <cstdint>
#include <string>

namespace q7 {

// Writes the message ("{}" replaced by the argument, line feeds trimmed from both ends) to the
// application log at the level; nothing when the application has no log manager.
void LogActionMessage(std::int32_t level, const char* format, const std::string& argument);

}  // namespace q7
