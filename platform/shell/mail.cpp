#include "platform/shell/mail.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

extern char** environ;

namespace plat::shell {

namespace {

std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Relative entries would run whatever the current folder holds.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

}  // namespace

CMailService::CMailService() : m_program(FindOnPath("xdg-email")) {}

MailOutcome CMailService::Compose(const MailMessage& message) const {
  MailOutcome outcome;
  if (m_program.empty()) {
    outcome.error = ENOENT;
    return outcome;
  }
  if (message.recipient && !message.recipient->empty() && message.recipient->front() == '-') {
    outcome.error = EINVAL;
    return outcome;
  }
  std::vector<std::string> args{m_program, "--utf8", "--subject", message.subject, "--body", message.body};
  if (message.attachment) {
    args.push_back("--attach");
    args.push_back(*message.attachment);
  }
  if (message.recipient) args.push_back(*message.recipient);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors opened without close-on-exec elsewhere stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, m_program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    outcome.error = rc;
    return outcome;
  }
  outcome.started = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      outcome.error = errno;
      return outcome;
    }
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

}  // namespace plat::shell
