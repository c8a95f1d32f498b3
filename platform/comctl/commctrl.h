// The common controls: InitCommonControlsEx registers their window classes.
// The tool bar answers its image messages so far: TB_LOADIMAGES fills its
// image list from the standard picture sets (our own drawings, embedded);
// the list box is listbox.h.
#pragma once

#include "platform/base/types.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_BAR_CLASSES = 0x00000004;  // tool bar, status bar, track bar, tool tips
inline constexpr DWORD ICC_COOL_CLASSES = 0x00000400;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
// Registers the classes (once per process; later calls answer TRUE). FALSE
// for a null or short structure.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

inline constexpr const wchar_t* TOOLBARCLASSNAMEW = L"ToolbarWindow32";

// Tool bar and common control styles.
inline constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
inline constexpr DWORD TBSTYLE_WRAPABLE = 0x0200;
inline constexpr DWORD TBSTYLE_FLAT = 0x0800;
inline constexpr DWORD TBSTYLE_LIST = 0x1000;
inline constexpr DWORD CCS_TOP = 0x0001;
inline constexpr DWORD CCS_NORESIZE = 0x0004;
inline constexpr DWORD CCS_NOPARENTALIGN = 0x0008;
inline constexpr DWORD CCS_NODIVIDER = 0x0040;

using DWORD_PTR = std::uintptr_t;

// Notification codes every common control sends in WM_NOTIFY.
inline constexpr UINT NM_FIRST = 0;
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RETURN = NM_FIRST - 4;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5;
inline constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
inline constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;
inline constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;

// Shared by the tree and list items: the state picture's index in the state bits, a picture asked of the parent.
inline constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
inline constexpr int I_IMAGECALLBACK = -1;
inline constexpr int INFOTIPSIZE = 1024;  // the longest info tip a tree or list asks its parent for

// Custom drawing: the control asks its parent at each stage (dwDrawStage) and follows the answer.
inline constexpr DWORD CDDS_PREPAINT = 0x00000001;
inline constexpr DWORD CDDS_POSTPAINT = 0x00000002;
inline constexpr DWORD CDDS_ITEM = 0x00010000;
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr DWORD CDDS_SUBITEM = 0x00020000;  // with CDDS_ITEM: one cell of a row
inline constexpr LRESULT CDRF_DODEFAULT = 0x00000000;
inline constexpr LRESULT CDRF_NEWFONT = 0x00000002;      // the parent selected a font into the DC
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x00000004;     // the parent drew it
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x00000010;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x00000020;  // ask again for every item
inline constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x00000020;  // at an item: ask again for every cell
inline constexpr UINT CDIS_SELECTED = 0x0001;
inline constexpr UINT CDIS_DISABLED = 0x0004;
inline constexpr UINT CDIS_CHECKED = 0x0008;
inline constexpr UINT CDIS_FOCUS = 0x0010;
inline constexpr UINT CDIS_HOT = 0x0040;
inline constexpr UINT CDIS_SHOWKEYBOARDCUES = 0x0200;

struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  DWORD_PTR dwItemSpec;  // the item: a tool bar's command id
  UINT uItemState;
  LPARAM lItemlParam;
};

inline constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
inline constexpr UINT TB_SETIMAGELIST = WM_USER + 48;
inline constexpr UINT TB_GETIMAGELIST = WM_USER + 49;
// wParam: a picture set; lParam: HINST_COMMCTRL. The index its first picture got.
inline constexpr UINT TB_LOADIMAGES = WM_USER + 50;

// The module of the standard picture sets.
inline HINSTANCE const HINST_COMMCTRL = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(-1));
inline constexpr WPARAM IDB_STD_SMALL_COLOR = 0;
inline constexpr WPARAM IDB_STD_LARGE_COLOR = 1;
inline constexpr WPARAM IDB_VIEW_SMALL_COLOR = 4;
inline constexpr WPARAM IDB_VIEW_LARGE_COLOR = 5;
inline constexpr WPARAM IDB_HIST_SMALL_COLOR = 8;
inline constexpr WPARAM IDB_HIST_LARGE_COLOR = 9;

// The pictures of the standard sets.
inline constexpr int STD_CUT = 0;
inline constexpr int STD_COPY = 1;
inline constexpr int STD_PASTE = 2;
inline constexpr int STD_UNDO = 3;
inline constexpr int STD_REDOW = 4;
inline constexpr int STD_DELETE = 5;
inline constexpr int STD_FILENEW = 6;
inline constexpr int STD_FILEOPEN = 7;
inline constexpr int STD_FILESAVE = 8;
inline constexpr int STD_PRINTPRE = 9;
inline constexpr int STD_PROPERTIES = 10;
inline constexpr int STD_HELP = 11;
inline constexpr int STD_FIND = 12;
inline constexpr int STD_REPLACE = 13;
inline constexpr int STD_PRINT = 14;

namespace plat::comctl {
// The bars' classes (tool tips, rebar, status bar); InitCommonControlsEx calls them once.
bool RegisterToolTipClass();
bool RegisterReBarClass();
bool RegisterStatusBarClass();

// The standard set's pictures as a new 32-bit bitmap with alpha (the caller
// deletes it); null for a set we do not draw.
HBITMAP LoadStandardPictures(WPARAM set);
}  // namespace plat::comctl
