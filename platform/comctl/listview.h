// The list view ("SysListView32", registered by InitCommonControlsEx), drawn
// as a report: rows under a header of columns (the control's first child, a
// "SysHeader32" that WM_WINDOWPOSCHANGED places with HDM_LAYOUT; the control
// needs no WM_SIZE). The other view styles are stored and read back, and
// draw as the report does.
//
// A row is laid out from the left of column 0 as
//   [indent x small-image width][state image][small image][label]
// (the indent unit is 16 without a small list). LVIR_BOUNDS of sub-item 0
// is the whole row; LVIR_SELECTBOUNDS runs from the small image to the
// row's end under LVS_EX_FULLROWSELECT, else over image and label; the
// LVSCW_AUTOSIZE_USEHEADER width of the last column takes what is left of
// the client width when that is more than its header text needs.
//
// Rows keep their texts, or a virtual list (LVS_OWNERDATA) keeps only a
// count and the focus and selection states, and asks its parent for the rest
// (LVN_GETDISPINFOW), as a cell set to LPSTR_TEXTCALLBACKW does.
// LVM_SETITEMSTATE with row -1 changes every row. LVN_ITEMCHANGED comes for
// every change, code-set ones too (LVN_ITEMCHANGING first: a non-zero answer
// keeps the row as it was). A TRUE answer to LVN_DELETEALLITEMS spares the
// per-row LVN_DELETEITEM. NM_DBLCLK has iItem -1 on empty space.
// LVN_GETINFOTIPW is asked only under LVS_EX_INFOTIP, when the pointer rests
// on a row.
//
// Painting draws the visible rows only. The parent may take part
// (NM_CUSTOMDRAW): PREPAINT; ITEMPREPAINT per visible row (dwItemSpec the
// row, uItemState with CDIS_SHOWKEYBOARDCUES while the cues show); with
// CDRF_NOTIFYSUBITEMDRAW a SUBITEM stage per cell; POSTPAINT stages when
// asked; CDRF_SKIPDEFAULT leaves the row's (the cell's) pixels as they are;
// the clrText and clrTextBk it leaves are the ones drawn.
//
// Keys move the focus and selection, Space toggles a check box, F2 edits the
// focused label (LVS_EDITLABELS), every key is told to the parent
// (LVN_KEYDOWN). A press that moves past the drag distance sends
// LVN_BEGINDRAG. A label edit is an "EDIT" child over the label: Enter ends
// it with its text, Escape with a null text (LVN_ENDLABELEDITW; a TRUE answer
// stores the text).
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/header.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/cwindow.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_LISTVIEWW = L"SysListView32";
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x00000001;

// Styles.
inline constexpr DWORD LVS_ICON = 0x0000;
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SMALLICON = 0x0002;
inline constexpr DWORD LVS_LIST = 0x0003;
inline constexpr DWORD LVS_TYPEMASK = 0x0003;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;  // the control never destroys its image lists
inline constexpr DWORD LVS_AUTOARRANGE = 0x0100;
inline constexpr DWORD LVS_EDITLABELS = 0x0200;
inline constexpr DWORD LVS_OWNERDATA = 0x1000;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;

// Extended styles (LVM_SETEXTENDEDLISTVIEWSTYLE).
inline constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;  // a state list of its own: 1 unchecked, 2 checked
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
inline constexpr DWORD LVS_EX_ONECLICKACTIVATE = 0x00000040;
inline constexpr DWORD LVS_EX_INFOTIP = 0x00000400;
inline constexpr DWORD LVS_EX_UNDERLINEHOT = 0x00000800;
inline constexpr DWORD LVS_EX_DOUBLEBUFFER = 0x00010000;

// Image list slots.
inline constexpr int LVSIL_NORMAL = 0;
inline constexpr int LVSIL_SMALL = 1;
inline constexpr int LVSIL_STATE = 2;

// LVITEMW.mask.
inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIF_INDENT = 0x0010;

// Item states.
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_CUT = 0x0004;
inline constexpr UINT LVIS_DROPHILITED = 0x0008;
inline constexpr UINT LVIS_OVERLAYMASK = 0x0F00;
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;

struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  wchar_t* pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
};

// LVM_GETNEXTITEM flags.
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr UINT LVNI_ABOVE = 0x0100;
inline constexpr UINT LVNI_BELOW = 0x0200;

// Rectangle codes (LVM_GETITEMRECT, LVM_GETSUBITEMRECT: RECT.left carries the code in).
inline constexpr int LVIR_BOUNDS = 0;
inline constexpr int LVIR_ICON = 1;
inline constexpr int LVIR_LABEL = 2;
inline constexpr int LVIR_SELECTBOUNDS = 3;

// Hit tests.
inline constexpr UINT LVHT_NOWHERE = 0x0001;
inline constexpr UINT LVHT_ONITEMICON = 0x0002;
inline constexpr UINT LVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
inline constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;

struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
};

// LVM_FINDITEMW.
inline constexpr UINT LVFI_PARAM = 0x0001;
inline constexpr UINT LVFI_STRING = 0x0002;
inline constexpr UINT LVFI_PARTIAL = 0x0008;
inline constexpr UINT LVFI_WRAP = 0x0020;

struct LVFINDINFOW {
  UINT flags;
  const wchar_t* psz;
  LPARAM lParam;
};

// Columns.
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;
inline constexpr int LVCFMT_JUSTIFYMASK = 0x0003;
inline constexpr int LVSCW_AUTOSIZE = -1;
inline constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  wchar_t* pszText;
  int cchTextMax;
  int iSubItem;
};

// Messages.
inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETBKCOLOR = LVM_FIRST + 0;
inline constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;
inline constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;  // wParam the slot, lParam the list; the previous one
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
inline constexpr UINT LVM_GETCALLBACKMASK = LVM_FIRST + 10;
inline constexpr UINT LVM_SETCALLBACKMASK = LVM_FIRST + 11;  // states a virtual list asks its parent for
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;      // wParam the start (-1: from the top), lParam LVNI_
inline constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
inline constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
inline constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;  // lParam TRUE: partly seen is enough
inline constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
inline constexpr UINT LVM_GETEDITCONTROL = LVM_FIRST + 24;
inline constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;  // lParam the width (LVSCW_ codes) in its low word
inline constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
inline constexpr UINT LVM_GETTEXTCOLOR = LVM_FIRST + 35;
inline constexpr UINT LVM_SETTEXTCOLOR = LVM_FIRST + 36;
inline constexpr UINT LVM_GETTEXTBKCOLOR = LVM_FIRST + 37;
inline constexpr UINT LVM_SETTEXTBKCOLOR = LVM_FIRST + 38;
inline constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
inline constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;  // rows wholly seen
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;     // wParam the row (-1: every row), lParam LVITEMW*
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;     // lParam the mask
inline constexpr UINT LVM_SETITEMCOUNT = LVM_FIRST + 47;     // a virtual list's rows
inline constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;  // wParam the mask (0: all), lParam the bits
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_GETSUBITEMRECT = LVM_FIRST + 56;  // lParam RECT*: top the sub-item, left the code
inline constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
inline constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
inline constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;  // the index it got, -1 on failure
inline constexpr UINT LVM_FINDITEMW = LVM_FIRST + 83;
inline constexpr UINT LVM_GETSTRINGWIDTHW = LVM_FIRST + 87;
inline constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
inline constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
// wParam the row, lParam LVITEMW* (iSubItem, pszText, cchTextMax): the length copied.
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
inline constexpr UINT LVM_EDITLABELW = LVM_FIRST + 118;  // wParam the row; the edit window, null when refused
inline constexpr UINT LVM_GETOUTLINECOLOR = LVM_FIRST + 176;
inline constexpr UINT LVM_SETOUTLINECOLOR = LVM_FIRST + 177;
inline constexpr UINT LVM_CANCELEDITLABEL = LVM_FIRST + 179;

// Notifications (WM_NOTIFY to the parent).
inline constexpr UINT LVN_FIRST = 0u - 100u;
inline constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
inline constexpr UINT LVN_INSERTITEM = LVN_FIRST - 2;
inline constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
inline constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
inline constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
inline constexpr UINT LVN_BEGINDRAG = LVN_FIRST - 9;
inline constexpr UINT LVN_ITEMACTIVATE = LVN_FIRST - 14;
inline constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
inline constexpr UINT LVN_GETINFOTIPW = LVN_FIRST - 58;
inline constexpr UINT LVN_BEGINLABELEDITW = LVN_FIRST - 75;
inline constexpr UINT LVN_ENDLABELEDITW = LVN_FIRST - 76;
inline constexpr UINT LVN_GETDISPINFOW = LVN_FIRST - 77;

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};

struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};

struct NMLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
};

struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};

struct NMLVGETINFOTIPW {
  NMHDR hdr;
  DWORD dwFlags;
  wchar_t* pszText;  // holds the label; the parent writes its tip here
  int cchTextMax;
  int iItem;
  int iSubItem;
  LPARAM lParam;
};

struct NMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;
  COLORREF clrTextBk;
  int iSubItem;
};

namespace plat::comctl {
// Registers "SysListView32"; InitCommonControlsEx calls it once.
bool RegisterListViewClass();
// List views alive with state of their own, for leak tests.
std::size_t ListViewLiveCount();
}  // namespace plat::comctl

// A wrapper over a list view's handle: the control's messages as calls.
template <class TBase = CWindow>
class CListViewCtrlT : public TBase {
 public:
  using TBase::TBase;
  static const wchar_t* GetWndClassName() { return WC_LISTVIEWW; }

  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(this->m_hWnd, message, wParam, lParam);
  }
  template <class P>
  LRESULT SendPtr(UINT message, WPARAM wParam, P* pointer) const {
    return Send(message, wParam, reinterpret_cast<LPARAM>(pointer));
  }

  int GetItemCount() const { return static_cast<int>(Send(LVM_GETITEMCOUNT)); }
  BOOL SetItemCount(int count) { return static_cast<BOOL>(Send(LVM_SETITEMCOUNT, static_cast<WPARAM>(count))); }
  int InsertItem(const LVITEMW* item) { return static_cast<int>(SendPtr(LVM_INSERTITEMW, 0, item)); }
  int InsertItem(int row, const wchar_t* text) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(text);
    return InsertItem(&item);
  }
  BOOL GetItem(LVITEMW* item) const { return static_cast<BOOL>(SendPtr(LVM_GETITEMW, 0, item)); }
  BOOL SetItem(const LVITEMW* item) { return static_cast<BOOL>(SendPtr(LVM_SETITEMW, 0, item)); }
  BOOL SetItemText(int row, int subItem, const wchar_t* text) {
    LVITEMW item{};
    item.iSubItem = subItem;
    item.pszText = const_cast<wchar_t*>(text);
    return static_cast<BOOL>(SendPtr(LVM_SETITEMTEXTW, static_cast<WPARAM>(row), &item));
  }
  int GetItemText(int row, int subItem, wchar_t* buffer, int size) const {
    LVITEMW item{};
    item.iSubItem = subItem;
    item.pszText = buffer;
    item.cchTextMax = size;
    return static_cast<int>(SendPtr(LVM_GETITEMTEXTW, static_cast<WPARAM>(row), &item));
  }
  LPARAM GetItemData(int row) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    return GetItem(&item) ? item.lParam : 0;
  }
  BOOL SetItemData(int row, LPARAM data) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = data;
    return SetItem(&item);
  }
  UINT GetItemState(int row, UINT mask) const {
    return static_cast<UINT>(Send(LVM_GETITEMSTATE, static_cast<WPARAM>(row), static_cast<LPARAM>(mask)));
  }
  BOOL SetItemState(int row, UINT state, UINT mask) {
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    return static_cast<BOOL>(SendPtr(LVM_SETITEMSTATE, static_cast<WPARAM>(row), &item));
  }
  BOOL GetCheckState(int row) const { return (GetItemState(row, LVIS_STATEIMAGEMASK) >> 12) == 2; }
  BOOL SetCheckState(int row, BOOL check) {
    return SetItemState(row, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
  }
  BOOL DeleteItem(int row) { return static_cast<BOOL>(Send(LVM_DELETEITEM, static_cast<WPARAM>(row))); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(Send(LVM_DELETEALLITEMS)); }
  int GetNextItem(int start, UINT flags) const {
    return static_cast<int>(Send(LVM_GETNEXTITEM, static_cast<WPARAM>(start), static_cast<LPARAM>(flags)));
  }
  UINT GetSelectedCount() const { return static_cast<UINT>(Send(LVM_GETSELECTEDCOUNT)); }
  int GetSelectionMark() const { return static_cast<int>(Send(LVM_GETSELECTIONMARK)); }
  int SetSelectionMark(int row) { return static_cast<int>(Send(LVM_SETSELECTIONMARK, 0, row)); }
  int FindItem(const LVFINDINFOW* find, int start) const {
    return static_cast<int>(SendPtr(LVM_FINDITEMW, static_cast<WPARAM>(start), find));
  }
  BOOL GetItemRect(int row, RECT* rect, int code) const {
    rect->left = code;
    return static_cast<BOOL>(SendPtr(LVM_GETITEMRECT, static_cast<WPARAM>(row), rect));
  }
  BOOL GetSubItemRect(int row, int subItem, int code, RECT* rect) const {
    rect->top = subItem;
    rect->left = code;
    return static_cast<BOOL>(SendPtr(LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), rect));
  }
  int HitTest(LVHITTESTINFO* info) const { return static_cast<int>(SendPtr(LVM_HITTEST, 0, info)); }
  int SubItemHitTest(LVHITTESTINFO* info) const { return static_cast<int>(SendPtr(LVM_SUBITEMHITTEST, 0, info)); }
  BOOL EnsureVisible(int row, BOOL partialOk) {
    return static_cast<BOOL>(Send(LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), partialOk));
  }
  BOOL RedrawItems(int first, int last) {
    return static_cast<BOOL>(Send(LVM_REDRAWITEMS, static_cast<WPARAM>(first), last));
  }
  int GetTopIndex() const { return static_cast<int>(Send(LVM_GETTOPINDEX)); }
  int GetCountPerPage() const { return static_cast<int>(Send(LVM_GETCOUNTPERPAGE)); }
  HWND GetHeader() const { return reinterpret_cast<HWND>(Send(LVM_GETHEADER)); }
  HWND GetEditControl() const { return reinterpret_cast<HWND>(Send(LVM_GETEDITCONTROL)); }
  HWND EditLabel(int row) { return reinterpret_cast<HWND>(Send(LVM_EDITLABELW, static_cast<WPARAM>(row))); }
  BOOL CancelEditLabel() { return static_cast<BOOL>(Send(LVM_CANCELEDITLABEL)); }
  int InsertColumn(int index, const LVCOLUMNW* column) {
    return static_cast<int>(SendPtr(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), column));
  }
  BOOL GetColumn(int index, LVCOLUMNW* column) const {
    return static_cast<BOOL>(SendPtr(LVM_GETCOLUMNW, static_cast<WPARAM>(index), column));
  }
  BOOL SetColumn(int index, const LVCOLUMNW* column) {
    return static_cast<BOOL>(SendPtr(LVM_SETCOLUMNW, static_cast<WPARAM>(index), column));
  }
  BOOL DeleteColumn(int index) { return static_cast<BOOL>(Send(LVM_DELETECOLUMN, static_cast<WPARAM>(index))); }
  int GetColumnWidth(int index) const {
    return static_cast<int>(Send(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index)));
  }
  BOOL SetColumnWidth(int index, int width) {
    return static_cast<BOOL>(Send(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), MAKELPARAM(width, 0)));
  }
  int GetStringWidth(const wchar_t* text) const { return static_cast<int>(SendPtr(LVM_GETSTRINGWIDTHW, 0, text)); }
  DWORD GetExtendedListViewStyle() const { return static_cast<DWORD>(Send(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  DWORD SetExtendedListViewStyle(DWORD style, DWORD mask = 0) {
    return static_cast<DWORD>(Send(LVM_SETEXTENDEDLISTVIEWSTYLE, mask, static_cast<LPARAM>(style)));
  }
  HIMAGELIST GetImageList(int slot) const {
    return reinterpret_cast<HIMAGELIST>(Send(LVM_GETIMAGELIST, static_cast<WPARAM>(slot)));
  }
  HIMAGELIST SetImageList(HIMAGELIST list, int slot) {
    return reinterpret_cast<HIMAGELIST>(SendPtr(LVM_SETIMAGELIST, static_cast<WPARAM>(slot), list));
  }
  COLORREF GetBkColor() const { return static_cast<COLORREF>(Send(LVM_GETBKCOLOR)); }
  BOOL SetBkColor(COLORREF color) { return static_cast<BOOL>(Send(LVM_SETBKCOLOR, 0, static_cast<LPARAM>(color))); }
  COLORREF GetTextColor() const { return static_cast<COLORREF>(Send(LVM_GETTEXTCOLOR)); }
  BOOL SetTextColor(COLORREF color) {
    return static_cast<BOOL>(Send(LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(color)));
  }
  BOOL SetTextBkColor(COLORREF color) {
    return static_cast<BOOL>(Send(LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(color)));
  }
  COLORREF SetOutlineColor(COLORREF color) {
    return static_cast<COLORREF>(Send(LVM_SETOUTLINECOLOR, 0, static_cast<LPARAM>(color)));
  }
  UINT GetCallbackMask() const { return static_cast<UINT>(Send(LVM_GETCALLBACKMASK)); }
  BOOL SetCallbackMask(UINT mask) { return static_cast<BOOL>(Send(LVM_SETCALLBACKMASK, mask)); }
};
using CListViewCtrl = CListViewCtrlT<CWindow>;
