#include "server/app/web_routes.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/app/byte_text.h"
#include "common/app/helpers.h"
#include "res/WebResources.h"
#include "server/core/context.h"
#include "server/core/paths.h"
#include "server/net/http_connection.h"
#include "server/net/http_server.h"

namespace q7 {
namespace {

constexpr const char* kWebFileType = "HTML";

// Sends the named file with the content type, or the standard 404 page when it is missing or empty.
void SendWebFile(http::CConnection& connection, const plat::res::IResourceModule& files, const std::string& name,
                 const char* contentType) {
  const std::span<const unsigned char> bytes =
      name.empty() ? std::span<const unsigned char>() : files.FindData(kWebFileType, name);
  http::CServerResponse& response = connection.GetResponse();
  if (bytes.empty()) {
    http::MakeResponse(response, 404, http::ContentTypeHtml, {});
    connection.SendResponse();
    return;
  }
  http::MakeResponse(response, 200, contentType, {});
  http::SetContentLength(response, bytes.size());
  // The module's bytes live as long as the process: they go out as they are, after the head.
  connection.SendResponse([bytes](http::CConnection& c) { c.SendData(bytes.data(), bytes.size()); });
}

// Another server's control protocol asks here first for the document of a stream it receives. The cache
// may read its file: that happens on the pool, off the control port's threads.
void AnswerMetaDataByIdentity(http::CConnection& connection) {
  const auto& captures = connection.GetRequest().GetCaptures();
  std::string hex = captures.empty() ? std::string() : captures.front();
  connection.Offload([peer = connection.shared_from_this(), hex = std::move(hex)] {
    CContext* context = CContext::Current();
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> document;
    std::string text;
    const bool found = context && hex.size() == 32 && HexDecodeText(hex, id) &&
                       context->LoadMetaData(id.data(), document) && Base64EncodeBytes(document, text);
    peer->Post([found, text = std::move(text)](http::CConnection& c) mutable {
      if (found)
        http::MakeResponse(c.GetResponse(), 200, http::ContentTypeHtml, std::move(text));
      else
        http::MakeResponse(c.GetResponse(), 404, http::ContentTypeHtml, {});
      c.SendResponse();
    });
  });
}

}  // namespace

EColorTheme ColorThemeFromPreference(std::int32_t value) {
  return value == eColorThemeLight ? eColorThemeLight : eColorThemeDark;
}

std::shared_ptr<const plat::res::IResourceModule> GetWebResources() {
  static const std::shared_ptr<const plat::res::IResourceModule> module =
      std::make_shared<plat::res::EmbeddedModule>(q7res::WebResources());
  return module;
}

void RegisterWebRoutes(http::CServer& server, std::shared_ptr<const plat::res::IResourceModule> files,
                       SharedColorTheme theme) {
  struct Prefix {
    const char* pattern;
    const char* contentType;
  };
  static constexpr Prefix kPrefixes[] = {{"/js/(.*)", http::ContentTypeJavaScript},
                                         {"/css/(.*)", http::ContentTypeCss},
                                         {"/img/(.*)", http::ContentTypePng}};
  for (const Prefix& prefix : kPrefixes) {
    const char* contentType = prefix.contentType;
    server.AddRoute(http::eGet, prefix.pattern, [files, theme, contentType](http::CConnection& connection) {
      const std::vector<std::string>& groups = connection.GetRequest().GetCaptures();
      std::string name = groups.empty() ? std::string() : groups.front();
      // Only the exact name stands for the theme's sheet; other spellings are looked up as they are.
      if (name == "server.css")
        name = theme && theme->load() == eColorThemeLight ? "light.css" : "dark.css";
      SendWebFile(connection, *files, name, contentType);
    });
  }
  // The page goes out unchanged: its two "{}" tell it to show every item and every output.
  server.AddRoute(http::eGet, "/q7_server.htm", [files](http::CConnection& connection) {
    SendWebFile(connection, *files, "q7_server.htm", http::ContentTypeHtml);
  });
  server.AddRoute(http::eGet, MakeMetaDataHashRoute(),
                  [](http::CConnection& connection) { AnswerMetaDataByIdentity(connection); });
}

}  // namespace q7
