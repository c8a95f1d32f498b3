/*
 * Gives a server its cluster role by trading small datagrams with other members over a multicast
 * group derived from the cluster key. CCore holds the state machine, and CClusterManager is a
 * shell that starts and stops it. Timer ticks and posted datagrams meet in HandleEvent under
 * m_mutex; SetState then moves the state and tells the server its role. Connect numbers every
 * connection, so what an earlier one heard is discarded. Adapter changes take a separate path, as
 * atomic flags that the next tick turns into events. Stop has to run before the server goes.
 */
#include "server/core/cluster_manager.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstring>
#include <fmt/format.h>
#include <fmt/xchar.h>
#include <random>

#include "common/app/app_context.h"
#include "common/app/file_digest.h"
#include "common/app/guid_text.h"
#include "common/app/log_mgr.h"
#include "common/app/prefs_mgr.h"
#include "platform/base/clock.h"
#include "platform/base/unicode.h"
#include "server/runtime/deadline_timer.h"
#include "server/runtime/io_service.h"
#include "server/runtime/server_context.h"
#include "server/net/network_adapters.h"

namespace q7 {
namespace cm {

namespace {

// Low byte first whatever the host's byte order: 300 (0x012C) is written as 2C 01.
void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// Each byte is widened to unsigned before its shift; promoted to int instead, a top byte of 0x80
// or more would be shifted into the sign bit.
std::uint32_t Get32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

// Fields are placed one by one because the sender starts at the odd offset 7 and the struct may
// hold padding. The offsets are magic 0, type 4, version 6, sender 7, priority 23 and tick count
// 25, which ends at 29.
MessageBytes EncodeMessage(const CMessage& message) {
  MessageBytes bytes{};
  Put32(&bytes[0], kMagic);
  Put16(&bytes[4], message.type);
  bytes[6] = kVersion;
  std::memcpy(&bytes[7], message.sender.data(), message.sender.size());
  Put16(&bytes[23], message.priority);
  Put32(&bytes[25], message.tickCount);
  return bytes;
}

// The length is tested before any byte is read, and a refusal leaves the message untouched. The
// type is not checked here: an unknown one decodes and is then ignored by OnReceive.
bool DecodeMessage(const std::uint8_t* bytes, std::size_t count, CMessage& message) {
  if (bytes == nullptr || count != kMessageSize || Get32(bytes) != kMagic || bytes[6] != kVersion) return false;
  message.type = Get16(bytes + 4);
  std::memcpy(message.sender.data(), bytes + 7, message.sender.size());
  message.priority = Get16(bytes + 23);
  message.tickCount = Get32(bytes + 25);
  return true;
}

// Two-digit padding keeps every group at four hex digits. A digest starting 01 02 03 04 05 06 07
// 08 09 gives FF18:566f:7265:6e01:0203:0405:0607:0809.
std::string MakeGroupText(const std::string& clusterKeyUtf8) {
  GUID digest = Md5OfBuffer(clusterKeyUtf8);
  std::size_t length = 0;
  const BYTE* d = GuidBytes(digest, length);
  return fmt::format("FF18:566f:7265:6e{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}:{:02x}{:02x}", d[0], d[1], d[2],
                     d[3], d[4], d[5], d[6], d[7], d[8]);
}

udp::Address MakeGroupAddress(const std::string& clusterKeyUtf8) {
  return boost::asio::ip::make_address_v6(MakeGroupText(clusterKeyUtf8));
}

// ---------------------------------------------------------------------------------------------------------

CConnection::CConnection(boost::asio::io_context& io) : m_socket(io) {}

CConnection::~CConnection() { m_socket.Close(); }

// Calls that throw and calls that return false end in the same two handlers, so the caller sees
// just false and finds the reason in GetLastError.
bool CConnection::Open(const udp::CLocalEndpoint& local, const udp::Endpoint& group, ReceiveCallable callable) {
  m_lastError.clear();
  try {
    // A socket bound to a unicast address hears no multicast: joining binds it to the group with the
    // address's interface for joining and sending. Without an interface the group itself is bound, and
    // the kernel picks the interface.
    const bool anyInterface = udp::IsUnspecifiedAddress(local.GetEndpoint().address());
    // Set first, because address reuse counts only for a bind that comes after it.
    m_socket.SetSharedPort(true);  // members on one host share the group's port
    m_socket.Open(anyInterface ? udp::CLocalEndpoint(group) : local);
    if (!m_socket.JoinGroup(group.address())) throw boost::system::system_error(boost::asio::error::invalid_argument);
    m_destination = group;
    {
      // The callable has to be in place before StartReceive: OnDatagram takes an empty callable
      // for a closed connection and would not ask for another datagram.
      plat::CriticalSectionLock lock(m_lock);
      m_callable = std::move(callable);
    }
    StartReceive();
    return true;
  } catch (const boost::system::system_error& e) {
    m_lastError = e.code().message();
  } catch (const std::exception& e) {
    m_lastError = e.what();
  }
  // Reached from the handlers alone: drops the callable and whatever part of the socket was
  // opened, but keeps the error text.
  Close();
  return false;
}

std::string CConnection::GetLastError() const { return m_lastError; }

bool CConnection::Send(const MessageBytes& message) {
  return m_socket.SendTo(message.data(), message.size(), m_destination) == message.size();
}

// OnDatagram holds the same lock while it calls out, so clearing the callable waits for a call in
// progress, and no call can follow.
void CConnection::Close() {
  {
    plat::CriticalSectionLock lock(m_lock);
    m_callable = nullptr;
  }
  m_socket.Close();
}

// The receiver shares ownership of the connection, so the connection must itself be held by a
// shared pointer. The cast is made here because IReceiver is a private base.
void CConnection::StartReceive() {
  m_socket.StartReceive(udp::Receiver(shared_from_this(), static_cast<udp::IReceiver*>(this)));
}

// One receive is outstanding at a time, and the next is asked for after the callable returns. Any
// error but an overlong datagram ends the chain; the manager learns of it through the callable.
void CConnection::OnDatagram(const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                             const udp::Endpoint& sender) {
  {
    plat::CriticalSectionLock lock(m_lock);
    if (!m_callable) return;  // closed: this was the last reference
    m_callable(error, bytes, count, sender);
  }
  // A datagram too long for the buffer is a datagram, not a failing socket.
  if (!error || error == boost::asio::error::message_size) StartReceive();
}

}  // namespace cm

// ---------------------------------------------------------------------------------------------------------

namespace {

// One generator for the process, seeded once: members started together draw apart.
std::uint16_t DrawPriority() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  // Leaves out 0 and 65535; 0 is the priority that join, leave and heartbeat messages carry.
  static std::uniform_int_distribution<int> range(1, 65534);
  // The statics are initialised once by the language, but each draw changes the generator, so
  // draws need the lock.
  std::lock_guard lock(mutex);
  return static_cast<std::uint16_t>(range(generator));
}

// Made anew for each manager, so a restarted server comes back as a new member. It is what tells a
// member its own looped-back messages from those of others.
cm::Identifier NewIdentifier() {
  GUID guid = CreateGuid();
  std::size_t length = 0;
  const BYTE* bytes = GuidBytes(guid, length);
  cm::Identifier id{};
  std::memcpy(id.data(), bytes, id.size());
  return id;
}

void LogWarning(const std::wstring& text) {
  IAppContext* app = GetAppContext();
  if (ILogMgr* log = app ? app->GetLogMgr() : nullptr) log->Log(kLogWarning, text);
}

// Read at every connect, so a changed preference counts from the next one. Values outside 1-65535,
// such as 0 or 70000, fall back to the default; members meet only on equal ports.
std::uint16_t ClusterPort() {
  IAppContext* app = GetAppContext();
  IPrefsMgr* prefs = app ? app->GetPrefsMgr() : nullptr;
  const std::int32_t port = prefs ? prefs->GetInt(cm::kPortPreference, cm::kDefaultPort) : cm::kDefaultPort;
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : cm::kDefaultPort;
}

// Runs while CCore is being constructed, so the exception makes the creation of the manager fail.
boost::asio::io_context& PoolOf(const CClusterManager::Settings& settings) {
  if (settings.io) return *settings.io;
  IServerContext* context = GetServerContext();
  if (!context) throw std::logic_error("cluster manager without a server context");
  return context->GetIOService();
}

// Bits of m_flags: NetworkChanged sets them and Tick clears them.
constexpr std::uint8_t kInterfaceLostFlag = 1;
constexpr std::uint8_t kNetworkChangedFlag = 2;

}  // namespace

class CClusterManager::CCore : public std::enable_shared_from_this<CCore> {
 public:
  using Strand = boost::asio::io_context::strand;

  // The strand is built from the member m_settings, not from the parameter, which has been moved
  // from by then. This relies on m_settings being declared before m_strand.
  CCore(CServer& server, const cm::Identifier& identifier, Settings settings)
      : m_server(&server),
        m_identifier(identifier),
        m_settings(std::move(settings)),
        m_strand(std::make_shared<Strand>(PoolOf(m_settings))) {
    // Empty settings are filled in once here, so later code calls both functions without a test.
    if (!m_settings.makeConnection)
      m_settings.makeConnection = [](boost::asio::io_context& io) { return std::make_shared<cm::CConnection>(io); };
    if (!m_settings.drawPriority) m_settings.drawPriority = DrawPriority;
  }

  // Kept out of the constructor because shared_from_this works only once a shared pointer owns the
  // core. The initial state 0 equals no State, so SetState does not return early and the server is
  // told its first role.
  void Start() {
    {
      std::lock_guard lock(m_mutex);
      SetState(eJoining);
    }
    if (m_settings.tickPeriodMs == 0) return;
    m_timer = std::make_shared<CDeadlineTimer>(m_strand);
    // The core owns the timer, so a strong reference in the timer's function would be a cycle that
    // keeps the core alive.
    std::weak_ptr<CCore> weak = shared_from_this();
    m_timer->Start(m_settings.tickPeriodMs, [weak] {
      if (auto core = weak.lock()) core->Tick();
    });
  }

  // After it returns, nothing reaches the server any more.
  void Stop() {
    // Done before the lock is taken: a running tick needs m_mutex, and waiting for it with the
    // mutex held would never end.
    if (m_timer) m_timer->Cancel();  // waits for a tick that runs
    std::lock_guard lock(m_mutex);
    Disconnect();
    // Events that still arrive find the null pointer and return.
    m_server = nullptr;
  }

  // Handles one event per tick. With both flags set (3), this tick handles the loss and leaves 2,
  // and the next one handles the change. A flag takes the place of the ordinary tick, so that tick
  // runs no window check. Each flag is cleared before its event, so a change noted meanwhile gets
  // a tick of its own.
  void Tick() {
    std::lock_guard lock(m_mutex);
    if (!m_server) return;
    if (m_flags.load() & kInterfaceLostFlag) {
      m_flags.fetch_and(static_cast<std::uint8_t>(~kInterfaceLostFlag));
      HandleEvent(eInterfaceLost, nullptr);
    } else if (m_flags.load() & kNetworkChangedFlag) {
      m_flags.fetch_and(static_cast<std::uint8_t>(~kNetworkChangedFlag));
      HandleEvent(eNetworkChanged, nullptr);
    } else {
      HandleEvent(eTick, nullptr);
    }
  }

  // On the server's tick, while the server holds the manager.
  void NetworkChanged(CServer& server) {
    std::int32_t index = -1;
    // A change is added to what is pending, while a loss replaces it. A loss is noted only while
    // connected, when the stored index is not -1.
    if (server.FindClusterInterfaceIndex(index)) m_flags.fetch_or(kNetworkChangedFlag);
    else if (m_interfaceIndex.load() != -1) m_flags.store(kInterfaceLostFlag);
  }

  // Waits for an event being handled. The mutex is not recursive, so this must not be called from
  // a server method that such an event calls.
  State GetState() const {
    std::lock_guard lock(m_mutex);
    return m_state;
  }
  std::uint16_t GetPriority() const {
    std::lock_guard lock(m_mutex);
    return m_priority;
  }
  std::uint64_t GetDropped() const { return m_dropped.load(); }

 private:
  using Clock = std::uint64_t;

  static Clock Now() { return plat::Clock().NowMs(); }
  // Whole seconds, rounded down: a test for more than 5 is still false at 5999 ms and true from
  // 6000 ms.
  std::uint64_t ElapsedSeconds(State state) const { return (Now() - m_stamps[state]) / 1000; }

  // Entering the current state again does nothing and does not restart its window. eAlone takes no
  // stamp because it has no window.
  void SetState(State next) {
    if (next == m_state) return;
    m_state = next;
    switch (next) {
      case eJoining:
        m_stamps[next] = Now();
        Disconnect();
        break;
      case eAlone: Disconnect(); break;
      case eMaster:
        m_stamps[next] = Now();
        // Sent at once rather than on the next tick, so members still electing or yielded turn
        // slave as soon as they hear it.
        SendHeartbeat();
        break;
      case eElecting:
        m_stamps[next] = Now();
        // Every election starts with a new draw and no known peers, so members heard in an earlier
        // one restart the window again.
        m_priority = m_settings.drawPriority();
        m_peers.clear();
        break;
      default: m_stamps[next] = Now(); break;
    }
    // A member without peers acts as master too, so moving between eAlone and eMaster leaves the
    // server's role as it was.
    const bool master = next == eAlone || next == eMaster;
    m_server->SetClusterState(master ? CClient::Master : CClient::Slave);
  }

  // The windows add up when a master falls silent: with its last heartbeat at 0 s, a slave starts
  // electing at the first tick from 6 s and, hearing no other member, becomes master at the first
  // tick from about 12 s.
  void HandleEvent(Event event, const cm::CMessage* message) {
    const bool failure = event == eReceiveError || event == eNetworkChanged || event == eInterfaceLost;
    switch (m_state) {
      case eJoining:
        // A failed Connect leaves the state as it is, so each tick tries again until the window
        // closes and the server carries on alone.
        if (ElapsedSeconds(eJoining) > 10) SetState(eAlone);
        else if (Connect()) SetState(eSlave);
        break;
      case eAlone:
        // No election is held here: the first heartbeat reveals any other master, and the eMaster
        // case settles it.
        if ((event == eTick || event == eNetworkChanged) && Connect()) SetState(eMaster);
        break;
      case eSlave:
        if (event == eTick) {
          if (ElapsedSeconds(eSlave) > 5) SetState(eElecting);
        } else if (failure) {
          SetState(eJoining);
        } else if (event == eHeartbeatHeard) {
          m_stamps[eSlave] = Now();
          m_server->NotifyClusterState(true, CClient::Slave);
        }
        break;
      case eMaster:
        if (event == eTick) {
          SendHeartbeat();
          // Past 15 s the master closes its connection through eAlone, and the next tick opens a
          // new one and returns to eMaster with a new window. Its role stays master throughout.
          if (ElapsedSeconds(eMaster) > 15) SetState(eAlone);
        } else if (failure) {
          SetState(eAlone);
        } else if (event == eHeartbeatHeard) {
          // Two masters hear each other, say after a split network has rejoined. One that starts
          // electing while the other still sends heartbeats turns slave on the next of them.
          SetState(eElecting);
        }
        break;
      case eElecting:
        if (event == eTick) {
          if (ElapsedSeconds(eElecting) > 5) SetState(eMaster);
          else Send(cm::eElection, m_priority);
        } else if (failure) {
          SetState(eJoining);
        } else if (event == eHeartbeatHeard) {
          SetState(eSlave);
        } else if (event == eElectionHeard) {
          ElectionStep(*message);
        }
        break;
      case eYielded:
        if (event == eTick) {
          // The winner was not heard from. Going back to eSlave starts that state's window, after
          // which a new election begins.
          if (ElapsedSeconds(eYielded) > 10) SetState(eSlave);
        } else if (failure) {
          SetState(eJoining);
        } else if (event == eHeartbeatHeard) {
          SetState(eSlave);
        }
        break;
    }
  }

  // With 400 drawn here, hearing 900 yields, hearing 100 changes nothing since that sender yields
  // to 400, and hearing 400 draws again, to be sent on the next tick.
  void ElectionStep(const cm::CMessage& message) {
    // Every member newly heard restarts the window, so all have heard each other before it closes.
    if (m_peers.size() < cm::kMaxElectionPeers && m_peers.insert(message.sender).second) m_stamps[eElecting] = Now();
    if (message.priority > m_priority) SetState(eYielded);
    else if (message.priority == m_priority) m_priority = m_settings.drawPriority();
  }

  bool Connect() {
    // Comes first, so every early return below leaves no connection and an interface index of -1.
    Disconnect();
    std::wstring key;
    if (!m_server->GetClusterStreamPrefix(key)) return false;
    std::int32_t index = -1;
    if (!m_server->FindClusterInterfaceIndex(index)) {
      LogWarning(L"Cluster manager connect: Can't get cluster network interface");
      return false;
    }
    const std::wstring interfaceName = m_server->GetClusterInterface();
    std::wstring addressText;
    if (!CNetworkAdapters::Instance().FindAddress(interfaceName, addressText, false)) {
      LogWarning(fmt::format(L"Cluster manager connect: Can't find IP address for interface '{}'", interfaceName));
      return false;
    }
    const std::uint16_t port = ClusterPort();
    udp::CLocalEndpoint local;
    if (!udp::MakeEndpoint(local, addressText, port)) return false;
    // The digest is taken over the key's UTF-8 bytes, so members share a group only when their
    // keys match exactly.
    const udp::Endpoint group(cm::MakeGroupAddress(plat::WideToUtf8String(key)), port);
    std::shared_ptr<cm::IConnection> connection = m_settings.makeConnection(m_strand->context());
    // Raised before Open, which may deliver datagrams before it returns. Their handling waits for
    // m_mutex, held here, so OnReceive already finds m_connection set.
    const std::uint64_t serial = ++m_serial;
    if (!connection || !connection->Open(local, group, MakeReceiveCallable(serial))) {
      // Told at every attempt, as the interface's failures are: the group stays closed until one opens.
      const std::string why = connection ? connection->GetLastError() : std::string("no connection could be made");
      if (connection) connection->Close();
      LogWarning(fmt::format(L"Cluster manager connect: Can't open the cluster group {} port {} on '{}' ({})",
                             plat::Utf8ToWideString(group.address().to_string()), port, addressText,
                             plat::Utf8ToWideString(why.empty() ? std::string("no reason given") : why)));
      return false;
    }
    m_connection = std::move(connection);
    m_interfaceIndex.store(index);
    m_dropLogged = false;
    Send(cm::eJoin, 0);
    return true;
  }

  // The leave message goes out before Close, after which nothing can be sent. A second call finds
  // no connection and sends nothing.
  void Disconnect() {
    m_interfaceIndex.store(-1);
    if (!m_connection) return;
    Send(cm::eLeave, 0);
    // May wait for a receive callable in progress. That one only copies and posts, without taking
    // m_mutex, so waiting with the mutex held comes to an end.
    m_connection->Close();
    m_connection.reset();
  }

  void Send(cm::MessageType type, std::uint16_t priority) {
    if (!m_connection) return;
    cm::CMessage message;
    message.type = type;
    message.sender = m_identifier;
    message.priority = priority;
    // Keeps the low 32 bits of the milliseconds, which wrap after about 49.7 days; no decision
    // here reads the value.
    message.tickCount = static_cast<std::uint32_t>(Now());
    m_connection->Send(cm::EncodeMessage(message));  // a lost message is a missed beat, caught by the windows
  }

  // The server is notified whether or not the datagram went out, so its master state is renewed on
  // each ordinary tick.
  void SendHeartbeat() {
    Send(cm::eHeartbeat, 0);
    m_server->NotifyClusterState(true, CClient::Master);
  }

  // Holds the datagram's own length beside at most 29 copied bytes, so an overlong one is still
  // refused by its count.
  struct CReceived {
    bool error = false;
    bool tooLong = false;
    std::size_t count = 0;
    cm::MessageBytes bytes{};
  };

  // Runs inside the connection's lock on an I/O thread: copies what arrived and posts it to the strand.
  cm::ReceiveCallable MakeReceiveCallable(std::uint64_t serial) {
    // The strand is held by a shared pointer, since a datagram may arrive when the core is gone
    // and the post still needs it.
    std::weak_ptr<CCore> weak = shared_from_this();
    std::shared_ptr<Strand> strand = m_strand;
    return [weak, strand, serial](const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                                  const udp::Endpoint&) {
      CReceived received;
      // An overlong datagram is no receive error: it goes on to be counted as dropped and leaves
      // the state alone.
      received.tooLong = error == boost::asio::error::message_size;
      received.error = error && !received.tooLong;
      received.count = received.tooLong ? udp::kDatagramBytes + 1 : count;
      // A datagram of 40 bytes copies 29 and keeps the count 40, which DecodeMessage refuses.
      if (!received.error && bytes) std::memcpy(received.bytes.data(), bytes, std::min(count, cm::kMessageSize));
      // Handling it right here would take m_mutex inside the connection's lock, while Disconnect
      // takes them the other way round, and the two could block each other.
      boost::asio::post(*strand, [weak, serial, received] {
        if (auto core = weak.lock()) core->OnReceive(serial, received);
      });
    };
  }

  void OnReceive(std::uint64_t serial, const CReceived& received) {
    std::lock_guard lock(m_mutex);
    // What an earlier connection heard, or its failure, is no news for this one.
    if (!m_server || serial != m_serial || !m_connection) return;
    if (received.error) {
      HandleEvent(eReceiveError, nullptr);
      return;
    }
    cm::CMessage message;
    if (!cm::DecodeMessage(received.bytes.data(), received.count, message)) {
      m_dropped.fetch_add(1);
      if (!m_dropLogged) {
        m_dropLogged = true;
        LogWarning(fmt::format(L"Cluster manager: dropped a datagram of {} bytes that is no cluster message; "
                               L"further ones are counted, not logged",
                               received.count));
      }
      return;
    }
    if (message.sender == m_identifier) return;  // our own, looped back by the group
    // Join and leave messages, like unknown types, change nothing here.
    if (message.type == cm::eHeartbeat) HandleEvent(eHeartbeatHeard, &message);
    else if (message.type == cm::eElection) HandleEvent(eElectionHeard, &message);
  }

  mutable std::mutex m_mutex;  // everything below but the atomics; held while an event is handled
  CServer* m_server;           // null once the manager has gone
  const cm::Identifier m_identifier;
  Settings m_settings;
  std::shared_ptr<Strand> m_strand;
  std::shared_ptr<CDeadlineTimer> m_timer;
  // 0 is no State; Start replaces it.
  State m_state = static_cast<State>(0);
  std::uint16_t m_priority = 0;
  // When each state's window last began, indexed by State 1-6; slot 0 stays unused.
  Clock m_stamps[7] = {};
  // Senders heard in the current election.
  std::set<cm::Identifier> m_peers;
  std::shared_ptr<cm::IConnection> m_connection;
  std::uint64_t m_serial = 0;  // of the connection the receive callables report for
  bool m_dropLogged = false;
  std::atomic<std::uint8_t> m_flags{0};
  // The connected interface, or -1 without a connection. Atomic because NetworkChanged reads it
  // without the mutex.
  std::atomic<std::int32_t> m_interfaceIndex{-1};
  std::atomic<std::uint64_t> m_dropped{0};
};

CClusterManager::CClusterManager(CServer& server) : CClusterManager(server, Settings()) {}

// m_identifier is declared before m_core, so it is ready when the core copies it.
CClusterManager::CClusterManager(CServer& server, Settings settings)
    : m_server(server), m_identifier(NewIdentifier()), m_core(std::make_shared<CCore>(server, m_identifier, std::move(settings))) {
  m_core->Start();
}

// A handler in progress may keep the core alive a little longer; after Stop it no longer reaches
// the server.
CClusterManager::~CClusterManager() { m_core->Stop(); }

// The server calls this from its tick while it holds its cluster lock, which a handled event may wait for:
// only atomics are touched here, never the manager's lock.
void CClusterManager::OnAdaptersChanged() { m_core->NetworkChanged(m_server); }

void CClusterManager::Tick() { m_core->Tick(); }

CClusterManager::State CClusterManager::GetState() const { return m_core->GetState(); }

std::uint16_t CClusterManager::GetPriority() const { return m_core->GetPriority(); }

std::uint64_t CClusterManager::GetDroppedDatagrams() const { return m_core->GetDropped(); }

// Has an effect only on servers that create their manager afterwards; those managers get the
// default settings, with a timer and the multicast socket.
void CClusterManager::Install() {
  CServer::SetClusterManagerCreator(
      [](CServer& server) -> std::unique_ptr<IClusterManager> { return std::make_unique<CClusterManager>(server); });
}

}  // namespace q7
