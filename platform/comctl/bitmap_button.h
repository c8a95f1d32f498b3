// The button wrapper and the bitmap-button kit: an owner-drawn "BUTTON" that
// shows pictures of an image list (normal, pushed, focus-or-hover, disabled)
// and keeps four state bits (mouse over, focus, pressed, checked) from its
// messages, repainting on each change. T draws in DoPaint(HDC) and may put
// its own map before the kit's.
//
// A plain kit button leaves the press and the click to the "BUTTON"
// procedure (BN_CLICKED on a release inside); in hover or check mode the kit
// takes the press and the capture itself and sends WM_COMMAND(id, BN_CLICKED)
// to the parent on a release inside, toggling the checked bit first with the
// automatic check. Auto-repeat sends the command again while the button stays
// pressed: once after kAutoRepeatDelayMs (timer 1000), then every
// kAutoRepeatMs (timer 1001), on the layer's clock.
#pragma once

#include <string>

#include "platform/comctl/button.h"
#include "platform/comctl/tooltips.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/window_impl.h"

template <class TBase = CWindow>
class CButtonT : public TBase {
 public:
  CButtonT(HWND hwnd = nullptr) : TBase(hwnd) {}  // NOLINT: a wrapper converts from a handle
  static const wchar_t* GetWndClassName() { return WC_BUTTONW; }
  UINT GetState() const { return static_cast<UINT>(::SendMessageW(this->m_hWnd, BM_GETSTATE, 0, 0)); }
  void SetState(BOOL pushed) { ::SendMessageW(this->m_hWnd, BM_SETSTATE, pushed, 0); }
  int GetCheck() const { return static_cast<int>(::SendMessageW(this->m_hWnd, BM_GETCHECK, 0, 0)); }
  void SetCheck(int check) { ::SendMessageW(this->m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0); }
  UINT GetButtonStyle() const { return static_cast<UINT>(::GetWindowLongW(this->m_hWnd, GWL_STYLE)) & 0xFFFF; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) {
    ::SendMessageW(this->m_hWnd, BM_SETSTYLE, style, static_cast<LPARAM>(redraw));
  }
  void Click() { ::SendMessageW(this->m_hWnd, BM_CLICK, 0, 0); }
};
using CButton = CButtonT<CWindow>;

// Extended styles of the kit.
inline constexpr DWORD BMPBTN_HOVER = 0x00000001;
inline constexpr DWORD BMPBTN_AUTO3D_SINGLE = 0x00000002;
inline constexpr DWORD BMPBTN_AUTO3D_DOUBLE = 0x00000004;
inline constexpr DWORD BMPBTN_AUTOSIZE = 0x00000008;
inline constexpr DWORD BMPBTN_SHAREIMAGELISTS = 0x00000010;
inline constexpr DWORD BMPBTN_AUTOFIRE = 0x00000020;
inline constexpr DWORD BMPBTN_CHECK = 0x00000040;
inline constexpr DWORD BMPBTN_AUTOCHECK = 0x00000080;

template <class T, class TBase = CButton, class TWinTraits = CControlWinTraits>
class CBitmapButtonImpl : public CWindowImpl<T, TBase, TWinTraits> {
 public:
  enum { kImageNormal = 0, kImagePushed = 1, kImageFocusOrHover = 2, kImageDisabled = 3, kImageCount = 4 };
  static constexpr UINT_PTR kTimerFirst = 1000;
  static constexpr UINT_PTR kTimerRepeat = 1001;
  static constexpr UINT kAutoRepeatDelayMs = 500;
  static constexpr UINT kAutoRepeatMs = 100;

  DWORD m_dwExtendedStyle;
  HIMAGELIST m_ImageList = nullptr;
  int m_nImage[kImageCount] = {-1, -1, -1, -1};
  HWND m_tip = nullptr;
  std::wstring m_tipText;
  bool m_hasTipText = false;
  unsigned m_fMouseOver : 1;
  unsigned m_fFocus : 1;
  unsigned m_fPressed : 1;
  unsigned m_fChecked : 1;

  explicit CBitmapButtonImpl(DWORD extendedStyle = BMPBTN_AUTOSIZE, HIMAGELIST list = nullptr)
      : m_dwExtendedStyle(extendedStyle), m_ImageList(list), m_fMouseOver(0), m_fFocus(0), m_fPressed(0),
        m_fChecked(0) {}
  ~CBitmapButtonImpl() override {
    if (m_ImageList && !(m_dwExtendedStyle & BMPBTN_SHAREIMAGELISTS)) ImageList_Destroy(m_ImageList);
    m_ImageList = nullptr;
  }

  DWORD GetBitmapButtonExtendedStyle() const { return m_dwExtendedStyle; }
  // Only the bits of mask change (0: all); the previous style.
  DWORD SetBitmapButtonExtendedStyle(DWORD style, DWORD mask = 0) {
    const DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = mask == 0 ? style : (m_dwExtendedStyle & ~mask) | (style & mask);
    return old;
  }
  HIMAGELIST GetImageList() const { return m_ImageList; }
  // The previous list, which the caller now has to look after.
  HIMAGELIST SetImageList(HIMAGELIST list) {
    HIMAGELIST old = m_ImageList;
    m_ImageList = list;
    if (this->m_hWnd && (m_dwExtendedStyle & BMPBTN_AUTOSIZE)) SizeToImage();
    return old;
  }
  // -1 keeps an index.
  void SetImages(int normal, int pushed = -1, int focusOrHover = -1, int disabled = -1) {
    const int given[kImageCount] = {normal, pushed, focusOrHover, disabled};
    for (int i = 0; i < kImageCount; ++i)
      if (given[i] != -1) m_nImage[i] = given[i];
  }
  // Null switches the tip off; the text is copied.
  bool SetToolTipText(const wchar_t* text) {
    m_hasTipText = text != nullptr;
    m_tipText = text ? text : L"";
    if (!m_tip) return true;
    TTTOOLINFOW info = TipTool();
    info.lpszText = m_tipText.data();
    ::SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
    ::SendMessageW(m_tip, TTM_ACTIVATE, m_hasTipText ? TRUE : FALSE, 0);
    return true;
  }
  bool GetToolTipText(std::wstring& text) const {
    text = m_tipText;
    return m_hasTipText;
  }
  bool GetCheck() const { return m_fChecked != 0; }
  void SetCheck(bool checked, bool redraw = true) {
    if ((m_fChecked != 0) == checked) return;
    m_fChecked = checked ? 1 : 0;
    if (redraw) Repaint();
  }
  // The window becomes the image size (with the edges of the 3-D styles).
  bool SizeToImage() {
    int cx = 0, cy = 0;
    if (!this->m_hWnd || !m_ImageList || !ImageList_GetIconSize(m_ImageList, &cx, &cy)) return false;
    if (m_dwExtendedStyle & (BMPBTN_AUTO3D_SINGLE | BMPBTN_AUTO3D_DOUBLE)) {
      const int edges = (m_dwExtendedStyle & BMPBTN_AUTO3D_SINGLE) ? 2 : 4;
      cx += edges;
      cy += edges;
    }
    return ::SetWindowPos(this->m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
  }

  // Only the image, centred (T's own painting replaces it).
  void DoPaint(HDC dc) {
    RECT r{};
    ::GetClientRect(this->m_hWnd, &r);
    int cx = 0, cy = 0;
    if (!m_ImageList || !ImageList_GetIconSize(m_ImageList, &cx, &cy)) return;
    ImageList_Draw(m_ImageList, CurrentImage(), dc, (r.right - cx) / 2, (r.bottom - cy) / 2, ILD_NORMAL);
  }

  // The index the state shows: pushed while pressed, focus-or-hover, disabled; -1 falls back to normal.
  int CurrentImage() const {
    int i = -1;
    if (IsShownPressed())
      i = m_nImage[kImagePushed];
    else if ((!(m_dwExtendedStyle & BMPBTN_HOVER) && m_fFocus) || ((m_dwExtendedStyle & BMPBTN_HOVER) && m_fMouseOver))
      i = m_nImage[kImageFocusOrHover];
    else if (!::IsWindowEnabled(this->m_hWnd))
      i = m_nImage[kImageDisabled];
    return i == -1 ? m_nImage[kImageNormal] : i;
  }
  bool IsShownPressed() const {
    return m_fPressed || ((m_dwExtendedStyle & (BMPBTN_CHECK | BMPBTN_AUTOCHECK)) && m_fChecked);
  }

  BEGIN_MSG_MAP(CBitmapButtonImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, WM_MOUSELAST, OnMouseMessage)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
  END_MSG_MAP()

 protected:
  void Repaint() {
    if (!this->m_hWnd) return;
    ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    ::UpdateWindow(this->m_hWnd);
  }
  // The pressed bit, repainting on a change.
  void ShowPressed(bool pressed) {
    if ((m_fPressed != 0) == pressed) return;
    m_fPressed = pressed ? 1 : 0;
    Repaint();
  }
  bool SelfClicking() const { return (m_dwExtendedStyle & (BMPBTN_HOVER | BMPBTN_CHECK | BMPBTN_AUTOCHECK)) != 0; }
  void SendClick() {
    ::SendMessageW(::GetParent(this->m_hWnd), WM_COMMAND,
                   MAKEWPARAM(static_cast<WORD>(::GetDlgCtrlID(this->m_hWnd)), BN_CLICKED),
                   reinterpret_cast<LPARAM>(this->m_hWnd));
  }
  bool PointInside(LPARAM lParam) const {
    RECT r{};
    ::GetClientRect(this->m_hWnd, &r);
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  }
  TTTOOLINFOW TipTool() const {
    TTTOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.uFlags = TTF_IDISHWND;
    info.hwnd = this->m_hWnd;
    info.uId = reinterpret_cast<UINT_PTR>(this->m_hWnd);
    return info;
  }

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    // Owner drawn from the start: the "BUTTON" procedure then paints nothing of its own.
    const LONG style = ::GetWindowLongW(this->m_hWnd, GWL_STYLE);
    ::SetWindowLongW(this->m_hWnd, GWL_STYLE, static_cast<LONG>((style & ~BS_TYPEMASK) | BS_OWNERDRAW));
    m_tip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, this->m_hWnd,
                              nullptr, nullptr, nullptr);
    if (m_tip) {
      TTTOOLINFOW info = TipTool();
      info.lpszText = m_tipText.data();
      ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
      ::SendMessageW(m_tip, TTM_ACTIVATE, m_hasTipText ? TRUE : FALSE, 0);
    }
    if (m_dwExtendedStyle & BMPBTN_AUTOSIZE) SizeToImage();
    handled = FALSE;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    ::KillTimer(this->m_hWnd, kTimerFirst);
    ::KillTimer(this->m_hWnd, kTimerRepeat);
    if (m_tip && ::IsWindow(m_tip)) ::DestroyWindow(m_tip);
    m_tip = nullptr;
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    if (m_tip && m_hasTipText) {
      MSG msg{this->m_hWnd, message, wParam, lParam, 0, {0, 0}};
      ::SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT message, WPARAM wParam, LPARAM, BOOL&) {
    T* self = static_cast<T*>(this);
    if (message == WM_PRINTCLIENT) {
      self->DoPaint(reinterpret_cast<HDC>(wParam));
      return 0;
    }
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(this->m_hWnd, &ps);
    if (dc) self->DoPaint(dc);
    ::EndPaint(this->m_hWnd, &ps);
    return 0;
  }
  LRESULT OnFocus(UINT message, WPARAM, LPARAM, BOOL& handled) {
    m_fFocus = message == WM_SETFOCUS ? 1 : 0;
    if (!m_fFocus && m_fPressed && ::GetCapture() != this->m_hWnd) m_fPressed = 0;
    Repaint();
    handled = FALSE;
    return 0;
  }
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (SelfClicking()) {
      ::SetCapture(this->m_hWnd);
      if (!(m_dwExtendedStyle & BMPBTN_HOVER) && ::GetFocus() != this->m_hWnd) ::SetFocus(this->m_hWnd);
    } else {
      handled = FALSE;  // the "BUTTON" procedure takes the focus and the capture and clicks on release
    }
    ShowPressed(true);
    if (m_dwExtendedStyle & BMPBTN_AUTOFIRE) ::SetTimer(this->m_hWnd, kTimerFirst, kAutoRepeatDelayMs, nullptr);
    return 0;
  }
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    ::KillTimer(this->m_hWnd, kTimerFirst);
    ::KillTimer(this->m_hWnd, kTimerRepeat);
    if (SelfClicking()) {
      const bool click = m_fPressed && ::GetCapture() == this->m_hWnd && PointInside(lParam);
      if (click && (m_dwExtendedStyle & BMPBTN_AUTOCHECK)) m_fChecked = m_fChecked ? 0 : 1;
      m_fPressed = 0;
      if (::GetCapture() == this->m_hWnd) ::ReleaseCapture();
      Repaint();
      if (click) SendClick();
      return 0;
    }
    handled = FALSE;
    ShowPressed(false);
    return 0;
  }
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& handled) {
    ShowPressed(false);
    handled = FALSE;
    return 0;
  }
  LRESULT OnEnable(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (!wParam) {
      m_fPressed = 0;
      m_fMouseOver = 0;
    }
    ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = FALSE;
    if (::GetCapture() == this->m_hWnd) {
      ShowPressed(PointInside(lParam));
    } else if ((m_dwExtendedStyle & BMPBTN_HOVER) && !m_fMouseOver) {
      m_fMouseOver = 1;
      Repaint();
      TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, this->m_hWnd, 0};
      ::TrackMouseEvent(&track);
    }
    return 0;
  }
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (m_fMouseOver) {
      m_fMouseOver = 0;
      Repaint();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != kTimerFirst && wParam != kTimerRepeat) {
      handled = FALSE;
      return 0;
    }
    if (wParam == kTimerFirst) {
      ::KillTimer(this->m_hWnd, kTimerFirst);
      ::SetTimer(this->m_hWnd, kTimerRepeat, kAutoRepeatMs, nullptr);
    }
    if (m_fPressed) SendClick();
    return 0;
  }
};
