/*
 * Runs one drag as a small state machine: Prepare arms it, BeginDrag shows the image, DragMove
 * messages the windows under the cursor and EndDrag returns it to idle. Targets receive the object
 * itself in lParam and can answer through it, for instance with SetAccepted.
 */
#include "common/ui/core/drag_drop.h"

#include <unistd.h>

#include <cstring>

#include "common/ui/core/window_messages.h"
#include "platform/ui/drag_image.h"

CVrnDragDrop::CVrnDragDrop(HWND imageWindow) : m_imageWindow(imageWindow) {}

CVrnDragDrop::~CVrnDragDrop() {
  if (m_images) ImageList_Destroy(m_images);
}

void CVrnDragDrop::Prepare(POINT position) {
  m_state = kArmed;
  m_position = position;
  m_accepted = false;
  m_target = nullptr;
  m_processId = static_cast<std::uint32_t>(getpid());
}

void CVrnDragDrop::BeginDrag(HIMAGELIST images) { BeginDrag(images, POINT{0, 0}); }

void CVrnDragDrop::BeginDrag(HIMAGELIST images, POINT hotspot) {
  // Beginning again with the same list must not destroy it.
  if (m_images && m_images != images) ImageList_Destroy(m_images);
  m_images = images;
  m_hotspot = hotspot;
  m_state = kDragging;
  StartImage();
}

POINT CVrnDragDrop::ToImage(POINT screen) const {
  RECT r{};
  // For an image window at (100, 50), the screen point (130, 80) becomes (30, 30).
  if (m_imageWindow && GetWindowRect(m_imageWindow, &r)) return POINT{screen.x - r.left, screen.y - r.top};
  return screen;
}

void CVrnDragDrop::StartImage() {
  ImageList_BeginDrag(m_images, 0, m_hotspot.x, m_hotspot.y);
  const POINT at = ToImage(m_position);
  ImageList_DragEnter(m_imageWindow, at.x, at.y);
}

void CVrnDragDrop::StopImage() {
  ImageList_DragLeave(m_imageWindow);
  ImageList_EndDrag();
}

LRESULT CVrnDragDrop::SendToTarget(HWND target, UINT message) {
  // The process id lets a target check that the pointer in lParam belongs to its own process.
  return SendMessageW(target, message, static_cast<WPARAM>(m_processId), reinterpret_cast<LPARAM>(this));
}

void CVrnDragDrop::DragMove(POINT position) {
  m_position = position;
  HWND under = WindowFromPoint(position);
  const bool wasAccepted = m_accepted;
  HWND previous = m_target;
  if (previous && under != previous) SendToTarget(previous, WM_VRN_DRAG_LEAVE);
  if (under && under != previous) SendToTarget(under, WM_VRN_DRAG_ENTER);
  // Set only after the enter message, so during it GetTarget still gives the previous window.
  m_target = under;
  // A window that answers 0 to the over message does not accept, whatever was accepted before.
  if (under && SendToTarget(under, WM_VRN_DRAG_OVER) == 0) m_accepted = false;
  if (m_accepted != wasAccepted) {
    StopImage();
    StartImage();
  }
  const POINT at = ToImage(position);
  ImageList_DragMove(at.x, at.y);
}

// Must come before EndDrag, which sets the state to idle and would make this do nothing.
void CVrnDragDrop::EndDragImage() {
  if (m_state == kDragging) StopImage();
}

void CVrnDragDrop::EndDrag(bool drop) {
  if (m_state == kDragging && m_target) SendToTarget(m_target, drop ? WM_VRN_DROP : WM_VRN_DRAG_LEAVE);
  m_state = kIdle;
  m_accepted = false;
  m_target = nullptr;
  if (m_notifyWindow && IsWindow(m_notifyWindow)) SendMessageW(m_notifyWindow, WM_VRN_DRAG_ENDED, 0, 0);
}

bool CVrnDragDrop::ShowDragImage(bool show) { return ImageList_DragShowNolock(show ? TRUE : FALSE) != FALSE; }

bool CVrnDragDrop::SetNotifyWindow(HWND window) {
  if (window == m_notifyWindow) return true;
  if (m_notifyWindow && IsWindow(m_notifyWindow)) {
    unsigned char block[24];
    std::memset(block, 0, sizeof block);
    SendMessageW(m_notifyWindow, WM_VRN_DRAG_CLAIM_NOTIFY, 0, reinterpret_cast<LPARAM>(block));
    // The holder refuses by writing a non-zero first byte into the block while the message is
    // being sent.
    if (block[0] != 0) return false;
  }
  m_notifyWindow = window;
  return true;
}

void CVrnDragDrop::NotifyTarget(int value) {
  if (m_state != kDragging || !m_target || !IsWindow(m_target)) return;
  // Lives only as long as the send, so the target must not keep the pointer.
  CNotifyTargetArgs args{this, value};
  SendMessageW(m_target, WM_VRN_DRAG_NOTIFY_TARGET, static_cast<WPARAM>(m_processId), reinterpret_cast<LPARAM>(&args));
}
