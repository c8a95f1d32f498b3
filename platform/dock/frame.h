// The kit's docking frame: it lays a frame window's client area out (the
// tool bar at the top, the status bar at the bottom, the auto-hide bars, the
// top/bottom docking area across the whole width, the left/right area
// between its panes, the client window in the middle), docks and undocks
// panes, answers the dock query of a dragged pane, and drags the splitter
// bars. A window object takes it in as a base and chains its message map
// here; GetMinMaxInfo and AcceptDock are the hooks it may replace.
//
// Each end of an area (left, right, top, bottom) is a site window holding
// that end's rows of panes, counted from the frame's edge; the panes of a row
// share its length in the order of their offsets. Splitter bars 5 pixels
// thick lie between neighbouring panes, between rows, and between the
// innermost row and the middle. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "platform/dock/dock.h"
#include "platform/dock/outline.h"
#include "platform/dock/pane.h"
#include "platform/ui/window.h"

struct MINMAXINFO;

namespace plat::dock {

class CDockingFrame;
class CDockSite;

// The auto-hide bars and their slid-out pane (autohide.cpp). A pinned pane
// leaves its docking area for the bar of its side, where it shows as a tab; a
// click on or a hover over the tab slides it out over the frame (animated
// when the settings ask for full-window effects), and a timer slides it back
// once the pointer and the focus have left it. The program's class makes the
// window. The bars and tabs are laid out here and painted by the pin and
// float painter.
class CAutoHideManager {
 public:
  // The hide check's timer and period, the slide's step timer and its length (on the frame window).
  static constexpr UINT_PTR kHideTimer = 1601;
  static constexpr UINT kHideCheckMs = 200;
  static constexpr UINT_PTR kSlideTimer = 1602;
  static constexpr UINT kSlideStepMs = 10;
  static constexpr UINT kSlideMs = 100;

  virtual ~CAutoHideManager();
  // Makes the manager's window under the frame.
  virtual HWND CreateManagerWindow(HWND frame) = 0;
  // The thickness of the bar along a side: 0 while it holds no window.
  int BarThickness(int side) const;
  // The manager's window, once docking initialisation made it.
  HWND ManagerWindow() const { return m_window; }
  // The pane slid out of a bar, or null.
  HWND ActivePane() const { return m_active; }
  // Slides the active pane back in; false when none is out.
  bool HideActivePane();
  // The pin button of the slid-out pane: docks it back where it was.
  virtual bool UnpinActivePane();

  // The panes of a side's bar, in their order.
  std::vector<HWND> PinnedPanes(int side) const;
  // A side's bar and a pinned pane's tab, in the frame's client coordinates (empty when none).
  RECT BarRect(int side) const;
  RECT TabRect(HWND pane) const;
  // The pinned pane whose tab holds the point (frame client coordinates), or null.
  HWND TabAt(POINT client) const;
  // Slides a pinned pane out of its bar (another one out slides back first); false when it is in no bar.
  bool SlideOut(HWND pane);
  bool IsSliding() const { return m_sliding; }
  // Where the slid-out pane stands when wholly out, in the frame's client coordinates.
  RECT SlideRect(HWND pane) const;
  // The slid-out pane's new rectangle (screen coordinates) from a drag of its resize edge: its depth into
  // the frame becomes its width in the bar.
  void ResizeActivePane(const RECT& screen);

 protected:
  // The kit's unpin: the active pane leaves the bars and docks where it was.
  bool UnpinPane();

 private:
  friend class CDockingFrame;
  friend class CDockPane;
  struct Pinned {
    CDockPane* pane;
    int width;  // how deep it slides out
    RECT tab;   // frame client coordinates
  };
  const Pinned* Find(HWND pane, int* side = nullptr) const;
  void Add(CDockPane* pane, int side, int width);
  // False when the pane is in no bar.
  bool Remove(CDockPane* pane);
  bool Empty() const;
  // The bars and tabs inside the rectangle the bars take their edges from; inside the bars what is left.
  void Layout(const RECT& outer);
  void Paint(HDC dc) const;
  void OnTimer(UINT_PTR id);
  void Step();
  void StopTimers();
  int SideOf(HWND pane) const;

  CDockingFrame* m_frame = nullptr;
  HWND m_window = nullptr;
  HWND m_active = nullptr;
  std::vector<Pinned> m_bars[4];
  RECT m_barRects[4]{};
  RECT m_inside{};  // the frame's client area within the bars
  bool m_sliding = false;
  std::uint64_t m_slideStart = 0;
};

// One docking area: the left/right one or the top/bottom one.
class CDockArea {
 public:
  CDockArea(CDockingFrame& frame, bool leftRight);
  ~CDockArea();
  CDockArea(const CDockArea&) = delete;
  CDockArea& operator=(const CDockArea&) = delete;

  bool IsLeftRight() const { return m_leftRight; }
  // Whether the area takes the query (its rectangle and pointer in the
  // frame's client coordinates): the pointer lies inside the area within a
  // row of an end or within kDockZone of it. Fills the side, the row and the
  // offset the pane would get.
  bool TakesRect(DockQuery& query) const;
  int RowCount(int side) const;
  // The thickness of an end: its rows and their splitters.
  int Thickness(int end) const;

 private:
  friend class CDockingFrame;
  friend class CDockSite;
  struct Entry {
    CDockPane* pane;
    float offset;
    double share;  // of the row's length
  };
  struct Row {
    int thickness;
    std::vector<Entry> panes;
  };
  struct Splitter {
    RECT rect;  // site coordinates
    int row;
    int pane;  // the pane before the bar in its row, or -1 for the bar after the row
  };
  struct End {
    std::vector<Row> rows;
    std::unique_ptr<CDockSite> site;
    RECT rect{};  // the site in the frame's client coordinates
    std::vector<Splitter> splitters;
  };
  // The rectangle across [a0, a1) from the end's edge and along [b0, b1), in
  // a site of the given size.
  RECT Place(int end, SIZE site, int a0, int a1, int b0, int b1) const;
  void Arrange(int end);
  int SideOf(int end) const { return m_leftRight ? (end ? kSideRight : kSideLeft) : (end ? kSideTop : kSideBottom); }

  CDockingFrame& m_frame;
  bool m_leftRight;
  End m_ends[2];
  RECT m_region{};  // the area at the last layout, client coordinates
};

class CDockingFrame {
 public:
  // The manager may be a member of the derived frame: it is used from docking initialisation on.
  explicit CDockingFrame(CAutoHideManager& autoHide);
  virtual ~CDockingFrame();
  CDockingFrame(const CDockingFrame&) = delete;
  CDockingFrame& operator=(const CDockingFrame&) = delete;

  // Docking initialisation on the frame's window: the settings take the
  // flags, the painter refreshes, the auto-hide manager's window and the
  // sites are made, and the frame is laid out. False when a window could not
  // be made.
  bool InitializeDocking(HWND frame, DWORD flags);
  HWND FrameWindow() const { return m_frame; }
  const Settings& GetSettings() const { return m_settings; }
  // Unless flag 1 is set, ghost or full-window dragging as the system says.
  void RefreshSettings();

  void SetToolBarWindow(HWND hwnd) { m_toolBar = hwnd; }
  void SetStatusBarWindow(HWND hwnd) { m_statusBar = hwnd; }
  void SetClientWindow(HWND hwnd) { m_client = hwnd; }
  HWND ToolBarWindow() const { return m_toolBar; }
  HWND StatusBarWindow() const { return m_statusBar; }
  HWND ClientWindow() const { return m_client; }

  // Lays the frame out; the bars first get WM_SIZE when resizeBars.
  void UpdateLayout(bool resizeBars = true);
  // Docks a pane (a request of kind 5 for this frame, side 0 to 3; the
  // index, offset and size are clamped; a pinned pane leaves its bar); a
  // request of kind 6 pins it (PinPane with the side and the width across
  // it); false for anything else.
  bool Dock(const DockRequest& request);
  // The pane leaves its area (or its bar) and is hidden; false when it is neither docked nor pinned here.
  bool Undock(HWND pane);
  bool IsDocked(HWND pane) const;
  int DockedCount() const;
  // Pins a pane to the auto-hide bar of a side: a docked pane leaves its area
  // (its place kept for unpinning), a floating one its window; the tab shows,
  // the pane waits hidden as a child of the frame. False for no pane of this
  // thread or a side outside 0 to 3.
  bool PinPane(HWND pane, int side, int width);
  bool IsPinned(HWND pane) const;
  // A pinned pane leaves its bar: docked back where it was (dock), else hidden. False when it is in no bar.
  bool Unpin(HWND pane, bool dock);
  // The kit frame of a frame window, or null.
  static CDockingFrame* FromWindow(HWND frame);
  CAutoHideManager& AutoHide() { return m_autoHide; }
  CDockArea& LeftRightArea() { return m_leftRight; }
  CDockArea& TopBottomArea() { return m_topBottom; }
  // The middle (the client window's place), client coordinates.
  RECT MiddleRect() const { return m_middle; }
  // Where an accepted query's pane would land, screen coordinates.
  RECT PreviewRect(const DockQuery& query) const;
  // The site window of a side (null before docking initialisation).
  HWND SiteWindow(int side) const;

  // The hooks. The kit's minimum keeps room for the bars and the docked panes.
  virtual void GetMinMaxInfo(MINMAXINFO* info);
  // The kit's answer: the left/right area, else the top/bottom one.
  virtual bool AcceptDock(DockQuery& query);

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0);

 private:
  friend class CDockPane;
  friend class CDockSite;
  friend class CAutoHideManager;
  // A destroyed or deleted pane leaves without being touched.
  void Forget(CDockPane* pane);
  // Docks as Dock does; without the pane's docked hook when quiet.
  bool Place(const DockRequest& request, bool quiet);
  bool Remove(CDockPane* pane);
  // How far a row of a side may grow before the middle is gone.
  int MiddleExtent(bool leftRight) const;

  CAutoHideManager& m_autoHide;
  HWND m_frame = nullptr;
  HWND m_toolBar = nullptr;
  HWND m_statusBar = nullptr;
  HWND m_client = nullptr;
  Settings m_settings;
  CDockArea m_leftRight;
  CDockArea m_topBottom;
  RECT m_middle{};
  bool m_destroying = false;
};

}  // namespace plat::dock
