#include "server/transports/udp_connection.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>
#include <vector>

#include "common/app/log_mgr.h"
#include "server/transports/transport_log.h"

namespace q7 {

namespace {

// The receive endpoints that unicast inputs of this process hold. Every socket shares its port (a sender
// to a receiver on this host binds the receiver's port too), so the kernel would let a second input bind
// and split the first one's datagrams: the second is refused here instead.
struct Claims {
  std::mutex lock;
  std::vector<udp::Endpoint> held;
};

Claims& ReceiveClaims() {
  static Claims* claims = new Claims();  // never destroyed: connections may close during exit
  return *claims;
}

// Two endpoints of one port overlap when either is a wildcard or their addresses are the same.
bool Overlap(const udp::Endpoint& a, const udp::Endpoint& b) {
  if (a.port() != b.port()) return false;
  const udp::Address x = udp::Unmapped(a.address());
  const udp::Address y = udp::Unmapped(b.address());
  return x.is_unspecified() || y.is_unspecified() || x == y;
}

}  // namespace

std::shared_ptr<const udp::Endpoint> ClaimReceivePort(const udp::Endpoint& local, udp::Endpoint* holder) {
  Claims& claims = ReceiveClaims();
  std::lock_guard lock(claims.lock);
  for (const udp::Endpoint& held : claims.held) {
    if (!Overlap(held, local)) continue;
    if (holder != nullptr) *holder = held;
    return nullptr;
  }
  claims.held.push_back(local);
  return std::shared_ptr<const udp::Endpoint>(new udp::Endpoint(local), [](const udp::Endpoint* claimed) {
    Claims& all = ReceiveClaims();
    {
      std::lock_guard release(all.lock);
      for (auto it = all.held.begin(); it != all.held.end(); ++it) {
        if (*it != *claimed) continue;
        all.held.erase(it);
        break;
      }
    }
    delete claimed;
  });
}

bool CUDPConnection::Open(const udp::CLocalEndpoint& local, const udp::Endpoint& remote) {
  if (!IsOpen()) {
    Open(local.IsHostOnly(), local.GetEndpoint(), remote);
    plat::CriticalSectionLock lock(m_lock);
    m_openedOn = local;
    m_openedTo = remote;
  }
  return IsOpen();
}

bool CUDPConnection::IsOpenOn(const udp::CLocalEndpoint& local, const udp::Endpoint& remote) {
  if (!IsUsable()) return false;
  plat::CriticalSectionLock lock(m_lock);
  return m_openedOn.GetEndpoint() == local.GetEndpoint() && m_openedOn.IsHostOnly() == local.IsHostOnly() &&
         m_openedTo == remote;
}

bool CUDPConnection::SetCallbacks(std::size_t count, DataCallback data, ErrorCallback error) {
  if (!IsOpen()) return false;
  std::vector<Kept> kept;
  {
    plat::CriticalSectionLock lock(m_lock);
    m_callbacks = std::make_shared<const Callbacks>(Callbacks{std::move(data), std::move(error)});
    kept.swap(m_kept);
  }
  // No receive waits while datagrams are kept (the one that kept them ended the chain), so these go
  // first; one that a callback stops midway is kept again, ahead of what follows.
  for (const Kept& datagram : kept) DeliverKept(datagram);
  StartReceive(count);
  return true;
}

void CUDPConnection::SetWaitingCallback(WaitingCallback waiting) {
  plat::CriticalSectionLock lock(m_lock);
  m_waiting = std::move(waiting);
}

bool CUDPConnection::HasKept() {
  plat::CriticalSectionLock lock(m_lock);
  return !m_kept.empty();
}

void CUDPConnection::Keep(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender) {
  Kept& kept = m_kept.emplace_back();
  kept.count = count;
  kept.sender = sender;
  kept.oversized = bytes == nullptr;
  if (bytes != nullptr) kept.bytes.assign(bytes, bytes + count);
  if (m_waiting) m_waiting();
}

void CUDPConnection::ForgetKept() {
  plat::CriticalSectionLock lock(m_lock);
  m_waiting = nullptr;
  m_kept.clear();
}

void CUDPConnection::ClearCallbacks() {
  std::shared_ptr<const Callbacks> old;
  plat::CriticalSectionLock lock(m_lock);
  old = std::move(m_callbacks);  // a callback running on this thread keeps its own reference
  m_callbacks = nullptr;
}

template <class Socket>
CUDPConnectionImpl<Socket>::CUDPConnectionImpl(std::shared_ptr<Strand> strand)
    : CUDPConnection(std::move(strand)), m_socket(m_strand->context()) {}

template <class Socket>
CUDPConnectionImpl<Socket>::~CUDPConnectionImpl() = default;

template <class Socket>
void CUDPConnectionImpl<Socket>::Open(bool hostOnly, const udp::Endpoint& local, const udp::Endpoint& remote) {
  // Every port is shared: a sender to a receiver on this host binds the receiver's port too. A receiver of
  // a unicast port (no remote) claims it from the other inputs of this process first.
  m_socket.SetSharedPort(true);
  if (udp::IsUnspecifiedAddress(remote.address())) {
    udp::Endpoint holder;
    m_portClaim = ClaimReceivePort(local, &holder);
    if (!m_portClaim) {
      LogTransportError(fmt::format("UDP connection on {} port {}: the port is already in use by another socket (an "
                                    "input on {} receives on it)",
                                    local.address().to_string(), local.port(), holder.address().to_string()));
      return;
    }
  }
  try {
    m_socket.Open(udp::CLocalEndpoint(local, hostOnly));
    if (udp::IsMulticastAddress(remote.address()) && remote.port() == local.port()) m_socket.JoinGroup(remote.address());
  } catch (const std::exception& e) {
    const auto* failure = dynamic_cast<const boost::system::system_error*>(&e);
    if (failure != nullptr && failure->code() == boost::asio::error::address_in_use)
      LogTransportError(fmt::format("UDP connection on {} port {}: the port is already in use by another socket ({})",
                                    local.address().to_string(), local.port(), e.what()));
    else
      LogTransportError(fmt::format("UDP connection on {} port {}: {}", local.address().to_string(), local.port(), e.what()));
    m_socket.Close();
    m_portClaim.reset();
    return;
  }
  m_remote = remote;
}

template <class Socket>
std::size_t CUDPConnectionImpl<Socket>::StartReceive(std::size_t count) {
  // The receive shares the connection's ownership (an aliasing pointer: no allocation per datagram).
  // Throws std::bad_weak_ptr when the connection is not owned by a shared pointer.
  const udp::Receiver self(shared_from_this(), static_cast<udp::IReceiver*>(this));
  for (std::size_t i = 0; i < count; ++i) m_socket.StartReceive(self);
  return count;
}

template <class Socket>
void CUDPConnectionImpl<Socket>::OnDatagram(const udp::ErrorCode& error, const std::uint8_t* bytes, std::size_t count,
                                            const udp::Endpoint& sender) {
  // A datagram too long to take is handed on as such; the receive goes on.
  const bool oversized = error == boost::asio::error::message_size;
  if (!error || oversized) {
    Deliver(oversized ? nullptr : bytes, count, sender, oversized, true);
    return;
  }
  // Aborted is a close's doing, not the socket's: the connection may still be taken up again.
  if (error != boost::asio::error::operation_aborted) m_failed.store(true, std::memory_order_release);
  plat::CriticalSectionLock lock(m_lock);
  const std::shared_ptr<const Callbacks> callbacks = m_callbacks;
  if (callbacks && callbacks->error) callbacks->error(error);
}

template <class Socket>
void CUDPConnectionImpl<Socket>::DeliverKept(const Kept& kept) {
  Deliver(kept.oversized ? nullptr : kept.bytes.data(), kept.count, kept.sender, kept.oversized, false);
}

template <class Socket>
bool CUDPConnectionImpl<Socket>::Deliver(const std::uint8_t* bytes, std::size_t count, const udp::Endpoint& sender,
                                         bool oversized, bool receiveNext) {
  bool taken = true;
  {
    plat::CriticalSectionLock lock(m_lock);
    const std::shared_ptr<const Callbacks> callbacks = m_callbacks;
    if (!callbacks || !callbacks->data) {
      // Silent or stopped: the chain ends here, and the datagram waits for the next start.
      Keep(bytes, count, sender);
      return false;
    }
    taken = callbacks->data(bytes, count, sender);
    // Cleared by the callback itself (state 2): the chain ends with this datagram.
    if (receiveNext && m_callbacks == callbacks) StartReceive(1);
  }
  if (!oversized && taken) {  // an oversized datagram's sender does not become the last sender
    std::lock_guard lock(m_senderLock);
    m_lastSender = sender;
  }
  return true;
}

template <class Socket>
bool CUDPConnectionImpl<Socket>::Send(const void* bytes, std::size_t count) {
  return m_socket.SendTo(bytes, count, m_remote) == count;
}

template <class Socket>
bool CUDPConnectionImpl<Socket>::SendToSource(const void* bytes, std::size_t count) {
  udp::Endpoint to;
  {
    std::lock_guard lock(m_senderLock);
    to = m_lastSender;
  }
  return m_socket.SendTo(bytes, count, to) == count;
}

template class CUDPConnectionImpl<udp::CSocket>;
template class CUDPConnectionImpl<udp::CAnySocket>;

std::shared_ptr<CUDPConnection> CreateUDPConnection(const udp::Address& local, std::shared_ptr<CUDPConnection::Strand> strand) {
  const bool any = local.is_v4() ? local.is_unspecified() : local.is_unspecified() && local.to_v6().scope_id() == 0;
  if (any) return std::make_shared<CUDPConnectionImpl<udp::CAnySocket>>(std::move(strand));
  return std::make_shared<CUDPConnectionImpl<udp::CSocket>>(std::move(strand));
}

}  // namespace q7
