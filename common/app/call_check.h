// Logs a failed platform call with its source location and the thread's last-error code.
#pragma once

#include <cstdint>

// Returns success unchanged; when it is false, logs
// "<file>(<line>): '<call>' failed with 0x<8 hex digits>." at error level.
bool CheckWin32Call(bool success, const char* call, const char* file, std::int32_t line);
