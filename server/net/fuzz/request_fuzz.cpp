// libFuzzer target: request parsing over arbitrary bytes fed in arbitrary pieces, as reads of
// any size deliver them. The first two bytes choose the cut points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/net/http_message.h"
#include "server/net/fuzz/pieces.h"
#include "server/net/message_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  q7::http::CServerRequest request;
  q7::http::CParser parser(&request, q7::http::CParser::Mode::request);
  const q7::http::ParseResult result = q7::http::fuzz::FeedInPieces(parser, data, size);
  if (result == q7::http::ParseResult::complete) {
    // What the connection and the routes rely on.
    if (request.GetMethod() < 0 || request.GetMethod() >= q7::http::kMethodCount) std::abort();
    if (request.GetPath().find('?') != std::string::npos) std::abort();
    if (request.GetBody().size() > q7::http::kMaxRequestBody) std::abort();
    (void)q7::http::FindHeader(request.GetHeaders(), "Host");
  }
  return 0;
}
