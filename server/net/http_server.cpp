#include "server/net/http_server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

namespace q7::http {

namespace {

// Accept failures that leave the peer queued: trying again at once would spin.
bool OutOfResources(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return false;
  }
}

}  // namespace

CServer::CServer(CIOService& io, ServerOptions options, CIOService* blocking)
    : m_io(io),
      m_blocking(blocking != nullptr ? *blocking : io),
      m_options(options),
      m_acceptor(io),
      m_retryTimer(io),
      m_dispatcher(std::make_shared<CDispatcher>(options.handlerWaitMs)),
      m_slots(std::make_shared<CConnectionSlots>(options.maxConnections, options.maxConnectionsPerPeer)),
      m_deadlines(std::make_shared<CDeadlineWatch>(io, options)) {}

CServer::~CServer() {
  boost::system::error_code ignored;
  m_acceptor.close(ignored);
}

bool CServer::Start(const std::string& address, std::uint16_t port, std::string* why) {
  std::lock_guard lock(m_acceptLock);
  if (m_acceptor.is_open()) {
    if (why) *why = "already listening";
    return false;
  }
  m_port = port;
  boost::system::error_code error;
  const auto ip = boost::asio::ip::make_address(address, error);
  if (error) {
    if (why) *why = "\"" + address + "\" is no IP address";
    return false;
  }
  const boost::asio::ip::tcp::endpoint endpoint(ip, port);
  auto fail = [this, &error, why] {
    if (why) *why = error.message();
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    return false;
  };
  if (m_acceptor.open(endpoint.protocol(), error)) return fail();
  // On Linux this still fails the bind on a port another socket listens on; it only lets a
  // restart bind over connections of the last run waiting in TIME_WAIT.
  if (m_acceptor.set_option(boost::asio::socket_base::reuse_address(true), error)) return fail();
  if (ip.is_v6() && m_acceptor.set_option(boost::asio::ip::v6_only(false), error)) return fail();
  if (m_acceptor.bind(endpoint, error)) return fail();
  if (m_acceptor.listen(boost::asio::socket_base::max_listen_connections, error)) return fail();
  if (port == 0) m_port = m_acceptor.local_endpoint(error).port();
  AcceptLocked(++m_generation);
  return true;
}

void CServer::Stop() {
  std::lock_guard lock(m_acceptLock);
  ++m_generation;
  m_retryTimer.cancel();
  if (m_acceptor.is_open()) {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
  }
}

void CServer::AcceptLocked(std::uint64_t generation) {
  if (generation != m_generation || !m_acceptor.is_open()) return;
  std::weak_ptr<CServer> weak = weak_from_this();
  // With every slot taken the next peer waits in the listen queue until a connection closes.
  const bool slot = m_slots->TryTake([weak, generation, &io = m_io] {
    boost::asio::post(io, [weak, generation] {
      if (auto self = weak.lock()) self->Resume(generation);
    });
  });
  if (!slot) return;
  auto connection = std::make_shared<CConnection>(m_io, m_blocking, m_dispatcher, m_options, m_slots, m_deadlines);
  m_acceptor.async_accept(connection->GetSocket(), [self = shared_from_this(), connection, generation](auto error) {
    self->OnAccept(connection, generation, error);
  });
}

void CServer::Resume(std::uint64_t generation) {
  std::lock_guard lock(m_acceptLock);
  AcceptLocked(generation);
}

void CServer::OnAccept(const std::shared_ptr<CConnection>& connection, std::uint64_t generation,
                       const boost::system::error_code& error) {
  {
    std::lock_guard lock(m_acceptLock);
    if (generation == m_generation && m_acceptor.is_open()) {
      if (OutOfResources(error)) {
        m_retryTimer.expires_after(m_options.acceptRetryDelay);
        m_retryTimer.async_wait([self = shared_from_this(), generation](auto waitError) {
          if (!waitError) self->Resume(generation);
        });
      } else {
        // The next accept first, so another thread (when the service has more) takes the next peer
        // while this one serves the connection just accepted.
        AcceptLocked(generation);
      }
    }
  }
  if (!error) connection->Start();
}

void CServer::AddRoute(std::int32_t method, const std::string& pattern, RouteHandler handler) {
  m_dispatcher->Add(method, pattern, std::move(handler));
}

void CServer::RemoveRoute(std::int32_t method, const std::string& pattern) { m_dispatcher->Remove(method, pattern); }

bool CServer::WaitForHandlers() { return m_dispatcher->WaitForHandlers(); }

}  // namespace q7::http
