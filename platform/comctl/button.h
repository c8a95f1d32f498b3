// The button ("BUTTON", registered by InitCommonControlsEx): push and default
// push buttons, check boxes, radio buttons, group frames and owner-drawn
// buttons, in the classic look.
//
// A left press takes the focus and the capture and shows the button pushed
// while the pointer stays inside; the release inside, or Space released after
// Space pressed, clicks. A click first checks an automatic type by sending
// BM_SETCHECK to the button itself (an automatic radio button then clears the
// other automatic radio buttons of its WS_GROUP run the same way) and then
// sends WM_COMMAND(id, BN_CLICKED, hwnd) to the parent, also for a radio
// button that was checked already. A disabled button ignores input.
//
// Before painting, a push type asks its parent with WM_CTLCOLORBTN, a check
// box or radio button with WM_CTLCOLORSTATIC: the brush answered fills the
// background (NULL_BRUSH leaves what is below), and for check boxes and radio
// buttons the DC's text colour then draws the text.
//
// A split button's arrow part is its rightmost 16 px: a press there takes the focus and sends the parent
// WM_NOTIFY(BCN_DROPDOWN) with the client rectangle, and never clicks. A command link draws an arrow glyph
// and its text from the left; its ideal size is text + margins + 44 wide and at least 41 high.
//
// BCM_GETIDEALSIZE: a push type measures its text + 2 x (SM_CXEDGE + 4) by the
// text's height + 2 x (SM_CYEDGE + 2), an icon beside it adding its width and
// 4 px; a check box or radio button its text + 22 by the text's height.
#pragma once

#include "platform/base/types.h"
#include "platform/comctl/control_codes.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/menu.h"  // ODA_DRAWENTIRE, ODA_SELECT, ODS_SELECTED, ODS_DISABLED
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_BUTTONW = L"BUTTON";
inline constexpr DWORD ICC_STANDARD_CLASSES = 0x00004000;

// Types (the low four style bits) and styles.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
// The split button (an arrow part at the right sends BCN_DROPDOWN instead of clicking) and the command link
// (a large button with an arrow glyph before its text), each with its default type.
inline constexpr DWORD BS_SPLITBUTTON = 0x000C;
inline constexpr DWORD BS_DEFSPLITBUTTON = 0x000D;
inline constexpr DWORD BS_COMMANDLINK = 0x000E;
inline constexpr DWORD BS_DEFCOMMANDLINK = 0x000F;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_ICON = 0x0040;        // the image alone, centred
inline constexpr DWORD BS_PUSHLIKE = 0x1000;    // a check box or radio button drawn as a push button, pushed while checked
inline constexpr DWORD BS_MULTILINE = 0x2000;   // the text wraps at words
inline constexpr DWORD BS_NOTIFY = 0x4000;      // BN_SETFOCUS and BN_KILLFOCUS as well

// Check and button states.
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr WPARAM BST_INDETERMINATE = 2;
inline constexpr LRESULT BST_PUSHED = 0x0004;
inline constexpr LRESULT BST_FOCUS = 0x0008;

// Messages.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;   // wParam BST_*; ignored by push and owner-drawn types
inline constexpr UINT BM_GETSTATE = 0x00F2;   // the check state | BST_PUSHED | BST_FOCUS
inline constexpr UINT BM_SETSTATE = 0x00F3;   // wParam TRUE: shown pushed
inline constexpr UINT BM_SETSTYLE = 0x00F4;   // wParam the new style bits, lParam TRUE: repaint
inline constexpr UINT BM_CLICK = 0x00F5;      // a click as the user's
inline constexpr UINT BM_GETIMAGE = 0x00F6;   // wParam IMAGE_ICON: the icon shown
inline constexpr UINT BM_SETIMAGE = 0x00F7;   // wParam IMAGE_ICON, lParam the icon (the caller's); the previous one
inline constexpr UINT BCM_FIRST = 0x1600;
inline constexpr UINT BCM_GETIDEALSIZE = BCM_FIRST + 1;  // lParam SIZE* to fill; TRUE
inline constexpr UINT BCM_GETTEXTMARGIN = BCM_FIRST + 5;  // lParam RECT* to fill with the text's margins; TRUE

// WM_NOTIFY from a split button whose arrow part was pressed; lParam an NMBCDROPDOWN.
inline constexpr UINT BCN_FIRST = static_cast<UINT>(-1250);
inline constexpr UINT BCN_DROPDOWN = BCN_FIRST + 2;
struct NMBCDROPDOWN {
  NMHDR hdr;
  RECT rcButton;  // the button's client rectangle
};

// Notifications (WM_COMMAND's high word).
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_SETFOCUS = 6;
inline constexpr WORD BN_KILLFOCUS = 7;

// What a control tells a dialog it wants (WM_GETDLGCODE).
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// Keyboard cues: wParam MAKELONG(UIS_SET or UIS_CLEAR, UISF_* flags).
inline constexpr UINT WM_UPDATEUISTATE = 0x0128;
inline constexpr UINT WM_QUERYUISTATE = 0x0129;
inline constexpr WORD UIS_SET = 1;
inline constexpr WORD UIS_CLEAR = 2;
inline constexpr WORD UISF_HIDEFOCUS = 0x1;
inline constexpr WORD UISF_HIDEACCEL = 0x2;

// Owner drawing of buttons (WM_DRAWITEM to the parent).
inline constexpr UINT ODT_BUTTON = 4;

namespace plat::comctl {
// Registers "BUTTON"; InitCommonControlsEx calls it once.
bool RegisterButtonClass();
}  // namespace plat::comctl
