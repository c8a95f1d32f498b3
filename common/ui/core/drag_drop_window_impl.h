// The window templates of the in-process drag and drop (common/ui/core/drag_drop.h), over a window
// template: the target answers the drag messages of this process, the origin holds the drag object of
// a drag its window started and runs it with the mouse. A control that is both derives from
// CVrnDragDropWindowImpl and chains to it last.
#pragma once

#include <unistd.h>

#include "common/ui/core/drag_drop.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/core/window_messages.h"
#include "platform/ui/input.h"

// Answers WM_VRN_DRAG_ENTER, _OVER, _LEAVE and WM_VRN_DROP: 1 after calling the handler when wParam is this
// process's id and lParam a drag object, else 0 with nothing called. They never reach later maps.
template <class TBase>
class CVrnDragDropTargetWindowImpl : public TBase {
 public:
  BEGIN_MSG_MAP(CVrnDragDropTargetWindowImpl)
    MESSAGE_RANGE_HANDLER(WM_VRN_DRAG_ENTER, WM_VRN_DROP, OnDragMessage)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  virtual void OnDragEnter(CVrnDragDrop*) {}
  virtual void OnDragOver(CVrnDragDrop*) {}
  virtual void OnDragLeave(CVrnDragDrop*) {}
  virtual void OnDrop(CVrnDragDrop*) {}

 private:
  LRESULT OnDragMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    auto* drag = reinterpret_cast<CVrnDragDrop*>(lParam);
    if (!drag || wParam != static_cast<WPARAM>(getpid())) return 0;
    switch (message) {
      case WM_VRN_DRAG_ENTER:
        OnDragEnter(drag);
        break;
      case WM_VRN_DRAG_OVER:
        OnDragOver(drag);
        break;
      case WM_VRN_DRAG_LEAVE:
        OnDragLeave(drag);
        break;
      default:
        OnDrop(drag);
        break;
    }
    return 1;
  }
};

// Holds the drag object of a drag the window starts. While it drags, mouse moves move it; the button's
// release takes the image off, lets the capture go and posts WM_VRN_DRAG_FINISH, whose handling drops
// and deletes it; a capture taken away otherwise cancels and deletes it. An object armed but never
// dragged goes at the release. Without a drag these messages pass on. The object goes with the window.
template <class TBase>
class CVrnDragDropOriginWindowImpl : public TBase {
 public:
  CVrnDragDropOriginWindowImpl() = default;
  ~CVrnDragDropOriginWindowImpl() override { DiscardDrag(); }

  BEGIN_MSG_MAP(CVrnDragDropOriginWindowImpl)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnDragMouseMove)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnDragButtonUp)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnDragCaptureChanged)
    MESSAGE_HANDLER(WM_VRN_DRAG_FINISH, OnDragFinish)
    MESSAGE_HANDLER(WM_DESTROY, OnDragWindowDestroy)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  // Takes the drag object (owned from then on); one left from an earlier drag is deleted first.
  void SetDragDrop(CVrnDragDrop* drag) {
    if (drag == m_pDragDrop) return;
    DiscardDrag();
    m_pDragDrop = drag;
  }
  CVrnDragDrop* GetDragDrop() const { return m_pDragDrop; }
  // Ends a drag under way without a drop (Escape, say) and deletes the object.
  void CancelDrag() { DiscardDrag(); }

 private:
  bool Dragging() const { return m_pDragDrop && m_pDragDrop->IsDragging() && !m_finishing; }

  // The object goes: a drag under way loses its image and ends without a drop first.
  void DiscardDrag() {
    CVrnDragDrop* drag = m_pDragDrop;
    m_pDragDrop = nullptr;
    m_finishing = false;
    if (!drag) return;
    if (drag->IsDragging()) {
      drag->EndDragImage();
      drag->EndDrag(false);
    }
    delete drag;
  }

  LRESULT OnDragMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    if (!Dragging()) {
      handled = FALSE;
      return 0;
    }
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ClientToScreen(this->m_hWnd, &at);
    m_pDragDrop->DragMove(at);
    return 0;
  }

  LRESULT OnDragButtonUp(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (m_pDragDrop && m_pDragDrop->IsArmed()) {
      delete m_pDragDrop;
      m_pDragDrop = nullptr;
    }
    if (!Dragging()) {
      handled = FALSE;
      return 0;
    }
    m_pDragDrop->EndDragImage();
    m_finishing = true;  // the capture's loss that follows is ours, and the drop waits for the post
    if (::GetCapture() == this->m_hWnd) ::ReleaseCapture();
    ::PostMessageW(this->m_hWnd, WM_VRN_DRAG_FINISH, 0, reinterpret_cast<LPARAM>(m_pDragDrop));
    return 0;
  }

  LRESULT OnDragCaptureChanged(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    if (Dragging()) DiscardDrag();
    return 0;
  }

  // Only the drag this window holds, posted by itself: another lParam names nothing of ours.
  LRESULT OnDragFinish(UINT, WPARAM, LPARAM lParam, BOOL&) {
    CVrnDragDrop* drag = m_pDragDrop;
    if (!drag || !m_finishing || reinterpret_cast<CVrnDragDrop*>(lParam) != drag) return 0;
    m_pDragDrop = nullptr;
    m_finishing = false;
    drag->EndDrag(true);
    delete drag;
    return 1;
  }

  LRESULT OnDragWindowDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    DiscardDrag();
    return 0;
  }

  CVrnDragDrop* m_pDragDrop = nullptr;
  bool m_finishing = false;  // released, WM_VRN_DRAG_FINISH on its way
};

// A framework window that is a drag's origin and a drop target at once.
template <class T, class TBase = CVrnWindow, class TWinTraits = CControlWinTraits>
class CVrnDragDropWindowImpl
    : public CVrnDragDropTargetWindowImpl<CVrnDragDropOriginWindowImpl<CVrnWindowImpl<T, TBase, TWinTraits>>> {
 public:
  using DragDropBase =
      CVrnDragDropTargetWindowImpl<CVrnDragDropOriginWindowImpl<CVrnWindowImpl<T, TBase, TWinTraits>>>;

  BEGIN_MSG_MAP(CVrnDragDropWindowImpl)
    CHAIN_MSG_MAP(DragDropBase)
  END_MSG_MAP()
};
