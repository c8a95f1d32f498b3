// The embedded HTTP/1.0 server of the control port: accepts connections on an I/O service and
// hands each one request to the route table. One request per connection, no keep-alive.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/runtime/io_service.h"
#include "server/net/dispatcher.h"
#include "server/net/http_connection.h"

namespace q7::http {

// The threads the control port's server has of its own (the server context's service for it). The pool's
// scheduler wakes one of its idle threads for each reactor event, so every connection shared with a large
// pool paid several thread switches per request; a connection's accept, read, route and write run here
// without a hand-off. Two, not one: on a quiet machine one thread serialising the 64-item /ui/Items
// documents (72 KB each) held p99 at 2.7-2.9 ms and 0.74-1.00x nginx, two at 1.6 ms and 1.6-1.9x; under
// load two cost a few more switches per request.
inline constexpr unsigned kControlPortThreads = 2;

class CServer : public std::enable_shared_from_this<CServer> {
 public:
  // Always held by a shared pointer. Nothing is opened yet. Accepts, connections and their time-outs run
  // on `io`; the work handlers hand off with CConnection::Offload on `blocking` (null: `io` too).
  explicit CServer(CIOService& io, ServerOptions options = {}, CIOService* blocking = nullptr);
  virtual ~CServer();
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // Listens on the address ("::" takes IPv4 peers too) and port. False when already
  // listening (nothing changes), or when the address is not valid or the port is taken; then
  // *why, when given, holds the system's reason.
  bool Start(const std::string& address, std::uint16_t port, std::string* why = nullptr);
  // Stops accepting; accepted connections finish.
  void Stop();
  void AddRoute(std::int32_t method, const std::string& pattern, RouteHandler handler);
  void RemoveRoute(std::int32_t method, const std::string& pattern);
  bool WaitForHandlers();
  // The port of the last Start, also when it failed; the bound port when that was 0.
  std::uint16_t GetPort() const { return m_port.load(); }

 private:
  void AcceptLocked(std::uint64_t generation);
  void OnAccept(const std::shared_ptr<CConnection>& connection, std::uint64_t generation,
                const boost::system::error_code& error);
  void Resume(std::uint64_t generation);

  CIOService& m_io;
  CIOService& m_blocking;
  const ServerOptions m_options;
  std::atomic<std::uint16_t> m_port{0};
  std::mutex m_acceptLock;  // the acceptor is driven from callers' threads and from accept completions
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_retryTimer;
  std::uint64_t m_generation = 0;  // one per Start: completions of an earlier listen end there
  std::shared_ptr<CDispatcher> m_dispatcher;
  std::shared_ptr<CConnectionSlots> m_slots;
  std::shared_ptr<CDeadlineWatch> m_deadlines;
};

}  // namespace q7::http
