#include "server/net/http_connection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>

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

unsigned CConnectionSlots::GetOpen() const {
  std::lock_guard lock(m_mutex);
  return m_open;
}

CConnection::CConnection(boost::asio::io_context& io, std::shared_ptr<CDispatcher> dispatcher,
                         const ServerOptions& options, std::shared_ptr<CConnectionSlots> slots)
    : m_strand(boost::asio::make_strand(io)),
      m_socket(io),
      m_timer(io),
      m_dispatcher(std::move(dispatcher)),
      m_options(options),
      m_slots(std::move(slots)) {}

CConnection::~CConnection() { ReleaseSlot(); }

void CConnection::ReleaseSlot() {
  if (auto slots = std::move(m_slots)) slots->Release();
}

void CConnection::Start() {
  boost::system::error_code ignored;
  // A reply streamed in pieces would otherwise wait for the peer's delayed ACK.
  m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  m_requestDeadline = Clock::now() + m_options.requestTimeout;
  boost::asio::dispatch(m_strand, [self = shared_from_this()] { self->Read(); });
}

void CConnection::Read() {
  try {
    // A fresh wait per read, but never past the deadline of the whole request.
    m_timer.expires_at(std::min(Clock::now() + m_options.readTimeout, m_requestDeadline));
  } catch (const boost::system::system_error&) {
    Reply(500);
    return;
  }
  WaitTimer();
  m_socket.async_read_some(boost::asio::buffer(m_readBuffer),
                           boost::asio::bind_executor(m_strand, [self = shared_from_this()](auto error, auto bytes) {
                             self->OnRead(error, bytes);
                           }));
}

void CConnection::WaitTimer() {
  m_timer.async_wait(
      boost::asio::bind_executor(m_strand, [self = shared_from_this()](auto error) { self->OnTimer(error); }));
}

void CConnection::OnTimer(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  if (m_timer.expiry() > Clock::now()) return;  // re-armed after this wait had already expired
  Close();
}

void CConnection::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  m_timer.cancel();
  if (m_closed) return;
  if (error) {
    Close();
    return;
  }
  switch (m_parser.Execute(m_readBuffer.data(), bytes)) {
    case ParseResult::incomplete: Read(); return;
    case ParseResult::failed: Reply(400); return;
    case ParseResult::complete: Dispatch(); return;
  }
}

void CConnection::Dispatch() {
  boost::system::error_code error;
  const auto peer = m_socket.remote_endpoint(error);
  // An IPv4-mapped loopback peer of an IPv6 listener is not local.
  m_local = !error && peer.address().is_loopback();
  const bool allowed = m_request.GetMethod() == eGet || m_local || IsStaticPath(m_request.GetPath());
  bool called = false;
  if (allowed) {
    RouteHandler handler;
    try {
      handler = m_dispatcher->Dispatch(m_request);
    } catch (...) {
      m_dispatcher->HandlerDone({});  // keeps the idle signal right, then the pool's loop has it
      throw;
    }
    if (handler) {
      called = true;
      try {
        handler(*this);
      } catch (...) {
        // The connection closes without a reply unless the handler sent one.
      }
    }
    m_dispatcher->HandlerDone(handler);
  }
  if (!called) Reply(404);
}

void CConnection::Reply(std::int32_t status) {
  MakeResponse(m_response, status, ContentTypeHtml, {});
  SendResponse();
}

void CConnection::SendResponse(RouteHandler continuation) {
  m_writeBuffers.clear();
  m_response.ToBuffers(m_writeBuffers);
  Write(std::move(continuation));
}

void CConnection::SendData(const void* data, std::size_t size, RouteHandler continuation) {
  m_writeBuffers.clear();
  m_writeBuffers.emplace_back(data, size);
  Write(std::move(continuation));
}

void CConnection::Write(RouteHandler continuation) {
  try {
    m_timer.expires_after(m_options.writeTimeout);
    WaitTimer();
  } catch (const boost::system::system_error&) {
    // Written without a time limit then.
  }
  boost::asio::async_write(
      m_socket, m_writeBuffers,
      boost::asio::bind_executor(m_strand, [self = shared_from_this(), next = std::move(continuation)](auto error, auto) {
        self->m_timer.cancel();
        if (error || self->m_closed) {
          self->Close();
          return;
        }
        if (next)
          next(*self);
        else
          self->Close();
      }));
}

void CConnection::Close() {
  m_closed = true;
  m_timer.cancel();
  boost::system::error_code ignored;
  m_socket.shutdown(Socket::shutdown_both, ignored);
  m_socket.close(ignored);
  ReleaseSlot();
}

}  // namespace q7::http
