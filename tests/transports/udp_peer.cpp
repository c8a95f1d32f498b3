#include "tests/transports/udp_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/python_peer.h"

namespace q7::testing {

std::string CUdpPeer::Script() { return Q7_UDP_PEER_SCRIPT; }

CUdpPeer::CUdpPeer(const std::vector<std::string>& args) {
  std::vector<std::string> all{Script()};
  all.insert(all.end(), args.begin(), args.end());
  m_child = q7test::StartWithOutput("/usr/bin/python3", all);
  ready = m_child.pid > 0 && q7test::ReadOutputUntil(m_child.fd, m_text, "READY");
}

CUdpPeer::~CUdpPeer() {
  if (m_child.pid > 0) {
    ::kill(m_child.pid, SIGKILL);
    ::waitpid(m_child.pid, nullptr, 0);
  }
  if (m_child.fd >= 0) ::close(m_child.fd);
}

std::vector<Datagram> CUdpPeer::Finish() {
  q7test::ReadOutputUntil(m_child.fd, m_text, "");
  ::waitpid(m_child.pid, nullptr, 0);
  m_child.pid = -1;
  std::vector<Datagram> datagrams;
  std::istringstream lines(m_text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string word, hex;
    Datagram d;
    if (!(fields >> word) || word != "FROM" || !(fields >> d.host >> d.port >> hex)) continue;
    d.bytes = q7test::PythonTcpPeer::FromHex(hex);
    datagrams.push_back(std::move(d));
  }
  return datagrams;
}

}  // namespace q7::testing
