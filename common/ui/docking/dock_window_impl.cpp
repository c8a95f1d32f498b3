/*
 * Passes what happens to a docking pane on to its owner, which may be null. Show and Hide let the
 * base class act first and report afterwards, while the change callbacks only forward. Show also
 * brings a floating window back on screen beforehand, and the pin button pins the pane at its
 * present side.
 */
#include "common/ui/docking/dock_window_impl.h"

#include "common/app/system_utils.h"
#include "platform/dock/frame.h"

CVrnDockWindowImpl::CVrnDockWindowImpl(IVrnDockWindowReports* owner) : m_owner(owner) {}

CVrnDockWindowImpl* CVrnDockWindowImpl::FromWindow(HWND hwnd) {
  return dynamic_cast<CVrnDockWindowImpl*>(plat::dock::CDockPane::FromWindow(hwnd));
}

bool CVrnDockWindowImpl::Hide() {
  const bool result = CDockPane::Hide();
  if (m_owner) m_owner->OnDockWindowHidden();
  return result;
}

bool CVrnDockWindowImpl::Show() {
  // A floating window shows wholly on the virtual screen: moved there, never resized.
  RECT at = GetDockInfo().floating;
  if (m_hWnd && !IsDocked() && at.right > at.left && at.bottom > at.top && KeepRectOnScreen(at, 0)) {
    SetFloatingRect(at);
    if (IsFloating())
      ::SetWindowPos(m_hWnd, nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const bool result = CDockPane::Show();
  if (m_owner) m_owner->OnDockWindowShown();
  return result;
}

bool CVrnDockWindowImpl::OnPinButton() {
  if (!m_owner || !m_pinnable) return false;
  const plat::dock::DockInfo& at = GetDockInfo();
  plat::dock::CDockingFrame* frame = DockingFrame();
  // A bar at the left or right needs the pane's width, one at the top or bottom its height: a pane
  // 220 by 160 is pinned at 220 on the left.
  const bool pinned =
      frame && frame->PinPane(m_hWnd, at.side, plat::dock::IsLeftRightSide(at.side) ? at.width : at.height);
  // Reported whether or not the pinning succeeded.
  m_owner->OnDockWindowPinned();
  return pinned;
}

bool CVrnDockWindowImpl::OnFloatingPositionChanged() {
  if (m_owner) m_owner->OnDockWindowFloatRectChanged();
  return true;
}

bool CVrnDockWindowImpl::OnDockedChanged(bool docked) {
  if (m_owner) m_owner->OnDockWindowDockedChanged(docked);
  return true;
}

bool CVrnDockWindowImpl::OnStateChanged() {
  if (m_owner) m_owner->OnDockWindowStateChanged();
  return true;
}

void CVrnDockWindowImpl::SetPinnable(bool pinnable) {
  if (pinnable == m_pinnable) return;
  m_pinnable = pinnable;
  ShowPinButton(pinnable);
}
