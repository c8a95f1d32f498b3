// The tool-tip control ("tooltips_class32"): tools are rectangles of a
// window (or whole windows) with a text; a hover tip shows after the initial
// delay of rest in a tool and goes after the auto-pop delay, on leaving or on
// a press; a tracked tip shows where its owner says. The window is a topmost,
// non-activating popup that lets the pointer through (HTTRANSPARENT); a
// balloon is a rounded box whose stem points at its place. Timers run on the
// window layer's clock. WM_GETTEXT answers the text shown last. GWLP_USERDATA is left to
// the owner.
#pragma once

#include <cstddef>

#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* TOOLTIPS_CLASSW = L"tooltips_class32";

// Styles.
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;  // also while the tool's top-level is inactive
inline constexpr DWORD TTS_NOPREFIX = 0x02;   // '&' is shown as it is
inline constexpr DWORD TTS_NOANIMATE = 0x10;
inline constexpr DWORD TTS_NOFADE = 0x20;
inline constexpr DWORD TTS_BALLOON = 0x40;

// Tool flags.
inline constexpr UINT TTF_IDISHWND = 0x0001;   // uId is a window: the tool is its client area
inline constexpr UINT TTF_CENTERTIP = 0x0002;
inline constexpr UINT TTF_SUBCLASS = 0x0010;   // the control watches the tool window's mouse itself
inline constexpr UINT TTF_TRACK = 0x0020;      // shown by TTM_TRACKACTIVATE at TTM_TRACKPOSITION
inline constexpr UINT TTF_ABSOLUTE = 0x0080;
inline constexpr UINT TTF_TRANSPARENT = 0x0100;
inline constexpr UINT TTF_PARSELINKS = 0x1000;  // accepted; texts are shown as they are
inline constexpr UINT TTF_DI_SETITEM = 0x8000;  // in TTN_GETDISPINFOW's answer: keep the text given

// Delay kinds (TTM_GETDELAYTIME, TTM_SETDELAYTIME).
inline constexpr WPARAM TTDT_AUTOMATIC = 0;
inline constexpr WPARAM TTDT_RESHOW = 1;
inline constexpr WPARAM TTDT_AUTOPOP = 2;
inline constexpr WPARAM TTDT_INITIAL = 3;

// Title icons (TTM_SETTITLEW's wParam): the system's information, warning and error pictures.
inline constexpr WPARAM TTI_NONE = 0;
inline constexpr WPARAM TTI_INFO = 1;
inline constexpr WPARAM TTI_WARNING = 2;
inline constexpr WPARAM TTI_ERROR = 3;
inline constexpr WPARAM TTI_INFO_LARGE = 4;
inline constexpr WPARAM TTI_WARNING_LARGE = 5;
inline constexpr WPARAM TTI_ERROR_LARGE = 6;

// The text a tool's window gives on request (TTN_GETDISPINFOW).
inline wchar_t* const LPSTR_TEXTCALLBACKW = reinterpret_cast<wchar_t*>(static_cast<std::intptr_t>(-1));

struct TTTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;       // the window whose messages show the tool; notifications go to it
  UINT_PTR uId;    // the tool's id in that window, or the tool window itself (TTF_IDISHWND)
  RECT rect;       // in hwnd's client coordinates
  HINSTANCE hinst;
  wchar_t* lpszText;
  LPARAM lParam;
  void* lpReserved;
};
// The shortest structure the control reads: everything up to the text.
inline constexpr UINT TTTOOLINFOW_V1_SIZE = static_cast<UINT>(offsetof(TTTOOLINFOW, lParam));
inline constexpr UINT TTTOOLINFOW_V2_SIZE = static_cast<UINT>(offsetof(TTTOOLINFOW, lpReserved));

// Messages. A structure whose cbSize is below TTTOOLINFOW_V1_SIZE is refused.
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;       // wParam: TRUE shows hover tips, FALSE hides and stops them
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;   // wParam: TTDT_*, lParam: ms (-1: the default)
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;     // lParam: the MSG of a tool window's mouse message
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;  // wParam: on, lParam: the tool (hwnd, uId)
inline constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;  // lParam: MAKELPARAM(x, y) on the screen
inline constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;   // wParam: TTDT_*; answers ms
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24; // lParam: pixels (-1: no wrapping); the previous one
inline constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
inline constexpr UINT TTM_POP = WM_USER + 28;            // hides the tip shown
inline constexpr UINT TTM_SETTITLEW = WM_USER + 33;      // wParam: TTI_*, lParam: the title (cut at 99)
inline constexpr UINT TTM_GETTITLE = WM_USER + 35;       // lParam: TTGETTITLE, filled in
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;       // lParam: the tool; TRUE when added
inline constexpr UINT TTM_DELTOOLW = WM_USER + 51;       // lParam: the tool (hwnd, uId)
inline constexpr UINT TTM_NEWTOOLRECTW = WM_USER + 52;   // lParam: the tool (hwnd, uId) and its new rect
// lParam: the tool (hwnd, uId), filled in; the text goes to lpszText when it
// is not null, cut to wParam characters with its terminator (0: 80, the
// classic buffer). TRUE when the tool exists.
inline constexpr UINT TTM_GETTOOLINFOW = WM_USER + 53;
inline constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;  // lParam: the tool (hwnd, uId) and its new text

// Notifications, WM_NOTIFY to the tool's window (hdr.idFrom: the tool's uId).
inline constexpr UINT TTN_FIRST = static_cast<UINT>(-520);
inline constexpr UINT TTN_SHOW = TTN_FIRST - 1;
inline constexpr UINT TTN_POP = TTN_FIRST - 2;  // the tip was hidden
inline constexpr UINT TTN_GETDISPINFOW = TTN_FIRST - 10;  // the text of a LPSTR_TEXTCALLBACKW tool
inline constexpr UINT TTN_NEEDTEXTW = TTN_GETDISPINFOW;

// The title and its icon: cch is pszTitle's size in characters, terminator included.
struct TTGETTITLE {
  DWORD dwSize;
  UINT uTitleBitmap;
  UINT cch;
  wchar_t* pszTitle;
};

struct NMTTDISPINFOW {
  NMHDR hdr;
  wchar_t* lpszText;  // the text the window answers with; or szText
  wchar_t szText[80];
  HINSTANCE hinst;
  UINT uFlags;  // the tool's flags
  LPARAM lParam;  // the tool's lParam
};
