// The framework's progress bar (class "VrnProgressBar", a superclass of the
// common controls' "msctls_progress32"): the control as a framework window,
// so that it takes part in the layout. Range, position, step and marquee are
// the control's own (its PBM_ messages; the members below only send them).
// It asks the layout for 80 pixels by the height of a horizontal scroll bar.
// UI thread only.
#pragma once

#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/progress.h"

class CVrnProgressBar : public CVrnWindowImpl<CVrnProgressBar> {
 public:
  using Impl = CVrnWindowImpl<CVrnProgressBar>;

  DECLARE_WND_SUPERCLASS(L"VrnProgressBar", PROGRESS_CLASSW)

  CVrnProgressBar();

  BEGIN_MSG_MAP(CVrnProgressBar)
    CHAIN_MSG_MAP(Impl)
  END_MSG_MAP()

  HWND CreateWindowHandle(HWND parent) override;

  // The control's messages; each answers what the control answers (0 without a window).
  LRESULT SetRange32(int low, int high);
  LRESULT SetPos(int pos);
  int GetPos();
  LRESULT OffsetPos(int delta);
  LRESULT SetStep(int step);
  LRESULT StepIt();
  // On or off; ms the step time, 0 for the control's default.
  LRESULT SetMarquee(bool on, UINT ms = 0);
};
