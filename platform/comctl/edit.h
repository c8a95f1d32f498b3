// The edit control ("EDIT"): one line, or with ES_MULTILINE lines broken at
// CR LF (and wrapped at the width without ES_AUTOHSCROLL), in the classic
// look. Typing, the caret keys with Shift and Ctrl, Ctrl+A/C/X/V/Z, the
// mouse (click, drag under capture, double click on a word), the context
// menu and the clipboard's CF_UNICODETEXT. EN_UPDATE then EN_CHANGE reach
// the parent after every change of the text, the user's or WM_SETTEXT's. WM_GETDLGCODE (wParam the key):
// characters, arrows and DLGC_HASSETSEL; a multi-line edit every key but Escape, and Enter only with
// ES_WANTRETURN.
// The field is painted with the brush the parent gives for WM_CTLCOLOREDIT,
// or WM_CTLCOLORSTATIC while read-only or disabled. The context menu's
// commands are the messages they send: WM_UNDO, WM_CUT, WM_COPY, WM_PASTE,
// WM_CLEAR and EM_SETSEL (select all).
#pragma once

#include "platform/base/types.h"
#include "platform/comctl/control_codes.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_EDITW = L"EDIT";

// Styles.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

// The clipboard and undo messages every window may answer.
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;

// wParam and lParam: DWORD* for the start and end (either may be null). The
// answer packs both in 16 bits each (0xFFFF beyond).
inline constexpr UINT EM_GETSEL = 0x00B0;
// wParam start, lParam end (-1: the end of the text); start -1 removes the
// selection; either order; out of range is clamped. The caret goes to end.
inline constexpr UINT EM_SETSEL = plat::ui::dialog_codes::kEmSetSel;  // the number the dialog manager sends
inline constexpr UINT EM_GETRECT = 0x00B2;  // lParam: RECT* of the text's area
inline constexpr UINT EM_LINESCROLL = 0x00B6;  // wParam characters, lParam lines
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_LINEINDEX = 0x00BB;  // wParam line (-1: the caret's); its first character
inline constexpr UINT EM_LINELENGTH = 0x00C1;  // wParam a character (-1: the caret's line)
inline constexpr UINT EM_REPLACESEL = 0x00C2;  // wParam can undo, lParam the text
inline constexpr UINT EM_LIMITTEXT = 0x00C5;  // wParam the most characters; 0: the maximum
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_LINEFROMCHAR = 0x00C9;  // wParam a character (-1: the caret)
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr UINT EM_SETREADONLY = 0x00CF;  // wParam on
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT EM_POSFROMCHAR = 0x00D6;  // wParam a character; its client point packed
inline constexpr UINT EM_CHARFROMPOS = 0x00D7;  // lParam a client point; the character (low word) and line
inline constexpr UINT ECM_FIRST = 0x1500;
// wParam: show while focused too; lParam: the text (null: none).
inline constexpr UINT EM_SETCUEBANNER = ECM_FIRST + 1;
inline constexpr UINT EM_GETCUEBANNER = ECM_FIRST + 2;  // wParam buffer, lParam its size
inline constexpr UINT EM_SHOWBALLOONTIP = ECM_FIRST + 3;  // lParam: EDITBALLOONTIP*
inline constexpr UINT EM_HIDEBALLOONTIP = ECM_FIRST + 4;

// The largest text limit (EM_LIMITTEXT 0).
inline constexpr UINT kEditMaxLimit = 0x7FFFFFFE;

// A balloon at the caret: a tracked tool tip with the title, its icon (TTI_*)
// and the text; it goes with the next key, click or focus change.
struct EDITBALLOONTIP {
  DWORD cbStruct;
  const wchar_t* pszTitle;
  const wchar_t* pszText;
  int ttiIcon;
};

// WM_COMMAND notification codes (HIWORD of wParam).
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT EN_UPDATE = 0x0400;
inline constexpr UINT EN_MAXTEXT = 0x0501;
inline constexpr UINT EN_HSCROLL = 0x0601;
inline constexpr UINT EN_VSCROLL = 0x0602;

namespace plat::comctl {
// Registers "EDIT"; InitCommonControlsEx calls it.
bool RegisterEditClass();
// The edit's balloon window while one shows, else null (tests read its title).
HWND EditBalloonWindow(HWND edit);
}  // namespace plat::comctl
