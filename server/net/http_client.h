// The HTTP/1.0 client by which this server asks another one's control port: one request at a time to a
// known endpoint, its completions on a strand of the I/O pool, connect, every write and every read guarded
// by one time-out, and the whole request by a deadline. A blocking wrapper serves callers that wait for
// the answer, or for a download into a file.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/runtime/io_service.h"
#include "server/net/http_message.h"
#include "server/net/message_parser.h"

namespace q7::http {

// How long a connect, a write of the request, or a read of the reply, may take.
inline constexpr std::chrono::milliseconds kClientTimeout{3000};
// How long a whole request may take, however its reply trickles in: each read within its time-out
// does not let a peer that sends a byte at a time hold the request (and what waits on it) for ever.
// Far beyond what an information or metadata reply takes even on a poor link.
inline constexpr std::chrono::milliseconds kRequestDeadline{60000};

// A reply as the client receives it; the body goes to the sink piece by piece and is never kept here.
class CResponse final : public IDataHandler {
 public:
  // Returns false to stop the transfer.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;

  explicit CResponse(std::int32_t status = 200) : m_status(status) {}
  CResponse(const CResponse&) = delete;
  CResponse& operator=(const CResponse&) = delete;

  void SetBodySink(BodySink sink) { m_sink = std::move(sink); }
  // The longest body taken: a reply that announces more fails at its head, before any of its body
  // reaches the sink; one without a length fails once it has sent more.
  void SetBodyLimit(std::uint64_t limit) { m_bodyLimit = limit; }
  std::int32_t GetStatus() const { return m_status; }
  void SetStatus(std::int32_t status) { m_status = status; }
  const HeaderList& GetHeaders() const { return m_headers; }
  // All bits set when the reply had no Content-Length.
  std::uint64_t GetContentLength() const { return m_contentLength; }
  std::uint64_t GetReceived() const { return m_received; }

  int OnMessageBegin() override { return 0; }
  int OnUrl(const char*, std::size_t) override { return 0; }
  int OnHeader(const std::string& name, const std::string& value) override;
  // Non-zero (a failed parse) when the announced length passes the body limit.
  int OnHeadersComplete(const MessageHead& head) override;
  // Non-zero (a failed parse) when the sink refuses the piece or the body outgrows its Content-Length
  // or the body limit.
  int OnBody(const char* data, std::size_t size) override;
  int OnMessageComplete() override {
    m_complete = true;
    return 0;
  }
  // The whole message arrived: what the peer sends after it changes nothing.
  bool IsComplete() const { return m_complete; }

 private:
  BodySink m_sink;
  bool m_complete = false;
  std::int32_t m_status;
  HeaderList m_headers;
  std::uint64_t m_contentLength = ~std::uint64_t{0};
  std::uint64_t m_received = 0;
  std::uint64_t m_bodyLimit = ~std::uint64_t{0};
};

// The pending request of a client.
class CClientRequest {
 public:
  // Appends buffers of body bytes; true when more body follows. The buffers must stay valid until the
  // next call or the end of the request.
  using BodyWriter = std::function<bool(BufferList& buffers)>;

  // The path is percent-encoded here.
  explicit CClientRequest(std::int32_t method = eGet, std::string_view path = "/");
  CClientRequest(const CClientRequest&) = delete;
  CClientRequest& operator=(const CClientRequest&) = delete;

  void AddHeader(std::string name, std::string value) { m_headers.emplace_back(std::move(name), std::move(value)); }
  void SetBodyWriter(BodyWriter writer) { m_writer = std::move(writer); }
  const HeaderList& GetHeaders() const { return m_headers; }
  std::int32_t GetMethod() const { return m_method; }
  const std::string& GetPath() const { return m_path; }
  // The path as the caller built it, sent unchanged.
  void SetTarget(std::int32_t method, std::string path);

  // Request line, headers and the blank line, as buffers over this request's texts; true when a body
  // writer is set.
  bool WriteHead(BufferList& buffers) const;
  bool WriteBody(BufferList& buffers) { return m_writer ? m_writer(buffers) : false; }

 private:
  BodyWriter m_writer;
  HeaderList m_headers;
  std::int32_t m_method;
  std::string m_path;
};

class CAsyncClient : public std::enable_shared_from_this<CAsyncClient> {
 public:
  using Endpoint = boost::asio::ip::tcp::endpoint;
  // Runs once per request, on the client's strand (or, for a refused second request, on the caller's
  // thread); the client is idle again by then.
  using Completion = std::function<void(std::unique_ptr<CResponse>& response)>;
  // Percent of the body received, 0 to 100.
  using Progress = std::function<void(std::int32_t percent)>;
  // True: stop the transfer now.
  using Cancel = std::function<bool()>;

  CAsyncClient(CIOService& io, const Endpoint& endpoint, Progress progress, Cancel cancel,
               std::chrono::milliseconds timeout);
  ~CAsyncClient();
  CAsyncClient(const CAsyncClient&) = delete;
  CAsyncClient& operator=(const CAsyncClient&) = delete;

  // To add headers or a body writer before Request; not while a request is under way.
  CClientRequest& GetRequest() { return *m_request; }
  // To set the body sink before Request; not while a request is under way.
  CResponse& GetResponse() { return *m_response; }
  // Sends the request: the path goes out unchanged, so the caller encodes what needs it (UrlEncode).
  // While another request is under way, the completion gets a 503 at once and the other goes on.
  // A method other than GET, PUT and DELETE completes with 503 at once as well, and so does every
  // request while the pool stops. A stop of the pool ends the request under way at once (its socket
  // closed, its timers cancelled, 503): a slow peer never holds the stop.
  void Request(std::int32_t method, std::string path, Completion completion);
  bool IsBusy() const { return m_busy.load(std::memory_order_acquire); }
  const Endpoint& GetEndpoint() const { return m_endpoint; }
  // The deadline of the following requests (kRequestDeadline at first; zero: none, for a transfer its
  // caller watches and can cancel); not while a request is under way. A request past it completes
  // with 503.
  void SetDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }
  std::chrono::milliseconds GetDeadline() const { return m_deadline; }

 private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  void Start(std::uint64_t generation);
  void OnConnected(std::uint64_t generation, const boost::system::error_code& error);
  // Writes the write buffers; `more`: a body piece follows once they are out.
  void Write(std::uint64_t generation, bool more);
  void OnWritten(std::uint64_t generation, const boost::system::error_code& error, bool bodyFollows);
  void Read(std::uint64_t generation);
  void OnRead(std::uint64_t generation, const boost::system::error_code& error, std::size_t bytes);
  // Arms the one timer for this phase of the request; `reason` is what its expiry reports.
  bool ArmTimer(std::uint64_t generation, const char* reason);
  void StopTimer();
  void CloseSocket();
  void Fail(const char* reason);
  void Finish();
  // Hands the response to the completion and makes the client idle.
  void Complete(std::unique_ptr<CResponse> response);
  // The pool stops: the request of that generation, when still under way, ends now.
  void Abandon(std::uint64_t generation);
  void ReportProgress(std::int32_t percent) {
    if (m_progress) m_progress(percent);
  }

  CIOService& m_io;
  Strand m_strand;
  boost::asio::ip::tcp::socket m_socket;
  const Endpoint m_endpoint;
  boost::asio::steady_timer m_timer;
  boost::asio::steady_timer m_deadlineTimer;
  const std::chrono::milliseconds m_timeout;
  std::chrono::milliseconds m_deadline = kRequestDeadline;
  Completion m_completion;
  const Progress m_progress;
  const Cancel m_cancel;
  std::array<char, 10240> m_readBuffer{};
  std::unique_ptr<CParser> m_parser;
  std::unique_ptr<CClientRequest> m_request;
  std::unique_ptr<CResponse> m_response;
  BufferList m_writeBuffers;
  // Set by Request on the caller's thread, cleared on the strand: read by callers on any thread.
  std::atomic<bool> m_busy{false};
  // One per request: a handler of an earlier request (a late error after a time-out) finds another
  // number and does nothing.
  std::uint64_t m_generation = 0;
  std::uint64_t m_timerArm = 0;  // one per arming: a wait that expired after a later arming is stale
  std::uint64_t m_stopHandler = 0;  // the pool's stop handler of the request under way
};

// A new idle client: a fresh GET "/" request and a response of status 200; nothing is connected yet.
std::shared_ptr<CAsyncClient> MakeAsyncClient(CIOService& io, const CAsyncClient::Endpoint& endpoint,
                                              CAsyncClient::Progress progress = {}, CAsyncClient::Cancel cancel = {},
                                              std::chrono::milliseconds timeout = kClientTimeout);

// Blocks its caller until the request has completed on the pool; never call it on the only thread that
// runs the pool.
class CSyncClient {
 public:
  CSyncClient(CIOService& io, const CAsyncClient::Endpoint& endpoint, CAsyncClient::Progress progress = {},
              CAsyncClient::Cancel cancel = {}, std::chrono::milliseconds timeout = kClientTimeout);

  // A non-empty body goes out with its Content-Length (ahead of the other headers).
  std::unique_ptr<CResponse> Request(std::int32_t method, const std::string& path, const std::string& body = {},
                                     CResponse::BodySink sink = {});
  // Appends the reply's body to the file, made with its missing folders, with no deadline in all (a
  // large file takes as long as it takes; each read keeps its time-out and the cancel is asked at every
  // read); null when the folder or the file cannot be made or opened (nothing is sent then), or when what
  // was written cannot be flushed to disk. A short write stops the transfer with status 400.
  std::unique_ptr<CResponse> Download(const std::wstring& file, std::int32_t method, const std::string& path,
                                      const std::string& body = {});
  // The deadline of the following requests, as CAsyncClient::SetDeadline.
  void SetDeadline(std::chrono::milliseconds deadline) { m_client->SetDeadline(deadline); }

 private:
  CIOService& m_io;
  std::shared_ptr<CAsyncClient> m_client;
};

}  // namespace q7::http
