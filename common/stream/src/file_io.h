// Whole-file helpers of the item library.
#pragma once

#include <functional>
#include <string>

#include "common/stream/src/stream.h"

namespace vrn::stream::detail {

// Writes a file through a temporary name in the same folder, flushed and then
// renamed over the target; a failure leaves the target as it was.
bool SaveFileAtomically(const std::wstring& path, const std::function<bool(CFileStream&)>& write);

// Reads a whole file into bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, Bytes& bytes);

}  // namespace vrn::stream::detail
