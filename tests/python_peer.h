// A Python TCP server as a test's peer, driven line by line: it listens on a loopback address with a
// port of the system's choosing, accepts every connection in turn, and obeys commands on its standard
// input; each command answers one line on its standard output.
//
// Commands (one line each) and their answers:
//   "SEND <hex>"            sends the bytes to the newest connection          -> "OK"
//   "SENDFILE <path> <seed>" sends the file in random writes of 1-700 bytes     -> "OK <bytes>"
//   "TRICKLE <ms> <hex>"    sends the bytes one at a time, ms apart, in the background -> "OK"
//   "READ <n>"              reads exactly n bytes                               -> "READ <hex>" or "EOF <hex>"
//   "CLOSE"                 closes the newest connection (end of stream)        -> "OK"
//   "RESET"                 closes it with a reset (linger 0)                    -> "OK"
//   "WAITEOF"               reads until the peer's end of stream                -> "EOF <bytes read>"
//   "READIDLE <ms>"         reads until the stream ends or is quiet for ms      -> "EOF <n>" or "IDLE <n>"
//   "COUNT"                 connections accepted so far                         -> "COUNT <n>"
//   "WAITCONN <n>"          waits until n connections were accepted             -> "COUNT <n>"
//   "STOP"                  stops listening (connects are then refused)          -> "OK"
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace q7test {

class PythonTcpPeer {
 public:
  // host "127.0.0.1" or "::1". ok() is false when python3 did not start or never listened.
  explicit PythonTcpPeer(const std::string& host);
  ~PythonTcpPeer();
  PythonTcpPeer(const PythonTcpPeer&) = delete;
  PythonTcpPeer& operator=(const PythonTcpPeer&) = delete;

  bool ok() const { return m_port != 0; }
  std::uint16_t port() const { return m_port; }
  // Sends one command and returns its answer line ("" when the peer is gone or 30 s pass).
  std::string Command(const std::string& line);

 private:
  std::string ReadLine();

  pid_t m_pid = -1;
  int m_in = -1;   // the peer's standard input
  int m_out = -1;  // its standard output
  std::string m_pending;
  std::uint16_t m_port = 0;
};

}  // namespace q7test
