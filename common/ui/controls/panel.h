// Containers with a window of their own (class "VrnPanel"): CVrnPanelBase
// paints its background (plain or shaded, with optional edges, or by its paint
// handlers), hands its child controls' notifications back to them (OCM_),
// forwards tool tips' text requests to the tool bar that owns the tip, lays its
// children out again when its size changes and prints itself with its children.
// It has no layout engine: its kinds that place children by rules of their own
// derive from it. CVrnPanel places them on a grid. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/app/event.h"
#include "common/ui/controls/container.h"
#include "common/ui/core/vrn_window_impl.h"
#include "common/ui/core/window_messages.h"

namespace vrn::ui::controls {
// WM_PRINT's PRF_CHILDREN for a container's window: the visible child windows, the bottom of the z-order
// first, each at its place and clipped to itself, with the same flags.
void PrintChildWindows(HWND hwnd, HDC dc, LPARAM flags);
// The same for the given child windows of hwnd, in the order given.
void PrintWindows(HWND hwnd, HDC dc, LPARAM flags, const std::vector<HWND>& children);
// A tool tip's text request (WM_NOTIFY, TTN_GETDISPINFOW) goes to the tool bar whose handle the tip keeps
// in its user data; other notifications are left (handled false).
LRESULT ForwardToolTipText(WPARAM wParam, LPARAM lParam, BOOL& handled);
}  // namespace vrn::ui::controls

class CVrnPanelBase : public CVrnWindowImpl<CVrnPanelBase, CVrnContainer> {
 public:
  using ImplBase = CVrnWindowImpl<CVrnPanelBase, CVrnContainer>;

  struct CPaintEventArgs {
    CVrnPanelBase* panel = nullptr;
    bool handled = false;  // a handler that paints the whole background sets it: the panel paints nothing
    HDC dc = nullptr;
  };

  DECLARE_WND_CLASS_EX(L"VrnPanel", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_BTNFACE)

  CVrnPanelBase();
  ~CVrnPanelBase() override;

  // Fired before the panel paints its background, handlers in the order they were added.
  vrn::CEvent<CPaintEventArgs> PaintEvent;

  BEGIN_MSG_MAP(CVrnPanelBase)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackgroundMessage)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    MESSAGE_HANDLER(WM_PRINT, OnPrintMessage)
    MESSAGE_HANDLER(WM_VRN_LAYOUT, OnLayoutMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnToolTipText)
    CHAIN_MSG_MAP(ImplBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // The container's choice; when that gives nothing, the panel's own window takes the focus.
  HWND SetFocus() override;
  // Counts one level; a panel whose count reaches the interval lays itself out by posted requests and
  // starts counting again.
  void AssignLayoutRoots(int interval, int depth) override;
  HWND CreateWindowHandle(HWND parent) override;
  // The client area less one pixel on all four sides for each edge line set (whatever the edge sides).
  bool GetClientRect(RECT* rect) override;

  // BF_ flags of the sides the edges are drawn on; a change repaints.
  virtual void SetEdgeSides(UINT sides);
  // 1 raised, 2 sunken, any other value none. Neither repaints nor lays out.
  virtual void SetInnerEdge(int edge);
  virtual void SetOuterEdge(int edge);
  // 0 plain; 1 light to dark; 2 dark to light; 3 dark then light halves; 4 light then dark halves; any other
  // n: light to dark up to n per cent of the extent, dark to light after it. Kept as 16 bits; a change repaints.
  virtual void SetGradientStyle(int style);
  // 1 left to right, any other value top to bottom; a change repaints.
  virtual void SetGradientDirection(int direction);
  virtual void OnSize(UINT type, SIZE size);
  // PRF_ERASEBKGND: the background; PRF_CHILDREN: the visible child windows, bottom of the z-order first.
  virtual void OnPrint(HDC dc, LPARAM flags);
  // The paint handlers, then the default background unless one of them took it over; 1.
  virtual LRESULT OnEraseBackground(HDC dc);

  UINT GetEdgeSides() const { return m_edgeSides; }
  int GetInnerEdge() const { return m_innerEdge; }
  int GetOuterEdge() const { return m_outerEdge; }
  int GetGradientStyle() const { return m_gradientStyle; }
  int GetGradientDirection() const { return m_gradientDirection; }
  // The DrawEdge edge of the two lines (BDR_ bits).
  UINT GetEdgeStyle() const;

 protected:
  // The edges, then the themed parent background, the fill or the shading in what they leave.
  void DrawBackground(HDC dc);

  int m_innerEdge = 0;
  int m_outerEdge = 0;
  UINT m_edgeSides = BF_RECT;
  std::int16_t m_gradientStyle = 0;
  std::int16_t m_gradientDirection = 0;

 private:
  LRESULT OnEraseBackgroundMessage(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnPrintMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnLayoutMessage(UINT, WPARAM, LPARAM, BOOL&);
  // TTN_GETDISPINFOW only; other notifications go on.
  LRESULT OnToolTipText(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  void Repaint();
};

// The panel of descriptions ("CVrnPanel"): a panel base with a grid layout.
class CVrnPanel : public CVrnPanelBase {
 public:
  CVrnPanel();
};
