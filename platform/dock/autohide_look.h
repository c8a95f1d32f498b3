// What the auto-hide half of the kit draws and how it measures it: the bars
// along the frame's edges with their tabs, and the frame of a pane slid out
// of a bar. The kit computes the places (the tabs' rule below) and calls the
// auto-hide painter: a plain one of the kit's own until the program installs
// its themed one. UI thread only.
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "platform/dock/dock.h"
#include "platform/ui/window.h"

namespace plat::dock {

// One tab of a bar: a window alone, or a group of windows docked together of
// which the active one shows its title.
struct AutoHideTab {
  std::vector<HWND> windows;
  int active = 0;
  RECT rect{};  // in the coordinates of the DC the bar is painted into
};

struct AutoHideBar {
  int side = kSideLeft;  // the frame edge it lies along
  RECT rect{};
  std::vector<AutoHideTab> tabs;
};

// Where the tabs go in a bar: less 1 pixel on both long sides and 3 at both
// ends, one after the other from the start with 1 pixel between them, each
// as long as lengths says.
RECT TabArea(const AutoHideBar& bar);
void PlaceTabs(AutoHideBar& bar, const std::vector<int>& lengths);
// The tabs' lengths along a bar of the given length: their natural lengths
// when all fit, else the longest cut down evenly (never below 1) until they
// fit beside their 1-pixel gaps in the bar's tab area.
std::vector<int> FitTabLengths(const std::vector<int>& natural, int barLength);

// A pane slid out of the bar of a side, in window coordinates: a 1-pixel
// border, a resize edge 5 pixels thick inside the outer pixel on the side
// that faces the frame's middle, and the caption inside the inner frame.
struct SlidPaneGeometry {
  int side = kSideLeft;  // the bar it came out of
  RECT edge{};           // the resize edge
  RECT inner{};          // the window shortened by 5 pixels on the edge's side: its 1-pixel frame
  PaneGeometry parts{};  // the caption, its buttons and the client, inside the inner frame
};
SlidPaneGeometry SlidPaneGeometryOf(int width, int height, int side, int captionThickness, bool pin);
// HTLEFT on the edge of a pane from the left or right bar, HTTOP from the top
// or bottom one; then HTCLOSE, HTMAXBUTTON (pin on), HTCAPTION, else HTCLIENT.
LRESULT SlidPaneHitTest(const SlidPaneGeometry& g, bool pin, POINT window);

class IAutoHidePainter {
 public:
  virtual ~IAutoHidePainter() = default;
  // A bar's thickness across the frame's edge.
  virtual int BarThickness() = 0;
  // A tab's natural length along a bar of the side.
  virtual int TabLength(int side, const AutoHideTab& tab) = 0;
  // Every bar shown, into one DC of the frame.
  virtual void PaintBars(HDC dc, const std::vector<AutoHideBar>& bars) = 0;
  // A slid-out pane's frame and caption, into its window DC.
  virtual void PaintSlidPane(HWND pane, HDC dc, const RECT& window, const SlidPaneGeometry& parts,
                             const CaptionButtons& buttons) = 0;
};

IAutoHidePainter& AutoHidePainter();
// Installs a painter (not owned); null brings the plain one back.
void SetAutoHidePainter(IAutoHidePainter* painter);

}  // namespace plat::dock
