/*
 * Turns a message into an argument vector for the mail program found at construction, runs it and
 * copies the launcher's result out, unless a check fails before the launch.
 */
#include "platform/shell/mail.h"

#include <cerrno>
#include <vector>

#include "platform/shell/launcher.h"

namespace plat::shell {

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
  // The recipient goes last, after the options. One that is present but empty still adds an empty
  // argument, while an absent one adds nothing.
  if (message.recipient) args.push_back(*message.recipient);
  const LaunchOutcome run = RunAndWait(args);
  outcome.started = run.started;
  outcome.exitCode = run.exitCode;
  outcome.error = run.error;
  return outcome;
}

}  // namespace plat::shell
