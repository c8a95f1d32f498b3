// A datagram heard on a cluster group, from any sender: the decoder takes exactly the fixed size with
// the magic and version, and what it takes encodes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/core/cluster_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  q7::cm::CMessage message;
  const bool taken = q7::cm::DecodeMessage(data, size, message);
  if (!taken) return 0;
  if (size != q7::cm::kMessageSize) std::abort();
  const q7::cm::MessageBytes again = q7::cm::EncodeMessage(message);
  if (std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}
