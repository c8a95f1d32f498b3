// One server's member of a fault-tolerant cluster: the members of one cluster name and group meet on an
// IPv6 multicast group made from that key, send 29-byte messages once a second and elect one master by
// random priority; the role goes to the server, which keeps its outputs down while it is a slave.
//
// Every event (a tick, a message heard, a receive error) is handled on the manager's strand under its lock:
// a receive copies the datagram and posts it there, holding the manager weakly, so work that arrives after
// the manager has gone does nothing. Messages are not authenticated: any host that can reach the group can
// take part in the election.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/sync.h"
#include "server/core/server.h"
#include "server/transports/udp_socket.h"

namespace q7 {

class CDeadlineTimer;

namespace cm {

inline constexpr std::size_t kMessageSize = 29;
inline constexpr std::uint32_t kMagic = 0x7137636d;  // bytes 6D 63 37 71
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint16_t kDefaultPort = 54123;
inline constexpr const char* kPortPreference = "Voren.QM.Preferences.ClusterManagerControlPort";
// The members one election counts, far more servers than a cluster has: senders heard beyond them
// are not counted, so made-up senders neither grow the set nor hold the election open.
inline constexpr std::size_t kMaxElectionPeers = 1024;

enum MessageType : std::uint16_t { eJoin = 0, eLeave = 1, eHeartbeat = 2, eElection = 3 };

using Identifier = std::array<std::uint8_t, 16>;
using MessageBytes = std::array<std::uint8_t, kMessageSize>;

struct CMessage {
  std::uint16_t type = eJoin;
  Identifier sender{};
  std::uint16_t priority = 0;
  std::uint32_t tickCount = 0;
};

// The datagram, every field little-endian, magic and version filled in.
MessageBytes EncodeMessage(const CMessage& message);
// Exactly 29 bytes with the magic and version 1; false for anything else.
bool DecodeMessage(const std::uint8_t* bytes, std::size_t count, CMessage& message);

// The group of a cluster key ("{name}.{group + 1}"): FF18:566f:7265:6e.. followed by the first nine bytes of
// the MD5 of the key in UTF-8; the text as formatted, and the address parsed from it.
std::string MakeGroupText(const std::string& clusterKeyUtf8);
udp::Address MakeGroupAddress(const std::string& clusterKeyUtf8);

// (error, bytes, count, sender); the bytes are valid only during the call (null for a datagram too long).
using ReceiveCallable =
    std::function<void(const udp::ErrorCode&, const std::uint8_t*, std::size_t, const udp::Endpoint&)>;

// What the manager sends on and hears from: the multicast socket below, or another carrier with the same
// rules (the callable is not called once Close has returned).
class IConnection {
 public:
  virtual ~IConnection() = default;
  virtual bool Open(const udp::CLocalEndpoint& local, const udp::Endpoint& group, ReceiveCallable callable) = 0;
  // True when all 29 bytes went out.
  virtual bool Send(const MessageBytes& message) = 0;
  virtual void Close() = 0;
  // Why the last Open failed, in the system's words; empty when it did not fail or cannot say.
  virtual std::string GetLastError() const { return {}; }
};

using ConnectionMaker = std::function<std::shared_ptr<IConnection>(boost::asio::io_context& io)>;

// The multicast socket of one connect: bound to the group and port with address reuse (so members on one
// host share the port and each gets every datagram), joined and sending on the local address's interface,
// multicast loop on. A pending receive keeps the connection alive.
class CConnection final : public IConnection,
                          public std::enable_shared_from_this<CConnection>,
                          private udp::IReceiver {
 public:
  explicit CConnection(boost::asio::io_context& io);
  ~CConnection() override;

  bool Open(const udp::CLocalEndpoint& local, const udp::Endpoint& group, ReceiveCallable callable) override;
  bool Send(const MessageBytes& message) override;
  void Close() override;
  std::string GetLastError() const override;

 private:
  void StartReceive();
  void OnDatagram(const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                  const udp::Endpoint& sender) override;

  udp::CSocket m_socket;
  plat::CriticalSection m_lock;  // the callable only
  ReceiveCallable m_callable;
  udp::Endpoint m_destination;
  std::string m_lastError;  // the opening thread's only
};

}  // namespace cm

class CClusterManager final : public IClusterManager {
 public:
  enum State : std::int32_t { eJoining = 1, eAlone = 2, eSlave = 3, eMaster = 4, eElecting = 5, eYielded = 6 };
  enum Event : std::int32_t {
    eTick = 0,
    eReceiveError = 1,
    eNetworkChanged = 2,
    eInterfaceLost = 3,
    eHeartbeatHeard = 4,
    eElectionHeard = 5,
  };

  struct Settings {
    // 0: no timer runs; the owner calls Tick.
    std::uint64_t tickPeriodMs = 1000;
    // Where the strand runs; null: the server context's I/O pool.
    boost::asio::io_context* io = nullptr;
    // Empty: the multicast socket.
    cm::ConnectionMaker makeConnection;
    // Empty: a generator of this process, seeded from std::random_device, drawing 1-65534.
    std::function<std::uint16_t()> drawPriority;
  };

  explicit CClusterManager(CServer& server);
  CClusterManager(CServer& server, Settings settings);
  ~CClusterManager() override;
  CClusterManager(const CClusterManager&) = delete;
  CClusterManager& operator=(const CClusterManager&) = delete;

  // The server's adapter listener saw a change.
  void OnAdaptersChanged() override;
  // One timer tick, as the timer runs it on the strand.
  void Tick();

  State GetState() const;
  std::uint16_t GetPriority() const;
  const cm::Identifier& GetIdentifier() const { return m_identifier; }
  // Datagrams on the group that were no cluster message, since the manager was made.
  std::uint64_t GetDroppedDatagrams() const;

  // The installer of q7: every server with a cluster name gets a manager of this kind.
  static void Install();

 private:
  class CCore;
  CServer& m_server;
  const cm::Identifier m_identifier;
  std::shared_ptr<CCore> m_core;
};

}  // namespace q7
