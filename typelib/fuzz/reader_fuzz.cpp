// Arbitrary bytes as a resource section and as a library: found or refused, never read past.
#include <cstddef>
#include <cstdint>
#include <span>

#include "typelib/gen/binary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::vector<std::uint8_t> payload;
  std::string error;
  q7::typelib::Library lib;
  if (q7::typelib::FindRecord(bytes, q7::typelib::kRecordTypeLib, 1, payload, error))
    (void)q7::typelib::ReadBinary(payload, lib, error);
  if (q7::typelib::ReadBinary(bytes, lib, error) == q7::typelib::ReadResult::kOk) (void)q7::typelib::DumpLibrary(lib);
  std::map<std::string, std::string> texts;
  (void)q7::typelib::ReadVersionBlock(bytes, texts);
  return 0;
}
