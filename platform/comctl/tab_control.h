// The tab control ("SysTabControl32", registered by InitCommonControlsEx): one
// row of tabs from the left, cut at the right edge, over a 2 px raised frame
// around the display area. It moves and paints none of its child windows; a
// parent places the page it shows in the display area (TCM_ADJUSTRECT).
//
// Fixed metrics: the row is max(text height, image height) + 6 high; the
// selected tab stands 2 px above the others and opens into the frame.
// TCM_ADJUSTRECT(FALSE) moves the top down by the row and 2 px and the other
// sides in by 2; TRUE undoes exactly that.
//
// A user's click on another tab, or Left / Right while it has the focus, sends
// TCN_SELCHANGING to the parent (a non-zero answer keeps the tab), then
// TCN_SELCHANGE. TCM_SETCURSEL notifies nobody. The image list is the
// caller's: the control never destroys it.
#pragma once

#include "platform/base/types.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_TABCONTROLW = L"SysTabControl32";
inline constexpr DWORD ICC_TAB_CLASSES = 0x00000008;

// Styles.
inline constexpr DWORD TCS_HOTTRACK = 0x0040;  // the tab under the pointer has its text in COLOR_HOTLIGHT
inline constexpr DWORD TCS_TOOLTIPS = 0x4000;  // kept; no tab tips are asked for

// Items.
inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_IMAGE = 0x0002;
inline constexpr UINT TCIF_PARAM = 0x0008;

struct TCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  wchar_t* pszText;
  int cchTextMax;
  int iImage;  // -1: none
  LPARAM lParam;
};

// Messages.
inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETIMAGELIST = TCM_FIRST + 2;  // the list set, or null
inline constexpr UINT TCM_SETIMAGELIST = TCM_FIRST + 3;  // lParam the list; the previous one
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;  // wParam the index; FALSE outside the items
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;  // wParam the index, lParam RECT*: the tab's client rectangle
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;  // -1: none
// wParam the index: the previous selection, or -1 (nothing changes) outside the items. No notification.
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
// wParam TRUE: a display rectangle grows to the window's; FALSE: the window's shrinks to the display area.
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;
// wParam the index, lParam TCITEMW* (the fields its mask names). FALSE outside the items.
inline constexpr UINT TCM_GETITEMW = TCM_FIRST + 60;
// wParam the index (clamped to the end), lParam TCITEMW*. The index it got, -1 for a bad index or item.
// The first item inserted into an empty control becomes the selection.
inline constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;

// Notifications (WM_NOTIFY to the parent, idFrom the control's id).
inline constexpr UINT TCN_FIRST = 0u - 550u;
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;

namespace plat::comctl {
// Registers "SysTabControl32"; InitCommonControlsEx calls it once.
bool RegisterTabControl();
}  // namespace plat::comctl
