/*
 * Sends GET, PUT and DELETE requests as HTTP/1.0, one connection per request, and hands the reply
 * to a completion. The asynchronous client runs each request as a chain on its strand: connect,
 * write the head, write body pieces, read until the parser is done, then Complete. A busy flag
 * admits one request at a time, and a generation number makes handlers left over from a finished
 * request return without effect. Connection trouble, timeouts and cancels arrive as a 503
 * response. The synchronous client waits on a promise around the same chain.
 */
#include "server/net/http_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/path_utils.h"

namespace q7::http {

namespace {

constexpr const char* kMethodNames[kMethodCount] = {"GET", "PUT", "DELETE"};
constexpr const char* kSpace = " ";
constexpr const char* kVersionLine = " HTTP/1.0\r\n";
constexpr const char* kHeaderSeparator = ": ";
constexpr const char* kLineEnd = "\r\n";

// Why requests to an endpoint failed, each logged once until a request there succeeds: a peer that is
// down for hours is polled for every packet and must not flood the log.
class CFailureLog {
 public:
  static CFailureLog& Instance() {
    static CFailureLog log;
    return log;
  }

  void Failed(const CAsyncClient::Endpoint& endpoint, const char* reason) {
    const std::string where = Text(endpoint);
    {
      // The insert tells whether the reason is new for this endpoint. The lock ends with the inner
      // block, so the log manager is called without it and a slow log holds up no other client
      // here.
      std::lock_guard lock(m_mutex);
      if (!m_logged[where].insert(reason).second) return;
    }
    if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogInfo, "HTTP request to " + where + ": " + reason);
  }

  void Succeeded(const CAsyncClient::Endpoint& endpoint) {
    const std::string where = Text(endpoint);
    std::lock_guard lock(m_mutex);
    m_logged.erase(where);
  }

 private:
  static std::string Text(const CAsyncClient::Endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
  }

  std::mutex m_mutex;
  std::map<std::string, std::set<std::string>> m_logged;
};

}  // namespace

int CResponse::OnHeader(const std::string& name, const std::string& value) {
  m_headers.emplace_back(name, value);
  return 0;
}

int CResponse::OnHeadersComplete(const MessageHead& head) {
  m_contentLength = head.contentLength;
  m_status = static_cast<std::int32_t>(head.status);
  // All one bits stand for a length the peer did not announce. The bound cannot be checked here
  // then, and the running count in OnBody enforces it.
  const bool announced = m_contentLength != ~std::uint64_t{0};
  return announced && m_contentLength > m_bodyLimit ? -1 : 0;
}

int CResponse::OnBody(const char* data, std::size_t size) {
  m_received += size;
  if (m_received > m_bodyLimit) return 1;  // nothing of a body past its bound reaches the sink
  const bool over = m_contentLength != 0 && m_received > m_contentLength;
  if (m_sink && !m_sink(data, size)) return 1;
  return over ? 1 : 0;
}

CClientRequest::CClientRequest(std::int32_t method, std::string_view path) : m_method(method), m_path(UrlEncode(path)) {}

// Unlike the constructor, which URL-encodes its path, this stores the path as given, so the caller
// has to pass one already fit for the request line.
void CClientRequest::SetTarget(std::int32_t method, std::string path) {
  m_method = method;
  m_path = std::move(path);
}

// The buffers only point into m_path, m_headers and the constants, so the request must stay
// unchanged until the write has ended. The result says whether a body writer is set, that is,
// whether WriteBody has to follow.
bool CClientRequest::WriteHead(BufferList& buffers) const {
  buffers.reserve(64);
  const std::int32_t method = m_method >= 0 && m_method < kMethodCount ? m_method : eGet;
  buffers.emplace_back(boost::asio::buffer(kMethodNames[method], std::strlen(kMethodNames[method])));
  buffers.emplace_back(boost::asio::buffer(kSpace, 1));
  buffers.emplace_back(boost::asio::buffer(m_path));
  buffers.emplace_back(boost::asio::buffer(kVersionLine, std::strlen(kVersionLine)));
  for (const auto& [name, value] : m_headers) {
    buffers.emplace_back(boost::asio::buffer(name));
    buffers.emplace_back(boost::asio::buffer(kHeaderSeparator, 2));
    buffers.emplace_back(boost::asio::buffer(value));
    buffers.emplace_back(boost::asio::buffer(kLineEnd, 2));
  }
  buffers.emplace_back(boost::asio::buffer(kLineEnd, 2));
  return static_cast<bool>(m_writer);
}

// ---------------------------------------------------------------------------------------------------------

CAsyncClient::CAsyncClient(CIOService& io, const Endpoint& endpoint, Progress progress, Cancel cancel,
                           std::chrono::milliseconds timeout)
    : m_io(io),
      m_strand(boost::asio::make_strand(io.get_executor())),
      m_socket(m_strand),
      m_endpoint(endpoint),
      m_timer(m_strand),
      m_deadlineTimer(m_strand),
      m_timeout(timeout),
      m_progress(std::move(progress)),
      m_cancel(std::move(cancel)),
      m_request(std::make_unique<CClientRequest>()),
      m_response(std::make_unique<CResponse>(200)) {}

CAsyncClient::~CAsyncClient() {
  boost::system::error_code ignored;
  m_socket.close(ignored);
}

std::shared_ptr<CAsyncClient> MakeAsyncClient(CIOService& io, const CAsyncClient::Endpoint& endpoint,
                                              CAsyncClient::Progress progress, CAsyncClient::Cancel cancel,
                                              std::chrono::milliseconds timeout) {
  return std::make_shared<CAsyncClient>(io, endpoint, std::move(progress), std::move(cancel), timeout);
}

void CAsyncClient::Request(std::int32_t method, std::string path, Completion completion) {
  const bool known = method >= 0 && method < kMethodCount;
  // An unknown method never takes the flag; a busy client keeps it for the request under way.
  if (!known || m_busy.exchange(true, std::memory_order_acq_rel)) {
    // A refusal calls the completion on the calling thread before Request returns; for an accepted
    // request it runs later, on the strand.
    auto refused = std::make_unique<CResponse>(503);
    if (completion) completion(refused);
    return;
  }
  m_parser = std::make_unique<CParser>(m_response.get(), CParser::Mode::response);
  m_completion = std::move(completion);
  m_request->SetTarget(method, std::move(path));
  m_request->AddHeader("Accept", "*/*");
  m_request->AddHeader("Connection", "close");
  // The rest runs on the strand; the flag's release above orders what this thread wrote before it.
  boost::asio::post(m_strand, [self = shared_from_this()] { self->Start(++self->m_generation); });
}

void CAsyncClient::Start(std::uint64_t generation) {
  // A reused client connects anew: the previous request's peer closed its end.
  CloseSocket();
  // The weak pointer lets a client go while its handler is still registered. The post brings
  // Abandon onto the strand, because the socket and timers must not be used from two threads at
  // once.
  std::weak_ptr<CAsyncClient> weak = weak_from_this();
  m_stopHandler = m_io.AddStopHandler([weak, generation] {
    if (auto self = weak.lock()) boost::asio::post(self->m_strand, [self, generation] { self->Abandon(generation); });
  });
  if (m_stopHandler == 0) {  // the pool stops: nothing new starts
    ReportProgress(100);
    Complete(std::make_unique<CResponse>(503));
    return;
  }
  m_socket.async_connect(m_endpoint, [self = shared_from_this(), generation](const boost::system::error_code& error) {
    self->OnConnected(generation, error);
  });
  if (!ArmTimer(generation, "Connect timeout")) {
    Fail("Error setting connect timer");
    return;
  }
  // Zero or less means no deadline. The limit set by ArmTimer restarts with each step, while this
  // one spans connecting, writing and reading together.
  if (m_deadline.count() <= 0) return;
  try {
    m_deadlineTimer.expires_after(m_deadline);
  } catch (const boost::system::system_error&) {
    CloseSocket();
    Fail("Error setting request deadline");
    return;
  }
  m_deadlineTimer.async_wait([self = shared_from_this(), generation](const boost::system::error_code& waitError) {
    if (waitError || generation != self->m_generation) return;
    self->CloseSocket();
    self->Fail("No whole reply within the request deadline");
  });
}

bool CAsyncClient::ArmTimer(std::uint64_t generation, const char* reason) {
  // Cancelling cannot call back an expiry that is already queued, so each arming gets a number.
  // Say a read is armed as 5: when its data arrives StopTimer raises the count to 6, and a late
  // expiry carrying 5 returns without closing the socket.
  const std::uint64_t arm = ++m_timerArm;
  try {
    m_timer.expires_after(m_timeout);
  } catch (const boost::system::system_error&) {
    return false;
  }
  m_timer.async_wait([self = shared_from_this(), generation, arm, reason](const boost::system::error_code& waitError) {
    if (waitError || generation != self->m_generation || arm != self->m_timerArm) return;
    self->CloseSocket();
    self->Fail(reason);
  });
  return true;
}

void CAsyncClient::StopTimer() {
  ++m_timerArm;
  m_timer.cancel();
}

void CAsyncClient::CloseSocket() {
  boost::system::error_code ignored;
  if (!m_socket.is_open()) return;
  m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  m_socket.close(ignored);
}

void CAsyncClient::OnConnected(std::uint64_t generation, const boost::system::error_code& error) {
  // This test has to come before StopTimer: a leftover handler would otherwise cancel the timer of
  // the request that came after it. OnWritten and OnRead keep the same order.
  if (generation != m_generation || !m_completion) return;
  StopTimer();
  if (error) {
    Fail("Error connecting");
    return;
  }
  m_writeBuffers.clear();
  Write(generation, m_request->WriteHead(m_writeBuffers));
}

void CAsyncClient::Write(std::uint64_t generation, bool more) {
  // A peer that takes no more of the request fails it as a silent reply does.
  if (!ArmTimer(generation, "Write timeout")) {
    CloseSocket();
    Fail("Error setting write timer");
    return;
  }
  boost::asio::async_write(m_socket, m_writeBuffers,
                           [self = shared_from_this(), generation, more](const boost::system::error_code& e,
                                                                         std::size_t) {
                             self->OnWritten(generation, e, more);
                           });
}

void CAsyncClient::OnWritten(std::uint64_t generation, const boost::system::error_code& error, bool bodyFollows) {
  if (generation != m_generation || !m_completion) return;
  StopTimer();
  if (error) {
    Fail("Error writing");
    return;
  }
  if (!bodyFollows) {
    Read(generation);
    return;
  }
  m_writeBuffers.clear();
  // Repeats until WriteBody reports nothing more. For a body sent as one piece, WriteHead gives
  // true, WriteBody gives false, and Read follows.
  Write(generation, m_request->WriteBody(m_writeBuffers));
}

void CAsyncClient::Read(std::uint64_t generation) {
  if (m_cancel && m_cancel()) {
    CloseSocket();
    Fail("Operation cancelled");
    return;
  }
  if (!ArmTimer(generation, "Read timeout")) {
    Fail("Error setting read timer");
    return;
  }
  m_socket.async_read_some(boost::asio::buffer(m_readBuffer),
                           [self = shared_from_this(), generation](const boost::system::error_code& error,
                                                                   std::size_t bytes) {
                             self->OnRead(generation, error, bytes);
                           });
}

void CAsyncClient::OnRead(std::uint64_t generation, const boost::system::error_code& error, std::size_t bytes) {
  if (generation != m_generation || !m_completion) return;
  StopTimer();
  if (m_cancel && m_cancel()) {
    CloseSocket();
    Fail("Operation cancelled by user");
    return;
  }
  if (error) {
    Fail("Error reading response");
    return;
  }
  switch (m_parser->Execute(m_readBuffer.data(), bytes)) {
    case ParseResult::complete:
      Finish();
      return;
    // An unparsable reply ends in Finish, not Fail: the peer did answer, so its logged failures
    // are cleared. Status 400 marks the reply unless it already counts as complete.
    case ParseResult::failed:
      if (!m_response->IsComplete()) m_response->SetStatus(400);
      Finish();
      return;
    case ParseResult::incomplete:
      break;
  }
  if (m_progress) {
    const std::uint64_t length = m_response->GetContentLength();
    const std::uint64_t received = m_response->GetReceived();
    // The 128 bits keep received * 100 from overflowing. 50 of 200 bytes give 25; an unannounced
    // length is the largest 64-bit value, so for ordinary sizes the share stays at 0.
    const unsigned __int128 percent =
        length == 0 ? 0 : static_cast<unsigned __int128>(received) * 100 / length;
    m_progress(static_cast<std::int32_t>(percent > 100 ? 100 : percent));
  }
  Read(generation);
}

// Whatever m_response has gathered is dropped for a fresh 503. Callers return at once afterwards,
// since Complete has reset the request's state and the completion may have started another.
void CAsyncClient::Fail(const char* reason) {
  CFailureLog::Instance().Failed(m_endpoint, reason);
  ReportProgress(100);
  Complete(std::make_unique<CResponse>(503));
}

void CAsyncClient::Finish() {
  CFailureLog::Instance().Succeeded(m_endpoint);
  ReportProgress(100);
  Complete(std::move(m_response));
}

void CAsyncClient::Abandon(std::uint64_t generation) {
  if (generation != m_generation || !m_completion) return;  // done already
  StopTimer();
  CloseSocket();
  ReportProgress(100);
  Complete(std::make_unique<CResponse>(503));
}

void CAsyncClient::Complete(std::unique_ptr<CResponse> response) {
  Completion completion = std::move(m_completion);
  // A moved-from std::function is left in an unspecified state, and the handlers read an empty
  // m_completion as a finished request.
  m_completion = nullptr;
  m_io.RemoveStopHandler(std::exchange(m_stopHandler, 0));
  ++m_generation;  // whatever of this request is still pending ends without effect
  m_deadlineTimer.cancel();
  m_parser.reset();
  // Headers, body writer and sink set beforehand therefore last for one request. Both objects are
  // renewed before the busy flag falls, because another thread may use the client from then on.
  m_request = std::make_unique<CClientRequest>();
  m_response = std::make_unique<CResponse>(200);
  m_writeBuffers.clear();
  m_busy.store(false, std::memory_order_release);
  // Called last and from a local copy, so the completion may itself call Request on this client.
  if (completion) completion(response);
}

// ---------------------------------------------------------------------------------------------------------

CSyncClient::CSyncClient(CIOService& io, const CAsyncClient::Endpoint& endpoint, CAsyncClient::Progress progress,
                         CAsyncClient::Cancel cancel, std::chrono::milliseconds timeout)
    : m_io(io), m_client(MakeAsyncClient(io, endpoint, std::move(progress), std::move(cancel), timeout)) {}

// Blocks until the completion has run, so it must not be called on the sole thread running the io
// service, which would then wait for itself.
std::unique_ptr<CResponse> CSyncClient::Request(std::int32_t method, const std::string& path, const std::string& body,
                                                CResponse::BodySink sink) {
  std::promise<std::unique_ptr<CResponse>> done;
  std::future<std::unique_ptr<CResponse>> result = done.get_future();
  // The body lives in the caller's frame, which waits below until the request is over.
  if (!body.empty() && !m_client->IsBusy()) {
    m_client->GetRequest().AddHeader(HeaderContentLength, std::to_string(body.size()));
    m_client->GetRequest().SetBodyWriter([&body](BufferList& buffers) {
      buffers.emplace_back(boost::asio::buffer(body));
      return false;
    });
  }
  // While the client is busy, its request and response objects belong to the request under way, so
  // they are left alone and Request below answers 503.
  if (!m_client->IsBusy()) m_client->GetResponse().SetBodySink(std::move(sink));
  m_client->Request(method, path, [&done](std::unique_ptr<CResponse>& response) { done.set_value(std::move(response)); });
  return result.get();
}

// Null means trouble with the file; otherwise the response comes back whatever its status, 503
// included, so callers have to check both. Received bytes are appended to what the file already
// holds.
std::unique_ptr<CResponse> CSyncClient::Download(const std::wstring& file, std::int32_t method, const std::string& path,
                                                 const std::string& body) {
  if (!CreateParentDirectory(file)) return nullptr;
  // Non-blocking open: a FIFO planted at the path must not hang the caller; only a regular file is taken.
  const int fd = ::open(WideToUtf8(file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  struct stat info {};
  // The type is checked on the open descriptor, which cannot be swapped as a path can. The lock
  // does not wait: a second download to the same file gets null instead of mixing its bytes in.
  // Closing releases it.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  const std::chrono::milliseconds deadline = m_client->GetDeadline();
  // A long download may need more than the request deadline; the timers of the single steps still
  // end a stalled one. The old value is put back after the request.
  if (!m_client->IsBusy()) m_client->SetDeadline(std::chrono::milliseconds::zero());
  std::unique_ptr<CResponse> response = Request(method, path, body, [fd](const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  });
  if (!m_client->IsBusy()) m_client->SetDeadline(deadline);
  // On disk before the caller renames it over a file it replaces: a crash must not leave a hole there.
  const bool kept = ::fdatasync(fd) == 0;
  // The close stands first in the condition so that the descriptor is released even when the sync
  // failed; its own error also turns the result to null.
  if (::close(fd) != 0 || !kept) return nullptr;
  return response;
}

}  // namespace q7::http
