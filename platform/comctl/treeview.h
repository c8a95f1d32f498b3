// The tree view ("SysTreeView32", registered by InitCommonControlsEx): items in
// a hierarchy, one row each, shown in the classic look (dotted lines, +/- boxes,
// images, the highlight of the selected and drop-target items, hot tracking).
// Only the rows in view are painted; the list of open rows is rebuilt when the
// tree's shape changes, so paging through 100,000 open items costs one page.
//
// Item handles are checked: a handle of a deleted item, or one that was never
// handed out, makes every message answer FALSE or null. A handle keeps a
// generation count, so a later item never answers to an old handle.
//
// Notifications go to the parent as WM_NOTIFY (idFrom the control's id). The
// label edit is an "EDIT" child (TVM_GETEDITCONTROL) that exists while
// TVN_BEGINLABELEDITW is asked, so a parent may subclass it; Enter and the
// edit's loss of the focus accept, Escape cancels. WM_PRINT paints the client
// area at the DC's origin and, with PRF_CHILDREN, the open edit with its frame.
// UI thread only.
#pragma once

#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_TREEVIEWW = L"SysTreeView32";
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x00000002;

struct TREEITEM__;
using HTREEITEM = TREEITEM__*;

inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFD));

// Styles.
inline constexpr DWORD TVS_HASBUTTONS = 0x0001;
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr DWORD TVS_LINESATROOT = 0x0004;
inline constexpr DWORD TVS_EDITLABELS = 0x0008;
inline constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
inline constexpr DWORD TVS_NOTOOLTIPS = 0x0080;
inline constexpr DWORD TVS_CHECKBOXES = 0x0100;  // state images 1 (clear) and 2 (checked), toggled by click and Space
inline constexpr DWORD TVS_TRACKSELECT = 0x0200;
inline constexpr DWORD TVS_SINGLEEXPAND = 0x0400;
inline constexpr DWORD TVS_INFOTIP = 0x0800;
inline constexpr DWORD TVS_FULLROWSELECT = 0x1000;
inline constexpr DWORD TVS_NOSCROLL = 0x2000;
inline constexpr DWORD TVS_NOHSCROLL = 0x8000;
inline constexpr DWORD TVS_EX_MULTISELECT = 0x0002;  // kept; the selection stays single

// Item fields (TVITEMW::mask).
inline constexpr UINT TVIF_TEXT = 0x0001;
inline constexpr UINT TVIF_IMAGE = 0x0002;
inline constexpr UINT TVIF_PARAM = 0x0004;
inline constexpr UINT TVIF_STATE = 0x0008;
inline constexpr UINT TVIF_HANDLE = 0x0010;
inline constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
inline constexpr UINT TVIF_CHILDREN = 0x0040;
inline constexpr UINT TVIF_DI_SETITEM = 0x1000;  // in TVN_GETDISPINFOW: keep what the parent answered

// Item states.
inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_CUT = 0x0004;
inline constexpr UINT TVIS_DROPHILITED = 0x0008;
inline constexpr UINT TVIS_BOLD = 0x0010;
inline constexpr UINT TVIS_EXPANDED = 0x0020;
inline constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
inline constexpr UINT TVIS_OVERLAYMASK = 0x0F00;
inline constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;

inline constexpr int I_CHILDRENCALLBACK = -1;

struct TVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  wchar_t* pszText;  // LPSTR_TEXTCALLBACKW: asked of the parent
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;  // 0, 1 (a button before any child exists), I_CHILDRENCALLBACK
  LPARAM lParam;
};

struct TVITEMEXW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  wchar_t* pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
  int iIntegral;
};

struct TVINSERTSTRUCTW {
  HTREEITEM hParent;       // TVI_ROOT or null: a top-level item
  HTREEITEM hInsertAfter;  // TVI_FIRST, TVI_LAST, TVI_SORT or a child of hParent
  union {
    TVITEMEXW itemex;
    TVITEMW item;
  };
};

// TVM_HITTEST.
inline constexpr UINT TVHT_NOWHERE = 0x0001;  // in the client area below the last item
inline constexpr UINT TVHT_ONITEMICON = 0x0002;
inline constexpr UINT TVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TVHT_ONITEMINDENT = 0x0008;
inline constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
inline constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
inline constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
inline constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;
inline constexpr UINT TVHT_ABOVE = 0x0100;
inline constexpr UINT TVHT_BELOW = 0x0200;
inline constexpr UINT TVHT_TORIGHT = 0x0400;
inline constexpr UINT TVHT_TOLEFT = 0x0800;

struct TVHITTESTINFO {
  POINT pt;  // client coordinates
  UINT flags;
  HTREEITEM hItem;
};

// TVM_EXPAND's wParam and NMTREEVIEWW::action of the expansion notifications.
inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
inline constexpr UINT TVE_TOGGLE = 0x0003;
inline constexpr UINT TVE_COLLAPSERESET = 0x8000;  // with TVE_COLLAPSE: the children go, the button stays

// TVM_GETNEXTITEM's wParam (and TVM_SELECTITEM's for the last three).
inline constexpr WPARAM TVGN_ROOT = 0x0000;
inline constexpr WPARAM TVGN_NEXT = 0x0001;
inline constexpr WPARAM TVGN_PREVIOUS = 0x0002;
inline constexpr WPARAM TVGN_PARENT = 0x0003;
inline constexpr WPARAM TVGN_CHILD = 0x0004;
inline constexpr WPARAM TVGN_FIRSTVISIBLE = 0x0005;
inline constexpr WPARAM TVGN_NEXTVISIBLE = 0x0006;
inline constexpr WPARAM TVGN_PREVIOUSVISIBLE = 0x0007;
inline constexpr WPARAM TVGN_DROPHILITE = 0x0008;
inline constexpr WPARAM TVGN_CARET = 0x0009;
inline constexpr WPARAM TVGN_LASTVISIBLE = 0x000A;

// TVM_SETIMAGELIST / TVM_GETIMAGELIST.
inline constexpr WPARAM TVSIL_NORMAL = 0;
inline constexpr WPARAM TVSIL_STATE = 2;

// NMTREEVIEWW::action of the selection notifications.
inline constexpr UINT TVC_UNKNOWN = 0x0000;
inline constexpr UINT TVC_BYMOUSE = 0x0001;
inline constexpr UINT TVC_BYKEYBOARD = 0x0002;

using PFNTVCOMPARE = int (*)(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
struct TVSORTCB {
  HTREEITEM hParent;
  PFNTVCOMPARE lpfnCompare;  // negative: the first item goes first; any answer is safe
  LPARAM lParam;
};

// Messages.
inline constexpr UINT TV_FIRST = 0x1100;
inline constexpr UINT TVM_DELETEITEM = TV_FIRST + 1;  // lParam the item; TVI_ROOT or null: every item
inline constexpr UINT TVM_EXPAND = TV_FIRST + 2;      // wParam TVE_*, lParam the item; TRUE when it changed
// wParam TRUE: the label only, FALSE: the whole row; lParam a RECT* whose first bytes hold the item.
// FALSE when the item is not in an open branch.
inline constexpr UINT TVM_GETITEMRECT = TV_FIRST + 4;
inline constexpr UINT TVM_GETCOUNT = TV_FIRST + 5;
inline constexpr UINT TVM_GETINDENT = TV_FIRST + 6;
inline constexpr UINT TVM_SETINDENT = TV_FIRST + 7;
inline constexpr UINT TVM_GETIMAGELIST = TV_FIRST + 8;
inline constexpr UINT TVM_SETIMAGELIST = TV_FIRST + 9;  // wParam TVSIL_*, lParam the list (the caller's); the old one
inline constexpr UINT TVM_GETNEXTITEM = TV_FIRST + 10;  // wParam TVGN_*, lParam the item
inline constexpr UINT TVM_SELECTITEM = TV_FIRST + 11;   // wParam TVGN_CARET / DROPHILITE / FIRSTVISIBLE
inline constexpr UINT TVM_GETEDITCONTROL = TV_FIRST + 15;
inline constexpr UINT TVM_GETVISIBLECOUNT = TV_FIRST + 16;  // rows wholly in view
inline constexpr UINT TVM_HITTEST = TV_FIRST + 17;          // lParam TVHITTESTINFO*; the item
inline constexpr UINT TVM_SORTCHILDREN = TV_FIRST + 19;     // lParam the parent; by text, ignoring case
inline constexpr UINT TVM_ENSUREVISIBLE = TV_FIRST + 20;    // opens the ancestors and scrolls the item into view
inline constexpr UINT TVM_SORTCHILDRENCB = TV_FIRST + 21;   // lParam TVSORTCB*; a stable merge sort
inline constexpr UINT TVM_ENDEDITLABELNOW = TV_FIRST + 22;  // wParam TRUE cancels
inline constexpr UINT TVM_SETTOOLTIPS = TV_FIRST + 24;
inline constexpr UINT TVM_GETTOOLTIPS = TV_FIRST + 25;
inline constexpr UINT TVM_SETITEMHEIGHT = TV_FIRST + 27;  // wParam pixels (-1: the font's); the old height
inline constexpr UINT TVM_GETITEMHEIGHT = TV_FIRST + 28;
inline constexpr UINT TVM_SETBKCOLOR = TV_FIRST + 29;  // lParam the colour (-1: the system's); the old one
inline constexpr UINT TVM_SETTEXTCOLOR = TV_FIRST + 30;
inline constexpr UINT TVM_GETBKCOLOR = TV_FIRST + 31;
inline constexpr UINT TVM_GETTEXTCOLOR = TV_FIRST + 32;
inline constexpr UINT TVM_SETSCROLLTIME = TV_FIRST + 33;  // wParam ms; the old value (kept: scrolling is not animated)
inline constexpr UINT TVM_GETSCROLLTIME = TV_FIRST + 34;
inline constexpr UINT TVM_GETITEMSTATE = TV_FIRST + 39;  // wParam the item, lParam the mask
inline constexpr UINT TVM_SETLINECOLOR = TV_FIRST + 40;
inline constexpr UINT TVM_GETLINECOLOR = TV_FIRST + 41;
inline constexpr UINT TVM_SETEXTENDEDSTYLE = TV_FIRST + 44;  // wParam mask, lParam value; the old style
inline constexpr UINT TVM_GETEXTENDEDSTYLE = TV_FIRST + 45;
inline constexpr UINT TVM_INSERTITEMW = TV_FIRST + 50;  // lParam TVINSERTSTRUCTW*; the new item or null
inline constexpr UINT TVM_GETITEMW = TV_FIRST + 62;     // lParam TVITEMW* (hItem and mask in)
// TVIS_SELECTED is TVM_SELECTITEM's (TVGN_CARET); TVIS_DROPHILITED moves the drop highlight to the item.
inline constexpr UINT TVM_SETITEMW = TV_FIRST + 63;
inline constexpr UINT TVM_EDITLABELW = TV_FIRST + 65;  // lParam the item; the edit, or null when refused

// Notifications.
inline constexpr UINT TVN_FIRST = 0u - 400u;
inline constexpr UINT TVN_GETINFOTIPW = TVN_FIRST - 14;
inline constexpr UINT TVN_ITEMCHANGEDW = TVN_FIRST - 19;
inline constexpr UINT TVN_SELCHANGINGW = TVN_FIRST - 50;  // non-zero keeps the selection
inline constexpr UINT TVN_SELCHANGEDW = TVN_FIRST - 51;
inline constexpr UINT TVN_GETDISPINFOW = TVN_FIRST - 52;
inline constexpr UINT TVN_ITEMEXPANDINGW = TVN_FIRST - 54;  // non-zero keeps the item as it is
inline constexpr UINT TVN_ITEMEXPANDEDW = TVN_FIRST - 55;
inline constexpr UINT TVN_BEGINDRAGW = TVN_FIRST - 56;
inline constexpr UINT TVN_DELETEITEMW = TVN_FIRST - 58;  // children before their parent
inline constexpr UINT TVN_BEGINLABELEDITW = TVN_FIRST - 59;  // non-zero refuses the edit
inline constexpr UINT TVN_ENDLABELEDITW = TVN_FIRST - 60;    // pszText null: cancelled; non-zero keeps the text

struct NMTREEVIEWW {
  NMHDR hdr;
  UINT action;  // TVC_* for the selection, the TVE_* code for the expansion
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;  // TVN_BEGINDRAGW: the press, client coordinates
};

struct NMTVDISPINFOW {
  NMHDR hdr;
  TVITEMW item;
};

struct NMTVGETINFOTIPW {
  NMHDR hdr;
  wchar_t* pszText;  // holds the item's text; cchTextMax characters with the terminator
  int cchTextMax;
  HTREEITEM hItem;
  LPARAM lParam;
};

struct NMTVITEMCHANGE {
  NMHDR hdr;
  UINT uChanged;  // TVIF_STATE
  HTREEITEM hItem;
  UINT uStateNew;
  UINT uStateOld;
  LPARAM lParam;
};

struct NMTVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;    // the label's colours; a parent's change at ITEMPREPAINT is used
  COLORREF clrTextBk;
  int iLevel;
};

namespace plat::comctl {
// Registers "SysTreeView32"; InitCommonControlsEx calls it.
bool RegisterTreeViewClass();
}  // namespace plat::comctl
