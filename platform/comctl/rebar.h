// The rebar control ("ReBarWindow32"): bands in rows, each holding one child
// window. A band begins a row when it has RBBS_BREAK; a row is as tall as its
// tallest child (every row as tall as the tallest without RBS_VARHEIGHT); a
// band keeps its width, the last of a row takes what is left, a maximised
// band the rest of its row, a minimised one its minimum. A band narrower than
// its ideal size shows a chevron (RBBS_USECHEVRON) whose press sends
// RBN_CHEVRONPUSHED. The control keeps its height at its bar height unless
// CCS_NORESIZE. WM_NOTIFY of its children goes on to its parent.
#pragma once

#include <cstddef>

#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/cwindow.h"

inline constexpr const wchar_t* REBARCLASSNAMEW = L"ReBarWindow32";

// Styles.
inline constexpr DWORD RBS_TOOLTIPS = 0x0100;
inline constexpr DWORD RBS_VARHEIGHT = 0x0200;
inline constexpr DWORD RBS_BANDBORDERS = 0x0400;
inline constexpr DWORD RBS_FIXEDORDER = 0x0800;
inline constexpr DWORD RBS_AUTOSIZE = 0x2000;  // a size change re-lays the bands out and sends RBN_AUTOSIZE

// Band styles.
inline constexpr UINT RBBS_BREAK = 0x0001;
inline constexpr UINT RBBS_FIXEDSIZE = 0x0002;
inline constexpr UINT RBBS_CHILDEDGE = 0x0004;
inline constexpr UINT RBBS_HIDDEN = 0x0008;
inline constexpr UINT RBBS_GRIPPERALWAYS = 0x0080;
inline constexpr UINT RBBS_NOGRIPPER = 0x0100;
inline constexpr UINT RBBS_USECHEVRON = 0x0200;

// REBARBANDINFOW's fields in use.
inline constexpr UINT RBBIM_STYLE = 0x0001;
inline constexpr UINT RBBIM_CHILD = 0x0010;
inline constexpr UINT RBBIM_CHILDSIZE = 0x0020;
inline constexpr UINT RBBIM_SIZE = 0x0040;
inline constexpr UINT RBBIM_ID = 0x0100;
inline constexpr UINT RBBIM_IDEALSIZE = 0x0200;
inline constexpr UINT RBBIM_LPARAM = 0x0400;

struct REBARINFO {
  UINT cbSize;
  UINT fMask;
  HIMAGELIST himl;
};

struct REBARBANDINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fStyle;
  COLORREF clrFore;
  COLORREF clrBack;
  wchar_t* lpText;
  UINT cch;
  int iImage;
  HWND hwndChild;
  UINT cxMinChild;
  UINT cyMinChild;
  UINT cx;
  HBITMAP hbmBack;
  UINT wID;
  UINT cyChild;
  UINT cyMaxChild;
  UINT cyIntegral;
  UINT cxIdeal;
  LPARAM lParam;
  UINT cxHeader;
  RECT rcChevronLocation;
  UINT uChevronState;
};
// The shortest band structure the control reads (without the chevron's fields).
inline constexpr UINT REBARBANDINFOW_V6_SIZE = static_cast<UINT>(offsetof(REBARBANDINFOW, rcChevronLocation));

// Messages. A structure shorter than its smallest size is refused (FALSE).
inline constexpr UINT RB_DELETEBAND = WM_USER + 2;
inline constexpr UINT RB_SETBARINFO = WM_USER + 4;     // lParam: REBARINFO
inline constexpr UINT RB_GETRECT = WM_USER + 9;        // wParam: band, lParam: RECT (client coordinates)
inline constexpr UINT RB_INSERTBANDW = WM_USER + 10;   // wParam: the place (-1: last), lParam: the band
inline constexpr UINT RB_SETBANDINFOW = WM_USER + 11;  // wParam: band, lParam: the fields to change
inline constexpr UINT RB_GETBANDCOUNT = WM_USER + 12;
inline constexpr UINT RB_GETROWCOUNT = WM_USER + 13;
inline constexpr UINT RB_GETBARHEIGHT = WM_USER + 27;
inline constexpr UINT RB_GETBANDINFOW = WM_USER + 28;  // wParam: band, lParam: the fields to read
inline constexpr UINT RB_MINIMIZEBAND = WM_USER + 30;  // wParam: band
inline constexpr UINT RB_MAXIMIZEBAND = WM_USER + 31;  // wParam: band, lParam: TRUE for its ideal width only
inline constexpr UINT RB_SHOWBAND = WM_USER + 35;      // wParam: band, lParam: show
inline constexpr UINT RB_PUSHCHEVRON = WM_USER + 43;   // wParam: band, lParam: the notification's lParamNM

// Notifications to the parent.
inline constexpr UINT RBN_FIRST = static_cast<UINT>(-831);
inline constexpr UINT RBN_HEIGHTCHANGE = RBN_FIRST - 0;
inline constexpr UINT RBN_AUTOSIZE = RBN_FIRST - 3;
inline constexpr UINT RBN_CHEVRONPUSHED = RBN_FIRST - 10;

struct NMRBAUTOSIZE {
  NMHDR hdr;
  BOOL fChanged;  // the bar height changed
  RECT rcTarget;  // the client rectangle laid out
  RECT rcActual;  // what the bands take
};

struct NMREBARCHEVRON {
  NMHDR hdr;
  UINT uBand;
  UINT wID;
  LPARAM lParam;  // the band's
  RECT rc;        // the chevron, in the rebar's client coordinates
  LPARAM lParamNM;
};

// A wrapper over a rebar's handle: the control's messages as calls.
template <class TBase = CWindow>
class CReBarCtrlT : public TBase {
 public:
  using TBase::TBase;
  static const wchar_t* GetWndClassName() { return REBARCLASSNAMEW; }

  UINT GetBandCount() const { return static_cast<UINT>(this->SendMessage(RB_GETBANDCOUNT)); }
  UINT GetRowCount() const { return static_cast<UINT>(this->SendMessage(RB_GETROWCOUNT)); }
  UINT GetBarHeight() const { return static_cast<UINT>(this->SendMessage(RB_GETBARHEIGHT)); }
  BOOL GetRect(int band, RECT* rect) const {
    return static_cast<BOOL>(this->SendMessage(RB_GETRECT, static_cast<WPARAM>(band), reinterpret_cast<LPARAM>(rect)));
  }
  BOOL GetBandInfo(int band, REBARBANDINFOW* info) const {
    return static_cast<BOOL>(
        this->SendMessage(RB_GETBANDINFOW, static_cast<WPARAM>(band), reinterpret_cast<LPARAM>(info)));
  }
  BOOL SetBandInfo(int band, const REBARBANDINFOW* info) {
    return static_cast<BOOL>(
        this->SendMessage(RB_SETBANDINFOW, static_cast<WPARAM>(band), reinterpret_cast<LPARAM>(info)));
  }
  BOOL InsertBand(int place, const REBARBANDINFOW* info) {
    return static_cast<BOOL>(
        this->SendMessage(RB_INSERTBANDW, static_cast<WPARAM>(place), reinterpret_cast<LPARAM>(info)));
  }
  BOOL DeleteBand(int band) { return static_cast<BOOL>(this->SendMessage(RB_DELETEBAND, static_cast<WPARAM>(band))); }
  BOOL SetBarInfo(const REBARINFO* info) {
    return static_cast<BOOL>(this->SendMessage(RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(info)));
  }
  BOOL ShowBand(int band, BOOL show) {
    return static_cast<BOOL>(this->SendMessage(RB_SHOWBAND, static_cast<WPARAM>(band), show));
  }
  LRESULT MaximizeBand(int band, BOOL ideal = FALSE) {
    return this->SendMessage(RB_MAXIMIZEBAND, static_cast<WPARAM>(band), ideal);
  }
  LRESULT MinimizeBand(int band) { return this->SendMessage(RB_MINIMIZEBAND, static_cast<WPARAM>(band)); }
  void PushChevron(int band, LPARAM appValue) {
    this->SendMessage(RB_PUSHCHEVRON, static_cast<WPARAM>(band), appValue);
  }
};
using CReBarCtrl = CReBarCtrlT<CWindow>;
