// A window's own scroll bars (WS_VSCROLL, WS_HSCROLL): their range, page and
// position, drawn in the non-client area in the classic look, and tracked
// with the mouse while DefWindowProc holds the button press.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/window.h"

inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;

// WM_VSCROLL / WM_HSCROLL request codes (LOWORD of wParam).
inline constexpr UINT SB_LINEUP = 0;
inline constexpr UINT SB_LINELEFT = 0;
inline constexpr UINT SB_LINEDOWN = 1;
inline constexpr UINT SB_LINERIGHT = 1;
inline constexpr UINT SB_PAGEUP = 2;
inline constexpr UINT SB_PAGELEFT = 2;
inline constexpr UINT SB_PAGEDOWN = 3;
inline constexpr UINT SB_PAGERIGHT = 3;
inline constexpr UINT SB_THUMBPOSITION = 4;
inline constexpr UINT SB_THUMBTRACK = 5;
inline constexpr UINT SB_TOP = 6;
inline constexpr UINT SB_LEFT = 6;
inline constexpr UINT SB_BOTTOM = 7;
inline constexpr UINT SB_RIGHT = 7;
inline constexpr UINT SB_ENDSCROLL = 8;

inline constexpr UINT SIF_RANGE = 0x0001;
inline constexpr UINT SIF_PAGE = 0x0002;
inline constexpr UINT SIF_POS = 0x0004;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
inline constexpr UINT SIF_TRACKPOS = 0x0010;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};

// Stores what fMask names, clamped: a minimum above the maximum is raised to
// it, the page to the range's size, the position into [min, max - page + 1].
// A range that fits its page hides the bar (removes the style bit) or, with
// SIF_DISABLENOSCROLL, shows it disabled. Returns the new position.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
// Fills what fMask names; nTrackPos is the thumb's place while it is dragged,
// else the position. FALSE for a bar other than SB_HORZ / SB_VERT or a bad window.
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
// The old position.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);

namespace plat::ui::detail {
// The client area's corner within the window.
POINT ClientInWindow(HWND hwnd);
// The bars of a window drawn into its window DC (origin at the window's corner).
void DrawScrollBars(HWND hwnd, HDC dc);
// DefWindowProc's WM_NCLBUTTONDOWN on HTVSCROLL / HTHSCROLL: the bar takes the
// pointer (capture) until the button is let go, sending WM_VSCROLL /
// WM_HSCROLL to the window; a held arrow or track repeats on a timer.
void TrackScrollBar(HWND hwnd, LRESULT hit, POINT screen);
// DispatchMessageW's first question: true when a press on a bar took msg.
bool ScrollTrackingTakes(const MSG& msg);
void ForgetScrollBars(HWND hwnd);
// Sets GWL_STYLE without the style messages (the window manager's).
void SetStyleQuietly(HWND hwnd, DWORD style);
}  // namespace plat::ui::detail
