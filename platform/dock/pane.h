// The kit's titled pane: a window that a docking frame docks at one of its
// edges. Docked, it has a reduced non-client area of its own (a 1-pixel
// border and a caption strip with a close and a pin button, painted by the
// painter), its caption drags it to another edge, and its close button hides
// it. A window object takes the pane in as a base and chains its message map
// here (CHAIN_MSG_MAP(plat::dock::CDockPane)); the virtual operations are the
// hooks a program replaces. Undocked, a pane floats: a tool window of its own,
// owned by the frame it was docked in, with the kit's caption and resize
// border (pane_float.cpp); pinned, it waits in an auto-hide bar and slides
// out over the frame (autohide.cpp). UI thread only.
#pragma once

#include "platform/base/types.h"
#include "platform/dock/dock.h"
#include "platform/dock/outline.h"
#include "platform/ui/window.h"

namespace plat::dock {

class CDockingFrame;

struct DockInfo {
  int side = kSideLeft;
  int index = 0;
  float offset = 0.5f;
  int width = 0;   // the size across a left/right edge
  int height = 0;  // the size across a top/bottom edge
  RECT floating{};  // where the pane floats (or last floated), screen coordinates
};

class CDockPane {
 public:
  CDockPane();
  virtual ~CDockPane();
  CDockPane(const CDockPane&) = delete;
  CDockPane& operator=(const CDockPane&) = delete;

  // The pane object of a window, or null when it is no pane.
  static CDockPane* FromWindow(HWND hwnd);

  // The kit's hide: a docked pane leaves its area (remembering where it was)
  // and is hidden. The kit's show: a pane that left its area goes back there
  // and is shown. Both answer whether the window changed.
  virtual bool Hide();
  virtual bool Show();
  // The caption's pin button; the kit itself has nothing to pin to.
  virtual bool OnPinButton();
  virtual bool OnFloatingPositionChanged();
  // After the pane entered a docking area or moved to another place in one (true), or left it (false).
  virtual bool OnDockedChanged(bool docked);
  // WM_DOCK_STATE_CHANGED.
  virtual bool OnStateChanged();

  HWND PaneWindow() const { return m_hwnd; }
  // In a docking area or in an auto-hide bar of a frame.
  bool IsDocked() const { return m_frame != nullptr; }
  // Held by an auto-hide bar (slid out or not).
  bool IsPinned() const { return m_frame != nullptr && m_pinned; }
  // Neither docked nor pinned: a top-level window of its own.
  bool IsFloating() const;
  // The kit's float: a docked or pinned pane leaves its place (remembered for
  // docking back) and shows at its floating rectangle as a tool window owned
  // by the frame, not activated. False when there is no window, the pane
  // floats already or the floating rectangle is empty.
  bool Float();
  // The caption's double click: a floating pane docks back where it was, a
  // docked one floats; then WM_DOCK_STATE_CHANGED. False when nothing moved.
  bool ToggleDocked();
  // The kit's hide and show without the Hide and Show hooks.
  bool HideQuietly() { return CDockPane::Hide(); }
  bool ShowQuietly() { return CDockPane::Show(); }
  // Where a pane that is in no area docks when its caption's double click or Show docks it back.
  void SetDockPlace(int side, int index, float offset, int width, int height) {
    if (m_frame) return;
    m_info.side = side;
    m_info.index = index;
    m_info.offset = offset;
    m_info.width = width;
    m_info.height = height;
  }
  // Stores the floating rectangle (the window stays where it is).
  void SetFloatingRect(const RECT& screen) { m_info.floating = screen; }
  CDockingFrame* DockingFrame() const { return m_frame; }
  // Where the pane is docked, or was last.
  const DockInfo& GetDockInfo() const { return m_info; }
  void ShowPinButton(bool on);
  bool HasPinButton() const { return m_buttons.pin; }
  // The geometry of the pane's parts in window coordinates: docked, slid out or floating.
  PaneGeometry Geometry() const;
  // A pane docked at the top or bottom edge has its caption down its left side.
  bool HasVerticalCaption() const;
  // The caption buttons' tips (made on the first hover over a button; null before).
  HWND ToolTipWindow() const { return m_tip; }
  // The hot or pushed button and the pin button's state.
  const CaptionButtons& Buttons() const { return m_buttons; }
  bool IsDragging() const { return m_mode == Mode::Dragging; }
  // The outline shown while the caption is dragged (null when none).
  HWND OutlineWindow() const { return m_outline.Window(); }

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0);

 private:
  friend class CDockingFrame;
  friend class CDockArea;
  enum class Mode { None, Pressed, Dragging, Button, Sizing, Hot };

  friend class CAutoHideManager;

  void Bind(HWND hwnd);
  void Unbind();
  // The floating and the slid-out pane's non-client protocol and their drags (pane_float.cpp).
  BOOL FloatingMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
  BOOL SlidMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
  BOOL OwnCaptionMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);
  // A move of a floating pane's window: the floating rectangle follows.
  void TrackFloatingRect();
  LRESULT FloatingHitTest(POINT screen) const;
  LRESULT SlidHitTest(POINT screen) const;
  // A press on a resize edge (its hit code) starts sizing; moves size the outline or the window.
  void BeginSizing(LRESULT edge, POINT screen);
  RECT SizedRect(POINT screen) const;
  // The frame the pane is in, or the one it was docked in last, or the one that owns it (null when none).
  CDockingFrame* HomeFrame() const;
  void RedrawFrame();
  LRESULT HitTest(POINT screen) const;
  void OnPointer(POINT screen);
  void OnRelease(POINT screen);
  void EndTracking();
  // A press on the caption (a drag may follow) or on a caption button; false for any other part.
  bool StartPress(LRESULT hit, POINT at);
  // nonclient.cpp: the frame painted by mode, printing, the default procedure without a caption, and the hot
  // caption buttons under capture with their tips.
  // The docked pane's parts (the caption down the left side at the top and bottom edges).
  PaneGeometry DockedGeometryOf(int width, int height) const;
  void PaintFrame(HDC dc);
  LRESULT PrintFrame(HWND hwnd, WPARAM wParam, LPARAM lParam);
  LRESULT DefaultWithoutCaption(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void StartHot(LRESULT button);
  void TrackHot(POINT screen);
  void RelayToTip(POINT screen);
  void PopTip();

  HWND m_hwnd = nullptr;
  CDockingFrame* m_frame = nullptr;  // the frame it is docked in
  HWND m_lastFrame = nullptr;        // the frame window it was docked in last
  bool m_remembered = false;         // left its area by Hide, to go back by Show
  bool m_pinned = false;             // in an auto-hide bar (with m_frame)
  bool m_rememberedPin = false;      // left its bar by Hide, to go back by Show
  bool m_quiet = false;              // the frame docks without the docked hook
  DockInfo m_info;
  DWORD m_undockedStyle = 0;
  CaptionButtons m_buttons;
  Mode m_mode = Mode::None;
  POINT m_pressAt{};
  POINT m_grab{};  // the pointer's place in the window at the press
  DockQuery m_query{};
  bool m_accepted = false;
  COutline m_outline;
  LRESULT m_sizingEdge = 0;  // the hit code of the edge being dragged
  RECT m_sizingFrom{};       // the window at the press, screen coordinates
  RECT m_sizingRect{};       // where the drag has it now
  HWND m_tip = nullptr;
};

}  // namespace plat::dock
