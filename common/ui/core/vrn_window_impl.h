// The window template of every framework control, panel, view, bar and frame:
// over a window base (CVrnWindow, or a control wrapper or container on it) it
// gives the native window, the standard events (context menu, left button,
// focus, keys), the cached-style upkeep, menu and accelerator commands and
// WM_GETFONT. Its map runs after T's own and before the command routing of
// CActionWindowImpl; reflected notifications nobody took go to DefWindowProc.
#pragma once

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window.h"
#include "common/ui/core/window_templates.h"
#include "platform/ui/input.h"

template <class T, class TBase = CVrnWindow, class TWinTraits = CControlWinTraits>
class CVrnWindowImpl : public CActionWindowImpl<T, TBase, TWinTraits> {
 public:
  using ActionBase = CActionWindowImpl<T, TBase, TWinTraits>;

  vrn::CEvent<CWin32PosArgs> OnContextMenu;  // screen position, key flags 0
  vrn::CEvent<CWin32PosArgs> OnLButtonDown;
  vrn::CEvent<CWin32PosArgs> OnLButtonUp;
  vrn::CEvent<CWin32PosArgs> OnLButtonDblClk;
  vrn::CEvent<CWin32HWNDArgs> OnSetFocus;   // the window losing the focus
  vrn::CEvent<CWin32HWNDArgs> OnKillFocus;  // the window getting it
  vrn::CEvent<CWin32KeyArgs> OnKeyDown;
  vrn::CEvent<CWin32KeyArgs> OnKeyUp;

  CVrnWindowImpl() = default;
  // A native window that still exists goes with the object.
  ~CVrnWindowImpl() override {
    if (this->m_hWnd && ::IsWindow(this->m_hWnd)) ::DestroyWindow(this->m_hWnd);
    this->m_hWnd = nullptr;
  }

  BEGIN_MSG_MAP(CVrnWindowImpl)
    MESSAGE_HANDLER(WM_STYLECHANGED, OnStyleChanged)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnPositionEvent)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnPositionEvent)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnPositionEvent)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnPositionEvent)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocusEvent)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocusEvent)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyEvent)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyEvent)
    MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
    CHAIN_MSG_MAP(ActionBase)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()

  // The framework's creation (IVrnWindow::Create), not the template's own.
  HWND Create(HWND parent) override { return TBase::Create(parent); }

  // The native window from the cached styles (the traits' when they are 0).
  HWND CreateWindowHandle(HWND parent) override {
    return ActionBase::Create(parent, nullptr, nullptr, this->GetStyle(), this->GetExStyle());
  }

 private:
  LRESULT OnStyleChanged(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    const auto* change = reinterpret_cast<const STYLESTRUCT*>(lParam);
    if (change && static_cast<int>(wParam) == GWL_EXSTYLE)
      this->SetCachedExStyle(change->styleNew);
    else if (change && static_cast<int>(wParam) == GWL_STYLE)
      this->SetCachedStyle(change->styleNew);
    // The class under the control learns of it too: an edit takes its scroll bars into its frame.
    handled = FALSE;
    return 0;
  }

  // Fires the event; the message is finished when a handler left handled
  // true. Without handlers it goes on.
  template <class Args>
  static void Raise(vrn::CEvent<Args>& event, Args& args, BOOL& handled) {
    if (!event.HasHandlers()) {
      handled = FALSE;
      return;
    }
    event.Fire(&args);
    handled = args.handled ? TRUE : FALSE;
  }

  LRESULT OnPositionEvent(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    const bool context = message == WM_CONTEXTMENU;
    CWin32PosArgs args(this, at, context ? 0 : static_cast<std::uint32_t>(wParam));
    vrn::CEvent<CWin32PosArgs>& event = context                       ? OnContextMenu
                                        : message == WM_LBUTTONDOWN   ? OnLButtonDown
                                        : message == WM_LBUTTONUP     ? OnLButtonUp
                                                                      : OnLButtonDblClk;
    Raise(event, args, handled);
    return 0;
  }
  LRESULT OnFocusEvent(UINT message, WPARAM wParam, LPARAM, BOOL& handled) {
    CWin32HWNDArgs args;
    args.sender = this;
    args.other = reinterpret_cast<HWND>(wParam);
    Raise(message == WM_SETFOCUS ? OnSetFocus : OnKillFocus, args, handled);
    return 0;
  }
  LRESULT OnKeyEvent(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    CWin32KeyArgs args;
    args.sender = this;
    args.keyCode = LOWORD(wParam);
    args.repeatCount = LOWORD(static_cast<std::uintptr_t>(lParam));
    args.keyFlags = HIWORD(static_cast<std::uintptr_t>(lParam));
    Raise(message == WM_KEYDOWN ? OnKeyDown : OnKeyUp, args, handled);
    return 0;
  }
  LRESULT OnGetFont(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(this->FontResource().GetFont()); }
};
