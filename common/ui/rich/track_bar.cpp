#include "common/ui/rich/track_bar.h"

#include "platform/comctl/commctrl.h"

CVrnTrackBar::CVrnTrackBar() {
  m_preferredWidth = 120;
  m_preferredHeight = 16;
  m_alignX = 0;
  m_alignY = 2;
  SetTabStop(true);
  SetStyle(GetStyle() | TBS_AUTOTICKS);
}

CVrnTrackBar::~CVrnTrackBar() { OnScroll.Clear(); }

HWND CVrnTrackBar::CreateWindowHandle(HWND parent) {
  // The superclass needs "msctls_trackbar32"; registering the common classes is once per process.
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&init);
  const DWORD style = GetStyle() ? GetStyle() : (WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  return Impl::ActionBase::Create(parent, nullptr, nullptr, style, GetExStyle());
}

void CVrnTrackBar::SetTextColor(COLORREF color) {
  if (color == m_textColor) return;
  m_textColor = color;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

LRESULT CVrnTrackBar::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (m_textColor != CLR_INVALID) ::SetTextColor(dc, m_textColor);
  HBRUSH brush = nullptr;
  if (GetBackgroundBrush(dc, brush)) return reinterpret_cast<LRESULT>(brush);
  handled = FALSE;  // the default reflection: the default window procedure's colours
  return 0;
}

LRESULT CVrnTrackBar::OnHScroll(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CWin32Args args{this, true, wParam, lParam, 0};
  OnScroll.Fire(&args);
  handled = FALSE;  // on to the default reflection, whatever the handlers did
  return 0;
}
