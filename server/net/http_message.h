// The server's request and reply, and the fixed texts of the wire format.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <boost/asio/buffer.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/net/message_parser.h"

namespace q7::http {

// Method indexes of requests and route lists. A HEAD request is a GET answered without its body;
// a method without an index (kNoMethod) meets no route.
enum Method : std::int32_t { eGet = 0, ePut = 1, eDelete = 2, ePost = 3 };
inline constexpr std::int32_t kMethodCount = 4;
inline constexpr std::int32_t kNoMethod = -1;

using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;
using BufferList = std::vector<boost::asio::const_buffer>;

inline constexpr const char* HeaderContentLength = "Content-Length";
inline constexpr const char* HeaderContentType = "Content-Type";
inline constexpr const char* HeaderLocation = "Location";
inline constexpr const char* ContentTypeHtml = "text/html";
inline constexpr const char* ContentTypeJson = "application/json; charset=UTF-8";
inline constexpr const char* ContentTypeJavaScript = "text/javascript";
inline constexpr const char* ContentTypeCss = "text/css";
inline constexpr const char* ContentTypePng = "image/png";
inline constexpr const char* ContentTypeOctetStream = "application/octet-stream";

// Bodies larger than this are never read into a request.
inline constexpr std::uint64_t kMaxRequestBody = 65536;

// One received request: the events of one message collected.
class CServerRequest final : public IDataHandler {
 public:
  CServerRequest() = default;
  CServerRequest(const CServerRequest&) = delete;
  CServerRequest& operator=(const CServerRequest&) = delete;

  std::int32_t GetMethod() const { return m_method; }
  // A HEAD request: the reply's head is sent, never its body.
  bool IsHeadOnly() const { return m_headOnly; }
  const std::string& GetPath() const { return m_path; }
  const HeaderList& GetHeaders() const { return m_headers; }
  const std::vector<std::string>& GetCaptures() const { return m_captures; }
  void AddCapture(std::string text) { m_captures.push_back(std::move(text)); }
  // As the head announced it; all bits set when it announced none.
  std::uint64_t GetContentLength() const { return m_contentLength; }
  const std::vector<char>& GetBody() const { return m_body; }

  int OnMessageBegin() override { return 0; }
  int OnUrl(const char* data, std::size_t size) override;
  int OnHeader(const std::string& name, const std::string& value) override;
  int OnHeadersComplete(const MessageHead& head) override;
  int OnBody(const char* data, std::size_t size) override;
  int OnMessageComplete() override { return 0; }

 private:
  std::int32_t m_method = eGet;
  bool m_headOnly = false;
  std::string m_path;
  HeaderList m_headers;
  std::uint64_t m_contentLength = 0;
  std::uint64_t m_bodyReceived = 0;
  std::vector<char> m_body;
  std::vector<std::string> m_captures;
};

// The reply a route handler fills and the connection writes.
class CServerResponse {
 public:
  explicit CServerResponse(std::int32_t status = 204) : m_status(status) {}
  CServerResponse(const CServerResponse&) = delete;
  CServerResponse& operator=(const CServerResponse&) = delete;

  std::int32_t GetStatus() const { return m_status; }
  void SetStatus(std::int32_t status) { m_status = status; }
  const HeaderList& GetHeaders() const { return m_headers; }
  void AddHeader(std::string name, std::string value) { m_headers.emplace_back(std::move(name), std::move(value)); }
  const std::string& GetBody() const { return m_body; }
  void SetBody(std::string body) { m_body = std::move(body); }

  // Appends the no-cache headers, then lays the reply out for one gathered write: the buffers
  // refer to the status-line constant and to this reply's own texts, which must outlive the
  // write. Called once per reply.
  void ToBuffers(BufferList& buffers);

 private:
  std::int32_t m_status;
  HeaderList m_headers;
  std::string m_body;
};

// Status, Content-Type, the body (the status's error page when empty) and, when the body is
// not empty, its Content-Length.
void MakeResponse(CServerResponse& response, std::int32_t status, std::string_view contentType, std::string body);
// For a body streamed after the head.
void SetContentLength(CServerResponse& response, std::uint64_t bytes);

// "HTTP/1.0 <code> <reason>\r\n"; a code without a line of its own gets the 500 line.
std::string_view StatusLine(std::int32_t status);
// The fixed page of 400, 404, 500 and 503; empty for every other status.
std::string_view ErrorPage(std::int32_t status);
// Under one of the web-file folders "/ui/", "/js/", "/img/", "/css/".
bool IsStaticPath(std::string_view path);
// Percent-encodes every byte but 0-9 A-Z a-z - _ . ~ /.
std::string UrlEncode(std::string_view text);
// The value of the first header of that name, ignoring ASCII case; empty when there is none.
std::string FindHeader(const HeaderList& headers, std::string_view name);

}  // namespace q7::http
