// A blocking HTTP peer over real sockets for the server tests: connects, sends, reads to the
// end of the stream with a bound, so a hang fails a test instead of stalling the suite.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace q7test {

inline constexpr int kPeerLimitMs = 10000;

// Connected socket to address:port (textual IPv4 or IPv6), or -1.
inline int Connect(const std::string& address, std::uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else {
    return -1;
  }
  const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool SendAll(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// True when bytes (or the end of the stream) are ready within `ms`.
inline bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

struct Received {
  std::string bytes;
  bool closed = false;  // the peer ended the stream (or reset it) within the limit
};

// Reads until the end of the stream or until `limitMs` passes without it.
inline Received ReadToEnd(int fd, int limitMs = kPeerLimitMs) {
  Received r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Readable(fd, static_cast<int>(left.count()))) return r;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// The local port of a connected socket, 0 when it has none.
inline std::uint16_t LocalPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return 0;
}

// The kernel's view of one end of an IPv6 TCP connection, as /proc/net/tcp6 lists it: what a test
// waits on to know the server's socket is full or the server has closed its end.
struct TcpEnd {
  bool found = false;
  bool established = false;
  unsigned long sendQueue = 0;  // bytes written and not yet taken by the peer
  unsigned long receiveQueue = 0;  // bytes arrived and not yet read by this end
};

inline TcpEnd FindTcp6End(std::uint16_t localPort, std::uint16_t remotePort) {
  TcpEnd end;
  FILE* table = std::fopen("/proc/net/tcp6", "r");
  if (!table) return end;
  char line[512];
  while (std::fgets(line, sizeof line, table)) {
    unsigned local = 0, remote = 0, state = 0;
    unsigned long sendQueue = 0, receiveQueue = 0;
    if (std::sscanf(line, " %*u: %*32[0-9A-Fa-f]:%x %*32[0-9A-Fa-f]:%x %x %lx:%lx", &local, &remote, &state,
                    &sendQueue, &receiveQueue) != 5)
      continue;  // the heading
    if (local != localPort || remote != remotePort) continue;
    end.found = true;
    end.established = state == 1;  // TCP_ESTABLISHED
    end.sendQueue = sendQueue;
    end.receiveQueue = receiveQueue;
    break;
  }
  std::fclose(table);
  return end;
}

// One request on a fresh connection; the reply's bytes up to the close.
inline Received Exchange(std::uint16_t port, const std::string& request, const std::string& address = "::1") {
  const int fd = Connect(address, port);
  if (fd < 0) return {};
  SendAll(fd, request);
  Received r = ReadToEnd(fd);
  ::close(fd);
  return r;
}

inline std::string Get(std::uint16_t port, const std::string& path, const std::string& address = "::1") {
  return Exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n", address).bytes;
}

// The status line's code of a raw reply, 0 when there is none.
inline int StatusOf(const std::string& reply) {
  if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
  return std::atoi(reply.c_str() + 9);
}

inline std::string BodyOf(const std::string& reply) {
  const auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// An address of this host other than loopback and link-local ("" when it has none).
inline std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string v6, v4;
  char text[INET6_ADDRSTRLEN];
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (IN6_IS_ADDR_LOOPBACK(&in->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr) ||
          IN6_IS_ADDR_V4MAPPED(&in->sin6_addr))
        continue;
      if (v6.empty() && ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) v6 = text;
    } else if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      if (v4.empty() && ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) v4 = text;
    }
  }
  ::freeifaddrs(list);
  return v6.empty() ? v4 : v6;
}

}  // namespace q7test
