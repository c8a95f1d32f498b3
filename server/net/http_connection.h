// One accepted HTTP connection: reads one request, dispatches it, writes the reply and closes.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/net/dispatcher.h"
#include "server/net/http_message.h"
#include "server/net/message_parser.h"

namespace q7::http {

// Limits of the server and its connections; the defaults are the control port's.
struct ServerOptions {
  // No byte for this long while a request is incomplete closes the connection.
  std::chrono::milliseconds readTimeout{5000};
  // A write that does not finish in this time closes the connection.
  std::chrono::milliseconds writeTimeout{5000};
  // The whole request must have arrived this long after the accept, however it trickles in.
  std::chrono::milliseconds requestTimeout{5000};
  // An accept that fails for want of descriptors or memory is tried again after this.
  std::chrono::milliseconds acceptRetryDelay{100};
  // Connections open at once; accepting waits while this many are.
  unsigned maxConnections = 256;
  // Connections one peer address may hold open; further ones are answered 503 as they are accepted,
  // their requests unread, and closed.
  unsigned maxConnectionsPerPeer = 32;
  // The bound of CServer::WaitForHandlers.
  std::uint32_t handlerWaitMs = 60000;
};

// Counts open connections; a full count parks the accept loop until one closes.
class CConnectionSlots {
 public:
  explicit CConnectionSlots(unsigned max, unsigned maxPerPeer = 32) : m_max(max), m_maxPerPeer(maxPerPeer) {}
  // True with a slot taken; otherwise `onFree` runs (once) when one is released.
  bool TryTake(std::function<void()> onFree);
  void Release();
  // Counts a connection of the peer address; false (nothing counted) when it holds the most.
  bool TakePeer(const std::string& address);
  void ReleasePeer(const std::string& address);

 private:
  std::mutex m_mutex;
  unsigned m_open = 0;
  const unsigned m_max;
  std::function<void()> m_onFree;
  const unsigned m_maxPerPeer;
  std::map<std::string, unsigned> m_perPeer;
};

class CConnection;

// The read and write time-outs of a server's connections: one timer for all of them, ticking while any
// connection is watched, at an eighth of the shortest time-out (10-250 ms). A timer of each connection's
// own would cost two hand-offs to other pool threads per connection (arming it, and the completion of
// its cancelled wait), where one tick serves every connection.
class CDeadlineWatch : public std::enable_shared_from_this<CDeadlineWatch> {
 public:
  CDeadlineWatch(boost::asio::io_context& io, const ServerOptions& options);
  // Watches the connection until it is gone (the watch holds no reference to it).
  void Watch(const std::shared_ptr<CConnection>& connection);

 private:
  void ArmLocked();
  void OnTick(const boost::system::error_code& error);

  std::mutex m_mutex;
  boost::asio::steady_timer m_timer;
  const std::chrono::milliseconds m_tick;
  std::vector<std::weak_ptr<CConnection>> m_watched;
  bool m_armed = false;
};

class CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // Holds a slot taken from `slots` until it closes or is destroyed. Its socket and strand are on `io`;
  // Offload runs on `blocking`.
  CConnection(boost::asio::io_context& io, boost::asio::io_context& blocking, std::shared_ptr<CDispatcher> dispatcher,
              const ServerOptions& options, std::shared_ptr<CConnectionSlots> slots,
              std::shared_ptr<CDeadlineWatch> deadlines);
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  CServerRequest& GetRequest() { return m_request; }
  CServerResponse& GetResponse() { return m_response; }
  // The peer is a loopback address (127.0.0.0/8, also mapped into IPv6, or ::1); set once the
  // request is complete.
  bool IsLocal() const { return m_local; }
  // Writes the reply; then runs the continuation, or closes when there is none.
  void SendResponse(RouteHandler continuation = {});
  // Writes the caller's bytes as they are; they must stay valid until the continuation runs or
  // the connection is gone. Same continuation rule.
  void SendData(const void* data, std::size_t size, RouteHandler continuation = {});
  // Ends the time-out's wait, shuts the socket down and closes it; errors are ignored.
  void Close();
  // Runs `later` on the connection's strand: a handler that answers once other work is done returns
  // without a reply and answers from there (the connection lives as long as the call is pending).
  void Post(RouteHandler later);
  // Runs `work` on the server's pool, off the threads that serve the connections: for what may wait (a
  // file read, a lock held long). The connection stays open meanwhile, untouched: `work` answers through
  // Post. An exception out of `work` is logged and answered 500 as a handler's is. Any thread may call it.
  void Offload(std::function<void()> work);

  // The server's side: the socket to accept into, and the start of reading once accepted.
  Socket& GetSocket() { return m_socket; }
  void Start();

 private:
  using Clock = std::chrono::steady_clock;

  void Read();
  // Feeds what a read gave; true when the request needs more bytes.
  bool Received(const boost::system::error_code& error, std::size_t bytes);
  void Dispatch();
  void Idle();
  void Write(RouteHandler continuation);
  void Written(const boost::system::error_code& error, RouteHandler next);
  static void Consume(BufferList& buffers, std::size_t bytes);
  friend class CDeadlineWatch;
  // The read and write time-outs: a read or write that waits has its deadline watched (m_deadline),
  // and the watch closes the connection on its strand once that deadline has passed.
  void ArmTimer();
  void StopTimer();
  // The watch's look: the deadline passed while waiting; then, on the strand, the close.
  bool IsOverdue(Clock::time_point now) const;
  void CloseIfOverdue();
  void Reply(std::int32_t status);
  // Logs a route handler's exception and answers 500 unless the handler began a reply.
  void HandlerFailed(const char* what);
  void ReleaseSlot();

  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  boost::asio::io_context& m_blocking;
  Socket m_socket;
  std::shared_ptr<CDispatcher> m_dispatcher;
  CServerRequest m_request;
  CServerResponse m_response{204};
  CParser m_parser{&m_request, CParser::Mode::request};
  std::array<char, 1024> m_readBuffer{};
  BufferList m_writeBuffers;
  bool m_local = false;
  bool m_closed = false;
  bool m_refused = false;  // over the peer's share of connections: answered 503 unread
  std::string m_peer;  // counted in the slots while not empty
  bool m_writePending = false;
  bool m_replied = false;  // a write began since the handler was called
  Clock::time_point m_deadline{};
  // m_deadline while a read or write waits, as the watch reads it; Clock::rep's maximum otherwise.
  std::atomic<Clock::rep> m_waitDeadline{std::numeric_limits<Clock::rep>::max()};
  const ServerOptions m_options;
  Clock::time_point m_requestDeadline{};
  std::shared_ptr<CConnectionSlots> m_slots;
  std::shared_ptr<CDeadlineWatch> m_deadlines;
};

}  // namespace q7::http
