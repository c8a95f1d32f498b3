/*
 * Collects one parsed request and lays out one reply. The parser's callbacks append the target and
 * headers, settle method and length once the head is complete, then gather the body; a nonzero
 * return steers or stops the parser. On the reply side, status, headers and body are stored first
 * and then turned into a list of buffers that point into the reply, so nothing is copied into one
 * block.
 */
#include "server/net/http_message.h"

#include <http_parser.h>

namespace q7::http {

namespace {

// Buffers handed to the socket point at these characters, so they need static storage.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kColon = ": ";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The target may come in pieces when it spans two reads, so each is appended; a query stays
// attached until the head is complete.
int CServerRequest::OnUrl(const char* data, std::size_t size) {
  m_path.append(data, size);
  return 0;
}

// Repeated names are kept in order of arrival, and FindHeader returns the first.
int CServerRequest::OnHeader(const std::string& name, const std::string& value) {
  m_headers.emplace_back(name, value);
  return 0;
}

int CServerRequest::OnHeadersComplete(const MessageHead& head) {
  // Routes see the target's bytes: the query goes, nothing is percent-decoded.
  if (const auto q = m_path.find('?'); q != std::string::npos) m_path.resize(q);
  switch (head.method) {
    case HTTP_DELETE: m_method = eDelete; break;
    case HTTP_GET: m_method = eGet; break;
    case HTTP_PUT: m_method = ePut; break;
    case HTTP_POST: m_method = ePost; break;
    case HTTP_HEAD:
      m_method = eGet;
      m_headOnly = true;
      break;
    default: m_method = kNoMethod; break;
  }
  m_contentLength = head.contentLength;
  // Zero and the all-bits-set value of an unannounced length both fail this test, so neither
  // reserves memory.
  if (m_contentLength > 0 && m_contentLength < kMaxRequestBody) {
    m_body.reserve(static_cast<std::size_t>(m_contentLength));
    return 0;
  }
  return 1;  // no body is read: a larger one's bytes parse as a further message
}

int CServerRequest::OnBody(const char* data, std::size_t size) {
  // Counted before storing, so excess bytes never reach m_body: with 10 announced, pieces of 6 and
  // 6 make 12, and the second is rejected. The nonzero return makes Execute report failure.
  m_bodyReceived += size;
  if (m_bodyReceived > kMaxRequestBody || (m_contentLength != 0 && m_bodyReceived > m_contentLength)) return 1;
  m_body.insert(m_body.end(), data, data + size);
  return 0;
}

void CServerResponse::ToBuffers(BufferList& buffers) {
  m_headers.emplace_back("Cache-Control", "no-cache, no-store, must-revalidate");
  m_headers.emplace_back("Pragma", "no-cache");
  m_headers.emplace_back("Expires", "0");
  // Status line, blank line and body make 3, and each header takes 4: two headers of the handler's
  // plus the three above give 23. Headers must all be added before this point, since growing
  // m_headers would move the texts the buffers refer to.
  buffers.reserve(buffers.size() + 3 + 4 * m_headers.size());
  const std::string_view line = StatusLine(m_status);
  buffers.emplace_back(line.data(), line.size());
  for (const auto& [name, value] : m_headers) {
    buffers.emplace_back(name.data(), name.size());
    buffers.emplace_back(kColon.data(), kColon.size());
    buffers.emplace_back(value.data(), value.size());
    buffers.emplace_back(kCrLf.data(), kCrLf.size());
  }
  buffers.emplace_back(kCrLf.data(), kCrLf.size());
  if (!m_body.empty()) buffers.emplace_back(m_body.data(), m_body.size());
}

void MakeResponse(CServerResponse& response, std::int32_t status, std::string_view contentType, std::string body) {
  response.SetStatus(status);
  response.AddHeader(HeaderContentType, std::string(contentType));
  if (body.empty()) body = ErrorPage(status);
  // Taken before the move below, which leaves body unspecified.
  const std::size_t size = body.size();
  response.SetBody(std::move(body));
  if (size != 0) response.AddHeader(HeaderContentLength, std::to_string(size));
}

void SetContentLength(CServerResponse& response, std::uint64_t bytes) {
  response.AddHeader(HeaderContentLength, std::to_string(bytes));
}

std::string_view StatusLine(std::int32_t status) {
  switch (status) {
    case 200: return "HTTP/1.0 200 OK\r\n";
    case 204: return "HTTP/1.0 204 No Content\r\n";
    case 301: return "HTTP/1.0 301 Moved Permanently\r\n";
    case 400: return "HTTP/1.0 400 Bad Request\r\n";
    case 404: return "HTTP/1.0 404 Not Found\r\n";
    case 503: return "HTTP/1.0 503 Service Unavailable\r\n";
    default: return "HTTP/1.0 500 Internal Server Error\r\n";
  }
}

std::string_view ErrorPage(std::int32_t status) {
  switch (status) {
    case 400:
      return "<!DOCTYPE html><html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
    case 404:
      return "<!DOCTYPE html><html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>";
    case 500:
      return "<!DOCTYPE html><html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server "
             "Error</h1></body></html>";
    case 503:
      return "<!DOCTYPE html><html><head><title>Service Unavailable</title></head><body><h1>503 Service "
             "Unavailable</h1></body></html>";
    default: return {};
  }
}

bool IsStaticPath(std::string_view path) {
  for (std::string_view folder : {"/ui/", "/js/", "/img/", "/css/"})
    if (path.starts_with(folder)) return true;
  return false;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // A plain char may be negative, which would index kHex out of range. Byte 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    // Equal lengths keep name[i] in range below.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i) same = LowerAscii(n[i]) == LowerAscii(name[i]);
    if (same) return v;
  }
  return {};
}

}  // namespace q7::http
