#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread.h"
#include "server/runtime/io_service.h"
#include "server/runtime/tests/wait_util.h"
#include "server/net/http_server.h"
#include "server/net/tests/http_peer.h"
#include "tests/log_capture/log_capture.h"

using namespace q7::http;
using namespace std::chrono_literals;
using q7test::BodyOf;
using q7test::Connect;
using q7test::Exchange;
using q7test::Get;
using q7test::ReadToEnd;
using q7test::SendAll;
using q7test::StatusOf;

namespace {

ServerOptions ShortTimeouts() {
  ServerOptions o;
  o.readTimeout = 200ms;
  o.writeTimeout = 200ms;
  o.requestTimeout = 2000ms;
  return o;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

void Json(CConnection& c, const std::string& body) {
  MakeResponse(c.GetResponse(), 200, ContentTypeJson, body);
  c.SendResponse();
}

// The servers run as the server context runs the control port: on threads of their own, handing what
// may wait to a pool.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool.Start();
    m_control.Start();
  }
  void TearDown() override {
    for (auto& s : m_servers) s->Stop();
    q7test::StopWithin(m_control);
    q7test::StopWithin(m_pool);
  }
  // A server listening on a free port of `address`.
  std::shared_ptr<CServer> Serve(ServerOptions options = ShortTimeouts(), const std::string& address = "::") {
    auto server = std::make_shared<CServer>(m_control, options, &m_pool);
    EXPECT_TRUE(server->Start(address, 0));
    m_servers.push_back(server);
    return server;
  }

  q7::CIOService m_pool{4};
  q7::CIOService m_control{kControlPortThreads, "Q7 HTTP", "Q7 http"};
  std::vector<std::shared_ptr<CServer>> m_servers;
};

const std::string kNoCache = "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n";

}  // namespace

TEST_F(HttpServerTest, NotFoundPageByteForByte) {
  auto server = Serve();
  const auto reply = Exchange(server->GetPort(), "GET /none HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 100\r\n" + kNoCache +
                             "\r\n" + std::string(ErrorPage(404)));
  // curl sees the same head and page, then the close.
  const std::string url = "http://[::1]:" + std::to_string(server->GetPort()) + "/none";
  const std::string out = RunCommand("curl -s -D - --max-time 5 " + url);
  EXPECT_EQ(out, reply.bytes);
  const std::string verbose = RunCommand("curl -sv --max-time 5 -o /dev/null " + url + " 2>&1");
  EXPECT_NE(verbose.find("< HTTP/1.0 404 Not Found"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Closing connection"), std::string::npos) << verbose;
}

TEST_F(HttpServerTest, KeepAliveGetsOneReplyAndTheClose) {
  auto server = Serve();
  std::atomic<int> calls{0};
  server->AddRoute(eGet, "/ui/Items", [&](CConnection& c) {
    ++calls;
    Json(c, "[]");
  });
  const std::string url = "http://[::1]:" + std::to_string(server->GetPort()) + "/ui/Items";
  // Two URLs on one command: curl would reuse the connection if the server kept it.
  const std::string out = RunCommand("curl -sv --max-time 5 -H 'Connection: keep-alive' " + url + " " + url + " 2>&1");
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(out.find("Re-using existing connection"), std::string::npos) << out;
  const int fd = Connect("::1", server->GetPort());
  SendAll(fd, "GET /ui/Items HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
  const auto reply = ReadToEnd(fd);
  ::close(fd);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(StatusOf(reply.bytes), 200);
  EXPECT_EQ(reply.bytes.rfind("HTTP/1.0", 0), 0u);
}

TEST_F(HttpServerTest, RoutesOverTheWire) {
  auto server = Serve();
  server->AddRoute(eGet, "/ui/Items", [](CConnection& c) { Json(c, "{\"items\":[]}"); });
  server->AddRoute(eGet, "/js/(.*)", [](CConnection& c) { Json(c, c.GetRequest().GetCaptures().at(0)); });
  server->AddRoute(ePut, "/ui/Only", [](CConnection& c) { Json(c, "put"); });
  server->AddRoute(eGet, "/once", [s = server.get()](CConnection& c) {
    s->RemoveRoute(eGet, "/once");
    Json(c, "once");
  });
  server->AddRoute(eGet, "/moved", [](CConnection& c) {
    MakeResponse(c.GetResponse(), 301, ContentTypeHtml, {});
    c.GetResponse().AddHeader(HeaderLocation, "/ui/Items");
    c.SendResponse();
  });
  server->AddRoute(eGet, "/silent", [](CConnection& c) { c.SendResponse(); });
  const auto port = server->GetPort();
  const std::string items = Get(port, "/ui/Items?x=1");
  EXPECT_EQ(StatusOf(items), 200);
  EXPECT_NE(items.find("\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: 12\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(items), "{\"items\":[]}");
  EXPECT_EQ(StatusOf(Get(port, "/ui/Items/")), 404);
  EXPECT_EQ(StatusOf(Get(port, "/ui/items")), 404);
  EXPECT_EQ(BodyOf(Get(port, "/js/lib/require.js")), "lib/require.js");
  EXPECT_EQ(StatusOf(Get(port, "/ui/Only")), 404);
  EXPECT_EQ(BodyOf(Exchange(port, "PUT /ui/Only HTTP/1.0\r\n\r\n").bytes), "put");
  EXPECT_EQ(BodyOf(Get(port, "/once")), "once");
  EXPECT_EQ(StatusOf(Get(port, "/once")), 404);
  EXPECT_EQ(Get(port, "/moved"),
            "HTTP/1.0 301 Moved Permanently\r\nContent-Type: text/html\r\nLocation: /ui/Items\r\n" + kNoCache + "\r\n");
  EXPECT_EQ(Get(port, "/silent"), "HTTP/1.0 204 No Content\r\n" + kNoCache + "\r\n");
}

TEST_F(HttpServerTest, TimeOutsAndPiecewiseRequests) {
  auto server = Serve();
  std::string seen;
  server->AddRoute(eGet, "/h", [&](CConnection& c) {
    seen = FindHeader(c.GetRequest().GetHeaders(), "x-long");
    Json(c, "ok");
  });
  const auto port = server->GetPort();
  {  // silent: closed after the read time-out, nothing written
    const int fd = Connect("::1", port);
    const auto start = std::chrono::steady_clock::now();
    const auto r = ReadToEnd(fd);
    ::close(fd);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.bytes, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  }
  {  // three pieces 100 ms apart
    const int fd = Connect("::1", port);
    for (const char* piece : {"GET /h HT", "TP/1.0\r\nX-Long: ab", "c\r\n\r\n"}) {
      ASSERT_TRUE(SendAll(fd, piece));
      std::this_thread::sleep_for(100ms);
    }
    const auto r = ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(BodyOf(r.bytes), "ok");
    EXPECT_EQ(seen, "abc");
  }
  {  // a value spanning several 1024-byte reads arrives whole
    const std::string value(3000, 'v');
    const auto r = Exchange(port, "GET /h HTTP/1.0\r\nHost: x\r\nX-Long: " + value + "\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(BodyOf(r.bytes), "ok");
    EXPECT_EQ(seen, value);
  }
}

// One watch serves every connection's time-outs: a silent connection is closed at its read time-out with
// nothing written, while a request that waited for its second piece and whose handler answers later
// (from another thread, once that wait's time-out has long passed) gets its answer: no read or write of
// it waits meanwhile.
TEST_F(HttpServerTest, ATimedOutConnectionIsClosedButAnAnswerGivenLaterIsNot) {
  auto server = Serve();  // read time-out 200 ms
  std::mutex lock;
  std::shared_ptr<CConnection> answering;
  server->AddRoute(eGet, "/later", [&](CConnection& c) {
    const std::lock_guard<std::mutex> hold(lock);
    answering = c.shared_from_this();
  });
  const auto port = server->GetPort();
  const auto answered = [&] {
    const std::lock_guard<std::mutex> hold(lock);
    return answering != nullptr;
  };
  int asking = -1;
  // The request in two pieces. On a loaded machine more than the read time-out may pass between them, and the
  // server rightly closes the connection first: then it is asked again on a new one.
  for (int attempt = 0; attempt < 50 && !answered(); ++attempt) {
    if (asking >= 0) ::close(asking);
    asking = Connect("::1", port);
    ASSERT_TRUE(SendAll(asking, "GET /la"));
    // The server has read the first piece, so its read of the rest waits (or it has closed the connection).
    ASSERT_TRUE(q7test::WaitUntil([&] {
      const auto end = q7test::FindTcp6End(port, q7test::LocalPort(asking));
      return (end.found && end.receiveQueue == 0) || q7test::Readable(asking, 0);
    }));
    if (q7test::Readable(asking, 0) || !SendAll(asking, "ter HTTP/1.0\r\n\r\n")) continue;
    // The handler holds the connection, or the server closed it before the rest came.
    ASSERT_TRUE(q7test::WaitUntil([&] { return answered() || q7test::Readable(asking, 0); }));
  }
  ASSERT_TRUE(answered());
  const int silent = Connect("::1", port);
  const auto start = std::chrono::steady_clock::now();
  const auto r = ReadToEnd(silent);
  ::close(silent);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(q7test::Readable(asking, 0));  // still open, nothing written
  answering->Post([](CConnection& c) { Json(c, "late"); });
  answering.reset();
  EXPECT_EQ(BodyOf(ReadToEnd(asking).bytes), "late");
  ::close(asking);
}

TEST_F(HttpServerTest, TricklingHeadIsCutAtTheRequestDeadline) {
  ServerOptions options = ShortTimeouts();
  options.readTimeout = 1000ms;
  options.requestTimeout = 500ms;
  auto server = Serve(options);
  server->AddRoute(eGet, "/h", [](CConnection& c) { Json(c, "ok"); });
  const int fd = Connect("::1", server->GetPort());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendAll(fd, "GET /h HTTP/1.0\r\nX-Slow: "));
  bool closed = false;
  // A byte every 50 ms keeps every read well inside its time-out, but not the whole request
  // inside its deadline.
  for (int i = 0; i < 80 && !closed; ++i) {
    if (q7test::Readable(fd, 50)) {
      EXPECT_EQ(ReadToEnd(fd, 1000).bytes, "");
      closed = true;
    } else if (!SendAll(fd, "s")) {
      closed = true;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3000ms);
}

TEST_F(HttpServerTest, GateByPeerMethodAndPath) {
  auto server = Serve();
  for (std::int32_t m : {eGet, ePut, eDelete})
    for (const char* path : {"/other", "/ui/x", "/js/x", "/img/x", "/css/x"})
      server->AddRoute(m, path, [](CConnection& c) {
        Json(c, std::to_string(c.GetRequest().GetMethod()) + (c.IsLocal() ? " local" : " remote"));
      });
  const auto port = server->GetPort();
  const std::string foreign = q7test::NonLoopbackAddress();
  struct Case {
    std::string peer;
    const char* method;
    const char* path;
    std::string body;  // empty: 404; "HEAD": 200 with the head alone
  };
  // A POST meets no GET route; a HEAD is a GET's head; the IPv4 loopback is local on an IPv6 listener too.
  std::vector<Case> cases = {
      {"::1", "GET", "/other", "0 local"},       {"::1", "PUT", "/other", "1 local"},
      {"::1", "DELETE", "/other", "2 local"},    {"::1", "POST", "/other", ""},
      {"::1", "HEAD", "/other", "HEAD"},         {"127.0.0.1", "GET", "/other", "0 local"},
      {"127.0.0.1", "PUT", "/other", "1 local"}, {"127.0.0.1", "PUT", "/ui/x", "1 local"},
  };
  if (!foreign.empty()) {
    for (Case c : std::vector<Case>{{"", "GET", "/other", "0 remote"},
                                    {"", "POST", "/other", ""},
                                    {"", "HEAD", "/other", "HEAD"},
                                    {"", "PUT", "/other", ""},
                                    {"", "DELETE", "/other", ""},
                                    {"", "PUT", "/ui/x", "1 remote"},
                                    {"", "PUT", "/js/x", "1 remote"},
                                    {"", "DELETE", "/img/x", "2 remote"},
                                    {"", "PUT", "/css/x", "1 remote"},
                                    {"", "PUT", "/uix", ""}}) {
      c.peer = foreign;
      cases.push_back(c);
    }
  } else {
    ADD_FAILURE() << "this host has no address besides loopback; the foreign rows were not run";
  }
  for (const auto& c : cases) {
    const auto r = Exchange(port, std::string(c.method) + " " + c.path + " HTTP/1.0\r\n\r\n", c.peer);
    SCOPED_TRACE(c.peer + " " + c.method + " " + c.path);
    if (c.body.empty()) {
      EXPECT_EQ(StatusOf(r.bytes), 404);
    } else if (c.body == "HEAD") {
      EXPECT_EQ(StatusOf(r.bytes), 200);
      EXPECT_NE(r.bytes.find("Content-Length: "), std::string::npos) << r.bytes;
      EXPECT_EQ(r.bytes.find("\r\n\r\n"), r.bytes.size() - 4) << r.bytes;
    } else {
      EXPECT_EQ(StatusOf(r.bytes), 200);
      EXPECT_EQ(BodyOf(r.bytes), c.body);
    }
  }
  // An IPv4 listener's loopback peers are local.
  auto v4 = Serve(ShortTimeouts(), "127.0.0.1");
  v4->AddRoute(ePut, "/other", [](CConnection& c) { Json(c, c.IsLocal() ? "local" : "remote"); });
  EXPECT_EQ(BodyOf(Exchange(v4->GetPort(), "PUT /other HTTP/1.0\r\n\r\n", "127.0.0.1").bytes), "local");
}

TEST_F(HttpServerTest, StartRefusals) {
  auto holder = Serve();  // holds a port
  const auto taken = holder->GetPort();
  auto server = std::make_shared<CServer>(m_control, ShortTimeouts(), &m_pool);
  m_servers.push_back(server);
  EXPECT_FALSE(server->Start("::", taken));
  EXPECT_EQ(server->GetPort(), taken);
  EXPECT_FALSE(server->Start("127.0.0.1", taken));  // the dual-stack holder has the IPv4 port too
  EXPECT_FALSE(server->Start("not an address", 1234));
  EXPECT_EQ(server->GetPort(), 1234);
  EXPECT_TRUE(server->Start("::1", 0));
  const auto port = server->GetPort();
  EXPECT_FALSE(server->Start("::1", 0));  // already listening: nothing changes
  EXPECT_EQ(server->GetPort(), port);
  EXPECT_EQ(StatusOf(Get(port, "/x")), 404);
}

TEST_F(HttpServerTest, StopAndRestart) {
  auto server = Serve();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  server->AddRoute(eGet, "/wait", [&, released](CConnection& c) {
    entered.set_value();
    released.wait_for(10s);
    Json(c, "late");
  });
  server->AddRoute(eGet, "/n", [](CConnection& c) { Json(c, "n"); });
  const auto first = server->GetPort();
  const int fd = Connect("::1", first);
  SendAll(fd, "GET /wait HTTP/1.0\r\n\r\n");
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  server->Stop();
  EXPECT_EQ(Connect("::1", first), -1);
  ASSERT_TRUE(server->Start("::", 0));
  EXPECT_NE(server->GetPort(), first);
  release.set_value();
  EXPECT_EQ(BodyOf(ReadToEnd(fd).bytes), "late");
  ::close(fd);

  // Right after serving (the server closes first, so its side waits in TIME_WAIT).
  const auto port = server->GetPort();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(BodyOf(Get(port, "/n")), "n") << i;
  server->Stop();
  ASSERT_TRUE(server->Start("::", port));
  EXPECT_EQ(BodyOf(Get(port, "/n")), "n");
}

TEST_F(HttpServerTest, BadInput) {
  auto server = Serve();
  server->AddRoute(eGet, "/ui/Items", [](CConnection& c) { Json(c, "items"); });
  server->AddRoute(eGet, "/ui/Server", [](CConnection& c) { Json(c, "server"); });
  server->AddRoute(eGet, "/js/(.*)", [](CConnection& c) { Json(c, "js"); });
  server->AddRoute(ePut, "/ui/Put", [](CConnection& c) { Json(c, std::to_string(c.GetRequest().GetBody().size())); });
  server->AddRoute(eGet, "/throw", [](CConnection&) { throw std::runtime_error("handler failed"); });
  const auto port = server->GetPort();
  const std::string badRequest = "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 104\r\n" +
                                 kNoCache + "\r\n" + std::string(ErrorPage(400));
  // An announced body too large to read, its first bytes in the same read as the head.
  EXPECT_EQ(Exchange(port, "PUT /ui/Put HTTP/1.0\r\nContent-Length: 70000\r\n\r\n" + std::string(500, 'b')).bytes,
            badRequest);
  EXPECT_EQ(BodyOf(Exchange(port, "PUT /ui/Put HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789").bytes), "10");
  EXPECT_EQ(Exchange(port, "\x16\x03\x01 not http\r\n\r\n").bytes, badRequest);
  {  // a head past 80 KiB, sent until the server answers
    const int fd = Connect("::1", port);
    SendAll(fd, "GET /ui/Items HTTP/1.0\r\nX-Big: ");
    const std::string kib(1024, 'h');
    for (int i = 0; i < 90 && !q7test::Readable(fd, i < 78 ? 0 : 50); ++i) SendAll(fd, kib);
    EXPECT_EQ(ReadToEnd(fd).bytes, badRequest);
    ::close(fd);
  }
  EXPECT_EQ(StatusOf(Get(port, "/js/" + std::string(40000, 'x'))), 404);
  EXPECT_EQ(BodyOf(Get(port, "/js/lib/require.js")), "js");
  // Pipelined: one reply, to the first.
  const auto two = Exchange(port, "GET /ui/Items HTTP/1.1\r\nHost: x\r\n\r\nGET /ui/Server HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusOf(two.bytes), 200);
  EXPECT_EQ(BodyOf(two.bytes), "items");
  {  // a handler that throws: logged as an error with its method and route, answered 500
    q7::testing::CLogCapture log;
    const auto thrown = Exchange(port, "GET /throw HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(thrown.closed);
    EXPECT_EQ(StatusOf(thrown.bytes), 500);
    EXPECT_EQ(BodyOf(thrown.bytes), ErrorPage(500));
    EXPECT_EQ(log.Errors(), 1u);
    EXPECT_EQ(q7::testing::CountLogLines(log, "HTTP GET /throw: the route handler failed: handler failed"), 1u) << log.Text();
  }
  EXPECT_EQ(BodyOf(Get(port, "/ui/Items")), "items");
  EXPECT_TRUE(server->WaitForHandlers());
}

TEST_F(HttpServerTest, StreamedReplyDeliversItsLength) {
  auto server = Serve();
  static const std::string pieces[3] = {std::string(1024, 'a'), std::string(1024, 'b'), std::string(1000, 'c')};
  server->AddRoute(eGet, "/stream", [](CConnection& c) {
    MakeResponse(c.GetResponse(), 200, ContentTypeOctetStream, {});
    SetContentLength(c.GetResponse(), 3048);
    c.SendResponse([](CConnection& c1) {
      c1.SendData(pieces[0].data(), pieces[0].size(), [](CConnection& c2) {
        c2.SendData(pieces[1].data(), pieces[1].size(), [](CConnection& c3) {
          c3.SendData(pieces[2].data(), pieces[2].size(), [](CConnection& c4) { c4.Close(); });
        });
      });
    });
  });
  const std::string url = "http://[::1]:" + std::to_string(server->GetPort()) + "/stream";
  const std::string body = RunCommand("curl -s --max-time 5 " + url);
  EXPECT_EQ(body, pieces[0] + pieces[1] + pieces[2]);
  const std::string head = RunCommand("curl -s -D - -o /dev/null --max-time 5 " + url);
  EXPECT_NE(head.find("Content-Type: application/octet-stream\r\nContent-Length: 3048\r\n"), std::string::npos) << head;
}

TEST_F(HttpServerTest, LargeRepliesAndStalledReaders) {
  std::string big(8 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  auto serveBig = [&](ServerOptions options) {
    auto server = Serve(options);
    server->AddRoute(eGet, "/big", [&](CConnection& c) {
      MakeResponse(c.GetResponse(), 200, ContentTypeOctetStream, big);
      c.SendResponse();
    });
    return server->GetPort();
  };
  {  // more than the socket takes at once, to a reader that starts late: the rest follows
    // The whole reply must be written within the write time-out: a long one, so that a reader slowed
    // down by a busy machine still gets it all.
    ServerOptions patient = ShortTimeouts();
    patient.writeTimeout = 30s;
    const auto port = serveBig(patient);
    const int fd = Connect("::1", port);
    SendAll(fd, "GET /big HTTP/1.0\r\n\r\n");
    // The reader starts once the server's socket holds what the reader's buffer has no room for.
    EXPECT_TRUE(q7test::WaitUntil([&] { return q7test::FindTcp6End(port, q7test::LocalPort(fd)).sendQueue > 0; }, 30s));
    const auto r = ReadToEnd(fd, 30000);
    ::close(fd);
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(BodyOf(r.bytes) == big) << BodyOf(r.bytes).size();
  }
  {  // a reader that stops reading: the write time-out closes the connection
    big.assign(64 << 20, 'z');
    const auto port = serveBig(ShortTimeouts());
    const int fd = Connect("::1", port);
    SendAll(fd, "GET /big HTTP/1.0\r\n\r\n");
    // Read only once the server has closed its end, however late its timer runs.
    EXPECT_TRUE(q7test::WaitUntil([&] { return !q7test::FindTcp6End(port, q7test::LocalPort(fd)).established; }, 30s));
    const auto r = ReadToEnd(fd);
    ::close(fd);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(StatusOf(r.bytes), 200);
    EXPECT_LT(r.bytes.size(), big.size());
  }
}

TEST_F(HttpServerTest, ConnectionLimitParksTheAcceptLoop) {
  ServerOptions options = ShortTimeouts();
  options.readTimeout = 20s;  // the silent connections must stay open
  options.requestTimeout = 20s;
  options.maxConnectionsPerPeer = options.maxConnections;  // all of them from ::1
  auto server = Serve(options);
  server->AddRoute(eGet, "/x", [](CConnection& c) { Json(c, "x"); });
  const auto port = server->GetPort();
  std::vector<int> open;
  for (unsigned i = 0; i < options.maxConnections; ++i) {
    open.push_back(Connect("::1", port));
    ASSERT_GE(open.back(), 0);
  }
  const int waiting = Connect("::1", port);
  ASSERT_TRUE(SendAll(waiting, "GET /x HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(q7test::Readable(waiting, 300));  // not accepted while 256 are open
  ::close(open.back());
  open.pop_back();
  EXPECT_EQ(BodyOf(ReadToEnd(waiting).bytes), "x");
  ::close(waiting);
  for (int fd : open) ::close(fd);
  EXPECT_TRUE(q7test::WaitUntil([&] { return BodyOf(Get(port, "/x")) == "x"; }));
}

TEST_F(HttpServerTest, ConnectionsOverAPeersShareGetTheBusyPageUnaskedAndTheRestAreServed) {
  ServerOptions options = ShortTimeouts();
  options.readTimeout = 20s;  // the silent connections within the share must stay open
  options.requestTimeout = 20s;
  auto server = Serve(options);
  server->AddRoute(eGet, "/x", [](CConnection& c) { Json(c, "x"); });
  const auto port = server->GetPort();
  const std::string busy = "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 120\r\n" +
                           kNoCache + "\r\n" + std::string(ErrorPage(503));
  std::vector<int> open;
  for (unsigned i = 0; i < 2 * options.maxConnectionsPerPeer; ++i) {
    open.push_back(Connect("::1", port));
    ASSERT_GE(open.back(), 0);
  }
  // Which connections the server counts first is its accept order: the refused ones are told before
  // they send anything, and each of them gets the whole page and the close.
  const auto told = [&] {
    unsigned n = 0;
    for (int fd : open) n += q7test::Readable(fd, 0);
    return n;
  };
  EXPECT_TRUE(q7test::WaitUntil([&] { return told() >= options.maxConnectionsPerPeer; })) << told();
  std::vector<int> asking;
  unsigned refused = 0;
  for (int fd : open) {
    if (!q7test::Readable(fd, 0)) {
      asking.push_back(fd);
      continue;
    }
    const auto reply = ReadToEnd(fd);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, busy);
    ++refused;
  }
  EXPECT_EQ(refused, options.maxConnectionsPerPeer);
  ASSERT_EQ(asking.size(), options.maxConnectionsPerPeer);
  for (int fd : asking) {
    ASSERT_TRUE(SendAll(fd, "GET /x HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(BodyOf(ReadToEnd(fd).bytes), "x");
  }
  for (int fd : open) ::close(fd);
  // A request sent at once on a refused connection still finds the page.
  for (int i = 0; i < 4; ++i) {
    std::vector<int> held;
    for (unsigned j = 0; j < options.maxConnectionsPerPeer; ++j) held.push_back(Connect("::1", port));
    EXPECT_TRUE(q7test::WaitUntil([&] { return Exchange(port, "GET /x HTTP/1.0\r\n\r\n").bytes == busy; }));
    for (int fd : held) ::close(fd);
  }
}

TEST_F(HttpServerTest, AcceptWaitsWhileDescriptorsRunOut) {
  // In a child of its own: the descriptor limit and the filled table must not reach the test.
  m_control.Stop();
  m_pool.Stop();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    int status = 0;
    {
      q7::CIOService pool(4);
      pool.Start();
      q7::CIOService control(kControlPortThreads, "Q7 HTTP", "Q7 http");
      control.Start();
      auto server = std::make_shared<CServer>(control, ShortTimeouts(), &pool);
      server->AddRoute(eGet, "/x", [](CConnection& c) { Json(c, "x"); });
      if (!server->Start("::1", 0)) ::_exit(10);
      // One request is served first: the undefined-behaviour sanitizer checks a dynamic type through a
      // pipe, which a full table refuses, and remembers each type it has checked once.
      if (BodyOf(Get(server->GetPort(), "/x")) != "x") ::_exit(15);
      // Connected only once the table is full, so the server's accept surely finds no descriptor.
      const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (client < 0) ::_exit(11);
      std::vector<int> filler;
      for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);
      if (filler.empty() || errno != EMFILE) ::_exit(14);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(server->GetPort());
      to.sin6_addr = in6addr_loopback;
      if (::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(11);
      SendAll(client, "GET /x HTTP/1.0\r\n\r\n");
      rusage before{}, after{};
      ::getrusage(RUSAGE_SELF, &before);
      std::this_thread::sleep_for(400ms);
      ::getrusage(RUSAGE_SELF, &after);
      auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
      };
      // A spinning accept loop burns the 400 ms on at least one core.
      if (cpuMs(after) - cpuMs(before) > 150) status = 12;
      for (int fd : filler) ::close(fd);
      if (status == 0 && BodyOf(ReadToEnd(client).bytes) != "x") status = 13;
      ::close(client);
      server->Stop();
      control.Stop();
      pool.Stop();
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 start, 11 connect, 12 spinning, 13 not served after, 14 table not filled, 15 not served before";
  m_pool.Start();
  m_control.Start();
}

TEST_F(HttpServerTest, ManyClientsWhileRoutesChange) {
  auto server = Serve();
  server->AddRoute(eGet, "/ui/Items", [](CConnection& c) { Json(c, "items"); });
  const auto port = server->GetPort();
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; !stop; ++i) {
      const std::string pattern = "/r/" + std::to_string(i % 50) + "/(.*)";
      server->AddRoute(eGet, pattern, [](CConnection& c) { Json(c, "r"); });
      server->RemoveRoute(eGet, pattern);
    }
  });
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (BodyOf(Get(port, "/ui/Items")) == "items") ++good;
    });
  for (auto& c : clients) c.join();
  stop = true;
  churn.join();
  EXPECT_EQ(good.load(), 8000);
  EXPECT_TRUE(server->WaitForHandlers());
}

// Connections run on the server's own thread; what a handler hands off runs on the pool while that
// thread serves other connections, and counts as a running handler; an exception out of it is a 500;
// and the own service's Stop waits for the answer the handed-off work posts back, with no hang.
TEST_F(HttpServerTest, HandedOffWorkRunsOnThePoolWhileTheServersThreadServesOthers) {
  q7::testing::CLogCapture log;
  ServerOptions options = ShortTimeouts();
  options.handlerWaitMs = 200;
  auto server = Serve(options);
  std::mutex namesLock;
  std::string routeThread, workThread;
  std::promise<void> working, release;
  auto released = release.get_future().share();
  server->AddRoute(eGet, "/slow", [&, released](CConnection& c) {
    {
      std::lock_guard lock(namesLock);
      routeThread = plat::CurrentThreadName();
    }
    c.Offload([&, released, peer = c.shared_from_this()] {
      {
        std::lock_guard lock(namesLock);
        workThread = plat::CurrentThreadName();
      }
      working.set_value();
      released.wait_for(20s);
      peer->Post([](CConnection& c2) { Json(c2, "slow"); });
    });
  });
  server->AddRoute(eGet, "/n", [](CConnection& c) { Json(c, plat::CurrentThreadName()); });
  server->AddRoute(eGet, "/throw", [](CConnection& c) { c.Offload([] { throw std::runtime_error("disk gone"); }); });
  const auto port = server->GetPort();

  const int slow = Connect("::1", port);
  ASSERT_TRUE(SendAll(slow, "GET /slow HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(working.get_future().wait_for(20s), std::future_status::ready);
  // The work waits on a pool thread; the server's one thread answers meanwhile.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(BodyOf(Get(port, "/n")).rfind("Q7 HTTP thread ", 0), 0u) << i;
  EXPECT_EQ(StatusOf(Get(port, "/throw")), 500);
  {
    std::lock_guard lock(namesLock);
    EXPECT_EQ(routeThread.rfind("Q7 HTTP thread ", 0), 0u) << routeThread;
    EXPECT_EQ(workThread.rfind("Q7 io_service thread ", 0), 0u) << workThread;
  }
  EXPECT_FALSE(server->WaitForHandlers());  // the route's handler returned, its work runs on
  EXPECT_FALSE(q7test::Readable(slow, 0));  // still waiting, past its read time-out: nothing armed

  // Stop waits for the handed-off answer rather than dropping it.
  server->Stop();
  auto stopped = std::async(std::launch::async, [&] { m_control.Stop(); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(BodyOf(ReadToEnd(slow).bytes), "slow");
  ::close(slow);
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
  m_control.Start();
  EXPECT_TRUE(q7test::WaitUntil([&] { return server->WaitForHandlers(); }));

  EXPECT_EQ(q7::testing::CountLogLines(log, "HTTP GET /throw: the route handler failed: disk gone"), 1u);
}
