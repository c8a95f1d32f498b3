// XZ containers (one stream, LZMA2) for the kind-31 envelopes of the item tree,
// on liblzma. Calls share nothing: any thread may use the one instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/stream/src/stream.h"

namespace vrn::stream {

class CStreamXZ {
 public:
  // Decoder memory admitted: the 64 MiB dictionary of the xz tool's largest
  // presets and the decoder's own state; a stream asking for more is refused
  // before its dictionary is allocated.
  static constexpr std::uint64_t kMemoryLimit = 65ull << 20;
  static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

  static CStreamXZ& Instance();
  // liblzma is linked in, so the bridge is always there.
  bool IsAvailable() const { return true; }

  // Flags bit 0 or 1 selects a 4 KiB dictionary, neither a 16 MiB one; output
  // receives the stream (it is cleared first).
  bool Compress(const std::uint8_t* data, std::size_t length, Bytes& output, std::uint32_t flags) const;
  bool Compress(const Bytes& input, Bytes& output, std::uint32_t flags) const;
  // Decodes what the xz tool writes (concatenated streams, stream padding, any
  // check). Fails as soon as the output would pass maxOutput bytes, leaving at
  // most that many in output.
  bool Decompress(const std::uint8_t* data, std::size_t length, Bytes& output,
                  std::uint64_t maxOutput = kNoLimit) const;
  bool Decompress(const Bytes& input, Bytes& output, std::uint64_t maxOutput = kNoLimit) const;

  CStreamXZ(const CStreamXZ&) = delete;
  CStreamXZ& operator=(const CStreamXZ&) = delete;

 private:
  CStreamXZ() = default;
};

}  // namespace vrn::stream
