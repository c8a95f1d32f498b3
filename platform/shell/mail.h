// The mail service: hands a message to the user's mail program through
// xdg-email, which opens its compose window filled in. The program is looked
// up on PATH once, when the service is made; it runs from an argument vector
// (never a shell), inherits no descriptor beyond the standard three, and is
// waited for.
#pragma once

#include <optional>
#include <string>

namespace plat::shell {

struct MailMessage {
  std::string subject;  // UTF-8
  std::string body;     // UTF-8
  std::optional<std::string> attachment;  // a path
  std::optional<std::string> recipient;
};

struct MailOutcome {
  bool started = false;  // false: the program could not be run
  int exitCode = -1;     // its exit status, or -1 when it did not exit normally
  int error = 0;         // errno when it could not be started
  bool Succeeded() const { return started && exitCode == 0; }
};

class CMailService {
 public:
  // Looks "xdg-email" up in the absolute folders of PATH.
  CMailService();
  bool IsAvailable() const { return !m_program.empty(); }
  const std::string& Program() const { return m_program; }

  // Runs: <program> --utf8 --subject S --body B [--attach PATH] [RECIPIENT].
  // A recipient that begins with "-" would be read as an option: it is
  // refused (not started, error EINVAL).
  MailOutcome Compose(const MailMessage& message) const;

 private:
  std::string m_program;
};

}  // namespace plat::shell
