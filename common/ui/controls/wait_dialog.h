// The wait dialog: "Please Wait..." with a message and a moving progress bar
// until an event is set (the work finished: result 1) or the user cancels
// (Cancel or Escape: result 2). Every 200 ms it looks at the event, waiting at
// most 20 ms. The event stays the caller's: the dialog never closes it, and
// the caller closes it once the dialog is gone. UI thread only.
#pragma once

#include "common/ui/controls/progress_bar.h"
#include "common/ui/controls/std_dialogs.h"
#include "common/ui/controls/vrn_static.h"
#include "platform/base/fd_event.h"

inline constexpr UINT_PTR kWaitDialogTimer = 123;
inline constexpr UINT kWaitDialogPeriodMs = 200;
inline constexpr std::uint32_t kWaitDialogEventWaitMs = 20;

class CWaitEventDialog : public CVrnOkCancelDialog {
 public:
  explicit CWaitEventDialog(plat::FdEvent& event);
  ~CWaitEventDialog() override;

  BEGIN_MSG_MAP(CWaitEventDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    CHAIN_MSG_MAP(CVrnOkCancelDialog)
  END_MSG_MAP()

  // A caption without a close box, not resizable, a tool window; the marquee and the timer start.
  bool OnInitDialog() override;

  // The caller sets the message's text.
  CVrnStatic& Message() { return *m_message; }
  CVrnProgressBar& ProgressBar() { return *m_progress; }

 private:
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled);

  plat::FdEvent* m_event;        // the caller's
  CVrnStatic* m_message;         // owned through the root panel
  CVrnProgressBar* m_progress;   // owned through the root panel
};
