// The up-down control ("msctls_updown32", registered by InitCommonControlsEx):
// two arrow buttons, up over down (side by side with UDS_HORZ), that step a
// position within a range. A press on an arrow steps at once, again after
// 500 ms held and then every 100 ms, on the layer's clock; the increment of
// each step comes from the acceleration table (the entry with the largest
// nSec the press has lasted), one entry {0, 1} by default. With
// UDS_ARROWKEYS, Up and Down step too, in the up-down and in its buddy (seen
// through the thread's WH_GETMESSAGE hook, so that the buddy's procedure and
// user data stay its own).
//
// Every step asks the parent first with UDN_DELTAPOS (WM_NOTIFY, NMUPDOWN:
// iPos the position, iDelta the proposed change); a non-zero answer keeps the
// position. Otherwise the position moves by iDelta, clamped to the range
// (wrapped with UDS_WRAP); with UDS_SETBUDDYINT the position is read first
// from the buddy's text and the new one written back as decimal (grouped by
// the user's thousands separator unless UDS_NOTHOUSANDS); then the parent gets
// WM_VSCROLL (WM_HSCROLL with UDS_HORZ) SB_THUMBPOSITION, and SB_ENDSCROLL
// when the press ends. UDM_SETPOS32 moves the position only: the buddy's text
// is its owner's.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* UPDOWN_CLASSW = L"msctls_updown32";
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x00000010;

// Styles.
inline constexpr DWORD UDS_WRAP = 0x0001;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
inline constexpr DWORD UDS_HORZ = 0x0040;
inline constexpr DWORD UDS_NOTHOUSANDS = 0x0080;

struct UDACCEL {
  UINT nSec;  // from this many seconds of holding on
  UINT nInc;  // the step
};

// Messages.
inline constexpr UINT UDM_SETBUDDY = WM_USER + 105;   // wParam the buddy; the previous one
inline constexpr UINT UDM_GETBUDDY = WM_USER + 106;
inline constexpr UINT UDM_SETACCEL = WM_USER + 107;   // wParam count, lParam UDACCEL*; FALSE for none
inline constexpr UINT UDM_GETACCEL = WM_USER + 108;   // wParam room, lParam UDACCEL*; the count
inline constexpr UINT UDM_SETRANGE32 = WM_USER + 111;  // wParam lower, lParam upper (either order)
inline constexpr UINT UDM_GETRANGE32 = WM_USER + 112;  // wParam int* lower, lParam int* upper
inline constexpr UINT UDM_SETPOS32 = WM_USER + 113;    // lParam the position (clamped); the previous one
inline constexpr UINT UDM_GETPOS32 = WM_USER + 114;    // lParam BOOL* set when the buddy's text is no number

// Notification (WM_NOTIFY to the parent).
inline constexpr UINT UDN_FIRST = 0u - 721u;
inline constexpr UINT UDN_DELTAPOS = UDN_FIRST - 1;

struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};

namespace plat::comctl {
// Registers "msctls_updown32"; InitCommonControlsEx calls it once.
bool RegisterUpDownClass();
}  // namespace plat::comctl
