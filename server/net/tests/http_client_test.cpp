/*
 * Runs the HTTP client, asynchronous and blocking, against a scripted Python peer over IPv4 and
 * IPv6 loopback. The test thread plays the peer by commands: it waits for the connection, compares
 * the request byte for byte, then sends, trickles or closes. Meanwhile the client works on the
 * pool's threads and fills an Outcome, whose promise hands the result back to the test thread.
 * Blocking calls run in std::async, so that the test thread stays free to answer them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/app/conversion.h"
#include "server/runtime/io_service.h"
#include "server/runtime/tests/wait_util.h"
#include "server/net/http_client.h"
#include "tests/free_port.h"
#include "tests/hex.h"
#include "tests/log_capture/log_capture.h"
#include "tests/python_peer.h"
#include "tests/temp_home.h"

using namespace q7::http;
using namespace std::chrono_literals;
using q7test::PythonTcpPeer;

namespace {

constexpr auto kShort = 200ms;

using q7test::Hex;

// What the client sends for GET of a path without a body.
std::string PlainHead(const std::string& path) {
  // The peer's bytes are compared with this exactly, so the order of the headers counts as well as
  // their text.
  return "GET " + path + " HTTP/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

std::string Reply(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

CAsyncClient::Endpoint EndpointOf(const std::string& host, std::uint16_t port) {
  // make_address throws on anything but a numeric address; host names are not looked up.
  return {boost::asio::ip::make_address(host), port};
}

// One request's outcome, collected on the pool.
struct Outcome {
  // Good for one request: a promise can be set once and its future taken once. Status, body and
  // completedOn are written before it is set and read after it is ready, so they need no lock.
  std::promise<void> done;
  std::int32_t status = 0;
  std::string body;
  // Guards progress alone, which tests read while the request is still running.
  std::mutex mutex;
  std::vector<std::int32_t> progress;
  std::thread::id completedOn;
};

class HttpClientTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    m_pool.Start();
    m_peer = std::make_unique<PythonTcpPeer>(GetParam());
    // A fatal failure in SetUp keeps the test body from running, so no test meets a peer that did
    // not start.
    ASSERT_TRUE(m_peer->ok());
  }
  void TearDown() override {
    m_peer.reset();
    q7test::StopWithin(m_pool);
  }

  // The callbacks hold the outcome by reference, so it must outlive the request, not just the
  // returned pointer: a request keeps its client alive. The sink is set before Request, as body
  // bytes may arrive on a pool thread from then on.
  std::shared_ptr<CAsyncClient> Client(Outcome& outcome, CAsyncClient::Cancel cancel = {},
                                       std::chrono::milliseconds timeout = kShort) {
    auto client = MakeAsyncClient(
        m_pool, EndpointOf(GetParam(), m_peer->port()),
        [&outcome](std::int32_t percent) {
          std::lock_guard lock(outcome.mutex);
          outcome.progress.push_back(percent);
        },
        std::move(cancel), timeout);
    client->GetResponse().SetBodySink([&outcome](const char* data, std::size_t size) {
      outcome.body.append(data, size);
      return true;
    });
    return client;
  }

  static CAsyncClient::Completion Into(Outcome& outcome) {
    return [&outcome](std::unique_ptr<CResponse>& response) {
      // The -1 tells a missing response from any status the client reports.
      outcome.status = response ? response->GetStatus() : -1;
      outcome.completedOn = std::this_thread::get_id();
      // Last, because it releases the test thread, which reads the fields above at once.
      outcome.done.set_value();
    };
  }

  static bool Wait(Outcome& outcome) {
    // The bound turns a request that never completes into a failed test instead of a hang. Call it
    // once per Outcome, as get_future throws the second time.
    return outcome.done.get_future().wait_for(30s) == std::future_status::ready;
  }

  // Accepts the client's connection and checks the request it sent.
  void ExpectRequest(const std::string& head) {
    // Exactly one connection is expected, so a test that loops over cases needs a new peer for
    // each.
    ASSERT_EQ(m_peer->Command("WAITCONN 1"), "COUNT 1");
    EXPECT_EQ(m_peer->Command("READ " + std::to_string(head.size())), "READ " + Hex(head));
  }

  q7::CIOService m_pool{4};
  std::unique_ptr<PythonTcpPeer> m_peer;
};

// The parameter's first character picks the name, since test names cannot hold the dots and colons
// of an address.
INSTANTIATE_TEST_SUITE_P(Loopback, HttpClientTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

TEST_P(HttpClientTest, RepliesAndFailuresAsThePeerGivesThem) {
  const std::string page(ErrorPage(404));
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
  // The peer mostly leaves the connection open, so a status of 200 shows that the client ends at
  // Content-Length and does not wait for a close. Without that header the reply counts as cut off:
  // 503, though its bytes have reached the sink. The sink also keeps the part that came before a
  // close, and bytes past the announced length are dropped. "Pieces apart" splits the status line
  // after "HTTP/1.0 ", just before the code.
  struct Case {
    const char* name;
    std::vector<std::string> sends;  // one SEND each, in order
    bool close;                      // the peer closes after its sends
    std::int32_t status;
    std::string body;
  } cases[] = {
      {"whole reply", {Reply(200, "OK", "hello")}, false, 200, "hello"},
      {"404 page", {Reply(404, "Not Found", page)}, false, 404, page},
      {"empty 200", {Reply(200, "OK", "")}, false, 200, ""},
      {"silence", {}, false, 503, ""},
      {"closed mid-body", {head + "01234"}, true, 503, "01234"},
      {"no Content-Length", {"HTTP/1.0 200 OK\r\n\r\nbody"}, true, 503, "body"},
      {"pieces apart", {head.substr(0, 9), head.substr(9) + "012", "3456", "789"}, false, 200, "0123456789"},
      {"body beyond its length", {head + "0123456789extra"}, false, 200, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_peer = std::make_unique<PythonTcpPeer>(GetParam());
    ASSERT_TRUE(m_peer->ok());
    Outcome outcome;
    // Pieces come 50 ms apart, well inside the time-out; the silence case waits it out.
    auto client = Client(outcome, {}, c.sends.size() > 1 ? 2000ms : kShort);
    client->Request(eGet, "/x", Into(outcome));
    ExpectRequest(PlainHead("/x"));
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      EXPECT_EQ(m_peer->Command("SEND " + Hex(c.sends[i])), "OK");
    }
    if (c.close) {
      EXPECT_EQ(m_peer->Command("CLOSE"), "OK");
    }
    ASSERT_TRUE(Wait(outcome));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
    std::lock_guard lock(outcome.mutex);
    ASSERT_FALSE(outcome.progress.empty());
    // Progress ends at 100 for failures too, even for the silent peer: it means the request is
    // over, not that it went well.
    EXPECT_EQ(outcome.progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    // Checked right after completion, so the client must stop being busy before it calls the
    // completion.
    EXPECT_FALSE(client->IsBusy());
  }
}

TEST_P(HttpClientTest, NoListenerFailsAtOnceAndIsLoggedOncePerReason) {
  q7::testing::CLogCapture log;
  const int port = q7test::FreeTcpPort();
  // Port 0 means that no free port was found, and connecting to it would test nothing.
  ASSERT_NE(port, 0);
  // Each round makes a new client for the same endpoint, so the single log line expected below has
  // to hold across clients.
  for (int round = 0; round < 2; ++round) {
    Outcome outcome;
    // The time-out is long: a refused connect must not wait for it.
    auto client = MakeAsyncClient(m_pool, EndpointOf(GetParam(), static_cast<std::uint16_t>(port)), {}, {}, 60s);
    const auto start = std::chrono::steady_clock::now();
    client->Request(eGet, "/", Into(outcome));
    // Bounded below the 60 s time-out, so a client that waited it out would fail here.
    ASSERT_EQ(outcome.done.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(outcome.status, 503);
  }
  std::size_t connectLines = 0;
  for (const auto& line : log.Lines())
    if (line.text.find(L"Error connecting") != std::wstring::npos) {
      ++connectLines;
      EXPECT_EQ(line.level, 2);
    }
  EXPECT_EQ(connectLines, 1u);
}

TEST_P(HttpClientTest, SecondRequestWhileBusyIsRefusedOnTheCallersThread) {
  Outcome first, second;
  auto client = Client(first);
  client->Request(eGet, "/first", Into(first));
  EXPECT_TRUE(client->IsBusy());
  client->Request(eGet, "/second", Into(second));
  // A wait of zero: the refusal must have completed before Request returned. It is answered with
  // 503 on this thread and leaves the first request untouched, which then gets its own reply on a
  // pool thread.
  ASSERT_EQ(second.done.get_future().wait_for(0s), std::future_status::ready);
  EXPECT_EQ(second.status, 503);
  EXPECT_EQ(second.completedOn, std::this_thread::get_id());
  ExpectRequest(PlainHead("/first"));
  EXPECT_EQ(m_peer->Command("SEND " + Hex(Reply(200, "OK", "one"))), "OK");
  ASSERT_TRUE(Wait(first));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "one");
  EXPECT_NE(first.completedOn, std::this_thread::get_id());
}

// A client that its owner lets go of mid-request lives on until that request completes, whichever way
// it ends, and is then freed.
TEST_P(HttpClientTest, AClientLetGoMidRequestCompletesAndIsThenFreed) {
  // Five of the eight announced bytes. The first case sends the three that are left and completes
  // the reply; the second closes instead, and the five already delivered stay in the body.
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nfirst";
  struct Case {
    const char* what;
    const char* command;  // after the head and part of the body
    std::int32_t status;
    std::string body;
  } cases[] = {
      {"the rest of the body", "SEND 6c6173", 200, "firstlas"},
      {"closed mid-body", "CLOSE", 503, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_peer = std::make_unique<PythonTcpPeer>(GetParam());
    ASSERT_TRUE(m_peer->ok());
    Outcome outcome;
    auto client = Client(outcome, {}, 5000ms);
    // A weak pointer watches the client without keeping it alive.
    const std::weak_ptr<CAsyncClient> watch = client;
    client->Request(eGet, "/late", Into(outcome));
    ExpectRequest(PlainHead("/late"));
    EXPECT_EQ(m_peer->Command("SEND " + Hex(head)), "OK");
    // Progress shows that the reply is being read, so the owner lets go in the middle of the body
    // and not before it.
    ASSERT_TRUE(q7test::WaitUntil([&] {
      std::lock_guard lock(outcome.mutex);
      return !outcome.progress.empty();
    }));
    client.reset();
    EXPECT_FALSE(watch.expired()) << "the request holds its client";
    EXPECT_EQ(m_peer->Command(c.command), "OK");
    ASSERT_TRUE(Wait(outcome));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
    // Polled, because the completion is called while the pool's thread may still hold the client;
    // the last reference can go a moment after Wait returns.
    EXPECT_TRUE(q7test::WaitUntil([&] { return watch.expired(); }));
  }
}

TEST_P(HttpClientTest, ProgressClimbsToAHundredAndCancelStopsMidBody) {
  // Atomic, as the test thread sets it while pool threads read it through the cancel callback.
  std::atomic<bool> cancel{false};
  Outcome outcome;
  auto client = Client(outcome, [&cancel] { return cancel.load(); }, 5000ms);
  client->Request(eGet, "/big", Into(outcome));
  ExpectRequest(PlainHead("/big"));
  EXPECT_EQ(m_peer->Command("SEND " + Hex("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(250, 'a'))),
            "OK");
  ASSERT_TRUE(q7test::WaitUntil([&] {
    std::lock_guard lock(outcome.mutex);
    // 250 of 1000 bytes are 25 percent. Waiting for that before the next piece keeps the two from
    // being read as one, which would jump straight to 50.
    return !outcome.progress.empty() && outcome.progress.back() == 25;
  }));
  EXPECT_EQ(m_peer->Command("SEND " + Hex(std::string(250, 'b'))), "OK");
  ASSERT_TRUE(q7test::WaitUntil([&] {
    std::lock_guard lock(outcome.mutex);
    return outcome.progress.back() == 50;
  }));
  // Set before the third piece is sent. That piece must not reach the sink, so the body ends with
  // the 500 bytes of the first two, and the request fails with 503.
  cancel = true;
  EXPECT_EQ(m_peer->Command("SEND " + Hex(std::string(250, 'c'))), "OK");
  ASSERT_TRUE(Wait(outcome));
  EXPECT_EQ(outcome.status, 503);
  EXPECT_EQ(outcome.body, std::string(250, 'a') + std::string(250, 'b'));
  std::lock_guard lock(outcome.mutex);
  EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
  EXPECT_EQ(outcome.progress.back(), 100);
}

TEST_P(HttpClientTest, SyncRequestSendsEncodedPathAndBodyWithItsLength) {
  CSyncClient client(m_pool, EndpointOf(GetParam(), m_peer->port()), {}, {}, 5000ms);
  std::string body;
  auto result = std::async(std::launch::async, [&] {
    return client.Request(ePut, UrlEncode("/a b"), "payload", [&body](const char* data, std::size_t size) {
      body.append(data, size);
      return true;
    });
  });
  // The space is encoded and the slashes are kept. "payload" has 7 bytes, and the length header
  // comes before the fixed ones; a request without a body has no such header, as PlainHead shows.
  ExpectRequest("PUT /a%20b HTTP/1.0\r\nContent-Length: 7\r\nAccept: */*\r\nConnection: close\r\n\r\npayload");
  EXPECT_EQ(m_peer->Command("SEND " + Hex(Reply(201, "Created", "done"))), "OK");
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  // Getting the result also orders the sink's writes to body before the reads below.
  std::unique_ptr<CResponse> response = result.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), 201);
  EXPECT_EQ(response->GetContentLength(), 4u);
  EXPECT_EQ(response->GetReceived(), 4u);
  EXPECT_EQ(body, "done");
  ASSERT_FALSE(response->GetHeaders().empty());
  EXPECT_EQ(response->GetHeaders().front(), Header("Content-Length", "4"));
}

TEST_P(HttpClientTest, DownloadAppendsAndRefusesAFolderItCannotMake) {
  q7test::TempDir dir;
  const auto file = dir / "sub" / "data.bin";
  std::filesystem::create_directories(file.parent_path());
  // Existing content, to show that a download appends: the file ends as "old:new bytes".
  q7test::WriteFile(file, "old:");
  CSyncClient client(m_pool, EndpointOf(GetParam(), m_peer->port()), {}, {}, 5000ms);
  auto result = std::async(std::launch::async, [&] {
    return client.Download(Utf8ToWide(file.string()), eGet, UrlEncode("/control/s/image/1/2"));
  });
  ExpectRequest(PlainHead("/control/s/image/1/2"));
  EXPECT_EQ(m_peer->Command("SEND " + Hex(Reply(200, "OK", "new bytes"))), "OK");
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  auto response = result.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), 200);
  EXPECT_EQ(q7test::ReadFile(file), "old:new bytes");

  // Below a plain file no folder can be made: nothing is sent.
  q7test::WriteFile(dir / "plain", "x");
  // A null response means that the request was never made, unlike a failed request, which returns
  // one with status 503. The connection count stays at 1, that of the download before.
  EXPECT_EQ(client.Download(Utf8ToWide((dir / "plain" / "deeper" / "f").string()), eGet, "/"), nullptr);
  EXPECT_EQ(m_peer->Command("COUNT"), "COUNT 1");
}

// A peer that sends its reply a byte at a time, each well inside the read time-out: a request fails at
// its deadline (logged) rather than being held for as long as the peer trickles; a download, which has
// no deadline, takes the whole reply.
TEST_P(HttpClientTest, ATricklingReplyFailsARequestAtItsDeadlineButNotADownload) {
  q7::testing::CLogCapture log;
  q7test::TempDir dir;
  const auto file = dir / "image.bin";
  const std::string reply = Reply(200, "OK", "trickled");
  for (const bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "request");
    m_peer = std::make_unique<PythonTcpPeer>(GetParam());
    ASSERT_TRUE(m_peer->ok());
    CSyncClient client(m_pool, EndpointOf(GetParam(), m_peer->port()), {}, {}, 5000ms);
    // Set for both rounds, though only the request obeys it. At 25 ms a byte about a dozen bytes
    // arrive in 300 ms, which is still inside the status line, while the gaps stay far below the
    // read time-out of 5 s.
    client.SetDeadline(300ms);
    std::string body;
    // Both returns must have the same type for the lambda's return type to be deduced.
    auto result = std::async(std::launch::async, [&] {
      if (download) return client.Download(Utf8ToWide(file.string()), eGet, "/t");
      return client.Request(eGet, "/t", {}, [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    });
    ExpectRequest(PlainHead("/t"));
    // 47 bytes 25 ms apart: over a second in all.
    EXPECT_EQ(m_peer->Command("TRICKLE 25 " + Hex(reply)), "OK");
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    std::unique_ptr<CResponse> response = result.get();
    ASSERT_TRUE(response);
    if (download) {
      EXPECT_EQ(response->GetStatus(), 200);
      EXPECT_EQ(q7test::ReadFile(file), "trickled");
    } else {
      EXPECT_EQ(response->GetStatus(), 503);
      EXPECT_NE(body, "trickled");
      EXPECT_EQ(q7::testing::CountLogLines(log, "No whole reply within the request deadline"), 1u);
    }
  }
}

// A body limit refuses a reply that announces more at its head, so none of it reaches the sink, and one
// without a length once it passes the limit; a body of the limit's length is taken whole.
TEST_P(HttpClientTest, ABodyLimitRefusesALongerAnnouncedBodyAtItsHead) {
  const std::string sixteen = "0123456789abcdef";
  // The limit is 16. A body of 16 passes, and one announced as 17 is refused with 400, which sets
  // a refusal by the client apart from the 503 of a broken connection. The unannounced body of 32
  // bytes leaves the sink empty as well: the piece that passes the limit is refused whole, not cut
  // at 16.
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    std::int32_t status;
    std::string body;
  } cases[] = {
      {"announced at the limit", Reply(200, "OK", sixteen), false, 200, sixteen},
      {"announced one past it", Reply(200, "OK", sixteen + "g"), false, 400, ""},
      {"announced 25 MiB", "HTTP/1.0 200 OK\r\nContent-Length: 26214400\r\n\r\n" + sixteen, false, 400, ""},
      {"unannounced, past it", "HTTP/1.0 200 OK\r\n\r\n" + sixteen + sixteen, true, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_peer = std::make_unique<PythonTcpPeer>(GetParam());
    ASSERT_TRUE(m_peer->ok());
    Outcome outcome;
    auto client = Client(outcome, {}, 5000ms);
    // Set before the request starts, so that it is in force when the head arrives.
    client->GetResponse().SetBodyLimit(sixteen.size());
    client->Request(eGet, "/x", Into(outcome));
    ExpectRequest(PlainHead("/x"));
    EXPECT_EQ(m_peer->Command("SEND " + Hex(c.reply)), "OK");
    if (c.close) {
      EXPECT_EQ(m_peer->Command("CLOSE"), "OK");
    }
    ASSERT_TRUE(Wait(outcome));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
  }
}

// A stop of the pool ends a request under way at once, however long its time-out and deadline, and the
// stop does not wait for the peer.
TEST_P(HttpClientTest, AStopOfThePoolEndsTheRequestUnderWay) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "blocking client" : "asynchronous client");
    // The second round needs this because the first ended by stopping the pool; in the first round
    // SetUp has already started it.
    m_pool.Start();
    m_peer = std::make_unique<PythonTcpPeer>(GetParam());
    ASSERT_TRUE(m_peer->ok());
    Outcome outcome;
    std::future<std::unique_ptr<CResponse>> blocked;
    std::shared_ptr<CAsyncClient> client;
    std::unique_ptr<CSyncClient> syncClient;
    if (sync) {
      syncClient = std::make_unique<CSyncClient>(m_pool, EndpointOf(GetParam(), m_peer->port()), CAsyncClient::Progress{},
                                                 CAsyncClient::Cancel{}, std::chrono::hours(1));
      // Zero means no deadline. With a time-out of an hour besides, nothing but the stop can end
      // the request within the test.
      syncClient->SetDeadline(std::chrono::milliseconds::zero());
      blocked = std::async(std::launch::async, [&] { return syncClient->Request(eGet, "/x"); });
    } else {
      client = Client(outcome, {}, std::chrono::hours(1));
      client->SetDeadline(std::chrono::milliseconds::zero());
      client->Request(eGet, "/x", Into(outcome));
    }
    ExpectRequest(PlainHead("/x"));
    // One byte of the nine announced, so the client is left waiting for the rest, and the peer
    // neither sends it nor closes.
    EXPECT_EQ(m_peer->Command("SEND " + Hex(std::string("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nA"))), "OK");
    // On a thread of its own, so that a stop that hangs can be noticed and reported here.
    auto stopped = std::async(std::launch::async, [&] { m_pool.Stop(); });
    if (stopped.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the pool's stop waited for the peer for 30 s";
      // Leaves without running destructors: the one of `stopped` would wait for the very Stop that
      // hangs.
      std::_Exit(1);  // the pool's threads wait for the request
    }
    if (sync) {
      ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
      const auto response = blocked.get();
      ASSERT_TRUE(response);
      // The blocked caller gets a response with 503, not a null one, just as the asynchronous
      // client reports it.
      EXPECT_EQ(response->GetStatus(), 503);
    } else {
      ASSERT_TRUE(Wait(outcome));
      EXPECT_EQ(outcome.status, 503);
    }
  }
}

// A peer that takes none of a large request body fails it at the write time-out.
TEST_P(HttpClientTest, APeerThatReadsNoneOfTheRequestFailsItsWrite) {
  q7::testing::CLogCapture log;
  // The short time-out is the one under test; the peer is never told to read.
  CSyncClient client(m_pool, EndpointOf(GetParam(), m_peer->port()), {}, {}, kShort);
  client.SetDeadline(std::chrono::milliseconds::zero());  // the write's own time-out ends it
  // 16 MiB. A smaller body could fit into the socket buffers, and the write would then finish
  // without the peer reading a byte.
  const std::string body(16 << 20, 'b');  // beyond what both socket buffers hold
  auto result = std::async(std::launch::async, [&] { return client.Request(ePut, "/big", body); });
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  std::unique_ptr<CResponse> response = result.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), 503);
  // The log line shows that the write timed out; the status alone would be the same for a reply
  // that never came.
  EXPECT_EQ(q7::testing::CountLogLines(log, "Write timeout"), 1u);
}

}  // namespace
