/*
 * Hands a message to the user's mail program and reports a failure twice, in the log and in a box.
 * SendMail converts its wide texts to UTF-8, lets the mail service compose the message, and calls
 * LogMapiError only when that did not succeed.
 */
#include "common/app/mapi_mailer.h"

#include <fmt/format.h>

#include "common/app/app_context.h"
#include "common/app/conversion.h"
#include "common/app/log_mgr.h"
#include "common/app/msgbox.h"
#include "common/app/msgbox_res.h"

namespace {

constexpr UINT kTextComposeFailed = 92;
constexpr UINT kCaptionComposeFailed = 93;

const char* MapiErrorText(std::uint32_t code) {
  switch (code) {
    case 1: return "User Abort";
    case 2: return "General Failure";
    case 3: return "Login Failure";
    case 6: return "Access Denied";
    case 26: return "Not Supported";
    default: return nullptr;
  }
}

// Null becomes an empty string, so subject and body may be null too.
std::string Utf8(const wchar_t* text) { return text ? WideToUtf8(text) : std::string(); }

}  // namespace

MapiMailer& MapiMailer::Get() {
  static MapiMailer mailer;  // lives until the process ends
  return mailer;
}

void MapiMailer::LogMapiError(const char* function, std::uint32_t code) {
  if (code == 0) return;
  const char* text = MapiErrorText(code);
  // Code 26 from SomeCall gives "SomeCall 0x0000001A - Not Supported"; a code without a text ends
  // after the digits.
  std::string message = text ? fmt::format("{} 0x{:08X} - {}", function, code, text)
                             : fmt::format("{} 0x{:08X}", function, code);
  if (ILogMgr* log = GetAppContext()->GetLogMgr()) log->Log(kLogError, Utf8ToWide(message), 0);
}

bool MapiMailer::SendMail(HWND owner, const wchar_t* recipient, const wchar_t* subject, const wchar_t* text,
                          const wchar_t* attachment) {
  plat::shell::MailMessage message;
  message.subject = Utf8(subject);
  message.body = Utf8(text);
  if (attachment) message.attachment = WideToUtf8(attachment);
  if (recipient) message.recipient = WideToUtf8(recipient);
  // There is no logon step: the mail program runs in the user's own session.
  plat::shell::MailOutcome outcome = m_mail.Compose(message);
  if (outcome.Succeeded()) return true;
  // Whatever made Compose fail, the log gets the general failure code 2.
  LogMapiError("MAPISendMail", MAPI_E_FAILURE);
  CVrnMsgBox_Show(owner, kTextComposeFailed, kCaptionComposeFailed, MB_ICONERROR, 0);
  return false;
}
