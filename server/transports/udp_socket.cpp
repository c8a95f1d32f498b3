#include "server/transports/udp_socket.h"

#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/discovery/adapter_info.h"
#include "server/runtime/run_to_completion.h"
#include "server/net/network_adapters.h"
#include "server/pipeline/buffer_pool.h"
#include "server/transports/transport_log.h"

namespace q7::udp {

namespace asio = boost::asio;
using boost::system::system_error;

namespace {

// Datagrams taken per recvmmsg call, and calls per readiness before the wait is armed again (it fires at
// once while data remains, so other work on the pool gets its turn).
constexpr int kBatch = 32;
constexpr int kMaxBatches = 8;
// Sends kept within a completion scope before they leave in one sendmmsg, and how long a full send
// buffer is waited for.
constexpr std::size_t kSendBatch = 64;
constexpr int kSendWaitMs = 1000;

ErrorCode LastError() { return ErrorCode(errno, boost::system::system_category()); }

void SetOption(int fd, int level, int name, int value, const char* what) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
    throw system_error(LastError(), std::string("setsockopt ") + what);
}

std::vector<vrn::CAdapterInfo::Adapter> CopyAdapters() {
  std::vector<vrn::CAdapterInfo::Adapter> adapters;
  vrn::CAdapterInfo::ForEach(vrn::CAdapterInfo::Get(),
                             [&](const vrn::CAdapterInfo::Adapter& adapter) { adapters.push_back(adapter); });
  return adapters;
}

bool SameAddress(const plat::net::IpAddress& unicast, const Address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return unicast.family == AF_INET && std::memcmp(unicast.bytes.data(), bytes.data(), 4) == 0;
  }
  const auto bytes = address.to_v6().to_bytes();
  return unicast.family == AF_INET6 && std::memcmp(unicast.bytes.data(), bytes.data(), 16) == 0;
}

// The index of the adapter that owns the address (a link-local address names it by its scope); 0 for the
// unspecified address or an address no adapter has.
unsigned InterfaceIndexOf(const Address& address) {
  if (IsUnspecifiedAddress(address)) return 0;
  if (address.is_v6() && address.to_v6().scope_id() != 0) return static_cast<unsigned>(address.to_v6().scope_id());
  for (const auto& adapter : CopyAdapters())
    for (const auto& unicast : adapter.unicast)
      if (SameAddress(unicast, address)) return adapter.ipv6Index;
  return 0;
}

// Loopback, or an address of one of this host's adapters.
bool IsThisHostAddress(const Address& address) {
  if (address.is_loopback()) return true;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return IsThisHostAddress(Unmapped(address));
  CNetworkAdapters::Instance().CheckForChange();
  for (const auto& adapter : CopyAdapters())
    for (const auto& unicast : adapter.unicast)
      if (SameAddress(unicast, address)) return true;
  return false;
}

std::string EndpointText(const Endpoint& endpoint) {
  return endpoint.address().is_v6() ? fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port())
                                    : fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

ErrorCode CodeOf(const std::exception& e) {
  if (const auto* s = dynamic_cast<const system_error*>(&e)) return s->code();
  if (const auto* s = dynamic_cast<const std::system_error*>(&e))
    return ErrorCode(s->code().value(), boost::system::system_category());
  return asio::error::invalid_argument;
}

struct Datagram {
  ErrorCode error;
  void* buffer = nullptr;
  std::size_t count = 0;
  Endpoint sender;
};

}  // namespace

bool IsMulticastAddress(const Address& address) { return address.is_multicast(); }

bool IsUnspecifiedAddress(const Address& address) { return address.is_unspecified(); }

Address Unmapped(const Address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

bool IsSameSource(const Address& expected, const Address& source) {
  const Address want = Unmapped(expected);
  const Address got = Unmapped(source);
  if (want.is_v6() && got.is_v6() && want.to_v6().scope_id() == 0)
    return want.to_v6().to_bytes() == got.to_v6().to_bytes();
  return want == got;
}

bool MakeEndpoint(CLocalEndpoint& record, const std::wstring& address, std::uint16_t port) {
  ErrorCode error;
  const Address parsed = asio::ip::make_address(WideToUtf8(address), error);
  if (error) return false;
  record.Set(Endpoint(parsed, port), false);
  return true;
}

bool ResolveEndpoint(CLocalEndpoint& record, const std::wstring& adapterName, std::uint16_t port, bool preferIPv4) {
  std::wstring text;
  if (!CNetworkAdapters::Instance().FindAddress(adapterName, text, preferIPv4)) return false;
  CLocalEndpoint resolved;
  if (!MakeEndpoint(resolved, text, port)) return false;
  record.Set(resolved.GetEndpoint(), adapterName == CNetworkAdapters::kLoopbackInterface);
  return true;
}

bool ResolveEndpointByIndex(CLocalEndpoint& record, std::uint32_t interfaceIndex, std::uint16_t port) {
  std::wstring text;
  if (!CNetworkAdapters::Instance().FindIPv6AddressByIndex(interfaceIndex, text)) return false;
  CLocalEndpoint resolved;
  if (!MakeEndpoint(resolved, text, port)) return false;
  record.Set(resolved.GetEndpoint(), interfaceIndex == 0);
  return true;
}

bool IsAdapterAddress(const Endpoint& endpoint, const std::wstring& adapterName) {
  std::wstring text;
  if (!CNetworkAdapters::Instance().FindAddress(adapterName, text, false)) return false;
  // Compared as addresses: the text forms of a link-local scope differ ("%10", "%v0").
  ErrorCode error;
  const Address address = asio::ip::make_address(WideToUtf8(text), error);
  return !error && address == endpoint.address();
}

// ---------------------------------------------------------------------------------------------------------
// CSocket

class CSocket::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(asio::io_context& io) : m_io(io), m_socket(io) {
    m_queued.reserve(kBatch + 1);
    m_spare.reserve(kBatch);
  }
  ~Impl() {
    FreeReceiveBuffers();
  }

  void Open(const CLocalEndpoint& record);
  bool JoinGroup(const Address& address);
  void Close();
  void StartReceive(Receiver receiver);
  void CancelReceive();
  std::size_t SendTo(const void* bytes, std::size_t count, const Endpoint& destination);
  void SetHostOnly();
  // Sends what SendTo kept, in order (lock held). A message the kernel refuses is skipped, the others
  // still go; the first failure is kept for the next SendTo to report.
  void FlushSends();
  static void FlushDeferred(void* impl);

  asio::io_context& m_io;
  std::mutex m_mutex;  // the descriptor and everything below; never held while a callback runs
  asio::ip::udp::socket m_socket;
  bool m_joined = false;
  Address m_group;
  Endpoint m_local;  // logical: the address opened on (the adapter's), the port bound
  unsigned m_interfaceIndex = 0;
  bool m_hostOnly = false;
  bool m_bindToDevice = false;
  bool m_sharedPort = false;
  std::vector<Address> m_sendGroups;  // groups a host-only socket joined so that its sends stay local
  // The kernel's drop count of the descriptor: the last datagram read reports it as it was when that
  // datagram was queued (SO_RXQ_OVFL); ReadDrops asks for the current one.
  std::atomic<std::uint32_t> m_drops{0};

  // The kernel's drop count now (SO_MEMINFO), also when no datagram has come since the drops; the last
  // known one while closed.
  std::uint32_t ReadDrops() {
    std::lock_guard lock(m_mutex);
    if (m_socket.is_open()) {
      std::uint32_t info[SK_MEMINFO_VARS] = {};
      socklen_t size = sizeof info;
      if (::getsockopt(m_socket.native_handle(), SOL_SOCKET, SO_MEMINFO, info, &size) == 0 &&
          size > SK_MEMINFO_DROPS * sizeof info[0])
        m_drops.store(info[SK_MEMINFO_DROPS], std::memory_order_relaxed);
    }
    return m_drops.load(std::memory_order_relaxed);
  }

 private:
  // Opens `target` for the family and gives it every option this socket has.
  void SetUp(asio::ip::udp::socket& target, bool ipv6, bool shared);
  void SetHopsZero(asio::ip::udp::socket& target);
  void ArmWait();
  void Post();
  void OnReady(const ErrorCode& error, std::uint64_t generation);
  // Reads one batch into pool buffers at the queue's end; the number queued, 0 when the socket is empty.
  // `emptied`: the kernel had fewer datagrams than the batch asked for.
  int ReadBatch(bool& emptied);
  void FreeReceiveBuffers();
  bool HasQueued() const { return m_next < m_queued.size(); }

  Receiver m_pending;  // the receive that waits for a datagram
  bool m_armed = false;       // a wait or a posted run is outstanding for the current generation
  bool m_delivering = false;  // OnReady's loop runs: a new receive is picked up by it
  std::uint64_t m_generation = 0;  // changes when the descriptor is replaced or closed
  // Read from the kernel, not yet delivered: from m_next on. A batch is read only once all are delivered,
  // so the reserved room always holds it (no allocation per datagram).
  std::vector<Datagram> m_queued;
  std::size_t m_next = 0;
  std::vector<void*> m_spare;     // pool buffers for the next batch

  // Sends made within a completion scope (a drain relaying a read's packets) wait here until the scope's
  // deferred flush, so that a read's copies leave in one system call. The bytes are kSendBatch slots of
  // kDatagramBytes, made on the first kept send and reused.
  struct KeptSend {
    Endpoint destination;
    std::size_t count = 0;
  };
  std::unique_ptr<std::uint8_t[]> m_sendBytes;
  std::array<KeptSend, kSendBatch> m_sends;
  std::size_t m_sendCount = 0;
  ErrorCode m_sendError;  // a kept send that failed, reported by the next SendTo
};

void CSocket::Impl::SetUp(asio::ip::udp::socket& target, bool ipv6, bool shared) {
  target.open(ipv6 ? asio::ip::udp::v6() : asio::ip::udp::v4());
  const int fd = target.native_handle();
  // Members of a group share its port; a unicast port belongs to one socket, so that a second input on
  // it fails to open instead of taking part of the first one's datagrams.
  if (shared) target.set_option(asio::socket_base::reuse_address(true));
  if (ipv6) {
    target.set_option(asio::ip::v6_only(true));
    SetOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0, "IPV6_MULTICAST_ALL");
  } else {
    SetOption(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0, "IP_MULTICAST_ALL");
  }
  SetOption(fd, SOL_SOCKET, SO_RXQ_OVFL, 1, "SO_RXQ_OVFL");
  const int asked = kReceiveBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
    SetOption(fd, SOL_SOCKET, SO_RCVBUF, asked, "SO_RCVBUF");
  // A transmit action sends a burst of copies per receive batch: the kernel caps this at net.core.wmem_max.
  const int sendAsked = kSendBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendAsked, sizeof sendAsked) != 0)
    SetOption(fd, SOL_SOCKET, SO_SNDBUF, sendAsked, "SO_SNDBUF");
  if (m_bindToDevice && m_interfaceIndex != 0)
    SetOption(fd, SOL_SOCKET, SO_BINDTOIFINDEX, static_cast<int>(m_interfaceIndex), "SO_BINDTOIFINDEX");
  if (m_interfaceIndex != 0) {
    if (ipv6) {
      SetOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(m_interfaceIndex), "IPV6_MULTICAST_IF");
    } else {
      ip_mreqn request{};
      request.imr_ifindex = static_cast<int>(m_interfaceIndex);
      if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0)
        throw system_error(LastError(), "setsockopt IP_MULTICAST_IF");
    }
  }
  if (m_hostOnly) SetHopsZero(target);
}

void CSocket::Impl::SetHopsZero(asio::ip::udp::socket& target) {
  const int fd = target.native_handle();
  if (target.local_endpoint().protocol() == asio::ip::udp::v6()) {
    SetOption(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 0, "IPV6_UNICAST_HOPS");
    SetOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 0, "IPV6_MULTICAST_HOPS");
    SetOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1, "IPV6_MULTICAST_LOOP");
  } else {
    // Linux refuses an IPv4 time-to-live of 0: unicast is kept on this host by SendTo instead.
    SetOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, 0, "IP_MULTICAST_TTL");
    SetOption(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1, "IP_MULTICAST_LOOP");
  }
}

void CSocket::Impl::Open(const CLocalEndpoint& record) {
  std::lock_guard lock(m_mutex);
  if (m_socket.is_open()) throw system_error(asio::error::already_open, "UDP socket open");
  const Endpoint& endpoint = record.GetEndpoint();
  m_hostOnly = record.IsHostOnly();
  m_interfaceIndex = InterfaceIndexOf(endpoint.address());
  m_drops.store(0, std::memory_order_relaxed);  // a new descriptor counts from 0
  try {
    SetUp(m_socket, endpoint.address().is_v6(), m_sharedPort);
    m_socket.bind(endpoint);
    m_local = Endpoint(endpoint.address(), m_socket.local_endpoint().port());
  } catch (...) {
    ErrorCode ignored;
    m_socket.close(ignored);
    throw;
  }
  int granted = 0;
  int sendGranted = 0;
  socklen_t size = sizeof granted;
  ::getsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &granted, &size);
  size = sizeof sendGranted;
  ::getsockopt(m_socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &sendGranted, &size);
  LogTransportMessage(kLogWarning,
                      fmt::format("UDP socket {}: receive buffer of {} bytes (asked for {}), send buffer of {} bytes "
                                  "(asked for {})",
                                  EndpointText(m_local), granted, kReceiveBufferBytes, sendGranted, kSendBufferBytes));
}

bool CSocket::Impl::JoinGroup(const Address& address) {
  std::lock_guard lock(m_mutex);
  if (!m_socket.is_open() || !IsMulticastAddress(address)) return false;
  if (address.is_v4() != m_local.address().is_v4())
    throw system_error(asio::error::address_family_not_supported,
                       fmt::format("cannot join group {} on {}", address.to_string(), EndpointText(m_local)));
  Address bound = address;
  if (bound.is_v6()) {
    auto v6 = bound.to_v6();
    if (v6.scope_id() == 0 && (v6.is_multicast_link_local() || v6.is_multicast_node_local())) v6.scope_id(m_interfaceIndex);
    bound = v6;
  }
  if (!IsUnspecifiedAddress(m_local.address())) {
    // A socket bound to the adapter's unicast address would never see the group: bind again to the group.
    FlushSends();
    asio::ip::udp::socket replacement(m_io);
    SetUp(replacement, bound.is_v6(), true);
    replacement.bind(Endpoint(bound, m_local.port()));
    ErrorCode ignored;
    m_socket.close(ignored);
    m_socket = std::move(replacement);
    m_sendGroups.clear();  // memberships of the old descriptor
    ++m_generation;
    if (m_armed) {
      m_armed = false;
      if (m_pending && !m_delivering) {
        m_armed = true;
        HasQueued() ? Post() : ArmWait();
      }
    }
  }
  const int fd = m_socket.native_handle();
  if (address.is_v6()) {
    ipv6_mreq request{};
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&request.ipv6mr_multiaddr, bytes.data(), 16);
    request.ipv6mr_interface = m_interfaceIndex != 0 ? m_interfaceIndex : static_cast<unsigned>(address.to_v6().scope_id());
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request);  // an error is ignored
  } else {
    ip_mreqn request{};
    const auto groupBytes = address.to_v4().to_bytes();
    std::memcpy(&request.imr_multiaddr, groupBytes.data(), 4);
    const auto own = m_local.address().to_v4().to_bytes();
    std::memcpy(&request.imr_address, own.data(), 4);
    request.imr_ifindex = static_cast<int>(m_interfaceIndex);
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);  // an error is ignored
  }
  m_group = address;
  m_joined = true;
  return true;
}

void CSocket::Impl::Close() {
  Receiver pending;
  {
    std::lock_guard lock(m_mutex);
    if (m_socket.is_open()) FlushSends();
    m_sendError.clear();
    ErrorCode ignored;
    if (m_joined && m_socket.is_open()) {
      if (m_group.is_v6()) m_socket.set_option(asio::ip::multicast::leave_group(m_group.to_v6(), m_interfaceIndex), ignored);
      else m_socket.set_option(asio::ip::multicast::leave_group(m_group.to_v4(), m_local.address().to_v4()), ignored);
    }
    m_joined = false;
    m_sendGroups.clear();
    m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m_socket.close(ignored);
    ++m_generation;
    m_armed = false;
    pending = std::move(m_pending);
    m_pending = nullptr;
    FreeReceiveBuffers();
  }
  if (pending)
    asio::post(m_io, [pending = std::move(pending)] {
      pending->OnDatagram(asio::error::operation_aborted, nullptr, 0, Endpoint());
    });
}

void CSocket::Impl::FreeReceiveBuffers() {
  for (std::size_t i = m_next; i < m_queued.size(); ++i) CDatagramPool::Instance().Free(m_queued[i].buffer);
  m_queued.clear();
  m_next = 0;
  for (void* buffer : m_spare) CDatagramPool::Instance().Free(buffer);
  m_spare.clear();
}

void CSocket::Impl::StartReceive(Receiver receiver) {
  Receiver replaced;  // destroyed outside the lock: it may hold the last reference to the owner
  {
    std::lock_guard lock(m_mutex);
    if (m_socket.is_open()) {
      replaced = std::exchange(m_pending, std::move(receiver));
      if (m_delivering || m_armed) return;
      m_armed = true;
      HasQueued() ? Post() : ArmWait();
      return;
    }
  }
  asio::post(m_io, [receiver = std::move(receiver)] {
    receiver->OnDatagram(asio::error::bad_descriptor, nullptr, 0, Endpoint());
  });
}

void CSocket::Impl::CancelReceive() {
  Receiver dropped;  // destroyed outside the lock: it may hold the last reference to the owner
  std::lock_guard lock(m_mutex);
  dropped = std::exchange(m_pending, nullptr);
  if (m_armed && !m_delivering) {
    // The outstanding wait completes for an old generation and is ignored; queued datagrams stay.
    ++m_generation;
    m_armed = false;
    ErrorCode ignored;
    m_socket.cancel(ignored);
  }
}

void CSocket::Impl::ArmWait() {
  m_socket.async_wait(asio::socket_base::wait_read,
                    [self = shared_from_this(), generation = m_generation](const ErrorCode& error) {
                      self->OnReady(error, generation);
                    });
}

void CSocket::Impl::Post() {
  asio::post(m_io, [self = shared_from_this(), generation = m_generation] { self->OnReady(ErrorCode(), generation); });
}

void CSocket::Impl::OnReady(const ErrorCode& error, std::uint64_t generation) {
  // Before the lock: what the deliveries defer runs on this thread, the lock released (at the latest as
  // the scope closes).
  CCompletionScope scope;
  std::unique_lock lock(m_mutex);
  if (generation != m_generation) return;
  m_armed = false;
  if (error) {
    Receiver pending = std::move(m_pending);
    m_pending = nullptr;
    lock.unlock();
    if (pending) pending->OnDatagram(error, nullptr, 0, Endpoint());
    return;
  }
  m_delivering = true;
  bool emptied = false;  // the last read took fewer than it asked for: the socket had no more
  for (int batch = 0;;) {
    while (HasQueued() && m_pending) {
      const Datagram datagram = m_queued[m_next++];
      if (!HasQueued()) {
        m_queued.clear();
        m_next = 0;
      }
      Receiver pending = std::move(m_pending);
      m_pending = nullptr;
      lock.unlock();
      try {
        const bool whole = !datagram.error;
        pending->OnDatagram(datagram.error, whole ? static_cast<const std::uint8_t*>(datagram.buffer) : nullptr,
                            datagram.count, datagram.sender);
      } catch (const std::exception& e) {
        LogTransportError(fmt::format("UDP receive: the handler failed: {}", e.what()));
      }
      CDatagramPool::Instance().Free(datagram.buffer);
      pending = nullptr;  // before the lock: it may hold the last reference to the socket's owner
      lock.lock();
    }
    if (CCompletionScope::HasDeferred()) {  // the read is delivered: its packets go on through their items
      lock.unlock();
      CCompletionScope::RunDeferred();
      lock.lock();
    }
    if (!m_pending || !m_socket.is_open()) break;
    if (batch == kMaxBatches) break;  // the wait fires again at once while data remains
    // No read that would find the socket empty: the wait asks the kernel again as it is armed (an
    // edge-triggered descriptor is modified, which reports what arrived meanwhile).
    if (emptied) break;
    ++batch;
    const int read = ReadBatch(emptied);
    if (read == 0) break;  // empty: wait for readiness
  }
  m_delivering = false;
  if (m_pending && !m_armed && m_socket.is_open()) {
    m_armed = true;
    HasQueued() ? Post() : ArmWait();
  }
}

int CSocket::Impl::ReadBatch(bool& emptied) {
  emptied = false;
  try {
    while (m_spare.size() < static_cast<std::size_t>(kBatch)) m_spare.push_back(CDatagramPool::Instance().Malloc());
  } catch (const std::bad_alloc&) {
    if (m_spare.empty()) {
      m_queued.push_back(Datagram{asio::error::no_buffer_space, nullptr, 0, Endpoint()});
      return 1;
    }
  }
  const int count = static_cast<int>(m_spare.size());
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  sockaddr_storage senders[kBatch];
  alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(std::uint32_t))];
  std::memset(messages, 0, sizeof messages);
  for (int i = 0; i < count; ++i) {
    vectors[i] = iovec{m_spare[static_cast<std::size_t>(i)], kDatagramBytes};
    messages[i].msg_hdr.msg_name = &senders[i];
    messages[i].msg_hdr.msg_namelen = sizeof senders[i];
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_control = control[i];
    messages[i].msg_hdr.msg_controllen = sizeof control[i];
  }
  int received;
  do {
    received = ::recvmmsg(m_socket.native_handle(), messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    m_queued.push_back(Datagram{LastError(), nullptr, 0, Endpoint()});
    return 1;
  }
  for (int i = 0; i < received; ++i) {
    msghdr& header = messages[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        std::uint32_t dropped;
        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
        m_drops.store(dropped, std::memory_order_relaxed);
      }
    Datagram datagram;
    datagram.buffer = m_spare[static_cast<std::size_t>(i)];
    // Too long: reported with its length (MSG_TRUNC gives the datagram's), its bytes never handed on.
    if (messages[i].msg_len > kDatagramBytes || (header.msg_flags & MSG_TRUNC) != 0)
      datagram.error = asio::error::message_size;
    datagram.count = messages[i].msg_len;
    if (header.msg_namelen <= datagram.sender.capacity()) {
      std::memcpy(datagram.sender.data(), &senders[i], header.msg_namelen);
      datagram.sender.resize(header.msg_namelen);
    }
    m_queued.push_back(datagram);
  }
  m_spare.erase(m_spare.begin(), m_spare.begin() + received);
  emptied = received < count;
  return received;
}

std::size_t CSocket::Impl::SendTo(const void* bytes, std::size_t count, const Endpoint& destination) {
  std::lock_guard lock(m_mutex);
  if (!m_socket.is_open()) return 0;
  if (destination.address().is_v4() != m_local.address().is_v4()) return 0;
  ErrorCode error;
  if (m_hostOnly) {
    const Address& to = destination.address();
    if (!to.is_multicast()) {
      if (!IsThisHostAddress(to)) return 0;  // the hop limit alone would not keep it on this host
    } else if (to.is_v6() && std::find(m_sendGroups.begin(), m_sendGroups.end(), to) == m_sendGroups.end()) {
      // Without a member of the group on the sending interface the kernel puts hop limit 0 on the wire.
      ipv6_mreq request{};
      const auto groupBytes = to.to_v6().to_bytes();
      std::memcpy(&request.ipv6mr_multiaddr, groupBytes.data(), 16);
      int outgoing = 0;
      socklen_t size = sizeof outgoing;
      ::getsockopt(m_socket.native_handle(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &outgoing, &size);
      request.ipv6mr_interface = outgoing != 0 ? static_cast<unsigned>(outgoing) : static_cast<unsigned>(to.to_v6().scope_id());
      if (::setsockopt(m_socket.native_handle(), IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) != 0 &&
          errno != EADDRINUSE)
        return 0;
      m_sendGroups.push_back(to);
    }
  }
  if (m_sendError) {  // a kept send failed since the last call
    m_sendError.clear();
    return 0;
  }
  // Within a completion scope the copy waits for the scope's flush (one per socket and scope); beyond
  // the slots the kept ones go first. Outside a scope, or when the scope is full, what is kept goes
  // first and this one at once, so the order holds either way.
  if (count <= kDatagramBytes &&
      CCompletionScope::Defer(&Impl::FlushDeferred, this, std::shared_ptr<void>(shared_from_this()))) {
    if (m_sendCount == kSendBatch) FlushSends();
    if (!m_sendBytes) m_sendBytes = std::make_unique<std::uint8_t[]>(kSendBatch * kDatagramBytes);
    std::memcpy(m_sendBytes.get() + m_sendCount * kDatagramBytes, bytes, count);
    m_sends[m_sendCount++] = KeptSend{destination, count};
    return count;
  }
  FlushSends();
  if (m_sendError) {
    m_sendError.clear();
    return 0;
  }
  const std::size_t sent = m_socket.send_to(asio::buffer(bytes, count), destination, 0, error);
  return error ? 0 : sent;
}

void CSocket::Impl::FlushSends() {
  std::size_t done = 0;
  while (done < m_sendCount && m_socket.is_open()) {
    mmsghdr messages[kSendBatch];
    iovec vectors[kSendBatch];
    std::memset(messages, 0, sizeof messages);
    const std::size_t count = m_sendCount - done;
    for (std::size_t i = 0; i < count; ++i) {
      KeptSend& send = m_sends[done + i];
      vectors[i] = iovec{m_sendBytes.get() + (done + i) * kDatagramBytes, send.count};
      messages[i].msg_hdr.msg_name = send.destination.data();
      messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(send.destination.size());
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(m_socket.native_handle(), messages, static_cast<unsigned>(count), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full send buffer on a non-blocking descriptor: wait for room, as a single send would.
      pollfd wait{m_socket.native_handle(), POLLOUT, 0};
      if (::poll(&wait, 1, kSendWaitMs) > 0) continue;
      if (!m_sendError) m_sendError = asio::error::timed_out;
      break;
    }
    // The first message was refused: it is skipped, the rest still go.
    if (!m_sendError) m_sendError = sent < 0 ? LastError() : ErrorCode(asio::error::no_buffer_space);
    ++done;
  }
  m_sendCount = 0;
}

void CSocket::Impl::FlushDeferred(void* impl) {
  auto* self = static_cast<Impl*>(impl);
  std::lock_guard lock(self->m_mutex);
  self->FlushSends();
}

void CSocket::Impl::SetHostOnly() {
  std::lock_guard lock(m_mutex);
  m_hostOnly = true;
  if (m_socket.is_open()) SetHopsZero(m_socket);
}

CSocket::CSocket(asio::io_context& io) : m_impl(std::make_shared<Impl>(io)) {}

CSocket::~CSocket() {
  if (m_impl) m_impl->Close();
}

bool CSocket::IsOpen() {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_socket.is_open();
}

void CSocket::Open(const CLocalEndpoint& record) { m_impl->Open(record); }

bool CSocket::JoinGroup(const Address& group) { return m_impl->JoinGroup(group); }

void CSocket::Close() { m_impl->Close(); }

void CSocket::StartReceive(Receiver receiver) { m_impl->StartReceive(std::move(receiver)); }

std::size_t CSocket::SendTo(const void* bytes, std::size_t count, const Endpoint& destination) {
  return m_impl->SendTo(bytes, count, destination);
}

std::uint64_t CSocket::GetDroppedDatagrams() { return m_impl->ReadDrops(); }

std::uint64_t CSocket::GetReportedDrops() { return m_impl->m_drops.load(std::memory_order_relaxed); }

void CSocket::SetBindToDevice(bool bind) {
  std::lock_guard lock(m_impl->m_mutex);
  m_impl->m_bindToDevice = bind;
}

void CSocket::SetSharedPort(bool shared) {
  std::lock_guard lock(m_impl->m_mutex);
  m_impl->m_sharedPort = shared;
}

void CSocket::CancelReceive() { m_impl->CancelReceive(); }

bool CSocket::GetLocalEndpoint(Endpoint& endpoint) {
  std::lock_guard lock(m_impl->m_mutex);
  if (!m_impl->m_socket.is_open()) return false;
  endpoint = m_impl->m_local;
  return true;
}

void CSocket::SetHostOnly() { m_impl->SetHostOnly(); }

int CSocket::GetBufferSize(int option) {
  std::lock_guard lock(m_impl->m_mutex);
  if (!m_impl->m_socket.is_open()) return 0;
  int granted = 0;
  socklen_t size = sizeof granted;
  ::getsockopt(m_impl->m_socket.native_handle(), SOL_SOCKET, option, &granted, &size);
  return granted;
}

int CSocket::GetReceiveBufferSize() { return GetBufferSize(SO_RCVBUF); }

int CSocket::GetSendBufferSize() { return GetBufferSize(SO_SNDBUF); }

bool CSocket::GetHopLimits(int& unicast, int& multicast) {
  std::lock_guard lock(m_impl->m_mutex);
  if (!m_impl->m_socket.is_open()) return false;
  const int fd = m_impl->m_socket.native_handle();
  const bool v6 = m_impl->m_local.address().is_v6();
  socklen_t size = sizeof unicast;
  if (::getsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_UNICAST_HOPS : IP_TTL, &unicast, &size) != 0) return false;
  if (v6) {
    size = sizeof multicast;
    return ::getsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &multicast, &size) == 0;
  }
  unsigned char ttl = 0;
  size = sizeof ttl;
  if (::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &size) != 0) return false;
  multicast = ttl;
  return true;
}

asio::io_context& CSocket::GetIOContext() { return m_impl->m_io; }

// ---------------------------------------------------------------------------------------------------------
// CAnySocket

CAnySocket::CAnySocket(asio::io_context& io) : m_main(io) {}

CAnySocket::~CAnySocket() {
  std::lock_guard lock(m_mutex);
  m_pending |= kWorkClose;
  try {
    RunPendingWork();
  } catch (const std::exception&) {
    // logged by RunPendingWork; the sockets close with their objects
  }
}

bool CAnySocket::IsOpen() { return m_state.load(std::memory_order_acquire) != 0; }

void CAnySocket::Open(const CLocalEndpoint& record) {
  std::lock_guard lock(m_mutex);
  m_port = record.GetEndpoint().port();
  m_ipv4 = record.GetEndpoint().address().is_v4();
  m_state = 1;
  m_pending |= kWorkRebuild;
  // Bound now, so that a port another socket holds fails the open rather than every receive.
  try {
    RunPendingWork();
  } catch (...) {
    m_pending = kWorkClose;
    RunPendingWork();
    throw;
  }
}

void CAnySocket::SetSharedPort(bool shared) {
  std::lock_guard lock(m_mutex);
  m_sharedPort = shared;
  m_main.SetSharedPort(shared);
}

bool CAnySocket::JoinGroup(const Address& group) {
  if (!IsMulticastAddress(group)) return false;
  std::lock_guard lock(m_mutex);
  m_group = group;
  m_state = 2;
  m_pending |= kWorkJoin;
  return true;
}

void CAnySocket::Close() {
  std::lock_guard lock(m_mutex);
  m_main.CancelReceive();
  for (auto& socket : m_sockets) socket->CancelReceive();
  m_pending = kWorkClose;
}

void CAnySocket::Refresh() {
  std::lock_guard lock(m_mutex);
  m_pending |= kWorkRebuild;
}

void CAnySocket::StartReceive(Receiver receiver) {
  std::unique_lock lock(m_mutex);
  try {
    RunPendingWork();
  } catch (const system_error& e) {
    lock.unlock();
    asio::post(m_main.GetIOContext(), [receiver = std::move(receiver), code = e.code()] {
      receiver->OnDatagram(code, nullptr, 0, Endpoint());
    });
    return;
  }
  // The first datagram on any adapter withdraws the receives waiting on the others; the caller then starts
  // one new set. A datagram already taken by another socket is still delivered. Each adapter socket's
  // receive shares the ownership the caller's receiver holds, and delivers through this socket.
  m_target = receiver.get();
  const Receiver relay(receiver, static_cast<IReceiver*>(this));
  if (m_sockets.empty()) {
    m_main.StartReceive(relay);
  } else {
    for (auto& socket : m_sockets) socket->StartReceive(relay);
  }
  lock.unlock();  // the receiver may hold the last reference to this socket's owner
  receiver.reset();
}

void CAnySocket::OnDatagram(const ErrorCode& error, const std::uint8_t* bytes, std::size_t count, const Endpoint& sender) {
  if (error == asio::error::operation_aborted) return;
  IReceiver* target;
  {
    std::lock_guard lock(m_mutex);
    for (auto& socket : m_sockets) socket->CancelReceive();
    target = m_target;
  }
  target->OnDatagram(error, bytes, count, sender);
}

std::size_t CAnySocket::SendTo(const void* bytes, std::size_t count, const Endpoint& destination) {
  if (IsUnspecifiedAddress(destination.address()) || !IsOpen()) return 0;
  std::lock_guard lock(m_mutex);
  try {
    RunPendingWork();
  } catch (const system_error&) {
    return 0;
  }
  if (m_state == 0) return 0;  // the close step ran: there is no socket to send on
  if (m_sockets.empty()) {
    m_main.SendTo(bytes, count, destination);
  } else {
    for (auto& socket : m_sockets) socket->SendTo(bytes, count, destination);
  }
  return count;
}

std::uint64_t CAnySocket::GetDroppedDatagrams() {
  std::lock_guard lock(m_mutex);
  std::uint64_t sum = m_closedDrops + (m_main.IsOpen() ? m_main.GetDroppedDatagrams() : 0);
  for (auto& socket : m_sockets) sum += socket->GetDroppedDatagrams();
  return sum;
}

std::uint64_t CAnySocket::GetReportedDrops() {
  std::lock_guard lock(m_mutex);
  std::uint64_t sum = m_closedDrops + (m_main.IsOpen() ? m_main.GetReportedDrops() : 0);
  for (auto& socket : m_sockets) sum += socket->GetReportedDrops();
  return sum;
}

std::vector<Endpoint> CAnySocket::GetAdapterEndpoints() {
  std::lock_guard lock(m_mutex);
  std::vector<Endpoint> endpoints;
  for (auto& socket : m_sockets) {
    Endpoint endpoint;
    if (socket->GetLocalEndpoint(endpoint)) endpoints.push_back(endpoint);
  }
  return endpoints;
}

bool CAnySocket::IsMainSocketOpen() {
  std::lock_guard lock(m_mutex);
  return m_main.IsOpen();
}

void CAnySocket::RunPendingWork() {
  try {
    if (m_pending & kWorkClose) {
      if (m_main.IsOpen()) m_closedDrops += m_main.GetDroppedDatagrams();
      m_main.Close();
      for (auto& socket : m_sockets) {
        m_closedDrops += socket->GetDroppedDatagrams();
        socket->Close();
      }
      m_sockets.clear();
      m_state = 0;
      m_pending &= static_cast<std::uint16_t>(~kWorkClose);
    }
    if (m_pending & kWorkRebuild) Rebuild();
    if (m_pending & kWorkJoin) {
      for (auto& socket : m_sockets) socket->JoinGroup(m_group);
      m_pending &= static_cast<std::uint16_t>(~kWorkJoin);
    }
  } catch (const std::exception& e) {
    LogTransportError(fmt::format("UDP sockets of all interfaces, port {}: {}", m_port, e.what()));
    throw system_error(CodeOf(e));
  }
}

void CAnySocket::Rebuild() {
  std::vector<Endpoint> stale;
  for (auto it = m_sockets.begin(); it != m_sockets.end();) {
    Endpoint endpoint;
    if (!(*it)->IsOpen() || !(*it)->GetLocalEndpoint(endpoint)) {
      m_closedDrops += (*it)->GetDroppedDatagrams();
      it = m_sockets.erase(it);
    } else {
      stale.push_back(endpoint);
      ++it;
    }
  }
  vrn::CAdapterInfo::Reset();
  for (const auto& adapter : CopyAdapters()) {
    if (!adapter.up || adapter.loopback) continue;
    std::wstring text;
    if (!CNetworkAdapters::GetFirstAddress(m_ipv4, adapter, text)) continue;
    ErrorCode error;
    const Address address = asio::ip::make_address(WideToUtf8(text), error);
    if (error) continue;
    bool present = false;
    for (auto& socket : m_sockets) {
      Endpoint endpoint;
      if (socket->GetLocalEndpoint(endpoint) && endpoint.address() == address) present = true;
    }
    if (present) {
      std::erase_if(stale, [&](const Endpoint& endpoint) { return endpoint.address() == address; });
      continue;
    }
    auto socket = std::make_unique<CSocket>(m_main.GetIOContext());
    socket->SetBindToDevice(true);
    socket->SetSharedPort(m_sharedPort);
    socket->Open(CLocalEndpoint(Endpoint(address, m_port)));
    m_sockets.push_back(std::move(socket));
  }
  for (const Endpoint& gone : stale) {
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
      Endpoint endpoint;
      if ((*it)->GetLocalEndpoint(endpoint) && endpoint == gone) {
        m_closedDrops += (*it)->GetDroppedDatagrams();
        (*it)->Close();
        it = m_sockets.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (m_sockets.empty()) {
    if (!m_main.IsOpen()) {
      m_main.Open(CLocalEndpoint(Endpoint(asio::ip::address_v6::any(), m_port)));
      m_main.SetHostOnly();
      if (m_pending & kWorkJoin) {
        m_pending &= static_cast<std::uint16_t>(~kWorkJoin);
        m_main.JoinGroup(m_group);
      }
    }
  } else {
    if (m_main.IsOpen()) m_closedDrops += m_main.GetDroppedDatagrams();
    m_main.Close();
  }
  m_pending &= static_cast<std::uint16_t>(~kWorkRebuild);
}

}  // namespace q7::udp
