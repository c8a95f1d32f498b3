// A UDP transport's connection: binds a socket to a local endpoint, joins the remote group when the remote
// is one on the same port, keeps one receive running while callbacks are installed (deliveries strictly one
// after another, in arrival order, under the connection's lock, each with its own datagram's sender),
// remembers the last sender for replies, and sends to the fixed remote endpoint. A datagram that arrives
// while no callbacks are installed is kept for the next SetCallbacks, not dropped: an input that went silent
// and is started again reads what its source sent meanwhile, from the first datagram on.
#pragma once

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it under C++20

#include <boost/asio/io_context_strand.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/sync.h"
#include "server/transports/udp_socket.h"

namespace q7 {

class CUDPConnection : public std::enable_shared_from_this<CUDPConnection> {
 public:
  using Strand = boost::asio::io_context::strand;
  // False for a datagram refused for its sender, which then does not become the last sender. Null bytes:
  // a datagram longer than udp::kDatagramBytes, of count bytes, which nobody gets to read.
  using DataCallback = std::function<bool(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender)>;
  using ErrorCallback = std::function<void(const udp::ErrorCode& error)>;
  // A datagram was kept because no callbacks were installed (on the delivering thread, the lock held).
  using WaitingCallback = std::function<void()>;

  explicit CUDPConnection(std::shared_ptr<Strand> strand) : m_strand(std::move(strand)) {}
  CUDPConnection(const CUDPConnection&) = delete;
  CUDPConnection& operator=(const CUDPConnection&) = delete;

  virtual ~CUDPConnection() = default;
  virtual void Refresh() = 0;
  virtual bool IsOpen() = 0;
  virtual void Open(bool hostOnly, const udp::Endpoint& local, const udp::Endpoint& remote) = 0;
  virtual std::size_t StartReceive(std::size_t count) = 0;
  virtual void Close() = 0;
  virtual bool Send(const void* bytes, std::size_t count) = 0;
  virtual bool SendToSource(const void* bytes, std::size_t count) = 0;
  // What the kernel dropped for want of receive buffer, summed over the connection's sockets: asked of
  // the kernel, and as the datagrams read so far reported it (no system call; see udp_socket.h).
  virtual std::uint64_t GetDroppedDatagrams() = 0;
  virtual std::uint64_t GetReportedDrops() = 0;

  // When not open yet, the virtual Open with the record; whether the connection is open.
  bool Open(const udp::CLocalEndpoint& local, const udp::Endpoint& remote);
  // Whether it is open on the endpoints its Open was given and no receive has failed since: a closed
  // input may take it up again instead of opening a socket of its own.
  bool IsOpenOn(const udp::CLocalEndpoint& local, const udp::Endpoint& remote);
  // Open, and no receive has failed.
  bool IsUsable() { return !m_failed.load(std::memory_order_acquire) && IsOpen(); }
  // False, changing nothing, when not open; else installs both, delivers the datagrams kept meanwhile (on
  // the calling thread, in arrival order) and starts `count` receives.
  bool SetCallbacks(std::size_t count, DataCallback data, ErrorCallback error);
  // Once this has returned, no old callback runs and no delivery starts a new receive.
  void ClearCallbacks();
  // Called on each datagram kept while no callbacks are installed, until Close. Set before the first receive.
  void SetWaitingCallback(WaitingCallback waiting);
  // Whether datagrams wait for the next SetCallbacks.
  bool HasKept();

 protected:
  // Held by each completion while it runs, so that a callback cleared meanwhile stays valid.
  struct Callbacks {
    DataCallback data;
    ErrorCallback error;
  };
  // A datagram that came while no callbacks were installed; null bytes for an oversized one.
  struct Kept {
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;
    udp::Endpoint sender;
    bool oversized = false;
  };

  // Delivers a kept datagram as its receive would have, without starting another receive.
  virtual void DeliverKept(const Kept& kept) = 0;
  // Keeps a datagram for the next SetCallbacks and tells the waiting callback (lock held).
  void Keep(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender);
  // Close's part here, once no delivery runs any more: the waiting callback and the kept datagrams go.
  void ForgetKept();

  plat::CriticalSection m_lock;  // the callbacks; recursive, a callback may clear them on its own thread
  std::shared_ptr<const Callbacks> m_callbacks;
  std::vector<Kept> m_kept;  // under m_lock
  WaitingCallback m_waiting;  // under m_lock
  std::atomic<bool> m_failed{false};  // a receive ended with an error
  udp::CLocalEndpoint m_openedOn;  // what Open was given, under m_lock
  udp::Endpoint m_openedTo;
  std::shared_ptr<Strand> m_strand;
};

template <class Socket>
class CUDPConnectionImpl final : public CUDPConnection, private udp::IReceiver {
 public:
  explicit CUDPConnectionImpl(std::shared_ptr<Strand> strand);
  ~CUDPConnectionImpl() override;

  void Refresh() override { m_socket.Refresh(); }
  bool IsOpen() override { return m_socket.IsOpen(); }
  void Open(bool hostOnly, const udp::Endpoint& local, const udp::Endpoint& remote) override;
  std::size_t StartReceive(std::size_t count) override;
  void Close() override {
    m_socket.Close();  // no delivery runs once it has returned
    m_portClaim.reset();
    ForgetKept();
  }
  bool Send(const void* bytes, std::size_t count) override;
  bool SendToSource(const void* bytes, std::size_t count) override;
  std::uint64_t GetDroppedDatagrams() override { return m_socket.GetDroppedDatagrams(); }
  std::uint64_t GetReportedDrops() override { return m_socket.GetReportedDrops(); }

  Socket& GetSocket() { return m_socket; }
  // The source of the last datagram received without error and not refused (the destination of SendToSource).
  udp::Endpoint GetLastSender() const {
    std::lock_guard lock(m_senderLock);
    return m_lastSender;
  }

 private:
  void OnDatagram(const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                  const udp::Endpoint& sender) override;
  void DeliverKept(const Kept& kept) override;
  // The data callback with a datagram, then the last sender; false when no callbacks are installed.
  bool Deliver(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender, bool oversized, bool receiveNext);

  Socket m_socket;
  std::shared_ptr<const udp::Endpoint> m_portClaim;  // a unicast receiver's hold on its port, from the open to the close
  udp::Endpoint m_remote;
  udp::Endpoint m_lastSender;
  mutable std::mutex m_senderLock;  // the last sender
};

extern template class CUDPConnectionImpl<udp::CSocket>;
extern template class CUDPConnectionImpl<udp::CAnySocket>;

// A unicast input's hold on its receive endpoint against the other inputs of this process, released when
// the last copy goes; null, with the holder's endpoint, while another input's endpoint overlaps it (the same
// port, and the same address or a wildcard on either side).
std::shared_ptr<const udp::Endpoint> ClaimReceivePort(const udp::Endpoint& local, udp::Endpoint* holder);

// The all-interfaces connection for an unspecified address (0.0.0.0, or :: without scope), else one socket.
std::shared_ptr<CUDPConnection> CreateUDPConnection(const udp::Address& local, std::shared_ptr<CUDPConnection::Strand> strand);

}  // namespace q7
