// Log lines of the playback inputs, and why a file given to one cannot be opened, in words for them.
#pragma once

#include <cstdint>
#include <string>

namespace q7 {

// A line for the application's log (nothing without one).
void LogPlayback(std::int32_t level, const std::string& text);

// "it does not exist", "it is a folder", "it is a FIFO", "it is a device", "it is not a regular file", or the
// system's reason (permission denied, ...), for a path that failed to open for playback.
std::string UnplayableFileReason(const std::wstring& path);

}  // namespace q7
