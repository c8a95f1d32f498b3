#include "server/net/message_parser.h"

#include <mutex>

namespace q7::http {

namespace {

CParser& Self(http_parser* p) { return *static_cast<CParser*>(p->data); }

}  // namespace

CParser::CParser(IDataHandler* handler, Mode mode) : m_handler(handler) {
  // Process-wide in the library; set explicitly so the head limit does not depend on its build.
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { http_parser_set_max_header_size(kMaxHeaderSize); });
  m_settings.on_message_begin = &CParser::MessageBegin;
  m_settings.on_url = &CParser::Url;
  m_settings.on_header_field = &CParser::HeaderField;
  m_settings.on_header_value = &CParser::HeaderValue;
  m_settings.on_headers_complete = &CParser::HeadersComplete;
  m_settings.on_body = &CParser::Body;
  m_settings.on_message_complete = &CParser::MessageComplete;
  http_parser_init(&m_parser, mode == Mode::request ? HTTP_REQUEST : HTTP_RESPONSE);
  m_parser.data = this;
}

ParseResult CParser::Execute(const char* data, std::size_t size) {
  m_parser.data = this;
  const std::size_t consumed = http_parser_execute(&m_parser, &m_settings, data, size);
  const bool good = HTTP_PARSER_ERRNO(&m_parser) == HPE_OK && consumed == size && !m_parser.upgrade;
  if (!good) return ParseResult::failed;
  return m_done ? ParseResult::complete : ParseResult::incomplete;
}

int CParser::MessageBegin(http_parser* p) {
  CParser& self = Self(p);
  if (!self.First()) return 0;  // a further message: the first one stays done
  self.m_done = false;
  self.m_pendingName.clear();
  self.m_pendingValue.clear();
  self.m_inValue = false;
  return self.m_handler ? self.m_handler->OnMessageBegin() : 0;
}

int CParser::Url(http_parser* p, const char* at, std::size_t n) {
  CParser& self = Self(p);
  return self.First() && self.m_handler ? self.m_handler->OnUrl(at, n) : 0;
}

// A name or value may arrive in several pieces (a line spanning two reads); pieces are joined
// and the line is reported once the next name or the end of the head shows it is whole.
int CParser::FlushHeader() {
  int result = 0;
  if (m_handler && (m_inValue || !m_pendingName.empty())) result = m_handler->OnHeader(m_pendingName, m_pendingValue);
  m_pendingName.clear();
  m_pendingValue.clear();
  m_inValue = false;
  return result;
}

int CParser::HeaderField(http_parser* p, const char* at, std::size_t n) {
  CParser& self = Self(p);
  if (!self.First()) return 0;
  int result = 0;
  if (self.m_inValue) result = self.FlushHeader();
  self.m_pendingName.append(at, n);
  return result;
}

int CParser::HeaderValue(http_parser* p, const char* at, std::size_t n) {
  CParser& self = Self(p);
  if (!self.First()) return 0;
  self.m_inValue = true;
  self.m_pendingValue.append(at, n);
  return 0;
}

int CParser::HeadersComplete(http_parser* p) {
  CParser& self = Self(p);
  if (!self.First()) return 0;
  if (self.FlushHeader() != 0) return -1;
  MessageHead head;
  head.method = p->method;
  head.status = p->status_code;
  head.major = p->http_major;
  head.minor = p->http_minor;
  head.contentLength = p->content_length;
  return self.m_handler ? self.m_handler->OnHeadersComplete(head) : 0;
}

int CParser::Body(http_parser* p, const char* at, std::size_t n) {
  CParser& self = Self(p);
  return self.First() && self.m_handler ? self.m_handler->OnBody(at, n) : 0;
}

int CParser::MessageComplete(http_parser* p) {
  CParser& self = Self(p);
  if (!self.First()) return 0;
  self.m_done = true;
  ++self.m_messages;
  return self.m_handler ? self.m_handler->OnMessageComplete() : 0;
}

}  // namespace q7::http
