// What the kit draws of floating panes, auto-hide bars and slid-out panes,
// and the geometry those parts have. The kit's plain painter draws them in
// button-face colours until the program installs its themed one.
#pragma once

#include "platform/base/types.h"
#include "platform/dock/dock.h"
#include "platform/ui/window.h"

namespace plat::dock {

// The resize edge of a slid-out pane, on the side that faces the frame's middle.
inline constexpr int kResizeEdge = 5;

// A slid-out pane's parts in window coordinates: a 1-pixel border, the resize
// edge inside it on the side facing the middle, the caption along the top.
struct SlidGeometry : PaneGeometry {
  RECT edge;
};
// side: the bar the pane slid out of.
SlidGeometry SlidGeometryOf(int width, int height, int captionThickness, int side);

// A floating pane's parts: a resize border all round, the caption along the
// top with the close button only.
PaneGeometry FloatingGeometryOf(int width, int height, int captionThickness, int border);

class IPinFloatPainter {
 public:
  virtual ~IPinFloatPainter() = default;
  // The thickness of an auto-hide bar that holds windows.
  virtual int AutoHideBarThickness() = 0;
  // A tab's natural length along its bar (horizontal: the top and bottom bars).
  virtual int TabLength(HWND pane, bool horizontal) = 0;
  // A bar's background (frame client coordinates; a top or bottom bar's reaches over the corners beside the
  // side bars), then each tab on it.
  virtual void PaintAutoHideBar(HDC dc, const RECT& bar, int side) = 0;
  virtual void PaintAutoHideTab(HDC dc, const RECT& tab, int side, HWND pane, bool active) = 0;
  // A slid-out pane's border, resize edge and caption, into its window DC.
  virtual void PaintSlidPane(HWND pane, HDC dc, const RECT& window, const SlidGeometry& parts,
                             const CaptionButtons& buttons, int side) = 0;
  // The resize border all round a floating pane, and its frame and caption.
  virtual int FloatingBorder() = 0;
  virtual void PaintFloatingFrame(HWND pane, HDC dc, const RECT& window, const PaneGeometry& parts,
                                  const CaptionButtons& buttons) = 0;
};

// The painter in use: the installed one, else the kit's plain one.
IPinFloatPainter& PinFloatPainter();
// Installs a painter (not owned); null brings the plain one back.
void SetPinFloatPainter(IPinFloatPainter* painter);

}  // namespace plat::dock
