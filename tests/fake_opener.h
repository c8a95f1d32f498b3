// A stand-in xdg-open first on PATH, in a temporary folder: each run writes its arguments to a FIFO that the
// test reads, so a test waits for the launch itself instead of polling a file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/temp_home.h"

namespace q7test {

class FakeOpener {
 public:
  // withOpener false: PATH holds only an empty folder, so no xdg-open is found.
  explicit FakeOpener(bool withOpener = true) {
    namespace fs = std::filesystem;
    fs::create_directories(m_dir / "bin");
    m_fifo = (m_dir / "calls").string();
    ::mkfifo(m_fifo.c_str(), 0600);
    // Read and write: the FIFO never reports an end between two runs.
    m_fd = ::open(m_fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (withOpener) {
      WriteFile(m_dir / "bin/xdg-open",
                "#!/bin/sh\n{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\n'; } > '" +
                    m_fifo + "'\n");
      fs::permissions(m_dir / "bin/xdg-open", fs::perms::owner_all);
    }
    m_path.emplace("PATH", (m_dir / "bin").string());
  }
  ~FakeOpener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  // The arguments of the next run, waiting up to limit; nothing when none came.
  std::optional<std::vector<std::string>> Next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const std::size_t nl = m_buffer.find('\n');
      if (nl != std::string::npos) {
        std::string record = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t z; (z = record.find('\0', start)) != std::string::npos; start = z + 1)
          fields.push_back(record.substr(start, z - start));
        if (fields.empty()) return std::vector<std::string>{};
        fields.erase(fields.begin());  // the count, which the fields repeat
        return fields;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
      if (n > 0) m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // True when no run has written anything so far (nothing waited for: a launch that did start is the
  // caller's to wait for with Next).
  bool NothingYet() {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(m_fd, chunk, sizeof chunk)) > 0) m_buffer.append(chunk, static_cast<std::size_t>(n));
    return m_buffer.empty();
  }

 private:
  TempDir m_dir;
  std::string m_fifo;
  int m_fd = -1;
  std::string m_buffer;
  std::optional<ScopedEnv> m_path;
};

}  // namespace q7test
