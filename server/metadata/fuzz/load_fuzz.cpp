// libFuzzer target: metadata documents as peers send them. Whatever the bytes,
// the load must not crash, and what it accepted must save to a document that
// loads again and prints the same bytes a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/metadata/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  q7::CMetaData metadata;
  metadata.LoadFromBuffer(data, size);
  ByteBuffer saved;
  if (!metadata.SaveToBuffer(saved)) std::abort();
  q7::CMetaData again;
  if (!again.LoadFromBuffer(saved)) std::abort();
  ByteBuffer resaved;
  if (!again.SaveToBuffer(resaved)) std::abort();
  q7::CMetaData third;
  third.LoadFromBuffer(resaved);
  ByteBuffer last;
  third.SaveToBuffer(last);
  if (last != resaved) std::abort();
  return 0;
}
