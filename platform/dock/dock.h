// The docking kit's shared vocabulary: side codes, the dock request and the
// dock query, the kit's messages, the settings record, and the painter that
// draws captions, splitter bars and drag outlines (a plain look of its own
// until the program installs its themed one). No display toolkit here: the
// kit is windows of the layer, so it runs headless as it runs on a display.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/window.h"

namespace plat::dock {

// Side codes: bit 0 picks the docking area (1 and 3 the left/right one, 0
// and 2 the top/bottom one), bit 1 its far end.
inline constexpr int kSideBottom = 0;
inline constexpr int kSideLeft = 1;
inline constexpr int kSideTop = 2;
inline constexpr int kSideRight = 3;
inline constexpr bool IsLeftRightSide(int side) { return (side & 1) != 0; }
// Which end of its area a side names: 0 the left or bottom end, 1 the right or top one.
inline constexpr int EndOfSide(int side) { return (side >> 1) & 1; }

// Settings flags: 1 take the flags as they are (the system's full-window
// dragging setting is not read), 2 ghost dragging (an outline moves, the
// panes follow on release), 4 full-window effects.
inline constexpr DWORD kSettingsUseFlags = 1;
inline constexpr DWORD kSettingsGhostDrag = 2;
inline constexpr DWORD kSettingsFullWindowEffects = 4;

struct Settings {
  DWORD flags = 0;
};

// Splitter bars between docked panes, and between the panes and the middle.
inline constexpr int kSplitterThickness = 5;
// The thinnest a row of panes is laid out or dragged to.
inline constexpr int kMinRowThickness = 24;
// How far inside an area's edge a dragged pane still docks there.
inline constexpr int kDockZone = 24;

// A request to dock a window at a side: the kind is kDockRequestKind, or
// kPinRequestKind to pin it to the side's auto-hide bar.
inline constexpr int kDockRequestKind = 5;
inline constexpr int kPinRequestKind = 6;
struct DockRequest {
  HWND window;
  HWND frame;
  int kind;
  int side;
  int index;     // the row of panes, counted from the edge; past the last a new row
  float offset;  // 0..1 along the edge: panes of one row stand in this order
  int width;     // across a left/right edge
  int height;    // across a top/bottom edge
};

// Bit 31 of an accepted query's flags: the left/right area took it.
inline constexpr DWORD kQueryLeftRight = 0x80000000;
// What a dragged pane asks the frame at each move. The frame's hook reads
// and answers the first four; the area that takes the query fills the
// placement it would give.
struct DockQuery {
  HWND dragged;  // may be null: then the areas' answer alone counts
  RECT rect;     // screen coordinates: the dragged outline
  HWND target;   // the frame when accepted, else null
  DWORD flags;
  POINT pointer;  // screen coordinates
  int side = -1;
  int index = 0;
  float offset = 0.5f;
};

// The kit's messages. To the frame window (its class's private range):
// lParam a DockRequest*, answer 1 when docked.
inline constexpr UINT WM_DOCK_REQUEST = WM_USER + 0x300;
// lParam a DockQuery*, answer 1 when accepted.
inline constexpr UINT WM_DOCK_QUERY = WM_USER + 0x301;
// To a pane window: its docking state changed (wParam 0, lParam 0).
inline constexpr UINT WM_DOCK_STATE_CHANGED = WM_USER + 1;
// To a pane window: answers its CDockPane (0 from any other window).
inline constexpr UINT WM_DOCK_GET_PANE = WM_USER + 0x3F0;

// Caption buttons.
struct CaptionButtons {
  bool pin = true;       // the pin button is shown
  LRESULT hot = 0;       // HTCLOSE or HTMAXBUTTON while the pointer is over it
  bool pressed = false;  // the hot button is held down
};

// Where a docked pane's parts lie, in window coordinates (0, 0 the corner).
struct PaneGeometry {
  RECT caption;
  RECT close;
  RECT pin;  // empty when the pin button is off
  RECT client;
  bool vertical = false;  // the caption runs down the left side
};
// A 1-pixel border, the caption of the given thickness along the top (or down
// the left side), and the buttons at the caption's end, the right end or the
// top: squares inset 2 pixels from the caption shortened by 5 on its right,
// the close button outermost.
PaneGeometry PaneGeometryOf(int width, int height, int captionThickness, bool pin, bool vertical = false);
// Where the pin button is or would be: the caption's text ends 2 pixels before it either way.
RECT PinPlace(const PaneGeometry& parts);

class IPainter {
 public:
  virtual ~IPainter() = default;
  // The caption's thickness: horizontal captions run along the top.
  virtual int CaptionThickness(bool horizontal) = 0;
  // A docked pane's border and caption, into its window DC.
  virtual void PaintPaneFrame(HWND pane, HDC dc, const RECT& window, const PaneGeometry& parts,
                              const CaptionButtons& buttons) = 0;
  virtual void PaintSplitter(HDC dc, const RECT& bar, bool vertical) = 0;
  // The drag outline's fill and its opacity (0..255).
  virtual void PaintOutline(HDC dc, const RECT& rect) = 0;
  virtual BYTE OutlineAlpha() = 0;
  // The settings or system metrics changed (WM_WININICHANGE, docking initialisation).
  virtual void Refresh() = 0;
};

// The painter in use: the installed one, else the kit's plain one.
IPainter& Painter();
// Installs a painter (not owned); null brings the plain one back.
void SetPainter(IPainter* painter);

}  // namespace plat::dock
