#include "server/net/http_connection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "common/app/app_context.h"
#include "common/app/log_mgr.h"

namespace q7::http {

bool CConnectionSlots::TryTake(std::function<void()> onFree) {
  std::lock_guard lock(m_mutex);
  if (m_open < m_max) {
    ++m_open;
    return true;
  }
  m_onFree = std::move(onFree);
  return false;
}

void CConnectionSlots::Release() {
  std::function<void()> onFree;
  {
    std::lock_guard lock(m_mutex);
    --m_open;
    onFree = std::move(m_onFree);
    m_onFree = nullptr;
  }
  if (onFree) onFree();
}

bool CConnectionSlots::TakePeer(const std::string& address) {
  std::lock_guard lock(m_mutex);
  unsigned& count = m_perPeer[address];
  if (count >= m_maxPerPeer) return false;
  ++count;
  return true;
}

void CConnectionSlots::ReleasePeer(const std::string& address) {
  std::lock_guard lock(m_mutex);
  auto it = m_perPeer.find(address);
  if (it == m_perPeer.end()) return;
  if (--it->second == 0) m_perPeer.erase(it);
}

CDeadlineWatch::CDeadlineWatch(boost::asio::io_context& io, const ServerOptions& options)
    : m_timer(io),
      m_tick(std::clamp(std::min(options.readTimeout, options.writeTimeout) / 8, std::chrono::milliseconds(10),
                        std::chrono::milliseconds(250))) {}

void CDeadlineWatch::Watch(const std::shared_ptr<CConnection>& connection) {
  std::lock_guard lock(m_mutex);
  m_watched.push_back(connection);
  if (!m_armed) ArmLocked();
}

void CDeadlineWatch::ArmLocked() {
  m_armed = true;
  m_timer.expires_after(m_tick);
  m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->OnTick(error); });
}

void CDeadlineWatch::OnTick(const boost::system::error_code& error) {
  std::vector<std::shared_ptr<CConnection>> overdue;
  {
    std::lock_guard lock(m_mutex);
    m_armed = false;
    if (error == boost::asio::error::operation_aborted) return;
    const CConnection::Clock::time_point now = CConnection::Clock::now();
    // Those gone are no longer watched.
    std::erase_if(m_watched, [&](const std::weak_ptr<CConnection>& watched) {
      std::shared_ptr<CConnection> connection = watched.lock();
      if (connection && connection->IsOverdue(now)) overdue.push_back(std::move(connection));
      return watched.expired();
    });
    if (!m_watched.empty()) ArmLocked();
  }
  for (const std::shared_ptr<CConnection>& connection : overdue)
    boost::asio::post(connection->m_strand, [connection] { connection->CloseIfOverdue(); });
}

CConnection::CConnection(boost::asio::io_context& io, boost::asio::io_context& blocking,
                         std::shared_ptr<CDispatcher> dispatcher, const ServerOptions& options,
                         std::shared_ptr<CConnectionSlots> slots, std::shared_ptr<CDeadlineWatch> deadlines)
    : m_strand(boost::asio::make_strand(io)),
      m_blocking(blocking),
      m_socket(io),
      m_dispatcher(std::move(dispatcher)),
      m_options(options),
      m_slots(std::move(slots)),
      m_deadlines(std::move(deadlines)) {}

CConnection::~CConnection() { ReleaseSlot(); }

void CConnection::ReleaseSlot() {
  if (auto slots = std::move(m_slots)) {
    if (!m_peer.empty()) slots->ReleasePeer(m_peer);
    slots->Release();
  }
}

namespace {
// 127.0.0.0/8 and ::1, and the IPv4 loopback as an IPv6 listener sees it.
bool IsLoopback(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}
}  // namespace

void CConnection::Start() {
  if (m_deadlines) m_deadlines->Watch(shared_from_this());  // the busy page's write is bounded too
  boost::system::error_code ignored;
  // One peer address holds at most its share of the connections: the rest are closed at once.
  const auto peer = m_socket.remote_endpoint(ignored);
  if (!ignored && m_slots) {
    std::string address = peer.address().to_string();
    if (!m_slots->TakePeer(address)) {
      // Over its share the peer gets the busy page at once, its request unread, and then the close.
      m_socket.non_blocking(true, ignored);
      boost::asio::dispatch(m_strand, [self = shared_from_this()] {
        self->m_refused = true;
        self->Reply(503);
      });
      return;
    }
    m_peer = std::move(address);
  }
  // A reply streamed in pieces would otherwise wait for the peer's delayed ACK.
  m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  // Reads and writes are tried at once and only wait in the pool when the socket is not ready:
  // each trip through the pool wakes another of its threads.
  m_socket.non_blocking(true, ignored);
  m_requestDeadline = Clock::now() + m_options.requestTimeout;
  boost::asio::dispatch(m_strand, [self = shared_from_this()] { self->Read(); });
}

void CConnection::ArmTimer() { m_waitDeadline.store(m_deadline.time_since_epoch().count(), std::memory_order_release); }

void CConnection::StopTimer() {
  m_waitDeadline.store(std::numeric_limits<Clock::rep>::max(), std::memory_order_release);
}

bool CConnection::IsOverdue(Clock::time_point now) const {
  return now.time_since_epoch().count() >= m_waitDeadline.load(std::memory_order_acquire);
}

void CConnection::CloseIfOverdue() {
  // The wait may have ended meanwhile, or its deadline moved on (a read gave bytes and reads again).
  if (m_closed || !IsOverdue(Clock::now())) return;
  Close();
}

void CConnection::Read() {
  for (;;) {
    // A fresh read time-out per read, but never past the deadline of the whole request.
    m_deadline = std::min(Clock::now() + m_options.readTimeout, m_requestDeadline);
    boost::system::error_code error;
    const std::size_t bytes = m_socket.read_some(boost::asio::buffer(m_readBuffer), error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      ArmTimer();
      m_socket.async_read_some(boost::asio::buffer(m_readBuffer),
                               boost::asio::bind_executor(m_strand, [self = shared_from_this()](auto e, auto n) {
                                 self->StopTimer();
                                 if (!self->m_closed && self->Received(e, n)) self->Read();
                               }));
      return;
    }
    if (!Received(error, bytes)) return;
  }
}

bool CConnection::Received(const boost::system::error_code& error, std::size_t bytes) {
  if (error) {  // the peer's end of stream too: nothing is answered
    Close();
    return false;
  }
  switch (m_parser.Execute(m_readBuffer.data(), bytes)) {
    case ParseResult::incomplete: return true;
    case ParseResult::failed: Reply(400); return false;
    case ParseResult::complete: Dispatch(); return false;
  }
  return false;
}

void CConnection::Dispatch() {
  boost::system::error_code error;
  const auto peer = m_socket.remote_endpoint(error);
  m_local = !error && IsLoopback(peer.address());
  const bool allowed = m_request.GetMethod() == eGet || m_local || IsStaticPath(m_request.GetPath());
  bool called = false;
  if (allowed) {
    RouteHandler handler;
    try {
      handler = m_dispatcher->Dispatch(m_request);
    } catch (...) {
      m_dispatcher->HandlerDone(false);  // keeps the idle signal right, then the pool's loop has it
      throw;
    }
    if (handler) {
      called = true;
      m_replied = false;
      try {
        handler(*this);
      } catch (const std::exception& e) {
        HandlerFailed(e.what());
      } catch (...) {
        HandlerFailed("unknown exception");
      }
    }
    // The copy goes first: an owner that removed its route and waited for the handlers may count on
    // being the last holder of what the handler captured.
    const bool dispatched = static_cast<bool>(handler);
    handler = nullptr;
    m_dispatcher->HandlerDone(dispatched);
  }
  if (!called) Reply(404);
  Idle();
}

void CConnection::Post(RouteHandler later) {
  boost::asio::post(m_strand, [self = shared_from_this(), later = std::move(later)] {
    if (self->m_closed) return;
    self->m_replied = false;
    try {
      later(*self);
    } catch (const std::exception& e) {
      self->HandlerFailed(e.what());
    } catch (...) {
      self->HandlerFailed("unknown exception");
    }
    self->Idle();
  });
}

void CConnection::Offload(std::function<void()> work) {
  // The work counts as a running handler, so a route owner that waits for its handlers waits for it too;
  // the guard counts it as the connections' work, so their service's Stop waits for the answer it posts.
  m_dispatcher->HandlerBusy();
  boost::asio::post(m_blocking, [self = shared_from_this(), guard = boost::asio::make_work_guard(m_strand),
                                 work = std::move(work)]() mutable {
    std::string failure;
    bool failed = true;
    try {
      work();
      failed = false;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    work = nullptr;  // what it holds goes before a waiter hears that no handler runs
    self->m_dispatcher->HandlerDone(true);
    if (!failed) return;
    boost::asio::post(self->m_strand, [self, failure = std::move(failure)] {
      if (self->m_closed) return;
      self->HandlerFailed(failure.c_str());
      self->Idle();
    });
  });
}

void CConnection::HandlerFailed(const char* what) {
  static constexpr const char* kMethodNames[kMethodCount] = {"GET", "PUT", "DELETE"};
  const std::int32_t method = m_request.GetMethod();
  const char* name = method >= 0 && method < kMethodCount ? kMethodNames[method] : "GET";
  CAppContext* app = GetAppContext();
  if (ILogMgr* log = app != nullptr ? app->GetLogMgr() : nullptr)
    log->Log(kLogError, fmt::format("HTTP {} {}: the route handler failed: {}", name, m_request.GetPath(), what));
  if (!m_replied) Reply(500);  // a reply already under way is not followed by a second one
}

void CConnection::Idle() {
  // Nothing written and not closed: the timer's wait no longer holds the connection, so it goes
  // once no one else does.
  if (!m_writePending && !m_closed) StopTimer();
}

void CConnection::Reply(std::int32_t status) {
  MakeResponse(m_response, status, ContentTypeHtml, {});
  SendResponse();
}

void CConnection::SendResponse(RouteHandler continuation) {
  m_writeBuffers.clear();
  m_response.ToBuffers(m_writeBuffers);
  if (m_request.IsHeadOnly()) {
    // The head as a GET would have it, Content-Length included; no body, and no streamed pieces.
    if (!m_response.GetBody().empty()) m_writeBuffers.pop_back();
    continuation = {};
  }
  Write(std::move(continuation));
}

void CConnection::SendData(const void* data, std::size_t size, RouteHandler continuation) {
  m_writeBuffers.clear();
  m_writeBuffers.emplace_back(data, size);
  Write(std::move(continuation));
}

void CConnection::Write(RouteHandler continuation) {
  m_replied = true;
  m_deadline = Clock::now() + m_options.writeTimeout;
  m_writePending = true;
  boost::system::error_code error;
  const std::size_t written = m_socket.write_some(m_writeBuffers, error);
  if (!error) {
    Consume(m_writeBuffers, written);
    if (m_writeBuffers.empty()) {
      if (!continuation) {
        Written({}, {});
        return;
      }
      // The continuation never runs inside the call that started the write.
      boost::asio::post(m_strand, [self = shared_from_this(), next = std::move(continuation)]() mutable {
        self->Written({}, std::move(next));
      });
      return;
    }
  } else if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
    Written(error, {});
    return;
  }
  ArmTimer();
  boost::asio::async_write(m_socket, m_writeBuffers,
                           boost::asio::bind_executor(m_strand, [self = shared_from_this(),
                                                                 next = std::move(continuation)](auto e, auto) mutable {
                             self->Written(e, std::move(next));
                           }));
}

void CConnection::Consume(BufferList& buffers, std::size_t bytes) {
  std::size_t done = 0;
  while (done < buffers.size() && bytes >= buffers[done].size()) bytes -= buffers[done++].size();
  buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(done));
  if (!buffers.empty()) buffers.front() += bytes;
}

void CConnection::Written(const boost::system::error_code& error, RouteHandler next) {
  m_writePending = false;
  StopTimer();
  if (error || m_closed || !next) {
    Close();
    return;
  }
  next(*this);
  Idle();
}

void CConnection::Close() {
  m_closed = true;
  StopTimer();
  boost::system::error_code ignored;
  if (m_refused) {
    // Request bytes left unread would make the close a reset, which can cost the peer the page it
    // has not read yet: what has arrived is read away first, without waiting for more.
    for (int i = 0; i < 64 && m_socket.read_some(boost::asio::buffer(m_readBuffer), ignored) > 0; ++i) {
    }
  }
  m_socket.shutdown(Socket::shutdown_both, ignored);
  m_socket.close(ignored);
  ReleaseSlot();
}

}  // namespace q7::http
