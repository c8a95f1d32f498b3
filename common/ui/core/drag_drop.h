// The framework's drag and drop inside one process: the drag object that draws the dragged picture
// with the drag-image functions and tells the windows under the cursor, by the WM_VRN_DRAG_* messages,
// that a drag enters, moves over, leaves or drops on them. A drag-aware control holds the object (its
// origin template does), feeds it the mouse while the button is held and ends it on release or cancel.
// UI thread only: every message is sent, so targets run inside DragMove and EndDrag.
#pragma once

#include <cstdint>

#include "platform/gdi/imagelist.h"
#include "platform/ui/window.h"

class CVrnDragDrop {
 public:
  enum State : std::uint32_t { kIdle = 0, kArmed = 1, kDragging = 2 };

  // lParam of WM_VRN_DRAG_NOTIFY_TARGET.
  struct CNotifyTargetArgs {
    CVrnDragDrop* drag;
    int value;
  };

  // imageWindow: the window the drag image is locked to (its positions are handed to the image in that
  // window's coordinates); null locks it to the screen.
  explicit CVrnDragDrop(HWND imageWindow);
  virtual ~CVrnDragDrop();
  CVrnDragDrop(const CVrnDragDrop&) = delete;
  CVrnDragDrop& operator=(const CVrnDragDrop&) = delete;

  // Armed at the screen point by this process, with no target and nothing accepted.
  void Prepare(POINT position);
  // Takes the image list (owned from then on; image 0 is dragged) and starts the image at the position.
  void BeginDrag(HIMAGELIST images);
  void BeginDrag(HIMAGELIST images, POINT hotspot);
  // The cursor moved to the screen point: leave, enter and over to the windows concerned, then the image.
  void DragMove(POINT position);
  // Takes the image off the screen while dragging; the state stays.
  void EndDragImage();
  // Drop or leave to the target while dragging, back to idle, then WM_VRN_DRAG_ENDED to a live notify window.
  void EndDrag(bool drop);

  bool IsArmed() const { return m_state == kArmed; }
  bool IsDragging() const { return m_state == kDragging; }
  POINT GetPosition() const { return m_position; }
  HWND GetTarget() const { return m_target; }
  bool IsAccepted() const { return m_accepted; }
  void SetAccepted(bool accepted) { m_accepted = accepted; }
  std::uint32_t GetProcessId() const { return m_processId; }

  // Hides or shows the image while a window repaints under it; true when that worked.
  bool ShowDragImage(bool show);
  // Makes the window the one told when the drag ends; a live holder is asked first and may refuse (false).
  bool SetNotifyWindow(HWND window);
  HWND GetNotifyWindow() const { return m_notifyWindow; }
  // Sends WM_VRN_DRAG_NOTIFY_TARGET with the value to a live target while dragging.
  void NotifyTarget(int value);

 private:
  // The screen position in the image window's coordinates (its window rectangle's origin).
  POINT ToImage(POINT screen) const;
  void StartImage();
  void StopImage();
  LRESULT SendToTarget(HWND target, UINT message);

  std::uint32_t m_state = kIdle;
  std::uint32_t m_processId = 0;
  POINT m_position{};
  HWND m_imageWindow = nullptr;
  HWND m_target = nullptr;
  bool m_accepted = false;
  HIMAGELIST m_images = nullptr;
  POINT m_hotspot{};
  HWND m_notifyWindow = nullptr;
};
