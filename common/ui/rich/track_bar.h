// The framework's slider ("VrnTrackBar", a superclass of the common controls'
// "msctls_trackbar32"): the control as a framework window that reports every
// horizontal scroll notification of its own through OnScroll and can give the
// control its text colour (the colour of the ticks). Range, position, steps and
// ticks are the control's messages (CTrackBarCtrlT's calls). A vertical one
// (TBS_VERT) reports nothing. UI thread only.
#pragma once

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/trackbar.h"
#include "platform/gdi/gdi.h"

class CVrnTrackBar : public CVrnWindowImpl<CVrnTrackBar, CTrackBarCtrlT<CVrnWindow>> {
 public:
  using Impl = CVrnWindowImpl<CVrnTrackBar, CTrackBarCtrlT<CVrnWindow>>;

  DECLARE_WND_SUPERCLASS(L"VrnTrackBar", TRACKBAR_CLASSW)

  // Fired once for every WM_HSCROLL the control sends (its parent reflects it back); wParam and lParam are
  // the notification's. What handlers leave in the record is not read.
  vrn::CEvent<CWin32Args> OnScroll;

  CVrnTrackBar();
  ~CVrnTrackBar() override;

  BEGIN_MSG_MAP(CVrnTrackBar)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnCtlColorStatic)
    MESSAGE_HANDLER(OCM_HSCROLL, OnHScroll)
    CHAIN_MSG_MAP(Impl)
  END_MSG_MAP()

  HWND CreateWindowHandle(HWND parent) override;

  // CLR_INVALID leaves the control's colour request alone; a change repaints the whole control.
  virtual void SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return m_textColor; }

 private:
  LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnHScroll(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);

  COLORREF m_textColor = CLR_INVALID;
};
