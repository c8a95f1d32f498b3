/*
 * Gives readers and writers the same case-insensitive name test, applied to whatever GetName
 * returns.
 */
#include "common/storage/chunk.h"

#include "common/storage/text_util.h"

namespace Storage {

bool CChunkReader::IsName(const char* name) { return AsciiEqualNoCase(GetName(), name); }
bool CChunkWriter::IsName(const char* name) { return AsciiEqualNoCase(GetName(), name); }

}  // namespace Storage
