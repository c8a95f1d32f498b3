// Error-report mail: offers a message with one attachment in the user's mail
// program. Failures are logged ("MAPISendMail 0x00000002 - General Failure")
// and shown in the "Compose Email Failed" box. Used on the UI thread.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/shell/mail.h"

// The mail system's result codes that the log names.
inline constexpr std::uint32_t MAPI_USER_ABORT = 1;
inline constexpr std::uint32_t MAPI_E_FAILURE = 2;

class MapiMailer {
 public:
  // The process's mailer, made on the first call; the mail program is looked up then and never again.
  static MapiMailer& Get();
  MapiMailer() = default;
  MapiMailer(const MapiMailer&) = delete;
  MapiMailer& operator=(const MapiMailer&) = delete;

  bool IsAvailable() const { return m_mail.IsAvailable(); }
  // recipient and attachment may be null. True when the mail program took the message.
  bool SendMail(HWND owner, const wchar_t* recipient, const wchar_t* subject, const wchar_t* text,
                const wchar_t* attachment);
  // Logs "<function> 0x<code, 8 hex digits>[ - <text>]" at level 0; code 0 logs nothing.
  static void LogMapiError(const char* function, std::uint32_t code);

 private:
  plat::shell::CMailService m_mail;
};
