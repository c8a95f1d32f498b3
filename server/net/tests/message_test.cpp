/*
 * Checks the HTTP parser and the message helpers in memory, with no sockets. The parse tests push
 * raw text through Feed into a CParser, which passes what it finds to a handler: a CServerRequest,
 * a local collector for responses, or none at all. The verdict is compared first, then what the
 * handler gathered. The message tests go the other way, from a status and a body to the bytes of a
 * reply, with Join flattening the buffer list into text. Parser state carries over between Execute
 * calls, so each run builds a new parser.
 */
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>
#include <vector>

#include "server/net/http_message.h"
#include "server/net/message_parser.h"

using namespace q7::http;

namespace {

// Feeds `raw` in pieces of `step` bytes (0: whole) and gives the last result.
ParseResult Feed(CParser& parser, const std::string& raw, std::size_t step) {
  // Empty text never enters the loop, even though the step is then 0, and comes back as
  // incomplete.
  ParseResult result = ParseResult::incomplete;
  if (step == 0) step = raw.size();
  for (std::size_t at = 0; at < raw.size(); at += step) {
    // The last piece may be shorter: 23 bytes with a step of 7 go in as 7, 7, 7 and 2.
    result = parser.Execute(raw.data() + at, std::min(step, raw.size() - at));
    // Stops at the first verdict, complete or failed, so bytes after it never reach the parser in
    // a later piece. The sameRead cases exist because of this.
    if (result != ParseResult::incomplete) break;
  }
  return result;
}

// Puts the pieces end to end in list order, which is the order they would be sent in.
std::string Join(const BufferList& buffers) {
  std::string out;
  for (const auto& b : buffers) out.append(static_cast<const char*>(b.data()), b.size());
  return out;
}

// One raw input and what the request must hold afterwards. The fields after the result are
// compared for failed input too, unless the expected path is empty.
struct ParseCase {
  const char* name;
  std::string raw;
  ParseResult result;
  std::int32_t method;
  std::string path;
  // Headers handed over so far, which can lag behind the bytes: the partial head already has its
  // Host line but expects 0.
  std::size_t headers;
  // Body bytes kept, even on failure: a length of 5 followed by ten digits fails with 01234 in the
  // request.
  std::string body;
  // Decided by bytes after a complete message: only when they come in the same read.
  bool sameRead = false;
};

}  // namespace

// The verdict and the request must come out the same however the bytes are cut, since a socket may
// deliver them in pieces of any size.
TEST(HttpParse, RequestsInEverySplit) {
  // Large enough that the head alone completes the message: a PUT announcing 70000 bytes is done
  // with an empty body, while the POST of 10 bytes completes only once its body is in.
  const std::string big(70000, 'x');
  // For two requests in one read, the path and header count expected are those of the first. The
  // second can still turn the verdict to failed when its own bytes are rejected.
  const std::vector<ParseCase> cases = {
      {"query dropped", "GET /ui/Items?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", ParseResult::complete, eGet, "/ui/Items", 1, ""},
      {"escape kept", "GET /a%20b HTTP/1.0\r\n\r\n", ParseResult::complete, eGet, "/a%20b", 0, ""},
      {"post body", "POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789", ParseResult::complete, ePost, "/p", 1,
       "0123456789"},
      {"put", "PUT /ui/x HTTP/1.0\r\n\r\n", ParseResult::complete, ePut, "/ui/x", 0, ""},
      {"delete", "DELETE /d HTTP/1.0\r\n\r\n", ParseResult::complete, eDelete, "/d", 0, ""},
      {"head as get", "HEAD /h HTTP/1.0\r\n\r\n", ParseResult::complete, eGet, "/h", 0, ""},
      {"options meets no route", "OPTIONS /o HTTP/1.1\r\n\r\n", ParseResult::complete, kNoMethod, "/o", 0, ""},
      {"partial head", "GET /ui/Items HTTP/1.1\r\nHost: a\r\n", ParseResult::incomplete, eGet, "/ui/Items", 0, ""},
      {"big body announced only", "PUT /u HTTP/1.0\r\nContent-Length: 70000\r\n\r\n", ParseResult::complete, ePut, "/u", 1,
       ""},
      {"big body sent along", "PUT /u HTTP/1.0\r\nContent-Length: 70000\r\n\r\n" + big, ParseResult::failed, ePut, "/u", 1,
       "", true},
      {"body over its length", "POST /p HTTP/1.0\r\nContent-Length: 5\r\n\r\n0123456789", ParseResult::failed, ePost, "/p", 1,
       "01234", true},
      {"chunked body", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       ParseResult::failed, ePost, "/c", 1, "", true},
      {"garbage", "\x01\x02 nonsense\r\n\r\n", ParseResult::failed, eGet, "", 0, ""},
      {"bad method", "FETCH / HTTP/1.0\r\n\r\n", ParseResult::failed, eGet, "", 0, ""},
      {"upgrade", "GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", ParseResult::failed, eGet, "/ws",
       2, ""},
      {"connect", "CONNECT host:80 HTTP/1.1\r\n\r\n", ParseResult::failed, kNoMethod, "host:80", 0, ""},
      {"pipelined", "GET /ui/Items HTTP/1.1\r\nA: 1\r\n\r\nGET /ui/Server HTTP/1.1\r\nB: 2\r\n\r\n",
       ParseResult::complete, eGet, "/ui/Items", 1, ""},
      {"pipelined second partial", "GET /ui/Items HTTP/1.1\r\n\r\nPUT /ui/Ser", ParseResult::complete, eGet, "/ui/Items",
       0, ""},
      {"pipelined second rejected", "GET /ui/Items HTTP/1.1\r\n\r\n\x01\x02garbage", ParseResult::failed, eGet,
       "/ui/Items", 0, "", true},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1024}}) {
      // With a smaller step, Feed would return complete at the end of the first message and the
      // bytes that cause the failure would never be fed.
      if (c.sameRead && step != 0) continue;
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      CServerRequest request;
      // The parser is given a pointer to the request, so the request is declared first and
      // destroyed last.
      CParser parser(&request, CParser::Mode::request);
      EXPECT_EQ(Feed(parser, c.raw, step), c.result);
      // These inputs fail in the request line, before a path exists, so only the verdict is
      // compared.
      if (c.result == ParseResult::failed && c.path.empty()) continue;
      EXPECT_EQ(request.GetMethod(), c.method);
      EXPECT_EQ(request.GetPath(), c.path);
      EXPECT_EQ(request.GetHeaders().size(), c.headers);
      EXPECT_EQ(std::string(request.GetBody().begin(), request.GetBody().end()), c.body);
    }
  }
}

// The limit on the head lies somewhere between the two sizes. Feeding 1024 bytes at a time shows
// that it counts the head across reads, as no single piece comes near it.
TEST(HttpParse, HeadLimit) {
  for (const auto& [size, result] :
       std::vector<std::pair<std::size_t, ParseResult>>{{60 * 1024, ParseResult::complete}, {90 * 1024, ParseResult::failed}}) {
    CServerRequest request;
    CParser parser(&request, CParser::Mode::request);
    const std::string raw = "GET / HTTP/1.0\r\nX-Big: " + std::string(size, 'v') + "\r\n\r\n";
    EXPECT_EQ(Feed(parser, raw, 1024), result) << size;
  }
}

// Tries each cut point that leaves both pieces non-empty, so names, values, colons and line ends
// are all split at some point. A parser that reported a header per fragment would produce extra or
// shortened entries here.
TEST(HttpParse, HeaderLinesSplitAnywhereArriveWhole) {
  const std::string longValue(3000, 'q');
  const std::string raw = "GET /x HTTP/1.1\r\nHost: example\r\nX-Long-Name: " + longValue +
                          "\r\nEmpty:\r\nAccept: */*\r\n\r\n";
  // The comparison covers order and spelling as well as values, and a header with nothing after
  // its colon must still be listed, with an empty value.
  const HeaderList expected = {{"Host", "example"}, {"X-Long-Name", longValue}, {"Empty", ""}, {"Accept", "*/*"}};
  for (std::size_t cut = 1; cut < raw.size(); ++cut) {
    CServerRequest request;
    CParser parser(&request, CParser::Mode::request);
    // The last newline is still to come at every cut, so the first piece can't complete the
    // message. ASSERT ends the test at the first bad cut instead of repeating the failure for
    // thousands of others.
    ASSERT_EQ(parser.Execute(raw.data(), cut), ParseResult::incomplete) << cut;
    ASSERT_EQ(parser.Execute(raw.data() + cut, raw.size() - cut), ParseResult::complete) << cut;
    ASSERT_EQ(request.GetHeaders(), expected) << "cut at " << cut;
  }
  // The server's 1024-byte reads.
  CServerRequest request;
  // The 3070 bytes go in as 1024, 1024 and 1022, and the long value runs through all three reads.
  CParser parser(&request, CParser::Mode::request);
  EXPECT_EQ(Feed(parser, raw, 1024), ParseResult::complete);
  EXPECT_EQ(request.GetHeaders(), expected);
}

// Uses its own handler to see the callbacks directly. Each one returns 0, which lets the parse go
// on.
TEST(HttpParse, ResponseMode) {
  struct Collect : IDataHandler {
    int OnMessageBegin() override { return 0; }
    int OnUrl(const char*, std::size_t) override { return 0; }
    int OnHeader(const std::string& n, const std::string& v) override {
      headers.emplace_back(n, v);
      return 0;
    }
    int OnHeadersComplete(const MessageHead& h) override {
      // Copied, because the checks read the head after the callback has returned.
      head = h;
      return 0;
    }
    int OnBody(const char* d, std::size_t n) override {
      // Appends, since a body can arrive in parts: the head is 45 bytes, so with a step of 2 one
      // piece ends with "a" and the next brings "bc".
      body.append(d, n);
      return 0;
    }
    int OnMessageComplete() override { return 0; }
    HeaderList headers;
    MessageHead head;
    std::string body;
  } collect;
  CParser parser(&collect, CParser::Mode::response);
  EXPECT_EQ(Feed(parser, "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 2), ParseResult::complete);
  EXPECT_EQ(collect.head.status, 404u);
  EXPECT_EQ(collect.head.major, 1);
  EXPECT_EQ(collect.head.minor, 0);
  EXPECT_EQ(collect.head.contentLength, 3u);
  EXPECT_EQ(collect.body, "abc");
}

// The handler is optional: without one the parser must still reach both verdicts, complete and
// failed.
TEST(HttpParse, NoHandlerStillParses) {
  CParser parser(nullptr, CParser::Mode::request);
  EXPECT_EQ(Feed(parser, "GET / HTTP/1.0\r\nA: b\r\n\r\n", 3), ParseResult::complete);
  CParser bad(nullptr, CParser::Mode::request);
  EXPECT_EQ(Feed(bad, "nonsense\r\n\r\n", 0), ParseResult::failed);
}

// Of two headers with the same name the first wins. A name must match in full, so "Hos" finds
// nothing, and a missing header gives an empty string.
TEST(HttpMessage, FindHeaderIgnoresCase) {
  const HeaderList headers = {{"hOsT", "first"}, {"Host", "second"}, {"X", ""}};
  EXPECT_EQ(FindHeader(headers, "Host"), "first");
  EXPECT_EQ(FindHeader(headers, "HOST"), "first");
  EXPECT_EQ(FindHeader(headers, "Hos"), "");
  EXPECT_EQ(FindHeader(headers, "Accept"), "");
}

// A status outside the known set, such as 418 or 0, gets the status line of 500 but no page.
TEST(HttpMessage, StatusLinesAndPages) {
  struct Case {
    std::int32_t status;
    const char* line;
    // Length of the error page, 0 for none. The markup takes 78 bytes, the code and a space 4, and
    // the reason appears twice: for 404 that is 78 + 4 + 2 * 9 = 100.
    std::size_t page;
  };
  for (const Case& c : {Case{200, "HTTP/1.0 200 OK\r\n", 0}, Case{204, "HTTP/1.0 204 No Content\r\n", 0},
                        Case{301, "HTTP/1.0 301 Moved Permanently\r\n", 0}, Case{400, "HTTP/1.0 400 Bad Request\r\n", 104},
                        Case{404, "HTTP/1.0 404 Not Found\r\n", 100},
                        Case{500, "HTTP/1.0 500 Internal Server Error\r\n", 124},
                        Case{503, "HTTP/1.0 503 Service Unavailable\r\n", 120},
                        Case{418, "HTTP/1.0 500 Internal Server Error\r\n", 0},
                        Case{0, "HTTP/1.0 500 Internal Server Error\r\n", 0}}) {
    EXPECT_EQ(StatusLine(c.status), c.line) << c.status;
    EXPECT_EQ(ErrorPage(c.status).size(), c.page) << c.status;
  }
  EXPECT_EQ(ErrorPage(404),
            "<!DOCTYPE html><html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>");
  EXPECT_EQ(ErrorPage(400),
            "<!DOCTYPE html><html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>");
}

TEST(HttpMessage, LaidOutReplies) {
  // Ends with the blank line that closes the head, so a body follows it directly.
  const std::string noCache = "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n";
  struct Case {
    const char* name;
    std::int32_t status;
    std::string body;
    std::string expected;
  };
  // An empty body with 404 is replaced by the error page and its length of 100. The redirect and
  // the unknown status have no page, so they carry no Content-Length either.
  const std::vector<Case> cases = {
      {"json", 200, "{\"a\":1}",
       "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: 7\r\nLocation: /x\r\n" +
           noCache + "{\"a\":1}"},
      {"404 page", 404, "",
       "HTTP/1.0 404 Not Found\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: 100\r\nLocation: "
       "/x\r\n" + noCache + std::string(ErrorPage(404))},
      {"redirect", 301, "",
       "HTTP/1.0 301 Moved Permanently\r\nContent-Type: application/json; charset=UTF-8\r\nLocation: /x\r\n" + noCache},
      {"unknown status", 418, "",
       "HTTP/1.0 500 Internal Server Error\r\nContent-Type: application/json; charset=UTF-8\r\nLocation: /x\r\n" +
           noCache},
  };
  for (const auto& c : cases) {
    CServerResponse response;
    MakeResponse(response, c.status, ContentTypeJson, c.body);
    // Added after MakeResponse, so Location comes behind the content headers in the expected text.
    response.AddHeader(HeaderLocation, "/x");
    BufferList buffers;
    response.ToBuffers(buffers);
    EXPECT_EQ(Join(buffers), c.expected) << c.name;
    // Nothing copied into one block: the body buffer is the response's own text.
    if (!response.GetBody().empty()) {
      // Compares addresses, not text. The buffers point into the response, so it has to stay alive
      // and unchanged for as long as they are in use.
      EXPECT_EQ(buffers.back().data(), response.GetBody().data()) << c.name;
    }
  }
  // A response nobody filled in is still a valid reply: 204 with just the no-cache lines.
  CServerResponse untouched;
  BufferList buffers;
  untouched.ToBuffers(buffers);
  EXPECT_EQ(Join(buffers), "HTTP/1.0 204 No Content\r\n" + noCache);

  CServerResponse streamed;
  MakeResponse(streamed, 200, ContentTypeOctetStream, "");
  // For a body sent separately the length is set by hand while the response's own body stays
  // empty. The no-cache lines are absent from this list because ToBuffers adds them.
  SetContentLength(streamed, 3072);
  EXPECT_EQ(streamed.GetHeaders(), (HeaderList{{"Content-Type", "application/octet-stream"}, {"Content-Length", "3072"}}));
}

// A static path must start with one of the folders including its closing slash, in lower case:
// "/ui" and "/control/ui/" both miss.
TEST(HttpMessage, StaticPathsAndEncoding) {
  for (const auto& [path, expected] : std::vector<std::pair<const char*, bool>>{{"/ui/Items", true},
                                                                                {"/js/lib/require.js", true},
                                                                                {"/img/a.png", true},
                                                                                {"/css/", true},
                                                                                {"/ui", false},
                                                                                {"/UI/x", false},
                                                                                {"/control/ui/", false},
                                                                                {"", false}})
    EXPECT_EQ(IsStaticPath(path), expected) << path;
  // Encoding works byte by byte, so one accented letter in UTF-8 becomes two escapes, and the
  // slash is kept. A percent sign is escaped as well, so text must not be encoded twice. The zero
  // byte needs the explicit length of 2, or the string would end before it.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"my stream", "my%20stream"},
           {"/control/a b/info", "/control/a%20b/info"},
           {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
           {"AZaz09-_.~/", "AZaz09-_.~/"},
           {"?%+#&", "%3F%25%2B%23%26"},
           {std::string("\0\x7F", 2), "%00%7F"},
       })
    EXPECT_EQ(UrlEncode(text), expected) << text;
}
