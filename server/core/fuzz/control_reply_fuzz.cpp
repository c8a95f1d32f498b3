// What this server reads back from another one's control port: a reply's bytes, cut at random
// points as reads deliver them, through the client's response parser with the information request's
// bounded body; a complete 200 reply's body then goes through the information reader (JSON) and the
// metadata fetch's lenient Base64. The first two bytes choose the cut points.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/app/byte_text.h"
#include "server/core/control_protocol.h"
#include "server/net/fuzz/pieces.h"
#include "server/net/http_client.h"
#include "server/net/message_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t kLimit = q7::CInfoTransport::kMaxBody;
  std::string body;
  q7::http::CResponse response;
  response.SetBodySink([&](const char* piece, std::size_t n) {
    if (body.size() <= kLimit) body.append(piece, std::min(n, kLimit + 1 - body.size()));
    return body.size() <= kLimit;
  });
  q7::http::CParser parser(&response, q7::http::CParser::Mode::response);
  const q7::http::ParseResult result = q7::http::fuzz::FeedInPieces(parser, data, size);
  if (body.size() > kLimit + 1) std::abort();
  if (result == q7::http::ParseResult::complete && response.IsComplete() && response.GetStatus() == 200) {
    q7::CInfo info;
    const q7::ControlEndpoint endpoint(boost::asio::ip::make_address("fe80::1"), 8888);
    (void)q7::CInfoTransport::ParseReply(body, endpoint, info);
    const std::vector<std::uint8_t> document = Base64DecodeLenient(body);
    if (document.size() > body.size()) std::abort();
  }
  return 0;
}
