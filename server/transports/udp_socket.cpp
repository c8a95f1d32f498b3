#include "server/transports/udp_socket.h"

#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/discovery/adapter_info.h"
#include "platform/base/clock.h"
#include "platform/base/thread.h"
#include "server/runtime/run_to_completion.h"
#include "server/net/network_adapters.h"
#include "server/transports/transport_log.h"

namespace q7::udp {

namespace asio = boost::asio;
using boost::system::system_error;

namespace {

// Datagrams taken per recvmmsg call, and calls per wake-up of the reading thread before it waits again
// (the wait returns at once while data remains).
constexpr int kBatch = 32;
constexpr int kMaxBatches = 8;
// Sends kept within a completion scope before they leave in one sendmmsg, and how long a full send
// buffer is waited for.
constexpr std::size_t kSendBatch = 64;
constexpr int kSendWaitMs = 1000;
// A flushed batch of at least this many copies goes to the sending thread; batches it may hold at once
// before a flush waits for room.
constexpr std::size_t kHandOffBatch = 4;
constexpr std::size_t kHandOffDepth = 4;
// Kept datagrams to one destination of one length (the last may be shorter) leave as one segmented send
// (UDP_SEGMENT): the kernel looks the route up and builds the buffer once for the group and cuts it into
// the datagrams, in order, each whole. A group stays within an IP datagram's bounds.
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxSegmentedBytes = 65000;
// A read slot takes a buffer the kernel coalesced from one sender's datagrams (UDP_GRO) whole: at most an
// IP datagram's bytes. The slots' memory is touched only as far as the kernel writes it.
constexpr std::size_t kCoalescedBytes = 65536;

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

bool SameDestination(const Endpoint& a, const Endpoint& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// One datagram on a non-blocking descriptor, a full send buffer waited for; the errno of a refusal, 0 when
// it went.
int SendAlone(int fd, const std::uint8_t* bytes, std::size_t count, const Endpoint& destination) {
  for (;;) {
    if (::sendto(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL, destination.data(),
                 static_cast<socklen_t>(destination.size())) >= 0)
      return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, kSendWaitMs) <= 0) return ETIMEDOUT;
  }
}

// One datagram read: its bytes lie in a read slot (a coalesced buffer's segment, or a whole slot).
struct Datagram {
  ErrorCode error;
  const std::uint8_t* bytes = nullptr;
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
  explicit Impl(asio::io_context& io) : m_io(io) { m_queued.reserve(kBatch + 1); }
  ~Impl() {
    if (m_fd >= 0) ::close(m_fd);
  }

  void Open(const CLocalEndpoint& record);
  bool JoinGroup(const Address& address);
  // Closes the descriptor and ends the reading thread. The thread is returned for the caller to join (an
  // empty one when there is none, or when the caller is that thread: it ends once its delivery returns).
  std::thread CloseKeepingReader();
  void StartReceive(Receiver receiver);
  void CancelReceive();
  std::size_t SendTo(const void* bytes, std::size_t count, const Endpoint& destination);
  void SetHostOnly();
  // Sends what SendTo kept, in order after what the sending thread holds, and returns once all of it has
  // gone (lock held; released while the sending thread works). A message the kernel refuses is skipped,
  // the others still go; the first failure is kept for the next SendTo to report.
  void FlushSends(std::unique_lock<std::mutex>& lock);
  static void FlushDeferred(void* impl);

  asio::io_context& m_io;
  std::mutex m_mutex;  // the descriptor and everything below; never held while a callback runs
  // The socket's descriptor, -1 while closed. No reactor of the I/O pool watches it: the socket's own
  // reading thread waits on it, and sends use it from any thread.
  int m_fd = -1;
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
    if (m_fd >= 0) {
      std::uint32_t info[SK_MEMINFO_VARS] = {};
      socklen_t size = sizeof info;
      if (::getsockopt(m_fd, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 && size > SK_MEMINFO_DROPS * sizeof info[0])
        m_drops.store(info[SK_MEMINFO_DROPS], std::memory_order_relaxed);
    }
    return m_drops.load(std::memory_order_relaxed);
  }

 private:
  // A descriptor for the family with every option this socket has, bound to `endpoint`; `port` gets the
  // port bound. It is taken out of Asio, so no epoll of the pool ever sees it.
  int OpenDescriptor(const Endpoint& endpoint, bool shared, std::uint16_t& port);
  void SetHopsZero(int fd, bool ipv6);
  // Joins or leaves the group on this socket's interface (lock held); the kernel's answer is not asked for.
  void SetMembership(const Address& group, bool join);
  // Gets the reading thread out of a read that waits in the kernel (shutting the descriptor for reading:
  // it is about to be closed or replaced) and keeps it from reading again until DescriptorDone.
  void LeaveDescriptor(std::unique_lock<std::mutex>& lock);
  void DescriptorDone();
  // Starts the reading thread at the first receive (lock held); false when the system has no thread for it.
  bool StartReader();
  void ReadLoop(std::uint64_t epoch);
  // Delivers what is queued and reads on while receives wait (lock held, released around each callback).
  // `emptied`: the read that queued them found the kernel's queue empty, so none follows at once.
  void Deliver(std::unique_lock<std::mutex>& lock, std::uint64_t epoch, bool emptied);
  // Reads one batch into the read slots at the queue's end, a coalesced buffer split into its datagrams;
  // the number queued, 0 when the socket is empty.
  // `emptied`: the kernel had fewer datagrams than the batch asked for. With `lock`, the read waits in
  // the kernel for the first datagram, the lock released meanwhile.
  int ReadBatch(bool& emptied, std::unique_lock<std::mutex>* lock = nullptr);
  void ClearQueue();
  bool HasQueued() const { return m_next < m_queued.size(); }

  Receiver m_pending;  // the receive that waits for a datagram
  std::uint64_t m_generation = 0;  // changes when the descriptor is replaced or closed
  // Read from the kernel, not yet delivered: from m_next on, their bytes in the read slots. A batch is
  // read only once all are delivered, so the slots are free and the queue's room, grown to the largest
  // batch once, holds it (no allocation per datagram).
  std::vector<Datagram> m_queued;
  std::size_t m_next = 0;
  // The batch read's message headers and buffers, set up once and kept: a read rewrites only the two
  // lengths the kernel writes back, so a wake-up for one datagram does not rebuild 32 headers.
  struct ReadSlots {
    ReadSlots() : bytes(new std::uint8_t[kBatch * kCoalescedBytes]) {  // left untouched: no page until read
      std::memset(messages, 0, sizeof messages);
      for (int i = 0; i < kBatch; ++i) {
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control[i];
        vectors[i].iov_base = bytes.get() + static_cast<std::size_t>(i) * kCoalescedBytes;
        vectors[i].iov_len = kCoalescedBytes;
      }
    }
    std::unique_ptr<std::uint8_t[]> bytes;
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_storage senders[kBatch];
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(int))];
  };
  const std::unique_ptr<ReadSlots> m_slots = std::make_unique<ReadSlots>();

  // The reading thread, started by the first receive. While nothing read waits for delivery it blocks in
  // the kernel's read (one system call per wake-up, no other descriptor to wait on); with datagrams
  // queued and no receive it waits on m_idle. A Close ends it by moving m_readerEpoch on: a thread of an
  // older epoch touches nothing more.
  std::thread m_reader;
  std::uint64_t m_readerEpoch = 0;
  bool m_reading = false;       // the thread sits in a read that waits, the lock released
  int m_leaving = 0;            // callers closing or replacing the descriptor: no read starts
  bool m_idleWait = false;      // the thread waits on m_idle
  std::condition_variable m_idle;
  std::condition_variable m_leftRead;  // the thread's read has returned

  // Sends made within a completion scope (a drain relaying a read's packets) wait here until the scope's
  // deferred flush, so that a read's copies leave in one system call. The bytes are kSendBatch slots of
  // kDatagramBytes, made on the first kept send and reused.
  struct KeptSend {
    Endpoint destination;
    std::size_t count = 0;
  };
  struct SendBatch {
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique<std::uint8_t[]>(kSendBatch * kDatagramBytes);
    std::array<KeptSend, kSendBatch> sends;
    std::size_t count = 0;
  };
  std::unique_ptr<SendBatch> m_kept;  // made on the first kept send, then reused
  ErrorCode m_sendError;  // a kept send that failed, reported by the next SendTo

  // Under load a read's copies are handed to a sending thread of the socket's own, so that the reading
  // thread reads on while they go out (on a machine where the process may run on one processor only the
  // thread would take the reader's time, so it is never started there). A batch is handed over when it
  // is large, or when the thread still holds earlier ones (the order holds); small ones leave at once.
  void HandOff(std::unique_lock<std::mutex>& lock);
  // Until the sending thread holds nothing and sends nothing (lock held, released meanwhile): it then
  // cannot touch the descriptor before the lock is next released.
  void WaitForSender(std::unique_lock<std::mutex>& lock);
  bool SenderHasWork() const { return m_handedCount != 0 || m_senderSending; }
  void SendLoop(std::uint64_t epoch);
  // Sends a batch on the descriptor; the first failure goes to `error` when it holds none.
  // Groups go segmented while their datagrams are no longer than `segmentLimit`; a group the kernel
  // refuses goes again datagram by datagram, and when those go the limit falls below its length (the
  // route's MTU is smaller) or to 0 (the device cannot segment).
  static void SendBatchOn(int fd, SendBatch& batch, ErrorCode& error, std::atomic<std::size_t>& segmentLimit);
  // Whether a batch may go to the sending thread: the process's processors are looked at again at most
  // once a second (they may change while it runs: taskset, a cgroup's set).
  bool MayHandOff();

  std::atomic<std::size_t> m_segmentLimit{kDatagramBytes};  // reset by each Open
  bool m_handOff = false;
  bool m_handOffRefused = false;  // no thread could be made
  std::uint64_t m_handOffCheckedMs = 0;
  std::thread m_sender;
  std::uint64_t m_senderEpoch = 0;  // moved on by a close: a thread of an older one ends
  bool m_senderSending = false;  // the thread sends a batch, the lock released
  std::array<std::unique_ptr<SendBatch>, kHandOffDepth> m_handed;  // from m_handedFirst, m_handedCount of them
  std::size_t m_handedFirst = 0;
  std::size_t m_handedCount = 0;
  std::vector<std::unique_ptr<SendBatch>> m_freeBatches;
  std::condition_variable m_senderWake;   // work for the thread, or its stop
  std::condition_variable m_senderState;  // a batch was sent: room, or the thread is idle
};

int CSocket::Impl::OpenDescriptor(const Endpoint& endpoint, bool shared, std::uint16_t& port) {
  const bool ipv6 = endpoint.address().is_v6();
  asio::ip::udp::socket target(m_io);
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
  // Datagrams of one sender that arrive together may come as one buffer, split here: a read and a trip
  // through the kernel's socket layer per group instead of per datagram. A kernel without it splits them;
  // so does Q7_UDP_GRO=0 in the environment, which the line-rate benchmark sets to measure the gain.
  static const int gro = [] {
    const char* setting = std::getenv("Q7_UDP_GRO");
    return setting != nullptr && std::strcmp(setting, "0") == 0 ? 0 : 1;
  }();
  if (gro != 0) ::setsockopt(fd, SOL_UDP, UDP_GRO, &gro, sizeof gro);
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
  if (m_hostOnly) SetHopsZero(fd, ipv6);
  target.bind(endpoint);
  port = target.local_endpoint().port();
  const int released = target.release();
  // Blocking, for the reading thread's waiting read; every other call says MSG_DONTWAIT, and a send waits
  // for room itself.
  const int flags = ::fcntl(released, F_GETFL);
  if (flags < 0 || ::fcntl(released, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const ErrorCode error = LastError();
    ::close(released);
    throw system_error(error, "fcntl");
  }
  return released;
}

void CSocket::Impl::SetHopsZero(int fd, bool ipv6) {
  if (ipv6) {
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
  if (m_fd >= 0) throw system_error(asio::error::already_open, "UDP socket open");
  const Endpoint& endpoint = record.GetEndpoint();
  m_hostOnly = record.IsHostOnly();
  m_interfaceIndex = InterfaceIndexOf(endpoint.address());
  m_drops.store(0, std::memory_order_relaxed);  // a new descriptor counts from 0
  std::uint16_t port = 0;
  m_fd = OpenDescriptor(endpoint, m_sharedPort, port);
  m_handOffCheckedMs = 0;  // looked at by the first large batch
  m_segmentLimit.store(kDatagramBytes, std::memory_order_relaxed);
  m_handOffRefused = false;
  ++m_generation;
  m_local = Endpoint(endpoint.address(), port);
  int granted = 0;
  int sendGranted = 0;
  socklen_t size = sizeof granted;
  ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &granted, &size);
  size = sizeof sendGranted;
  ::getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendGranted, &size);
  // Linux reports twice what it grants (its own bookkeeping included): more than asked is what it always
  // says, and only a buffer smaller than asked (a capped rmem_max or wmem_max) is worth a warning.
  const bool smaller = granted < kReceiveBufferBytes || sendGranted < kSendBufferBytes;
  LogTransportMessage(smaller ? kLogWarning : kLogInfo,
                      fmt::format("UDP socket {}: receive buffer of {} bytes (asked for {}), send buffer of {} bytes "
                                  "(asked for {})",
                                  EndpointText(m_local), granted, kReceiveBufferBytes, sendGranted, kSendBufferBytes));
}

bool CSocket::Impl::JoinGroup(const Address& address) {
  std::unique_lock lock(m_mutex);
  if (m_fd < 0 || !IsMulticastAddress(address)) return false;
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
    FlushSends(lock);
    std::uint16_t port = 0;
    const int replacement = OpenDescriptor(Endpoint(bound, m_local.port()), true, port);
    LeaveDescriptor(lock);
    WaitForSender(lock);  // what was handed over meanwhile leaves from the old descriptor
    ::close(m_fd);
    m_fd = replacement;
    m_sendGroups.clear();  // memberships of the old descriptor
    ++m_generation;
    DescriptorDone();  // the reading thread reads the new descriptor
  }
  SetMembership(address, true);  // an error is ignored
  m_group = address;
  m_joined = true;
  return true;
}

void CSocket::Impl::SetMembership(const Address& group, bool join) {
  if (group.is_v6()) {
    ipv6_mreq request{};
    const auto bytes = group.to_v6().to_bytes();
    std::memcpy(&request.ipv6mr_multiaddr, bytes.data(), 16);
    request.ipv6mr_interface = m_interfaceIndex != 0 ? m_interfaceIndex : static_cast<unsigned>(group.to_v6().scope_id());
    ::setsockopt(m_fd, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &request, sizeof request);
  } else {
    ip_mreqn request{};
    const auto groupBytes = group.to_v4().to_bytes();
    std::memcpy(&request.imr_multiaddr, groupBytes.data(), 4);
    const auto own = m_local.address().to_v4().to_bytes();
    std::memcpy(&request.imr_address, own.data(), 4);
    request.imr_ifindex = static_cast<int>(m_interfaceIndex);
    ::setsockopt(m_fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof request);
  }
}

std::thread CSocket::Impl::CloseKeepingReader() {
  Receiver pending;
  std::thread reader;
  std::thread sender;
  {
    std::unique_lock lock(m_mutex);
    if (m_fd >= 0) {
      FlushSends(lock);
      // The memberships go with the descriptor; left first, so that the switch sees it at once.
      if (m_joined) SetMembership(m_group, false);
      LeaveDescriptor(lock);
      WaitForSender(lock);  // what was handed over meanwhile still leaves
      ::close(m_fd);
      m_fd = -1;
      DescriptorDone();
    }
    m_sendError.clear();
    m_joined = false;
    m_sendGroups.clear();
    ++m_generation;
    pending = std::move(m_pending);
    m_pending = nullptr;
    ClearQueue();
    if (m_sender.joinable()) {  // it holds nothing now; it never runs a callback, so this is never it
      ++m_senderEpoch;
      m_senderWake.notify_one();
      sender = std::move(m_sender);
    }
    if (m_reader.joinable()) {
      ++m_readerEpoch;
      if (m_idleWait) m_idle.notify_all();
      if (m_reader.get_id() == std::this_thread::get_id()) m_reader.detach();  // it ends after this delivery
      else reader = std::move(m_reader);
    }
  }
  if (sender.joinable()) sender.join();
  if (pending)
    asio::post(m_io, [pending = std::move(pending)] {
      pending->OnDatagram(asio::error::operation_aborted, nullptr, 0, Endpoint());
    });
  return reader;
}

void CSocket::Impl::ClearQueue() {
  m_queued.clear();
  m_next = 0;
}

void CSocket::Impl::StartReceive(Receiver receiver) {
  Receiver replaced;  // destroyed outside the lock: it may hold the last reference to the owner
  ErrorCode error = asio::error::bad_descriptor;
  {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
      if (m_reader.joinable() || StartReader()) {
        replaced = std::exchange(m_pending, std::move(receiver));
        // Queued datagrams wait for this receive; a thread inside a read or a delivery picks it up itself.
        if (m_idleWait) m_idle.notify_one();
        return;
      }
      error = asio::error::no_memory;
    }
  }
  asio::post(m_io, [receiver = std::move(receiver), error] { receiver->OnDatagram(error, nullptr, 0, Endpoint()); });
}

void CSocket::Impl::CancelReceive() {
  Receiver dropped;  // destroyed outside the lock: it may hold the last reference to the owner
  std::lock_guard lock(m_mutex);
  // The reading thread is not woken: what it reads meanwhile stays queued for the next receive.
  dropped = std::exchange(m_pending, nullptr);
}

void CSocket::Impl::LeaveDescriptor(std::unique_lock<std::mutex>& lock) {
  ++m_leaving;
  // Never true on the reading thread itself. A waiting read returns at once on a descriptor shut for
  // reading (as if it had read empty datagrams).
  while (m_reading) {
    ::shutdown(m_fd, SHUT_RD);
    m_leftRead.wait(lock);
  }
}

void CSocket::Impl::DescriptorDone() {
  if (--m_leaving == 0 && m_idleWait) m_idle.notify_all();
}

bool CSocket::Impl::StartReader() {
  try {
    m_reader = std::thread([self = shared_from_this(), epoch = m_readerEpoch] { self->ReadLoop(epoch); });
  } catch (const std::system_error& e) {
    LogTransportError(fmt::format("UDP socket {}: no reading thread: {}", EndpointText(m_local), e.what()));
    return false;
  }
  return true;
}

void CSocket::Impl::ReadLoop(std::uint64_t epoch) {
  std::unique_lock lock(m_mutex);
  plat::SetCurrentThreadName(fmt::format("Q7 UDP read {}", EndpointText(m_local)), "Q7 UDP read");
  while (epoch == m_readerEpoch) {
    if (m_leaving != 0 || m_fd < 0 || (HasQueued() && !m_pending)) {
      m_idleWait = true;
      m_idle.wait(lock);
      m_idleWait = false;
    } else if (HasQueued()) {
      Deliver(lock, epoch, false);
    } else {
      bool emptied;
      if (ReadBatch(emptied, &lock) > 0 && m_pending && epoch == m_readerEpoch) Deliver(lock, epoch, emptied);
    }
  }
}

void CSocket::Impl::Deliver(std::unique_lock<std::mutex>& lock, std::uint64_t epoch, bool emptied) {
  lock.unlock();
  {
    // Before the lock: what the deliveries defer runs on this thread, the lock released (at the latest as
    // the scope closes).
    CCompletionScope scope;
    lock.lock();
    for (int batch = 0;;) {
      while (HasQueued() && m_pending && epoch == m_readerEpoch) {
        const Datagram datagram = m_queued[m_next++];
        if (!HasQueued()) {
          m_queued.clear();
          m_next = 0;
        }
        Receiver pending = std::move(m_pending);
        m_pending = nullptr;
        lock.unlock();
        try {
          pending->OnDatagram(datagram.error, datagram.error ? nullptr : datagram.bytes, datagram.count,
                              datagram.sender);
        } catch (const std::exception& e) {
          LogTransportError(fmt::format("UDP receive: the handler failed: {}", e.what()));
        }
        pending = nullptr;  // before the lock: it may hold the last reference to the socket's owner
        lock.lock();
      }
      if (CCompletionScope::HasDeferred()) {  // the read is delivered: its packets go on through their items
        lock.unlock();
        CCompletionScope::RunDeferred();
        lock.lock();
      }
      if (!m_pending || m_fd < 0 || epoch != m_readerEpoch) break;
      // A bounded run per wake-up; the waiting read that follows returns at once while data remains.
      if (batch == kMaxBatches || emptied) break;
      ++batch;
      if (ReadBatch(emptied) == 0) break;  // empty: wait for readiness
    }
    lock.unlock();
  }
  lock.lock();
}

int CSocket::Impl::ReadBatch(bool& emptied, std::unique_lock<std::mutex>* lock) {
  emptied = false;
  const int count = kBatch;
  ReadSlots& slots = *m_slots;
  mmsghdr* const messages = slots.messages;
  for (int i = 0; i < count; ++i) {
    messages[i].msg_hdr.msg_namelen = sizeof slots.senders[i];
    messages[i].msg_hdr.msg_controllen = sizeof slots.control[i];
  }
  int received;
  if (lock != nullptr) {
    // The buffers and the queue are left alone meanwhile: whoever would close or replace the descriptor
    // waits for this read to return first (LeaveDescriptor).
    const int fd = m_fd;
    m_reading = true;
    lock->unlock();
    do {
      received = ::recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_WAITFORONE | MSG_TRUNC, nullptr);
    } while (received < 0 && errno == EINTR);
    const int readError = errno;
    lock->lock();
    m_reading = false;
    if (m_leaving != 0) {
      m_leftRead.notify_all();
      // Shut for reading: the kernel ends the read with empty messages that name no sender; the datagrams
      // before them are real.
      int real = 0;
      while (real < received && messages[real].msg_hdr.msg_namelen != 0) ++real;
      received = real;
      if (received == 0) return 0;
    }
    errno = readError;
  } else {
    do {
      received = ::recvmmsg(m_fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    } while (received < 0 && errno == EINTR);
  }
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    m_queued.push_back(Datagram{LastError(), nullptr, 0, Endpoint()});
    return 1;
  }
  int queued = 0;
  for (int i = 0; i < received; ++i) {
    msghdr& header = messages[i].msg_hdr;
    std::size_t segment = 0;  // the length of a coalesced buffer's datagrams (the last may be shorter)
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        std::uint32_t dropped;
        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
        m_drops.store(dropped, std::memory_order_relaxed);
      } else if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        segment = size > 0 ? static_cast<std::size_t>(size) : 0;
      }
    Datagram datagram;
    if (header.msg_namelen <= datagram.sender.capacity()) {
      std::memcpy(datagram.sender.data(), &slots.senders[i], header.msg_namelen);
      datagram.sender.resize(header.msg_namelen);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(slots.vectors[i].iov_base);
    const std::size_t length = messages[i].msg_len;
    const bool truncated = (header.msg_flags & MSG_TRUNC) != 0;
    if (segment == 0 || segment >= length) {
      // One datagram. Too long: reported with its length (MSG_TRUNC gives the datagram's), its bytes never
      // handed on.
      datagram.bytes = bytes;
      datagram.count = length;
      if (length > kDatagramBytes || truncated) datagram.error = asio::error::message_size;
      m_queued.push_back(datagram);
      ++queued;
      continue;
    }
    // Coalesced: each datagram whole, in order, with the sender they share.
    const std::size_t held = std::min(length, kCoalescedBytes);
    for (std::size_t offset = 0; offset < held; offset += segment) {
      datagram.bytes = bytes + offset;
      datagram.count = std::min(segment, held - offset);
      if (datagram.count > kDatagramBytes) datagram.error = asio::error::message_size;
      m_queued.push_back(datagram);
      ++queued;
    }
  }
  emptied = received < count;
  return queued;
}

std::size_t CSocket::Impl::SendTo(const void* bytes, std::size_t count, const Endpoint& destination) {
  std::unique_lock lock(m_mutex);
  if (m_fd < 0) return 0;
  if (destination.address().is_v4() != m_local.address().is_v4()) return 0;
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
      ::getsockopt(m_fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &outgoing, &size);
      request.ipv6mr_interface = outgoing != 0 ? static_cast<unsigned>(outgoing) : static_cast<unsigned>(to.to_v6().scope_id());
      if (::setsockopt(m_fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) != 0 &&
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
    if (m_kept && m_kept->count == kSendBatch) {
      if (MayHandOff()) HandOff(lock);
      else FlushSends(lock);
    }
    if (!m_kept) {
      if (!m_freeBatches.empty()) {
        m_kept = std::move(m_freeBatches.back());
        m_freeBatches.pop_back();
      } else {
        m_kept = std::make_unique<SendBatch>();
      }
    }
    if (m_fd < 0) return 0;  // closed while a hand-over waited for room
    std::memcpy(m_kept->bytes.get() + m_kept->count * kDatagramBytes, bytes, count);
    m_kept->sends[m_kept->count++] = KeptSend{destination, count};
    return count;
  }
  FlushSends(lock);
  if (m_sendError) {
    m_sendError.clear();
    return 0;
  }
  return SendAlone(m_fd, static_cast<const std::uint8_t*>(bytes), count, destination) == 0 ? count : 0;
}

void CSocket::Impl::SendBatchOn(int fd, SendBatch& batch, ErrorCode& error, std::atomic<std::size_t>& segmentLimit) {
  const auto bytesOf = [&batch](std::size_t i) { return batch.bytes.get() + i * kDatagramBytes; };
  std::size_t done = 0;
  while (done < batch.count) {
    mmsghdr messages[kSendBatch];
    iovec vectors[kSendBatch];
    std::size_t covers[kSendBatch];  // the datagrams of each message
    alignas(cmsghdr) char control[kSendBatch][CMSG_SPACE(sizeof(std::uint16_t))];
    const std::size_t limit = segmentLimit.load(std::memory_order_relaxed);
    std::size_t count = 0;
    for (std::size_t at = done; at < batch.count; ++count) {
      const KeptSend& first = batch.sends[at];
      std::size_t group = 1;
      std::size_t total = first.count;
      if (first.count != 0 && first.count <= limit) {
        while (at + group < batch.count && group < kMaxSegments) {
          const KeptSend& next = batch.sends[at + group];
          if (next.count == 0 || next.count > first.count || total + next.count > kMaxSegmentedBytes ||
              !SameDestination(next.destination, first.destination))
            break;
          total += next.count;
          ++group;
          if (next.count < first.count) break;  // only the last segment may be shorter
        }
      }
      for (std::size_t i = 0; i < group; ++i)
        vectors[at - done + i] = iovec{bytesOf(at + i), batch.sends[at + i].count};
      messages[count] = mmsghdr{};  // only the headers sent are cleared: usually one
      msghdr& header = messages[count].msg_hdr;
      header.msg_name = const_cast<void*>(static_cast<const void*>(first.destination.data()));
      header.msg_namelen = static_cast<socklen_t>(first.destination.size());
      header.msg_iov = &vectors[at - done];
      header.msg_iovlen = group;
      if (group > 1) {
        header.msg_control = control[count];
        header.msg_controllen = sizeof control[count];
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto size = static_cast<std::uint16_t>(first.count);
        std::memcpy(CMSG_DATA(c), &size, sizeof size);
      }
      covers[count] = group;
      at += group;
    }
    const int sent = ::sendmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT);
    if (sent > 0) {
      for (int i = 0; i < sent; ++i) done += covers[i];
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full send buffer on a non-blocking descriptor: wait for room, as a single send would.
      pollfd wait{fd, POLLOUT, 0};
      if (::poll(&wait, 1, kSendWaitMs) > 0) continue;
      if (!error) error = asio::error::timed_out;
      break;
    }
    const int refusal = sent < 0 ? errno : ENOBUFS;
    if (covers[0] > 1) {
      // A refused group goes datagram by datagram; when those go, segmenting was the refusal.
      int first = 0;
      for (std::size_t i = done; i < done + covers[0]; ++i) {
        const int alone = SendAlone(fd, bytesOf(i), batch.sends[i].count, batch.sends[i].destination);
        if (first == 0) first = alone;
      }
      if (first == 0)
        segmentLimit.store(refusal == EINVAL || refusal == EMSGSIZE ? batch.sends[done].count - 1 : 0,
                           std::memory_order_relaxed);
      else if (!error)
        error = ErrorCode(first, boost::system::system_category());
      done += covers[0];
      continue;
    }
    // The first message was refused: it is skipped, the rest still go.
    if (!error) error = ErrorCode(refusal, boost::system::system_category());
    ++done;
  }
  batch.count = 0;
}

void CSocket::Impl::FlushSends(std::unique_lock<std::mutex>& lock) {
  if (m_kept && m_kept->count != 0) {
    if (SenderHasWork()) {
      HandOff(lock);
    } else if (m_fd >= 0) {
      SendBatchOn(m_fd, *m_kept, m_sendError, m_segmentLimit);
    } else {
      m_kept->count = 0;
    }
  }
  WaitForSender(lock);
}

void CSocket::Impl::HandOff(std::unique_lock<std::mutex>& lock) {
  if (!m_sender.joinable()) {
    try {
      // Every batch there is: the one kept, those handed over and the one being sent.
      m_freeBatches.reserve(kHandOffDepth + 2);
      m_sender = std::thread([self = shared_from_this(), epoch = m_senderEpoch] { self->SendLoop(epoch); });
    } catch (const std::exception& e) {
      LogTransportError(fmt::format("UDP socket {}: no sending thread, sends leave from the reading thread: {}",
                                    EndpointText(m_local), e.what()));
      m_handOffRefused = true;
      if (m_fd >= 0) SendBatchOn(m_fd, *m_kept, m_sendError, m_segmentLimit);
      return;
    }
  }
  while (m_handedCount == kHandOffDepth) m_senderState.wait(lock);
  if (!m_kept || m_kept->count == 0) return;
  if (m_fd < 0) {  // closed meanwhile: the close sent what was handed over before it
    m_kept->count = 0;
    return;
  }
  m_handed[(m_handedFirst + m_handedCount++) % kHandOffDepth] = std::move(m_kept);
  m_senderWake.notify_one();
}

void CSocket::Impl::WaitForSender(std::unique_lock<std::mutex>& lock) {
  while (SenderHasWork()) m_senderState.wait(lock);
}

void CSocket::Impl::SendLoop(std::uint64_t epoch) {
  std::unique_lock lock(m_mutex);
  plat::SetCurrentThreadName(fmt::format("Q7 UDP send {}", EndpointText(m_local)), "Q7 UDP send");
  for (;;) {
    while (m_handedCount == 0 && epoch == m_senderEpoch) m_senderWake.wait(lock);
    if (epoch != m_senderEpoch) break;  // closed: the close waited until nothing was left
    std::unique_ptr<SendBatch> batch = std::move(m_handed[m_handedFirst]);
    m_handedFirst = (m_handedFirst + 1) % kHandOffDepth;
    --m_handedCount;
    const int fd = m_fd;
    m_senderSending = true;
    ErrorCode error;
    lock.unlock();
    // The descriptor stays open meanwhile: it is closed or replaced only after WaitForSender.
    if (fd >= 0) SendBatchOn(fd, *batch, error, m_segmentLimit);
    batch->count = 0;
    lock.lock();
    m_senderSending = false;
    if (error && !m_sendError) m_sendError = error;
    m_freeBatches.push_back(std::move(batch));
    m_senderState.notify_all();
  }
}

bool CSocket::Impl::MayHandOff() {
  if (m_handOffRefused) return false;
  const std::uint64_t now = plat::GetTickCount64();
  if (m_handOffCheckedMs == 0 || now - m_handOffCheckedMs >= 1000) {
    m_handOffCheckedMs = now;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    m_handOff = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
  }
  return m_handOff;
}

void CSocket::Impl::FlushDeferred(void* impl) {
  auto* self = static_cast<Impl*>(impl);
  std::unique_lock lock(self->m_mutex);
  if (!self->m_kept || self->m_kept->count == 0) return;
  if (self->SenderHasWork() || (self->m_kept->count >= kHandOffBatch && self->MayHandOff()))
    self->HandOff(lock);
  else if (self->m_fd >= 0)
    SendBatchOn(self->m_fd, *self->m_kept, self->m_sendError, self->m_segmentLimit);
  else
    self->m_kept->count = 0;
}

void CSocket::Impl::SetHostOnly() {
  std::lock_guard lock(m_mutex);
  m_hostOnly = true;
  if (m_fd >= 0) SetHopsZero(m_fd, m_local.address().is_v6());
}

CSocket::CSocket(asio::io_context& io) : m_impl(std::make_shared<Impl>(io)) {}

CSocket::~CSocket() {
  if (m_impl) Close();
}

bool CSocket::IsOpen() {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_fd >= 0;
}

void CSocket::Open(const CLocalEndpoint& record) { m_impl->Open(record); }

bool CSocket::JoinGroup(const Address& group) { return m_impl->JoinGroup(group); }

void CSocket::Close() {
  std::thread reader = m_impl->CloseKeepingReader();
  if (reader.joinable()) reader.join();
}

std::thread CSocket::CloseWithoutJoin() { return m_impl->CloseKeepingReader(); }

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
  if (m_impl->m_fd < 0) return false;
  endpoint = m_impl->m_local;
  return true;
}

void CSocket::SetHostOnly() { m_impl->SetHostOnly(); }

int CSocket::GetBufferSize(int option) {
  std::lock_guard lock(m_impl->m_mutex);
  if (m_impl->m_fd < 0) return 0;
  int granted = 0;
  socklen_t size = sizeof granted;
  ::getsockopt(m_impl->m_fd, SOL_SOCKET, option, &granted, &size);
  return granted;
}

int CSocket::GetReceiveBufferSize() { return GetBufferSize(SO_RCVBUF); }

int CSocket::GetSendBufferSize() { return GetBufferSize(SO_SNDBUF); }

bool CSocket::GetHopLimits(int& unicast, int& multicast) {
  std::lock_guard lock(m_impl->m_mutex);
  if (m_impl->m_fd < 0) return false;
  const int fd = m_impl->m_fd;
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
  {
    std::lock_guard lock(m_mutex);
    m_pending |= kWorkClose;
    try {
      RunPendingWork();
    } catch (const std::exception&) {
      // logged by RunPendingWork; the sockets close with their objects
    }
  }
  EndClosed(true);
}

void CAnySocket::CloseSocket(CSocket& socket) {
  std::thread reader = socket.CloseWithoutJoin();
  if (reader.joinable()) m_closing.push_back(std::move(reader));
}

void CAnySocket::EndClosed(bool join) {
  std::vector<std::thread> closing;
  {
    std::lock_guard lock(m_mutex);
    closing.swap(m_closing);
  }
  for (std::thread& reader : closing) join ? reader.join() : reader.detach();
}

bool CAnySocket::IsOpen() { return m_state.load(std::memory_order_acquire) != 0; }

void CAnySocket::OpenLocked(const CLocalEndpoint& record) {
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

void CAnySocket::Open(const CLocalEndpoint& record) {
  try {
    OpenLocked(record);
  } catch (...) {
    EndClosed(true);
    throw;
  }
  EndClosed(true);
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
  {
    // At once, not at the next receive or send: the port and the reading threads go now. A delivery on one
    // of the sockets' threads may be the caller; that thread ends as its delivery returns.
    std::lock_guard lock(m_mutex);
    m_main.CancelReceive();
    for (auto& socket : m_sockets) socket->CancelReceive();
    m_pending = kWorkClose;
    try {
      RunPendingWork();
    } catch (const std::exception&) {
      // logged by RunPendingWork; what is left closes at the next receive, send or with the object
    }
  }
  EndClosed(false);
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
    EndClosed(false);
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
  EndClosed(false);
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
  const std::size_t sent = SendToLocked(bytes, count, destination);
  EndClosed(false);
  return sent;
}

std::size_t CAnySocket::SendToLocked(const void* bytes, std::size_t count, const Endpoint& destination) {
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
      CloseSocket(m_main);
      for (auto& socket : m_sockets) {
        m_closedDrops += socket->GetDroppedDatagrams();
        CloseSocket(*socket);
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
        CloseSocket(**it);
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
    CloseSocket(m_main);
  }
  m_pending &= static_cast<std::uint16_t>(~kWorkRebuild);
}

}  // namespace q7::udp
