// The message parser adapter: runs http-parser over received bytes and hands one message's
// events to an IDataHandler. It keeps no raw bytes; every piece goes straight to the handler.
#pragma once

#include <http_parser.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace q7::http {

// The parser's state once a head is complete.
struct MessageHead {
  unsigned method = 0;       // requests: http-parser's method code (HTTP_GET, ...)
  unsigned status = 0;       // responses
  unsigned short major = 0;
  unsigned short minor = 0;
  std::uint64_t contentLength = ~std::uint64_t{0};  // all bits set: the head had no Content-Length
};

// One message's events; each returns 0 to go on.
class IDataHandler {
 public:
  virtual ~IDataHandler() = default;
  virtual int OnMessageBegin() = 0;
  virtual int OnUrl(const char* data, std::size_t size) = 0;
  // One whole header line, however the bytes were split across reads.
  virtual int OnHeader(const std::string& name, const std::string& value) = 0;
  // 1: the message has no body.
  virtual int OnHeadersComplete(const MessageHead& head) = 0;
  // Non-zero fails the parse.
  virtual int OnBody(const char* data, std::size_t size) = 0;
  virtual int OnMessageComplete() = 0;
};

enum class ParseResult { complete, failed, incomplete };

class CParser {
 public:
  enum class Mode { request, response };

  // The handler is not owned; null parses without reporting.
  CParser(IDataHandler* handler, Mode mode);
  CParser(const CParser&) = delete;
  CParser& operator=(const CParser&) = delete;

  // Feeds the next bytes. Failed: a parse error, bytes left unconsumed or a protocol upgrade.
  // A parser serves one message: bytes after it are still parsed (and fail the run when the
  // parser rejects them), but their events reach no one and the first message stays complete.
  ParseResult Execute(const char* data, std::size_t size);

  // The largest head (start line and headers) the parser accepts.
  static constexpr std::uint32_t kMaxHeaderSize = 81920;

 private:
  static int MessageBegin(http_parser* p);
  static int Url(http_parser* p, const char* at, std::size_t n);
  static int HeaderField(http_parser* p, const char* at, std::size_t n);
  static int HeaderValue(http_parser* p, const char* at, std::size_t n);
  static int HeadersComplete(http_parser* p);
  static int Body(http_parser* p, const char* at, std::size_t n);
  static int MessageComplete(http_parser* p);
  // Events reach the handler only while the first message is parsed.
  bool First() const { return m_messages == 0; }
  int FlushHeader();

  http_parser_settings m_settings{};
  http_parser m_parser{};
  bool m_done = false;
  IDataHandler* m_handler;
  std::string m_pendingName;
  std::string m_pendingValue;
  bool m_inValue = false;  // the last header piece was a value: a field piece starts the next line
  unsigned m_messages = 0;  // messages completed
};

}  // namespace q7::http
