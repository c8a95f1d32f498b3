// The tool-bar control ("ToolbarWindow32"): a row of buttons with pictures
// from image lists and texts, laid out in rows broken after each button with
// TBSTATE_WRAP. Buttons are plain, check buttons, separators (8 px) or
// drop-downs (with TBSTYLE_EX_DRAWDDARROWS a 14 px arrow part of their own).
// A button's size is the bitmap's plus 7 by 6 (or TB_SETBUTTONSIZE's when
// larger), with its text under the picture, or beside it in list style; a
// button without a picture (I_IMAGENONE) shows its text only. The flat look
// draws no frame at rest, a raised one under the pointer and a sunken one
// when pressed or checked; TBSTYLE_TRANSPARENT lets the parent erase the
// background. The parent hears of clicks (WM_COMMAND), drop-downs
// (TBN_DROPDOWN), hot-item changes (TBN_HOTITEMCHANGE, which it may refuse)
// and may draw the buttons itself (NM_CUSTOMDRAW). With TBSTYLE_TOOLTIPS the
// bar keeps a tool tip with one tool per button (its command id, the text
// asked for) and passes the tip's notifications on to its parent. The
// structures are taken only with their exact size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/cwindow.h"

using INT_PTR = std::intptr_t;

// Styles beside those of commctrl.h.
inline constexpr DWORD TBSTYLE_TRANSPARENT = 0x8000;
inline constexpr DWORD CCS_VERT = 0x0080;
inline constexpr DWORD TBSTYLE_EX_DRAWDDARROWS = 0x00000001;

// Button styles.
inline constexpr BYTE BTNS_BUTTON = 0x00;
inline constexpr BYTE BTNS_SEP = 0x01;
inline constexpr BYTE BTNS_CHECK = 0x02;
inline constexpr BYTE BTNS_GROUP = 0x04;
inline constexpr BYTE BTNS_DROPDOWN = 0x08;
inline constexpr BYTE BTNS_AUTOSIZE = 0x10;  // as wide as its own picture and text
inline constexpr BYTE BTNS_NOPREFIX = 0x20;
inline constexpr BYTE BTNS_WHOLEDROPDOWN = 0x80;
inline constexpr BYTE TBSTYLE_BUTTON = BTNS_BUTTON;
inline constexpr BYTE TBSTYLE_SEP = BTNS_SEP;
inline constexpr BYTE TBSTYLE_CHECK = BTNS_CHECK;
inline constexpr BYTE TBSTYLE_DROPDOWN = BTNS_DROPDOWN;
inline constexpr BYTE TBSTYLE_AUTOSIZE = BTNS_AUTOSIZE;

// Button states.
inline constexpr BYTE TBSTATE_CHECKED = 0x01;
inline constexpr BYTE TBSTATE_PRESSED = 0x02;
inline constexpr BYTE TBSTATE_ENABLED = 0x04;
inline constexpr BYTE TBSTATE_HIDDEN = 0x08;
inline constexpr BYTE TBSTATE_WRAP = 0x20;  // the row ends after the button

inline constexpr int I_IMAGENONE = -2;  // no picture: the text alone

struct TBBUTTON {
  int iBitmap;  // the picture's index in the image list; I_IMAGENONE for none
  int idCommand;
  BYTE fsState;
  BYTE fsStyle;
  BYTE bReserved[6];
  DWORD_PTR dwData;
  INT_PTR iString;  // an index of TB_ADDSTRINGW's strings, a text (copied), or -1 for none
};
static_assert(sizeof(TBBUTTON) == 32);

// TBBUTTONINFOW's fields in use; TBIF_BYINDEX makes wParam an index.
inline constexpr DWORD TBIF_IMAGE = 0x00000001;
inline constexpr DWORD TBIF_TEXT = 0x00000002;
inline constexpr DWORD TBIF_STATE = 0x00000004;
inline constexpr DWORD TBIF_STYLE = 0x00000008;
inline constexpr DWORD TBIF_LPARAM = 0x00000010;
inline constexpr DWORD TBIF_COMMAND = 0x00000020;
inline constexpr DWORD TBIF_SIZE = 0x00000040;
inline constexpr DWORD TBIF_BYINDEX = 0x80000000;

struct TBBUTTONINFOW {
  UINT cbSize;
  DWORD dwMask;
  int idCommand;
  int iImage;
  BYTE fsState;
  BYTE fsStyle;
  WORD cx;
  DWORD_PTR lParam;
  wchar_t* pszText;
  int cchText;
};
static_assert(sizeof(TBBUTTONINFOW) == 48);

// Messages. A button is named by its command id unless the line says index.
inline constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;  // lParam: enable; FALSE for no such button
inline constexpr UINT TB_CHECKBUTTON = WM_USER + 2;   // lParam: check
inline constexpr UINT TB_PRESSBUTTON = WM_USER + 3;   // lParam: press (the pressed look)
inline constexpr UINT TB_HIDEBUTTON = WM_USER + 4;    // lParam: hide
inline constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
inline constexpr UINT TB_ISBUTTONCHECKED = WM_USER + 10;
inline constexpr UINT TB_ISBUTTONPRESSED = WM_USER + 11;
inline constexpr UINT TB_SETSTATE = WM_USER + 17;      // lParam: the TBSTATE_ bits
inline constexpr UINT TB_GETSTATE = WM_USER + 18;      // -1 for no such button
inline constexpr UINT TB_DELETEBUTTON = WM_USER + 22;  // wParam: index
inline constexpr UINT TB_GETBUTTON = WM_USER + 23;     // wParam: index, lParam: TBBUTTON
inline constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
inline constexpr UINT TB_COMMANDTOINDEX = WM_USER + 25;  // the index of the first button with the id, or -1
inline constexpr UINT TB_GETITEMRECT = WM_USER + 29;     // wParam: index, lParam: RECT; FALSE when hidden
// TB_BUTTONSTRUCTSIZE (WM_USER + 30) in commctrl.h: wParam the size callers pass; any other than
// sizeof(TBBUTTON) makes the bar refuse their structures.
inline constexpr UINT TB_SETBUTTONSIZE = WM_USER + 31;  // lParam: MAKELONG(cx, cy), the least button size
inline constexpr UINT TB_SETBITMAPSIZE = WM_USER + 32;  // lParam: MAKELONG(cx, cy); 0 x 0 for text only
// Sizes the control to its buttons (unless CCS_NORESIZE): the parent's width at its top unless
// CCS_NOPARENTALIGN, where the buttons' own width keeps the position.
inline constexpr UINT TB_AUTOSIZE = WM_USER + 33;
inline constexpr UINT TB_GETTOOLTIPS = WM_USER + 35;
inline constexpr UINT TB_SETTOOLTIPS = WM_USER + 36;  // wParam: the tip (the bar's tools are added to it)
inline constexpr UINT TB_GETROWS = WM_USER + 40;
inline constexpr UINT TB_CHANGEBITMAP = WM_USER + 43;  // lParam: the picture's index
inline constexpr UINT TB_GETBITMAP = WM_USER + 44;
// TB_SETIMAGELIST (WM_USER + 48; lParam the list, answers the previous, whose ownership goes back to the
// caller; the bitmap size becomes the list's), TB_GETIMAGELIST and TB_LOADIMAGES in commctrl.h.
inline constexpr UINT TB_GETRECT = WM_USER + 51;  // wParam: command id, lParam: RECT
inline constexpr UINT TB_SETDISABLEDIMAGELIST = WM_USER + 54;
inline constexpr UINT TB_GETDISABLEDIMAGELIST = WM_USER + 55;
inline constexpr UINT TB_SETSTYLE = WM_USER + 56;
inline constexpr UINT TB_GETSTYLE = WM_USER + 57;
inline constexpr UINT TB_GETBUTTONSIZE = WM_USER + 58;  // MAKELONG(cx, cy) of the common button size
// wParam: command id (or index with TBIF_BYINDEX), lParam: TBBUTTONINFOW. The index, -1 for none.
inline constexpr UINT TB_GETBUTTONINFOW = WM_USER + 63;
inline constexpr UINT TB_SETBUTTONINFOW = WM_USER + 64;  // TRUE when set
inline constexpr UINT TB_INSERTBUTTONW = WM_USER + 67;   // wParam: the place (-1 or past the end: last)
// wParam: count, lParam: that many TBBUTTONs, appended. TRUE when added.
inline constexpr UINT TB_ADDBUTTONSW = WM_USER + 68;
// lParam: POINT in client coordinates. The index of the button it lies in; otherwise negative: -1 minus
// the index of the separator it lies in or of the nearest button (-1 without buttons).
inline constexpr UINT TB_HITTEST = WM_USER + 69;
// wParam: the mask of DrawText flags to change, lParam: their values; answers the previous flags.
inline constexpr UINT TB_SETDRAWTEXTFLAGS = WM_USER + 70;
inline constexpr UINT TB_GETHOTITEM = WM_USER + 71;  // the hot index, -1 for none
// wParam: index (-1: none); answers the previous hot index. The parent is asked (HICF_OTHER).
inline constexpr UINT TB_SETHOTITEM = WM_USER + 72;
// wParam: on; the hot button then stays hot when the pointer leaves. Answers the previous setting.
inline constexpr UINT TB_SETANCHORHIGHLIGHT = WM_USER + 73;
inline constexpr UINT TB_GETANCHORHIGHLIGHT = WM_USER + 74;
// wParam: command id, lParam: a buffer (null: only the length). The text's length, -1 for no button.
inline constexpr UINT TB_GETBUTTONTEXTW = WM_USER + 75;
// wParam 0, lParam: texts each ending in a 0, the last with another 0. The index of the first, -1 on failure.
inline constexpr UINT TB_ADDSTRINGW = WM_USER + 77;
inline constexpr UINT TB_GETMAXSIZE = WM_USER + 83;  // lParam: SIZE of all rows
// wParam: the mask of styles to change (0: all), lParam: the styles; answers the previous ones.
inline constexpr UINT TB_SETEXTENDEDSTYLE = WM_USER + 84;
inline constexpr UINT TB_GETEXTENDEDSTYLE = WM_USER + 85;
// wParam: a character, lParam: UINT for the command id of the first button whose text has it after '&'
// (either case). TRUE when one has.
inline constexpr UINT TB_MAPACCELERATORW = WM_USER + 90;

// Notifications to the parent (WM_NOTIFY, idFrom the bar's control id).
inline constexpr UINT TBN_FIRST = static_cast<UINT>(-700);
inline constexpr UINT TBN_DROPDOWN = TBN_FIRST - 10;       // NMTOOLBARW: iItem the id, rcButton the button
inline constexpr UINT TBN_HOTITEMCHANGE = TBN_FIRST - 13;  // NMTBHOTITEM; a non-zero answer keeps the old item

// TBN_DROPDOWN's answers.
inline constexpr LRESULT TBDDRET_DEFAULT = 0;
inline constexpr LRESULT TBDDRET_NODEFAULT = 1;
inline constexpr LRESULT TBDDRET_TREATPRESSED = 2;  // the press goes on as a click of the button

struct NMTOOLBARW {
  NMHDR hdr;
  int iItem;
  TBBUTTON tbButton;
  int cchText;
  wchar_t* pszText;
  RECT rcButton;  // client coordinates of the bar
};

// What moved the hot item.
inline constexpr DWORD HICF_OTHER = 0x00;
inline constexpr DWORD HICF_MOUSE = 0x01;
inline constexpr DWORD HICF_ARROWKEYS = 0x02;
inline constexpr DWORD HICF_ACCELERATOR = 0x04;
inline constexpr DWORD HICF_ENTERING = 0x10;  // there was no hot item
inline constexpr DWORD HICF_LEAVING = 0x20;   // there will be none
inline constexpr DWORD HICF_LMOUSE = 0x80;

struct NMTBHOTITEM {
  NMHDR hdr;
  int idOld;  // command ids; 0 with HICF_ENTERING or HICF_LEAVING
  int idNew;
  DWORD dwFlags;
};

// NM_CUSTOMDRAW's record of the bar. A CDDS_ITEMPREPAINT answer of CDRF_SKIPDEFAULT leaves the button
// to the parent; otherwise the bar draws it with clrText.
struct NMTBCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  HBRUSH hbrMonoDither;
  HBRUSH hbrLines;
  HPEN hpenLines;
  COLORREF clrText;
  COLORREF clrMark;
  COLORREF clrTextHighlight;
  COLORREF clrBtnFace;
  COLORREF clrBtnHighlight;
  COLORREF clrHighlightHotTrack;
  RECT rcText;
  int nStringBkMode;
  int nHLStringBkMode;
  int iListGap;
};

namespace plat::comctl::detail {
// The class's procedure (InitCommonControlsEx registers it).
LRESULT ToolbarWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
}  // namespace plat::comctl::detail

// A wrapper over a tool bar's handle: the control's messages as calls.
template <class TBase = CWindow>
class CToolBarCtrlT : public TBase {
 public:
  using TBase::TBase;
  static const wchar_t* GetWndClassName() { return TOOLBARCLASSNAMEW; }

  void SetButtonStructSize(int size = sizeof(TBBUTTON)) {
    this->SendMessage(TB_BUTTONSTRUCTSIZE, static_cast<WPARAM>(size));
  }
  int GetButtonCount() const { return static_cast<int>(this->SendMessage(TB_BUTTONCOUNT)); }
  BOOL GetButton(int index, TBBUTTON* button) const {
    return static_cast<BOOL>(
        this->SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(button)));
  }
  BOOL AddButtons(int count, const TBBUTTON* buttons) {
    return static_cast<BOOL>(
        this->SendMessage(TB_ADDBUTTONSW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons)));
  }
  BOOL InsertButton(int place, const TBBUTTON* button) {
    return static_cast<BOOL>(
        this->SendMessage(TB_INSERTBUTTONW, static_cast<WPARAM>(place), reinterpret_cast<LPARAM>(button)));
  }
  BOOL DeleteButton(int index) {
    return static_cast<BOOL>(this->SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(index)));
  }
  int CommandToIndex(int id) const {
    return static_cast<int>(this->SendMessage(TB_COMMANDTOINDEX, static_cast<WPARAM>(id)));
  }
  BOOL GetItemRect(int index, RECT* rect) const {
    return static_cast<BOOL>(
        this->SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
  }
  int HitTest(POINT* point) const {
    return static_cast<int>(this->SendMessage(TB_HITTEST, 0, reinterpret_cast<LPARAM>(point)));
  }
  int GetButtonInfo(int id, TBBUTTONINFOW* info) const {
    return static_cast<int>(
        this->SendMessage(TB_GETBUTTONINFOW, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(info)));
  }
  BOOL SetButtonInfo(int id, const TBBUTTONINFOW* info) {
    return static_cast<BOOL>(
        this->SendMessage(TB_SETBUTTONINFOW, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(info)));
  }
  BOOL EnableButton(int id, BOOL enable = TRUE) {
    return static_cast<BOOL>(this->SendMessage(TB_ENABLEBUTTON, static_cast<WPARAM>(id), enable));
  }
  BOOL CheckButton(int id, BOOL check = TRUE) {
    return static_cast<BOOL>(this->SendMessage(TB_CHECKBUTTON, static_cast<WPARAM>(id), check));
  }
  BOOL PressButton(int id, BOOL press = TRUE) {
    return static_cast<BOOL>(this->SendMessage(TB_PRESSBUTTON, static_cast<WPARAM>(id), press));
  }
  BOOL ChangeBitmap(int id, int image) {
    return static_cast<BOOL>(this->SendMessage(TB_CHANGEBITMAP, static_cast<WPARAM>(id), image));
  }
  // The previous list; the bar does not own what it is given.
  HIMAGELIST SetImageList(HIMAGELIST list) {
    return reinterpret_cast<HIMAGELIST>(this->SendMessage(TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list)));
  }
  HIMAGELIST GetImageList() const { return reinterpret_cast<HIMAGELIST>(this->SendMessage(TB_GETIMAGELIST)); }
  HIMAGELIST SetDisabledImageList(HIMAGELIST list) {
    return reinterpret_cast<HIMAGELIST>(this->SendMessage(TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(list)));
  }
  HIMAGELIST GetDisabledImageList() const {
    return reinterpret_cast<HIMAGELIST>(this->SendMessage(TB_GETDISABLEDIMAGELIST));
  }
  BOOL SetBitmapSize(int cx, int cy) {
    return static_cast<BOOL>(this->SendMessage(TB_SETBITMAPSIZE, 0, MAKELONG(cx, cy)));
  }
  BOOL SetButtonSize(int cx, int cy) {
    return static_cast<BOOL>(this->SendMessage(TB_SETBUTTONSIZE, 0, MAKELONG(cx, cy)));
  }
  void AutoSize() { this->SendMessage(TB_AUTOSIZE); }
  BOOL GetMaxSize(SIZE* size) const {
    return static_cast<BOOL>(this->SendMessage(TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(size)));
  }
  DWORD GetButtonStyle() const { return static_cast<DWORD>(this->SendMessage(TB_GETSTYLE)); }
  void SetButtonStyle(DWORD style) { this->SendMessage(TB_SETSTYLE, 0, static_cast<LPARAM>(style)); }
  DWORD SetExtendedStyle(DWORD style, DWORD mask = 0) {
    return static_cast<DWORD>(this->SendMessage(TB_SETEXTENDEDSTYLE, mask, static_cast<LPARAM>(style)));
  }
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(this->SendMessage(TB_GETEXTENDEDSTYLE)); }
  HWND GetToolTips() const { return reinterpret_cast<HWND>(this->SendMessage(TB_GETTOOLTIPS)); }
  int GetHotItem() const { return static_cast<int>(this->SendMessage(TB_GETHOTITEM)); }
  int SetHotItem(int index) { return static_cast<int>(this->SendMessage(TB_SETHOTITEM, static_cast<WPARAM>(index))); }
  BOOL SetAnchorHighlight(BOOL on = TRUE) { return static_cast<BOOL>(this->SendMessage(TB_SETANCHORHIGHLIGHT, on)); }
  BOOL MapAccelerator(wchar_t ch, UINT* id) const {
    return static_cast<BOOL>(this->SendMessage(TB_MAPACCELERATORW, ch, reinterpret_cast<LPARAM>(id)));
  }
  DWORD SetDrawTextFlags(DWORD mask, DWORD flags) {
    return static_cast<DWORD>(this->SendMessage(TB_SETDRAWTEXTFLAGS, mask, static_cast<LPARAM>(flags)));
  }
  int AddStrings(const wchar_t* strings) {
    return static_cast<int>(this->SendMessage(TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(strings)));
  }
  int GetButtonText(int id, wchar_t* text) const {
    return static_cast<int>(
        this->SendMessage(TB_GETBUTTONTEXTW, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(text)));
  }
};
using CToolBarCtrl = CToolBarCtrlT<CWindow>;
