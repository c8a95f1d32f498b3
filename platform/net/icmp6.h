// ICMPv6 echo to the IPv6 loopback address: an unprivileged datagram socket where the system allows one
// (net.ipv4.ping_group_range), else a raw socket (root).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::net {

class CIcmp6Handle {
 public:
  CIcmp6Handle() = default;
  ~CIcmp6Handle() { Close(); }
  CIcmp6Handle(const CIcmp6Handle&) = delete;
  CIcmp6Handle& operator=(const CIcmp6Handle&) = delete;

  bool Open();
  void Close();
  bool IsValid() const { return m_fd >= 0; }
  // Sends one echo request with the data to ::1 and waits at most timeoutMs for its reply; true when it came.
  bool EchoLoopback(const void* data, std::size_t size, int timeoutMs);

 private:
  int m_fd = -1;
  bool m_raw = false;
  std::uint16_t m_sequence = 0;
};

}  // namespace plat::net
