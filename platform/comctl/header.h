// The header control ("SysHeader32", registered by InitCommonControlsEx): one
// row of column titles from the left, each as wide as its item says, over the
// button face. With HDS_BUTTONS a title is a raised button that a click
// presses (HDN_ITEMCLICKW); HDF_SORTUP / HDF_SORTDOWN draw an arrow beside the
// text. The divider at a title's right edge (4 px either side) takes the
// size cursor: a drag there asks HDN_BEGINTRACKW (a non-zero answer refuses),
// sends HDN_TRACKW with the new width per move (a non-zero answer stops the
// drag there) and HDN_ENDTRACKW at the release; the width itself changes
// through HDN_ITEMCHANGINGW (a non-zero answer keeps the old one) and
// HDN_ITEMCHANGEDW, per move under HDS_FULLDRAG, else once after the release.
// A double click on a divider sends HDN_DIVIDERDBLCLICKW. The control never
// places itself: its parent asks HDM_LAYOUT where it goes. Every width set
// by a message (HDM_SETITEMW) notifies as well.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window.h"

inline constexpr const wchar_t* WC_HEADERW = L"SysHeader32";

// Styles.
inline constexpr DWORD HDS_HORZ = 0x0000;
inline constexpr DWORD HDS_BUTTONS = 0x0002;
inline constexpr DWORD HDS_HIDDEN = 0x0008;  // HDM_LAYOUT gives it no height
inline constexpr DWORD HDS_FULLDRAG = 0x0080;

// HDITEMW.mask.
inline constexpr UINT HDI_WIDTH = 0x0001;
inline constexpr UINT HDI_TEXT = 0x0002;
inline constexpr UINT HDI_FORMAT = 0x0004;
inline constexpr UINT HDI_LPARAM = 0x0008;

// HDITEMW.fmt.
inline constexpr int HDF_LEFT = 0x0000;
inline constexpr int HDF_RIGHT = 0x0001;
inline constexpr int HDF_CENTER = 0x0002;
inline constexpr int HDF_JUSTIFYMASK = 0x0003;
inline constexpr int HDF_SORTDOWN = 0x0200;
inline constexpr int HDF_SORTUP = 0x0400;
inline constexpr int HDF_STRING = 0x4000;

struct HDITEMW {
  UINT mask;
  int cxy;  // the width
  wchar_t* pszText;
  void* hbm;  // not drawn
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;  // not drawn
  int iOrder;  // not kept: items show in index order
};

struct HDLAYOUT {
  RECT* prc;          // in: the parent's area; out: the part below the header
  WINDOWPOS* pwpos;   // out: where the header goes
};

struct HDHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
};
inline constexpr UINT HHT_NOWHERE = 0x0001;
inline constexpr UINT HHT_ONHEADER = 0x0002;
inline constexpr UINT HHT_ONDIVIDER = 0x0004;
inline constexpr UINT HHT_TORIGHT = 0x0800;

// Messages.
inline constexpr UINT HDM_FIRST = 0x1200;
inline constexpr UINT HDM_GETITEMCOUNT = HDM_FIRST + 0;
inline constexpr UINT HDM_DELETEITEM = HDM_FIRST + 2;  // wParam the index; FALSE outside the items
inline constexpr UINT HDM_LAYOUT = HDM_FIRST + 5;      // lParam HDLAYOUT*; TRUE
inline constexpr UINT HDM_HITTEST = HDM_FIRST + 6;     // lParam HDHITTESTINFO*; the item or -1
inline constexpr UINT HDM_GETITEMRECT = HDM_FIRST + 7;  // wParam the index, lParam RECT*
// wParam the index (clamped to the end), lParam HDITEMW*: the index it got, -1 for a bad one.
inline constexpr UINT HDM_INSERTITEMW = HDM_FIRST + 10;
inline constexpr UINT HDM_GETITEMW = HDM_FIRST + 11;  // the fields the mask names
inline constexpr UINT HDM_SETITEMW = HDM_FIRST + 12;

// Notifications (WM_NOTIFY to the parent; lParam NMHEADERW*).
inline constexpr UINT HDN_FIRST = 0u - 300u;
inline constexpr UINT HDN_ITEMCHANGINGW = HDN_FIRST - 20;
inline constexpr UINT HDN_ITEMCHANGEDW = HDN_FIRST - 21;
inline constexpr UINT HDN_ITEMCLICKW = HDN_FIRST - 22;
inline constexpr UINT HDN_ITEMDBLCLICKW = HDN_FIRST - 23;
inline constexpr UINT HDN_DIVIDERDBLCLICKW = HDN_FIRST - 25;
inline constexpr UINT HDN_BEGINTRACKW = HDN_FIRST - 26;
inline constexpr UINT HDN_ENDTRACKW = HDN_FIRST - 27;
inline constexpr UINT HDN_TRACKW = HDN_FIRST - 28;

struct NMHEADERW {
  NMHDR hdr;
  int iItem;
  int iButton;     // 0: the left button
  HDITEMW* pitem;  // null for clicks; HDI_WIDTH with the width for tracking and changes
};

namespace plat::comctl {
// Registers "SysHeader32"; InitCommonControlsEx calls it once.
bool RegisterHeaderClass();
}  // namespace plat::comctl
