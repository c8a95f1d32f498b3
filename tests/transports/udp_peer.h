// A Python UDP peer (server/transports/tests/peers/udp_peer.py) running one of its waiting commands
// ("recv", "ask") while the test acts; what it received is read once it has ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/child_process.h"

namespace q7::testing {

// One datagram as the peer printed it: "FROM host port hex".
struct Datagram {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::uint8_t> bytes;
};

class CUdpPeer {
 public:
  // Starts the peer with the arguments and waits for its "READY".
  explicit CUdpPeer(const std::vector<std::string>& args);
  ~CUdpPeer();
  CUdpPeer(const CUdpPeer&) = delete;
  CUdpPeer& operator=(const CUdpPeer&) = delete;

  // Everything it received, once it has ended (after its count, or its own time limit).
  std::vector<Datagram> Finish();
  const std::string& Output() const { return m_child.text; }
  // The script's path, for commands run to their end.
  static std::string Script();

  bool ready = false;

 private:
  q7test::ScopedChild m_child;  // killed and reaped when the peer goes, unless Finish reaped it
};

}  // namespace q7::testing
