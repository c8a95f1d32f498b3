// Menus: HMENUs as objects of the layer (items with text, type, state, id,
// submenu, data and check bitmaps), the popup-menu loop of TrackPopupMenu(Ex)
// with its "#32768" windows drawn in the classic look, accelerator tables and
// the English key names of GetKeyNameTextW. Menus are process-wide; the loop
// runs on the owner window's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;

// Item flags of AppendMenu, InsertMenu, ModifyMenu, EnableMenuItem, CheckMenuItem, RemoveMenu.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_BITMAP = 0x0004;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT MF_SYSMENU = 0x2000;
inline constexpr UINT MF_MOUSESELECT = 0x8000;

inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_BITMAP = 0x0004;
inline constexpr UINT MFT_OWNERDRAW = 0x0100;
inline constexpr UINT MFT_RADIOCHECK = 0x0200;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_ENABLED = 0x0000;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_DISABLED = 0x0003;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MFS_HILITE = 0x0080;
inline constexpr UINT MFS_DEFAULT = 0x1000;

inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_CHECKMARKS = 0x0008;
inline constexpr UINT MIIM_TYPE = 0x0010;
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_BITMAP = 0x0080;
inline constexpr UINT MIIM_FTYPE = 0x0100;

inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;
inline constexpr DWORD ERROR_POPUP_ALREADY_ACTIVE = 1446;
inline constexpr DWORD ERROR_INVALID_ACCEL_HANDLE = 1403;

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  wchar_t* dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and, with it, every submenu its items hold.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// newItem is the command id, or the submenu's handle with MF_POPUP; item the
// text (MF_STRING), the item data (MF_OWNERDRAW) or the bitmap (MF_BITMAP).
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR newItem, const wchar_t* item);
// Before the item at position (MF_BYPOSITION; past the end appends) or the
// item with that command id; a missing command id fails.
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR newItem, const wchar_t* item);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR newItem, const wchar_t* item);
// Takes the item out without destroying its submenu.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// The previous MF_GRAYED/MF_DISABLED (MF_CHECKED) bits, or -1 when there is no such item.
DWORD EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// -1 for a handle that is no menu.
int GetMenuItemCount(HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
// -1 for an item that opens a submenu or a position outside the menu.
UINT GetMenuItemID(HMENU menu, int position);
// Command ids (byPosition false) are looked up depth first, submenus included.
// MIIM_STRING (and MIIM_TYPE of a string item) copies at most cch - 1 characters
// and sets cch to the text's length; a null dwTypeData only answers the length.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
// The text of the item, cut to count - 1; its length (0 and no copy for a null text).
int GetMenuStringW(HMENU menu, UINT item, wchar_t* text, int count, UINT flags);

// TrackPopupMenu(Ex).
inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_HORIZONTAL = 0x0000;
inline constexpr UINT TPM_VERTICAL = 0x0040;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
// Animation hints; the layer shows menus at once either way.
inline constexpr UINT TPM_VERPOSANIMATION = 0x1000;
inline constexpr UINT TPM_NOANIMATION = 0x4000;

struct TPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
};

// WM_MENUCHAR's answer (high word) and the idle message's source.
inline constexpr LRESULT MNC_IGNORE = 0;
inline constexpr LRESULT MNC_CLOSE = 1;
inline constexpr LRESULT MNC_EXECUTE = 2;
inline constexpr LRESULT MNC_SELECT = 3;
inline constexpr WPARAM MSGF_MENU = 2;
// Owner drawing of menu items.
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_DEFAULT = 0x0020;

// Shows the menu at the screen point and runs the thread's queue until the
// user picks an item or cancels. The owner gets WM_ENTERMENULOOP, WM_INITMENU,
// WM_INITMENUPOPUP for each level as it opens, WM_MENUSELECT, WM_MENUCHAR,
// WM_ENTERIDLE while the queue is empty and WM_EXITMENULOOP (none of them with
// TPM_NONOTIFY); owner-drawn items come through WM_MEASUREITEM and WM_DRAWITEM.
// Keyboard and pointer messages are the loop's; every other message is
// dispatched. The result is the command id with TPM_RETURNCMD (0: nothing
// chosen), else nonzero and the id is posted to the owner as WM_COMMAND. A
// WM_QUIT read meanwhile ends the loop and is posted again.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* reservedRect);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params);

// Accelerator tables.
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct HACCEL__;
using HACCEL = HACCEL__*;
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// A WM_KEYDOWN or WM_SYSKEYDOWN whose key and Shift, Ctrl and Alt state (as of
// the message) match an FVIRTKEY entry sends WM_COMMAND MAKEWPARAM(cmd, 1) to
// hwnd and answers nonzero; the first matching entry wins.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, MSG* msg);
// The key's English name from the key-name parameter (scan code in bits
// 16-23, extended in 24, 25 ignores left and right): "Ctrl", "Shift", "F1",
// "Page Up", "Num +" ... Copies at most size - 1 characters; 0 when unknown.
int GetKeyNameTextW(LONG lParam, wchar_t* name, int size);

namespace plat::ui {

// Menus and accelerator tables not yet destroyed, for leak tests.
std::size_t MenuLiveCount();
std::size_t AcceleratorLiveCount();

namespace test {

// What the next TrackPopupMenu(Ex) of a test got when it answered without a loop.
struct TrackedMenu {
  HMENU menu = nullptr;
  UINT flags = 0;
  POINT point{};
  HWND owner = nullptr;
};
// The next TrackPopupMenu(Ex) on the calling thread answers id at once, as if
// the user had picked it (WM_COMMAND posted without TPM_RETURNCMD; 0 cancels),
// and records its arguments (LastTrackedMenu, emptied here).
void ChooseNextMenuCommand(UINT id);
TrackedMenu LastTrackedMenu();

}  // namespace test
}  // namespace plat::ui
