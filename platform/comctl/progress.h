// The progress bar ("msctls_progress32", registered by InitCommonControlsEx)
// in the classic look: a sunken frame around blocks of COLOR_HIGHLIGHT that
// fill the part of the range up to the position (or one smooth bar with
// PBS_SMOOTH). Every position it keeps lies inside its range: a position, a
// delta or a step past either end stops at that end, and a new range pulls
// the position into it. With PBS_MARQUEE, PBM_SETMARQUEE starts a group of
// blocks moving across on a timer of plat::Clock() and stops it again.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* PROGRESS_CLASSW = L"msctls_progress32";

inline constexpr DWORD PBS_SMOOTH = 0x01;
inline constexpr DWORD PBS_VERTICAL = 0x04;
inline constexpr DWORD PBS_MARQUEE = 0x08;

// The answers of the setters are the previous values; a range comes back as MAKELONG(low, high) of its
// 16-bit halves. A range whose high end lies below its low end is refused (answer 0, nothing changes).
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;    // lParam MAKELPARAM(low, high), 16 bits each
inline constexpr UINT PBM_SETPOS = WM_USER + 2;      // wParam the position
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;    // wParam the signed change
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;     // wParam the signed step (10 at first)
inline constexpr UINT PBM_STEPIT = WM_USER + 5;      // moves by the step
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;  // wParam low, lParam high
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;    // wParam TRUE for the low end; lParam a PBRANGE* or 0
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETMARQUEE = WM_USER + 10;  // wParam on (TRUE) or off, lParam the step time (0: 30 ms)

struct PBRANGE {
  int iLow;
  int iHigh;
};

namespace plat::comctl {
// Registers "msctls_progress32"; InitCommonControlsEx calls it once.
bool RegisterProgressClass();
// The marquee's timer id on the bar's window.
inline constexpr UINT_PTR kProgressMarqueeTimer = 1;
inline constexpr UINT kProgressMarqueeDefaultMs = 30;
}  // namespace plat::comctl
