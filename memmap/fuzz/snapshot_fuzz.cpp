// libFuzzer target: image bytes as another process may leave them in the values mapping, through the
// snapshot decoding and the packing into arrays in every mode. Nothing may fault or over-read, and
// every array holds one element per channel decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "memmap/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  q7::memmap::Snapshot snapshot;
  if (!q7::memmap::DecodeSnapshot(bytes, 3, snapshot)) return 0;
  if (snapshot.id.size() != 32) std::abort();
  for (int mode : {0, 1, 7}) {
    SAFEARRAY* numeric = q7::memmap::PackNumeric(static_cast<EComSampleMode>(mode), snapshot.numeric);
    SAFEARRAY* text = q7::memmap::PackText(static_cast<EComSampleMode>(mode), snapshot.text);
    if (!numeric || numeric->rgsabound[0].cElements != snapshot.numeric.size()) std::abort();
    if (!text || text->rgsabound[0].cElements != snapshot.text.size()) std::abort();
    SafeArrayDestroy(numeric);
    SafeArrayDestroy(text);
  }
  return 0;
}
