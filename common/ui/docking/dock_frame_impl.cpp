/*
 * Adds the program's own rules to the kit's docking frame. A frame without a client view keeps the
 * kit's minimum size, and a view with a layoutable item raises it. A drop is offered to the
 * left/right area first and to the top/bottom area second, and the dragged window's own side mask
 * can refuse either.
 */
#include "common/ui/docking/dock_frame_impl.h"

#include "common/ui/core/vrn_window.h"
#include "common/ui/docking/dock_frame.h"
#include "common/ui/docking/dock_window_impl.h"

HWND CVrnAutoHideManager::CreateManagerWindow(HWND frame) {
  return Create(frame, nullptr, nullptr, 0x46C00000, 0x80);  // WS_CHILD, clipping, WS_CAPTION; WS_EX_TOOLWINDOW
}

bool CVrnAutoHideManager::UnpinActivePane() {
  // Taken before unpinning, because the message below must reach this pane whatever ActivePane()
  // answers afterwards.
  const HWND pane = ActivePane();
  if (!pane) return false;
  const bool result = UnpinPane();
  ::SendMessageW(pane, WM_USER + 1, 0, 0);
  return result;
}

CVrnDockFrameImpl::CVrnDockFrameImpl(CVrnDockFrame* owner) : CDockingFrame(m_autoHide), m_owner(owner) {}

CVrnDockFrameImpl::~CVrnDockFrameImpl() = default;

void CVrnDockFrameImpl::GetMinMaxInfo(MINMAXINFO* info) {
  CDockingFrame::GetMinMaxInfo(info);
  if (!info || !m_owner) return;
  IVrnWindow* view = m_owner->GetClientView();
  IVrnLayoutableItem* item = view ? view->GetLayoutableItem() : nullptr;
  if (!item) return;
  SIZE measured{};
  item->GetMeasuredSize(&measured);
  // Added to the kit's minimum, not put in its place: 120 from the kit and a measured width of 300
  // give 420.
  info->ptMinTrackSize.x += measured.cx;
  info->ptMinTrackSize.y += measured.cy;
}

bool CVrnDockFrameImpl::AcceptDock(plat::dock::DockQuery& query) {
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&query.rect), 2);
  query.target = m_hWnd;
  query.flags = 0;
  // Without a dragged window, or with one FromWindow() does not know, there is no mask to ask and
  // the area's answer alone decides.
  CVrnDockWindowImpl* dragged = query.dragged ? CVrnDockWindowImpl::FromWindow(query.dragged) : nullptr;
  bool accepted = false;
  if (LeftRightArea().TakesRect(query)) {
    accepted = !dragged || dragged->AllowsDockSides(CVrnDockWindowImpl::kLeftRightSides);
    if (accepted) query.flags |= plat::dock::kQueryLeftRight;
  }
  if (!accepted && TopBottomArea().TakesRect(query)) {
    accepted = !dragged || dragged->AllowsDockSides(CVrnDockWindowImpl::kTopBottomSides);
    if (accepted) query.flags &= ~plat::dock::kQueryLeftRight;
  }
  if (!accepted) query.target = nullptr;
  ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&query.rect), 2);
  return accepted;
}
