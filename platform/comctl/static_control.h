// The static control ("STATIC", registered by InitCommonControlsEx): a text
// (SS_LEFT, SS_CENTER or SS_RIGHT, wrapped at words, '&' underlining the next
// character unless SS_NOPREFIX or the keyboard cues hide it), an icon
// (SS_ICON) or a bitmap (SS_BITMAP) at the top left or centred
// (SS_CENTERIMAGE), or a black frame (SS_BLACKFRAME; the edges of a sunken
// rule come from the window's extended styles).
//
// Before painting it asks its parent with WM_CTLCOLORSTATIC: the brush answered
// fills the background (NULL_BRUSH leaves what is below) and the DC's text
// colour draws the text; grey when disabled. Without SS_NOTIFY it lets the
// pointer through (HTTRANSPARENT); with it a click sends STN_CLICKED. The
// images are the caller's: the control never destroys them.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_STATICW = L"STATIC";

inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_BLACKFRAME = 0x0007;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_SUNKEN = 0x1000;

// Messages: the previous image in each setter's answer.
inline constexpr UINT STM_SETICON = 0x0170;   // wParam the icon
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;  // wParam IMAGE_BITMAP or IMAGE_ICON, lParam the image
inline constexpr UINT STM_GETIMAGE = 0x0173;  // wParam IMAGE_BITMAP or IMAGE_ICON

inline constexpr WORD STN_CLICKED = 0;

namespace plat::comctl {
// Registers "STATIC"; InitCommonControlsEx calls it once.
bool RegisterStaticClass();
}  // namespace plat::comctl
