/*
 * Runs a Python script as a child process and talks to it over two pipes: one text line down for a
 * command, one line back as its reply. The constructor starts the child and takes the device path
 * from its first line; after that every public operation goes through Command, which writes and
 * then blocks in ReadLine. Payload bytes cross as hex, so they can't break the line framing.
 * Replies are matched to commands by order alone, so calls must not overlap.
 */
#include "tests/transports/fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/hex.h"

extern char** environ;

namespace q7::testing {

CFakeModem::CFakeModem() {
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; holding the write end of its own
  // input, it would never see end of input.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 don't inherit close-on-exec, so just these two ends survive into the
  // script.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::string script = Q7_FAKE_MODEM_SCRIPT;
  char python[] = "python3";
  char* argv[] = {python, script.data(), nullptr};
  const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // Stored before rc is checked, so the destructor closes both pipes even when the spawn failed.
  m_in = toChild[1];
  m_out = fromChild[0];
  if (rc != 0) {
    // A failed spawn leaves the pid unspecified; -1 keeps the destructor from waiting for or
    // killing some other process.
    m_pid = -1;
    return;
  }
  const std::string first = ReadLine();
  // "PTY /dev/pts/3" gives the path "/dev/pts/3"; a time-out or any other first line leaves it
  // empty.
  if (first.rfind("PTY ", 0) == 0) m_path = first.substr(4);
}

CFakeModem::~CFakeModem() {
  if (m_in >= 0) {
    static const char kQuit[] = "quit\n";
    [[maybe_unused]] ssize_t n = ::write(m_in, kQuit, sizeof kQuit - 1);
    ::close(m_in);
  }
  if (m_pid > 0) {
    // It ends at "quit" or at the end of its input; a modem that hangs is killed.
    int status = 0;
    // 500 rounds of 10 ms give the child about 5 s to end by itself.
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
    }
  }
  if (m_out >= 0) ::close(m_out);
}

std::string CFakeModem::ReadLine() {
  // One deadline covers the whole line, however many reads it takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    // Buffered bytes come first: after a read of "ok\nrx 41" this returns "ok" and keeps "rx 41"
    // for the next call.
    if (auto eol = m_pending.find('\n'); eol != std::string::npos) {
      std::string line = m_pending.substr(0, eol);
      m_pending.erase(0, eol + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (m_out < 0 || left.count() <= 0) return {};
    pollfd p{m_out, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal only restarts the wait, with the time left worked out anew.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0) return {};
    m_pending.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string CFakeModem::Command(const std::string& line) {
  if (m_in < 0) return {};
  const std::string text = line + "\n";
  if (::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  return ReadLine();
}

bool CFakeModem::SetEcho(bool on) { return Command(on ? "echo 1" : "echo 0") == "ok"; }
bool CFakeModem::SetAnswer(const std::string& bytes) { return Command("answer " + q7test::Hex(bytes)) == "ok"; }
bool CFakeModem::Send(const std::string& bytes) { return Command("send " + q7test::Hex(bytes)) == "ok"; }
bool CFakeModem::Close() { return Command("close") == "ok"; }
bool CFakeModem::Hold(bool held) { return Command(held ? "hold 1" : "hold 0") == "ok"; }

std::string CFakeModem::WaitQuiet(int quietMs) { return RxOf(Command("quiet " + std::to_string(quietMs))); }

std::string CFakeModem::WaitReceived(std::size_t count) {
  return RxOf(Command(count == 0 ? std::string("rx") : "wait " + std::to_string(count)));
}

std::string CFakeModem::RxOf(const std::string& reply) {
  // The marker keeps a failed command distinct from an empty recording.
  if (reply.rfind("rx", 0) != 0) return "<no reply>";
  // "rx 4142" yields "AB"; a bare "rx" yields no bytes.
  const std::vector<std::uint8_t> bytes = q7test::FromHex(reply.size() > 3 ? reply.substr(3) : std::string());
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace q7::testing
