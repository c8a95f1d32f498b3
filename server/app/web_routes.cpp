#include "server/app/web_routes.h"

#include <string>
#include <vector>

#include "common/app/byte_text.h"
#include "common/app/helpers.h"
#include "server/core/context.h"
#include "server/core/paths.h"
#include "server/net/http_server.h"

namespace q7 {

namespace {

// Another server's control protocol asks here first for the document of a stream it receives.
void AnswerMetaDataByIdentity(http::CConnection& connection) {
  CContext* context = CContext::Current();
  const auto& captures = connection.GetRequest().GetCaptures();
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> document;
  std::string text;
  if (context && !captures.empty() && captures.front().size() == 32 && HexDecodeText(captures.front(), id) &&
      context->LoadMetaData(id.data(), document) && Base64EncodeBytes(document, text)) {
    http::MakeResponse(connection.GetResponse(), 200, http::ContentTypeHtml, std::move(text));
  } else {
    http::MakeResponse(connection.GetResponse(), 404, http::ContentTypeHtml, {});
  }
  connection.SendResponse();
}

}  // namespace

void RegisterWebRoutes(CContext& context) {
  http::CServer& server = context.GetHttpServer();
  server.AddRoute(http::eGet, MakeMetaDataHashRoute(),
                  [](http::CConnection& connection) { AnswerMetaDataByIdentity(connection); });
}

}  // namespace q7
