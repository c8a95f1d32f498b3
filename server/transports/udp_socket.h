// The UDP socket layer under the UDP connection: one socket on one local endpoint (CSocket), or one
// socket per usable adapter standing for "all interfaces" (CAnySocket), and the local-endpoint record with
// its host-only flag that adapter names and indexes resolve to.
//
// Linux rules the layer keeps, so that a socket behaves as the settings mean it to:
// - a socket bound to a unicast address never receives multicast, so a socket that joins a group is bound
//   again to the group's address; it keeps its logical local endpoint (adapter address, real port);
// - every socket has IP(V6)_MULTICAST_ALL off, so it receives only the groups it joined itself;
// - an any-socket's adapter sockets are bound to their device, else a datagram arriving on one adapter
//   reaches every adapter's socket;
// - a socket of one adapter sends its multicast through that adapter (IP(V6)_MULTICAST_IF);
// - a host-only socket never puts a datagram on the wire: unicast goes only to this host's addresses, and an
//   IPv6 group it sends to is joined on its interface (the kernel drops a hop-limit-0 datagram only once it
//   has made the local copy for a joined group).
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace q7::udp {

using Endpoint = boost::asio::ip::udp::endpoint;
using Address = boost::asio::ip::address;
using ErrorCode = boost::system::error_code;

// The receive buffer every socket asks for.
inline constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
// The send buffer every socket asks for.
inline constexpr int kSendBufferBytes = 8 * 1024 * 1024;
// The largest datagram taken; a longer one completes its receive with message_size.
inline constexpr std::size_t kDatagramBytes = 2048;

bool IsMulticastAddress(const Address& address);
bool IsUnspecifiedAddress(const Address& address);
// The IPv4 address an IPv4-mapped IPv6 address stands for; any other address as it is.
Address Unmapped(const Address& address);
// Whether a datagram's source is the expected address: IPv4-mapped addresses as their IPv4 ones, and an
// expected IPv6 address without scope matches on every adapter.
bool IsSameSource(const Address& expected, const Address& source);

class CLocalEndpoint {
 public:
  CLocalEndpoint() { Clear(); }
  explicit CLocalEndpoint(const Endpoint& endpoint, bool hostOnly = false) : m_endpoint(endpoint), m_hostOnly(hostOnly) {}

  void Clear() {
    m_endpoint = Endpoint(boost::asio::ip::address_v4::any(), 0);
    m_hostOnly = false;
  }
  void Set(const Endpoint& endpoint) { Set(endpoint, false); }
  void Set(const Endpoint& endpoint, bool hostOnly) {
    m_endpoint = endpoint;
    m_hostOnly = hostOnly;
  }
  bool IsHostOnly() const { return m_hostOnly; }
  const Endpoint& GetEndpoint() const { return m_endpoint; }

 private:
  Endpoint m_endpoint;
  bool m_hostOnly = false;
};

// A numeric IPv4 or IPv6 address (IPv6 with "%scope"); the record is left as it was on failure.
bool MakeEndpoint(CLocalEndpoint& record, const std::wstring& address, std::uint16_t port);
// The adapter of that display name (empty: all interfaces; "Loopback Interface": the usable adapter with
// the lowest IPv6 index, host only). False, the record untouched, for a name the adapter list lacks.
bool ResolveEndpoint(CLocalEndpoint& record, const std::wstring& adapterName, std::uint16_t port, bool preferIPv4);
// The first IPv6 address of the adapter with that IPv6 index; index 0: the lowest-index adapter, host only.
bool ResolveEndpointByIndex(CLocalEndpoint& record, std::uint32_t interfaceIndex, std::uint16_t port);
// Whether the endpoint's address is the named adapter's IPv6 address ("::" for an empty name).
bool IsAdapterAddress(const Endpoint& endpoint, const std::wstring& adapterName);

// What a receive delivers to: (error, bytes, count, sender), the bytes valid only during the call.
// message_size reports a datagram longer than kDatagramBytes, with its length as count and no bytes; the
// socket stays open for the next one.
class IReceiver {
 public:
  virtual void OnDatagram(const ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                          const Endpoint& sender) = 0;

 protected:
  ~IReceiver() = default;
};
// A receive that waits holds its receiver's owner (usually through an aliasing pointer), so the owner
// outlives every delivery; moving and copying it allocates nothing.
using Receiver = std::shared_ptr<IReceiver>;

// CSocket and CAnySocket offer the same operations (the connection is a template over them):
// - Open raises the socket library's error when the socket cannot be opened, set up or bound;
// - StartReceive starts one receive: the receiver gets the next datagram, an error, or operation_aborted
//   after Close; datagrams are read and delivered on a reading thread of the socket's own ("Q7 UDP read"),
//   started by the first receive (a socket that only sends has none), whose descriptor no pool thread
//   watches;
// - Close from another thread wakes and joins the reading thread, so no delivery runs once it returns
//   (the caller must hold no lock a delivery takes); a Close within a delivery ends the reads as that
//   delivery returns;
// - SendTo returns the count sent, 0 on any error; within a completion scope (CCompletionScope: a read's
//   delivery, an item's drain) the datagram is kept and sent, in order, with the others of the scope when
//   it closes (sendmmsg; a large batch from the socket's sending thread, "Q7 UDP send", where the process
//   may use more than one processor), and a kept one the kernel refused makes a later SendTo return 0 (the
//   next one outside a scope at the latest: it waits for the sending thread);
// - GetDroppedDatagrams sums what the kernel dropped because the receive buffer was full, asking the
//   kernel (a system call per socket); GetReportedDrops sums what the datagrams read so far reported
//   (SO_RXQ_OVFL: no system call, but blind to drops after the last datagram queued);
// - SetSharedPort (before Open): the port may be bound by other sockets too (SO_REUSEADDR), as group
//   members on one port must, and a sender that binds the port of a receiver on this host; the connection
//   keeps a second unicast input of this process off a port that an input holds.

class CSocket final {
 public:
  explicit CSocket(boost::asio::io_context& io);
  CSocket(CSocket&& other) noexcept = default;
  CSocket& operator=(CSocket&& other) noexcept = default;
  ~CSocket();

  bool IsOpen();
  void Open(const CLocalEndpoint& record);
  bool JoinGroup(const Address& group);
  void Close();
  // Close, the reading thread handed back (when it is another thread) for the caller to join once it holds
  // no lock a delivery may wait for; until then a delivery may still run.
  std::thread CloseWithoutJoin();
  void StartReceive(Receiver receiver);
  std::size_t SendTo(const void* bytes, std::size_t count, const Endpoint& destination);
  void Refresh() {}
  std::uint64_t GetDroppedDatagrams();
  std::uint64_t GetReportedDrops();

  // Before Open: bind the socket to the adapter that owns the record's address (any-socket adapter sockets).
  void SetBindToDevice(bool bind);
  void SetSharedPort(bool shared);
  // Drops a receive that waits, without calling its callback; queued datagrams stay for the next receive.
  void CancelReceive();
  // The logical local endpoint (adapter address, real port); false when not open.
  bool GetLocalEndpoint(Endpoint& endpoint);
  // Sets the unicast and multicast hop limits to 0 and keeps the host-only send rules.
  void SetHostOnly();
  // What the kernel granted for the receive buffer (getsockopt), 0 when not open.
  int GetReceiveBufferSize();
  // The same for the send buffer.
  int GetSendBufferSize();
  // The unicast and multicast hop limits (time-to-live for IPv4) as the kernel reports them.
  bool GetHopLimits(int& unicast, int& multicast);
  boost::asio::io_context& GetIOContext();

  class Impl;

 private:
  int GetBufferSize(int option);

  std::shared_ptr<Impl> m_impl;
};

class CAnySocket final : private IReceiver {
 public:
  explicit CAnySocket(boost::asio::io_context& io);
  ~CAnySocket();

  bool IsOpen();
  void Open(const CLocalEndpoint& record);
  bool JoinGroup(const Address& group);
  void Close();
  void StartReceive(Receiver receiver);
  std::size_t SendTo(const void* bytes, std::size_t count, const Endpoint& destination);
  void Refresh();
  std::uint64_t GetDroppedDatagrams();
  std::uint64_t GetReportedDrops();

  void SetSharedPort(bool shared);

  // For tests and status: the adapter sockets' logical endpoints, and whether the fallback socket is open.
  std::vector<Endpoint> GetAdapterEndpoints();
  bool IsMainSocketOpen();

 private:
  enum : std::uint16_t { kWorkRebuild = 2, kWorkJoin = 4, kWorkClose = 8 };

  // An adapter socket's datagram: withdraws the other adapter sockets' receives and delivers to the target.
  void OnDatagram(const ErrorCode& error, const std::uint8_t* bytes, std::size_t count, const Endpoint& sender) override;
  // Runs the pending work under the lock; an error is logged and raised as the socket library's error.
  // The sockets it closes leave their reading threads in m_closing, for the public call to end once it has
  // let the lock go (a delivery under way may wait for it). The destructor and Open join them. A receive or
  // a send lets them end on their own: it may run inside a delivery, under a lock that the closed socket's
  // last delivery waits for, and that delivery holds the receiver's owner, so nothing it uses goes.
  void RunPendingWork();
  void CloseSocket(CSocket& socket);
  void EndClosed(bool join);
  void OpenLocked(const CLocalEndpoint& record);
  std::size_t SendToLocked(const void* bytes, std::size_t count, const Endpoint& destination);
  void Rebuild();

  // Guards everything below: the receive path and a sending thread both run the pending work.
  std::recursive_mutex m_mutex;
  CSocket m_main;
  std::vector<std::unique_ptr<CSocket>> m_sockets;
  std::uint16_t m_pending = 0;
  Address m_group;
  std::atomic<std::uint32_t> m_state{0};
  std::uint16_t m_port = 0;
  bool m_ipv4 = false;
  bool m_sharedPort = false;
  IReceiver* m_target = nullptr;  // the last receive's receiver, kept alive by the adapter sockets' receives
  // Drops counted by sockets that were closed since, so the sum never goes down.
  std::uint64_t m_closedDrops = 0;
  std::vector<std::thread> m_closing;
};

}  // namespace q7::udp
