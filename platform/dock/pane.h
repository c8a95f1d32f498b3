// The kit's titled pane: a window that a docking frame docks at one of its
// edges. Docked, it has a reduced non-client area of its own (a 1-pixel
// border and a caption strip with a close and a pin button, painted by the
// painter), its caption drags it to another edge, and its close button hides
// it. A window object takes the pane in as a base and chains its message map
// here (CHAIN_MSG_MAP(plat::dock::CDockPane)); the virtual operations are the
// hooks a program replaces. Floating waits for the dock window object, so an
// undocked pane is hidden. UI thread only.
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
  bool IsDocked() const { return m_frame != nullptr; }
  CDockingFrame* DockingFrame() const { return m_frame; }
  // Where the pane is docked, or was last.
  const DockInfo& GetDockInfo() const { return m_info; }
  void ShowPinButton(bool on);
  bool HasPinButton() const { return m_buttons.pin; }
  // The geometry of the docked (or slid-out) pane's parts in window coordinates.
  PaneGeometry Geometry() const;
  // A pane docked at the top or bottom edge has its caption down its left side.
  bool HasVerticalCaption() const;
  // The auto-hide manager holds the pane slid out of the bar of a side
  // (-1: it is not): its frame is then the slid-out pane's.
  void SetSlidOut(int side);
  int SlidOutSide() const { return m_slidSide; }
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
  enum class Mode { None, Pressed, Dragging, Button, Hot };

  void Bind(HWND hwnd);
  void Unbind();
  void RedrawFrame();
  LRESULT HitTest(POINT screen) const;
  void OnPointer(POINT screen);
  void OnRelease(POINT screen);
  void EndTracking();
  // nonclient.cpp: the frame of a docked or slid-out pane, and the hot
  // caption buttons under capture with their tips.
  bool UsesOwnFrame() const;
  PaneGeometry FrameGeometryOf(int width, int height) const;
  LRESULT SlidHitTest(POINT screen) const;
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
  DockInfo m_info;
  DWORD m_undockedStyle = 0;
  CaptionButtons m_buttons;
  Mode m_mode = Mode::None;
  POINT m_pressAt{};
  POINT m_grab{};  // the pointer's place in the window at the press
  DockQuery m_query{};
  bool m_accepted = false;
  COutline m_outline;
  int m_slidSide = -1;
  HWND m_tip = nullptr;
};

}  // namespace plat::dock
