/*
 * Pings ::1 and checks that the same bytes come back. Open picks the socket kind and remembers it
 * in m_raw, because EchoLoopback must match replies differently on each. EchoLoopback then sends
 * one request and reads messages until one matches or the wait runs out.
 */
#include "platform/net/icmp6.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace plat::net {

bool CIcmp6Handle::Open() {
  Close();
  m_fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  m_raw = false;
  if (m_fd < 0) {
    m_fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    m_raw = m_fd >= 0;
  }
  if (m_fd >= 0 && m_raw) {
    // Only echo replies reach a raw socket, not every ICMPv6 message of the host.
    icmp6_filter filter;
    // Block first, then pass: the other order would wipe out the one type let through.
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ::setsockopt(m_fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  }
  return m_fd >= 0;
}

void CIcmp6Handle::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool CIcmp6Handle::EchoLoopback(const void* data, std::size_t size, int timeoutMs) {
  if (m_fd < 0) return false;
  // A new number per call keeps a late reply to an earlier, timed-out request from being taken for
  // this one.
  const std::uint16_t sequence = ++m_sequence;
  const std::uint16_t identifier = static_cast<std::uint16_t>(::getpid());  // a datagram socket puts its own
  std::vector<std::uint8_t> request(sizeof(icmp6_hdr) + size);
  // The checksum stays zero because the kernel fills it in for ICMPv6 sockets.
  icmp6_hdr header{};
  header.icmp6_type = ICMP6_ECHO_REQUEST;
  header.icmp6_id = htons(identifier);
  header.icmp6_seq = htons(sequence);
  std::memcpy(request.data(), &header, sizeof header);
  if (size) std::memcpy(request.data() + sizeof header, data, size);
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  target.sin6_addr = in6addr_loopback;
  if (::sendto(m_fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) !=
      static_cast<ssize_t>(request.size()))
    return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The spare 64 bytes let a longer reply show its real length; cut to the request's size it could
  // pass the length check below.
  std::vector<std::uint8_t> reply(request.size() + 64);
  for (;;) {
    // Rounded up, so 0.4 ms left still waits 1 ms instead of giving up early. Past the deadline
    // the wait is 0, which still picks up a reply already queued.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(m_fd, reply.data(), reply.size(), 0);
    if (n < static_cast<ssize_t>(sizeof(icmp6_hdr))) continue;
    icmp6_hdr answer;
    std::memcpy(&answer, reply.data(), sizeof answer);
    if (answer.icmp6_type != ICMP6_ECHO_REPLY || ntohs(answer.icmp6_seq) != sequence) continue;
    // A raw socket also sees replies to other processes' pings. On a datagram socket the kernel
    // has replaced the identifier, so comparing it would reject our own reply.
    if (m_raw && ntohs(answer.icmp6_id) != identifier) continue;
    if (static_cast<std::size_t>(n) == request.size() &&
        (size == 0 || std::memcmp(reply.data() + sizeof header, data, size) == 0))
      return true;
  }
}

}  // namespace plat::net
