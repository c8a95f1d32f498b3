// The status bar control ("msctls_statusbar32"): parts from left to right,
// each ending at its edge (-1: the right edge), drawn sunken with an icon
// and a text ("\t" centres what follows, a second one right-aligns it), or
// by the parent (SBT_OWNERDRAW: WM_DRAWITEM). On WM_SIZE it sits along its
// parent's bottom unless CCS_NOPARENTALIGN; SBARS_SIZEGRIP draws the grip
// bottom right, and a drag on it sizes the top-level window. Clicks go to
// the parent as NM_CLICK and NM_DBLCLK with NMMOUSE; with SBARS_TOOLTIPS a
// part's tip text shows as a tip over the part.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/comctl/commctrl.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/cwindow.h"

inline constexpr const wchar_t* STATUSCLASSNAMEW = L"msctls_statusbar32";

// Styles.
inline constexpr DWORD SBARS_SIZEGRIP = 0x0100;
inline constexpr DWORD SBARS_TOOLTIPS = 0x0800;

// Drawing types, in the high byte of SB_SETTEXTW's wParam.
inline constexpr UINT SBT_NOBORDERS = 0x0100;
inline constexpr UINT SBT_POPOUT = 0x0200;
inline constexpr UINT SBT_OWNERDRAW = 0x1000;  // lParam is the parent's data, given back in DRAWITEMSTRUCT::itemData

// The part of simple mode.
inline constexpr int SB_SIMPLEID = 0x00FF;
// The most parts a bar holds.
inline constexpr int kStatusBarMaxParts = 256;

// Messages. A part index is the low byte of wParam; 255 is the simple part.
inline constexpr UINT SB_SETPARTS = WM_USER + 4;        // wParam: count (1..256), lParam: int edges[count]
inline constexpr UINT SB_GETPARTS = WM_USER + 6;        // wParam: room, lParam: int edges[] or null; the count
inline constexpr UINT SB_SIMPLE = WM_USER + 9;          // wParam: TRUE one simple part, FALSE the parts
inline constexpr UINT SB_GETRECT = WM_USER + 10;        // wParam: part, lParam: RECT; FALSE for no such part
inline constexpr UINT SB_SETTEXTW = WM_USER + 11;       // wParam: part | SBT_*, lParam: the text (null: none)
// wParam: part. MAKELONG(length, SBT_* type); an owner-drawn part answers its data.
inline constexpr UINT SB_GETTEXTLENGTHW = WM_USER + 12;
// wParam: part, lParam: a buffer of at least the length + 1 (null: only the answer); as SB_GETTEXTLENGTHW.
inline constexpr UINT SB_GETTEXTW = WM_USER + 13;
inline constexpr UINT SB_ISSIMPLE = WM_USER + 14;
inline constexpr UINT SB_SETICON = WM_USER + 15;        // wParam: part, lParam: the icon (not owned; null: none)
inline constexpr UINT SB_SETTIPTEXTW = WM_USER + 17;    // wParam: part, lParam: the tip (null: none)
inline constexpr UINT SB_GETICON = WM_USER + 20;

// WM_NOTIFY's lParam for clicks on the bar.
struct NMMOUSE {
  NMHDR hdr;
  DWORD_PTR dwItemSpec;  // the part clicked; SB_SIMPLEID in simple mode; (DWORD_PTR)-1 beyond the parts
  DWORD_PTR dwItemData;
  POINT pt;  // client coordinates of the bar
  LPARAM dwHitInfo;
};

// A wrapper over a status bar's handle: the control's messages as calls.
template <class TBase = CWindow>
class CStatusBarCtrlT : public TBase {
 public:
  using TBase::TBase;
  static const wchar_t* GetWndClassName() { return STATUSCLASSNAMEW; }

  BOOL SetParts(int count, const int* edges) {
    return static_cast<BOOL>(
        this->SendMessage(SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(edges)));
  }
  int GetParts(int room, int* edges) const {
    return static_cast<int>(this->SendMessage(SB_GETPARTS, static_cast<WPARAM>(room), reinterpret_cast<LPARAM>(edges)));
  }
  BOOL SetText(int part, const wchar_t* text, int type = 0) {
    return static_cast<BOOL>(this->SendMessage(SB_SETTEXTW, static_cast<WPARAM>(part | type),
                                               reinterpret_cast<LPARAM>(text)));
  }
  int GetTextLength(int part, int* type = nullptr) const {
    LRESULT r = this->SendMessage(SB_GETTEXTLENGTHW, static_cast<WPARAM>(part));
    if (type) *type = HIWORD(static_cast<DWORD>(r));
    return LOWORD(static_cast<DWORD>(r));
  }
  // The part's whole text.
  std::wstring GetText(int part) const {
    std::wstring text(static_cast<std::size_t>(GetTextLength(part)) + 1, L'\0');
    int n = LOWORD(static_cast<DWORD>(
        this->SendMessage(SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text.data()))));
    text.resize(static_cast<std::size_t>(n) < text.size() ? static_cast<std::size_t>(n) : text.size() - 1);
    return text;
  }
  BOOL SetTipText(int part, const wchar_t* text) {
    return static_cast<BOOL>(
        this->SendMessage(SB_SETTIPTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text)));
  }
  BOOL GetRect(int part, RECT* rect) const {
    return static_cast<BOOL>(this->SendMessage(SB_GETRECT, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(rect)));
  }
  BOOL SetIcon(int part, HICON icon) {
    return static_cast<BOOL>(this->SendMessage(SB_SETICON, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(icon)));
  }
  HICON GetIcon(int part) const {
    return reinterpret_cast<HICON>(this->SendMessage(SB_GETICON, static_cast<WPARAM>(part)));
  }
  void SetSimple(BOOL simple = TRUE) { this->SendMessage(SB_SIMPLE, static_cast<WPARAM>(simple)); }
  BOOL IsSimple() const { return static_cast<BOOL>(this->SendMessage(SB_ISSIMPLE)); }
};
using CStatusBarCtrl = CStatusBarCtrlT<CWindow>;
