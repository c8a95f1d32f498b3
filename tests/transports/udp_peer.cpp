/*
 * Starts a Python script with piped output, waits for its ready line, and later turns the
 * collected text into datagrams. Finish waits for the child to end before parsing, so the text is
 * complete by then.
 */
#include "tests/hex.h"
#include "tests/transports/udp_peer.h"

#include <sstream>

#include "tests/python_peer.h"

namespace q7::testing {

std::string CUdpPeer::Script() { return Q7_UDP_PEER_SCRIPT; }

CUdpPeer::CUdpPeer(const std::vector<std::string>& args) {
  std::vector<std::string> all{Script()};
  all.insert(all.end(), args.begin(), args.end());
  m_child.process = q7test::StartWithOutput("/usr/bin/python3", all);
  ready = m_child.process.pid > 0 && q7test::ReadOutputUntil(m_child.process.fd, m_child.text, "READY");
}

CUdpPeer::~CUdpPeer() = default;

std::vector<Datagram> CUdpPeer::Finish() {
  m_child.Wait();
  std::vector<Datagram> datagrams;
  std::istringstream lines(m_child.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string word, hex;
    Datagram d;
    if (!(fields >> word) || word != "FROM" || !(fields >> d.host >> d.port >> hex)) continue;
    d.bytes = q7test::FromHex(hex);
    datagrams.push_back(std::move(d));
  }
  return datagrams;
}

}  // namespace q7::testing
