// The track bar ("msctls_trackbar32", registered by InitCommonControlsEx): a
// thumb that slides along a sunken channel over a range of positions, with
// tick marks below it (right of it with TBS_VERT) in the classic look.
//
// The user moves it three ways, and each move is told to the parent as
// WM_HSCROLL (WM_VSCROLL with TBS_VERT; lParam the track bar):
// - dragging the thumb: TB_THUMBTRACK for every position it passes, then
//   TB_THUMBPOSITION where it is let go, then TB_ENDTRACK;
// - pressing the channel beside the thumb: TB_PAGEUP (before it) or
//   TB_PAGEDOWN (after it) at once, again after 400 ms held and then every
//   100 ms on the layer's clock until the thumb reaches the pointer, then
//   TB_ENDTRACK when the button comes up;
// - keys: Left and Up TB_LINEUP, Right and Down TB_LINEDOWN, Page Up and Page
//   Down TB_PAGEUP and TB_PAGEDOWN, Home TB_TOP, End TB_BOTTOM, each as the
//   key goes down, and TB_ENDTRACK as it comes up.
// The high word of wParam is the position for the two thumb codes, else 0.
// Messages that set the position notify nobody. Before painting, the track
// bar asks its parent for its colours with WM_CTLCOLORSTATIC: the brush
// fills the background and the DC's text colour draws the ticks.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* TRACKBAR_CLASSW = L"msctls_trackbar32";

// Styles.
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;  // a tick at every step of the tick frequency
inline constexpr DWORD TBS_VERT = 0x0002;       // minimum at the top
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_NOTICKS = 0x0010;    // no ticks, and a square thumb
inline constexpr DWORD TBS_FIXEDLENGTH = 0x0040;  // the thumb's length is TBM_SETTHUMBLENGTH's, not the size's

// Messages. A range or position message with a redraw flag repaints only when it is set.
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETTIC = WM_USER + 4;       // lParam a position in the range; FALSE outside it
inline constexpr UINT TBM_SETPOS = WM_USER + 5;       // wParam redraw, lParam the position (kept in the range)
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;     // wParam redraw, lParam MAKELONG(minimum, maximum)
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;  // wParam redraw, lParam the minimum
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;  // wParam redraw, lParam the maximum
inline constexpr UINT TBM_CLEARTICS = WM_USER + 9;    // wParam redraw; the ticks TBM_SETTIC set
inline constexpr UINT TBM_GETNUMTICS = WM_USER + 16;  // the ticks drawn, both ends included; 0 with TBS_NOTICKS
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;  // wParam the step of TBS_AUTOTICKS (1 at first)
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;  // lParam the size; the previous one
inline constexpr UINT TBM_GETPAGESIZE = WM_USER + 22;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;  // lParam the size; the previous one
inline constexpr UINT TBM_GETLINESIZE = WM_USER + 24;
inline constexpr UINT TBM_GETTHUMBRECT = WM_USER + 25;    // lParam RECT*, client coordinates
inline constexpr UINT TBM_GETCHANNELRECT = WM_USER + 26;  // lParam RECT*, client coordinates
inline constexpr UINT TBM_SETTHUMBLENGTH = WM_USER + 27;  // wParam the length across the channel
inline constexpr UINT TBM_GETTHUMBLENGTH = WM_USER + 28;

// Scroll codes, the low word of WM_HSCROLL's and WM_VSCROLL's wParam.
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// A wrapper over a track bar's handle: the control's messages as calls.
template <class TBase>
class CTrackBarCtrlT : public TBase {
 public:
  using TBase::TBase;
  static const wchar_t* GetWndClassName() { return TRACKBAR_CLASSW; }

  int GetPos() const { return static_cast<int>(::SendMessageW(this->m_hWnd, TBM_GETPOS, 0, 0)); }
  void SetPos(int pos, BOOL redraw = TRUE) { ::SendMessageW(this->m_hWnd, TBM_SETPOS, redraw, pos); }
  int GetRangeMin() const { return static_cast<int>(::SendMessageW(this->m_hWnd, TBM_GETRANGEMIN, 0, 0)); }
  int GetRangeMax() const { return static_cast<int>(::SendMessageW(this->m_hWnd, TBM_GETRANGEMAX, 0, 0)); }
  void SetRange(int low, int high, BOOL redraw = TRUE) {
    ::SendMessageW(this->m_hWnd, TBM_SETRANGE, redraw, MAKELPARAM(low, high));
  }
  int SetLineSize(int size) { return static_cast<int>(::SendMessageW(this->m_hWnd, TBM_SETLINESIZE, 0, size)); }
  int SetPageSize(int size) { return static_cast<int>(::SendMessageW(this->m_hWnd, TBM_SETPAGESIZE, 0, size)); }
  BOOL SetTic(int pos) { return static_cast<BOOL>(::SendMessageW(this->m_hWnd, TBM_SETTIC, 0, pos)); }
  void SetThumbLength(int length) {
    ::SendMessageW(this->m_hWnd, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(length), 0);
  }
};

namespace plat::comctl {
// Registers "msctls_trackbar32"; InitCommonControlsEx calls it once.
bool RegisterTrackBarClass();
// The channel press's repeat timer on the track bar's window.
inline constexpr UINT_PTR kTrackBarRepeatTimer = 1;
}  // namespace plat::comctl
