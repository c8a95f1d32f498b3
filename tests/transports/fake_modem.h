// Drives tests/transports/fake_modem.py: an AT-command modem on a pseudo-terminal that answers dials
// with a scripted answer, "+++" and "ATH0" with OK, sends what it is told and records what it got.
#pragma once

#include <sys/types.h>

#include <string>

namespace q7::testing {

class CFakeModem {
 public:
  // Starts the modem; Path() is empty when it did not come up.
  CFakeModem();
  ~CFakeModem();
  CFakeModem(const CFakeModem&) = delete;
  CFakeModem& operator=(const CFakeModem&) = delete;

  // The device the program under test opens.
  const std::string& Path() const { return m_path; }

  // Each returns false when the modem did not acknowledge.
  bool SetEcho(bool on);
  bool SetAnswer(const std::string& bytes);  // the answer to every following dial
  bool Send(const std::string& bytes);
  bool Close();  // closes the modem's side
  bool Hold(bool held);  // stops or resumes reading, so the device's output backs up
  // Every byte received so far, once at least `count` have arrived (or 10 s passed).
  std::string WaitReceived(std::size_t count);
  std::string Received() { return WaitReceived(0); }
  // Every byte received, once none has arrived for quietMs (or 10 s passed).
  std::string WaitQuiet(int quietMs);

 private:
  std::string Command(const std::string& line);
  static std::string RxOf(const std::string& reply);  // the bytes of an "rx <hex>" reply
  std::string ReadLine();

  pid_t m_pid = -1;
  int m_in = -1;   // the modem's standard input
  int m_out = -1;  // its standard output
  std::string m_pending;
  std::string m_path;
};

}  // namespace q7::testing
