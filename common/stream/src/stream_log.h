// Error lines of the item library, through the application's log manager.
#pragma once

#include <string_view>

namespace vrn::stream::detail {

// Logs "<source>(<line>): <text>" at level 0 when a log manager is set.
void LogError(std::wstring_view source, int line, std::wstring_view text);

}  // namespace vrn::stream::detail
