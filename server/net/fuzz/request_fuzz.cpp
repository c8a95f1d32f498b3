// libFuzzer target: request parsing over arbitrary bytes fed in arbitrary pieces, as reads of
// any size deliver them. The first two bytes choose the cut points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/net/http_message.h"
#include "server/net/message_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t state = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) + 1;
  data += 2;
  size -= 2;
  q7::http::CServerRequest request;
  q7::http::CParser parser(&request, q7::http::CParser::Mode::request);
  q7::http::ParseResult result = q7::http::ParseResult::incomplete;
  std::size_t at = 0;
  while (at < size && result == q7::http::ParseResult::incomplete) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(size - at, 1 + (state >> 16) % 1024);
    result = parser.Execute(reinterpret_cast<const char*>(data) + at, piece);
    at += piece;
  }
  if (result == q7::http::ParseResult::complete) {
    // What the connection and the routes rely on.
    if (request.GetMethod() < 0 || request.GetMethod() >= q7::http::kMethodCount) std::abort();
    if (request.GetPath().find('?') != std::string::npos) std::abort();
    if (request.GetBody().size() > q7::http::kMaxRequestBody) std::abort();
    (void)q7::http::FindHeader(request.GetHeaders(), "Host");
  }
  return 0;
}
