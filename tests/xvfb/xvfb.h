// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), one 1280x1024 screen of 24 bits, no TCP listener, stopped by
// its pid when the object goes. Tests that need a display skip, saying why,
// only when none starts here.
#pragma once

#include <sys/types.h>

#include <string>

namespace q7test {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool Running() const { return m_pid > 0; }
  // ":N" once running.
  const std::string& Display() const { return m_display; }
  // Why it is not running.
  const std::string& Error() const { return m_error; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
};

}  // namespace q7test
