/*
 * Creates the system's progress control under the framework's own class and turns each member call
 * into one synchronous message. Nothing is cached here, so a call made before the window exists
 * leaves no trace.
 */
#include "common/ui/controls/progress_bar.h"

#include "platform/comctl/commctrl.h"
#include "platform/ui/screen.h"

CVrnProgressBar::CVrnProgressBar() {
  m_preferredWidth = 80;
  m_preferredHeight = GetSystemMetrics(SM_CYHSCROLL);
}

HWND CVrnProgressBar::CreateWindowHandle(HWND parent) {
  // The superclass needs "msctls_progress32"; registering the common classes is once per process.
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  // The default applies only when no style was set at all; a nonzero style is used as it stands,
  // so it must bring WS_CHILD itself.
  const DWORD style = GetStyle() ? GetStyle() : (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  return Impl::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

namespace {
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return hwnd ? SendMessageW(hwnd, message, wParam, lParam) : 0;
}
}  // namespace

LRESULT CVrnProgressBar::SetRange32(int low, int high) {
  // Both limits travel as full 32-bit values, unlike PBM_SETRANGE, which packs them into 16 bits
  // each.
  return Send(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(low), high);
}
// The control answers with the position before the change.
LRESULT CVrnProgressBar::SetPos(int pos) { return Send(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0); }
int CVrnProgressBar::GetPos() { return static_cast<int>(Send(m_hWnd, PBM_GETPOS, 0, 0)); }
LRESULT CVrnProgressBar::OffsetPos(int delta) { return Send(m_hWnd, PBM_DELTAPOS, static_cast<WPARAM>(delta), 0); }
LRESULT CVrnProgressBar::SetStep(int step) { return Send(m_hWnd, PBM_SETSTEP, static_cast<WPARAM>(step), 0); }
LRESULT CVrnProgressBar::StepIt() { return Send(m_hWnd, PBM_STEPIT, 0, 0); }
LRESULT CVrnProgressBar::SetMarquee(bool on, UINT ms) { return Send(m_hWnd, PBM_SETMARQUEE, on ? TRUE : FALSE, ms); }
