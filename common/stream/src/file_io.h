// Whole-file helpers of the item library.
#pragma once

#include <functional>
#include <string>

#include "common/stream/src/stream.h"

namespace vrn::stream::detail {

// Writes a file through a temporary name in the same folder, flushed and then
// renamed over the target; a failure leaves the target as it was.
bool SaveFileAtomically(const std::wstring& path, const std::function<bool(CFileStream&)>& write);

// Reads a whole regular file, to its end rather than to the size it claims
// (files of /proc say 0), into bytes; false, with the bytes untouched, when it
// cannot be opened, is not a regular file (a FIFO or device is refused without
// blocking) or a read fails part way.
bool ReadWholeFile(const std::wstring& path, Bytes& bytes, std::uint32_t shareMode = kFileShareRead | kFileShareWrite);

}  // namespace vrn::stream::detail
