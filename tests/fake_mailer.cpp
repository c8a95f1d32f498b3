/*
 * Writes a shell script into a temporary folder and later reads back the two files it leaves, one
 * with its arguments and one telling whether it held the marked descriptor.
 */
#include "tests/fake_mailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace q7test {

FakeMailer::FakeMailer(int exitCode) {
  m_bin = m_dir / "bin";
  std::filesystem::create_directories(m_bin);
  std::string out = (m_dir / "run").string();
  // The arguments are written before the descriptor file, so they are complete once Ran is true.
  // Each run overwrites both files.
  WriteFile(m_bin / "xdg-email",
            "#!/bin/sh\n"
            "printf '%s\\0' \"$@\" > '" + out + ".args'\n"
            "if [ -e /proc/$$/fd/" + std::to_string(kMarkedFd) + " ]; then echo yes; else echo no; fi > '" + out +
                ".fd'\n"
            "exit " + std::to_string(exitCode) + "\n");
  ::chmod((m_bin / "xdg-email").c_str(), 0755);
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  // The copy dup2 makes has no close-on-exec flag, so a child inherits it unless the launcher
  // closes it.
  if (fd < 0 || ::dup2(fd, kMarkedFd) < 0) throw std::runtime_error("cannot mark a descriptor");
  ::close(fd);
  m_marked = kMarkedFd;
}

FakeMailer::~FakeMailer() {
  if (m_marked >= 0) ::close(m_marked);
}

std::vector<std::string> FakeMailer::Args() const {
  std::string bytes = ReadFile(m_dir / "run.args");
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A NUL ends each argument, so empty ones are kept: "a", NUL, NUL gives "a" and "".
    if (bytes[i] == '\0') {
      args.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

bool FakeMailer::Ran() const { return std::filesystem::exists(m_dir / "run.fd"); }

bool FakeMailer::SawMarkedFd() const { return ReadFile(m_dir / "run.fd") == "yes\n"; }

}  // namespace q7test
