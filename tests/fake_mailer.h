// A stand-in for the desktop's xdg-email: a script in a folder of its own
// that records its arguments (NUL-separated) and whether a marked descriptor
// reached it, then exits with the code the test chose. Put Folder() on PATH.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_home.h"

namespace q7test {

class FakeMailer {
 public:
  // The descriptor number the test leaves open (without close-on-exec) to see whether it leaks.
  static constexpr int kMarkedFd = 57;

  explicit FakeMailer(int exitCode = 0);
  ~FakeMailer();
  const std::filesystem::path& Folder() const { return m_bin; }
  // The arguments of the last run (program name left out); empty before any run.
  std::vector<std::string> Args() const;
  bool Ran() const;
  bool SawMarkedFd() const;
  const std::filesystem::path& Scratch() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  std::filesystem::path m_bin;
  int m_marked = -1;
};

}  // namespace q7test
