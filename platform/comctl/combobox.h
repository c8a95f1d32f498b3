// The combo box ("COMBOBOX"): a face showing the chosen row (CBS_DROPDOWNLIST) or an edit field the user
// types into (CBS_DROPDOWN; CBS_SIMPLE is taken as it), an arrow button, and a list of rows that drops down
// as a popup top-level ("ComboLBox") holding the capture. Rows carry a text (none for an owner-drawn combo
// without CBS_HASSTRINGS, whose CB_ADDSTRING lParam is the row's data) and pointer-sized data; CBS_SORT
// inserts texts in order, case ignored.
//
// The window's height when created or sized is the height of face and dropped list together; the window
// itself keeps the face's height (the font's item height and the frame), and the list shows at least five
// rows however small that height is. The parent hears WM_COMMAND with CBN_SELCHANGE only for the user's
// choices (a click in the list, Enter on it, arrows, wheel or a typed letter on a closed list),
// CBN_EDITCHANGE and CBN_EDITUPDATE for typed text, CBN_DROPDOWN before the list shows, CBN_CLOSEUP after it
// went, CBN_SETFOCUS and CBN_KILLFOCUS. The inner edit and the list send WM_CTLCOLOREDIT and
// WM_CTLCOLORLISTBOX (so does the face, WM_CTLCOLORSTATIC while disabled) to the combo, whose procedure
// passes them to its parent naming the combo. Owner drawing (CBS_OWNERDRAWFIXED, CBS_OWNERDRAWVARIABLE):
// WM_MEASUREITEM (ODT_COMBOBOX; itemID -1 for the face, 0 for every fixed row, each row's index for
// variable ones) and WM_DRAWITEM to the parent, the face with ODS_COMBOBOXEDIT and itemID -1 when nothing is
// chosen, rows with ODS_SELECTED and ODS_FOCUS for the list's current row and ODS_HOTLIGHT under the pointer.
// Keys: F4 and Alt+Down (Alt+Up) open and close the list, Enter picks the current row, Escape closes.
#pragma once

#include "platform/base/types.h"
#include "platform/comctl/control_codes.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/menu.h"  // ODA_DRAWENTIRE, ODS_SELECTED, ODS_DISABLED
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_COMBOBOXW = L"COMBOBOX";

// Styles.
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;

// Messages.
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_SETEDITSEL = 0x0142;  // lParam: start in the low word, end in the high
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;     // wParam the row, lParam a buffer of CB_GETLBTEXTLEN + 1
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;  // wParam the place (-1: the end)
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;       // wParam the row after which to start (-1: the whole list)
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;        // no notification; -1 clears
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;     // wParam: open
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;  // lParam RECT*: face and list, screen coordinates
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;    // wParam -1: the face's field, else the rows
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;  // the whole text, case ignored
inline constexpr UINT CB_GETTOPINDEX = 0x015B;
inline constexpr UINT CB_GETCOMBOBOXINFO = 0x0164;  // lParam COMBOBOXINFO* with cbSize set

// The parts of a combo box: the face's field and button (client coordinates), its inner edit and its list.
struct COMBOBOXINFO {
  DWORD cbSize;
  RECT rcItem;
  RECT rcButton;
  DWORD stateButton;  // STATE_SYSTEM_PRESSED while the button is held
  HWND hwndCombo;
  HWND hwndItem;  // the edit; the combo itself for a drop-down list
  HWND hwndList;  // null until the list first dropped
};
inline constexpr DWORD STATE_SYSTEM_PRESSED = 0x00000008;

inline constexpr LRESULT CB_OKAY = 0;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr LRESULT CB_ERRSPACE = -2;

// WM_COMMAND notification codes (HIWORD of wParam).
inline constexpr UINT CBN_ERRSPACE = static_cast<UINT>(-1) & 0xFFFF;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT CBN_EDITCHANGE = 5;
inline constexpr UINT CBN_EDITUPDATE = 6;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;

// Owner drawing.
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODS_HOTLIGHT = 0x0040;
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;

// The inner edit's control id.
inline constexpr int kComboEditId = 1001;

namespace plat::comctl {
// Registers "COMBOBOX" and its list's class; InitCommonControlsEx calls it.
bool RegisterComboBoxClass();
}  // namespace plat::comctl
