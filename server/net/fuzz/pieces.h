// The fuzz targets' way of feeding a parser: bytes in pieces of 1 to 1024, as reads of any size
// deliver them, cut where a generator seeded with the input's first two bytes says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "server/net/message_parser.h"

namespace q7::http::fuzz {

// Feeds `data` after its two seed bytes until the parser is done or the bytes are; `size` is at least 2.
inline ParseResult FeedInPieces(CParser& parser, const std::uint8_t* data, std::size_t size) {
  std::uint32_t state = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) + 1;
  ParseResult result = ParseResult::incomplete;
  for (std::size_t at = 2; at < size && result == ParseResult::incomplete;) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(size - at, 1 + (state >> 16) % 1024);
    result = parser.Execute(reinterpret_cast<const char*>(data) + at, piece);
    at += piece;
  }
  return result;
}

}  // namespace q7::http::fuzz
