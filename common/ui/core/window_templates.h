// The window templates every framework window class instantiates for itself:
// CAsyncWindowImpl runs work posted to the window's thread, CActionWindowImpl
// routes accelerators, commands and the drop-down query up the window chain.
// T derives from the template of itself and puts its own map in front
// (CHAIN_MSG_MAP to the template last). T answers GetActionHandler() and
// GetMenuHandler() (the window base does; null for none).
#pragma once

#include <functional>
#include <utility>

#include "common/app/async_execute.h"
#include "common/ui/core/command_handlers.h"
#include "common/ui/core/window_messages.h"
#include "platform/ui/control_messages.h"
#include "platform/ui/window_impl.h"

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CAsyncWindowImpl : public CWindowImpl<T, TBase, TWinTraits> {
 public:
  BEGIN_MSG_MAP(CAsyncWindowImpl)
    MESSAGE_HANDLER(WM_VRN_ASYNC_EXECUTE, OnAsyncExecute)
  END_MSG_MAP()

  // A child created without an id gets an automatic one (never a command
  // id: its clicks must not run an unrelated action).
  HWND Create(HWND hWndParent, const RECT* rect = nullptr, const wchar_t* szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, UINT_PTR menuOrId = 0, void* lpCreateParam = nullptr) {
    if (menuOrId == 0 && (T::GetWndStyle(dwStyle) & WS_CHILD) && hWndParent != HWND_MESSAGE)
      menuOrId = static_cast<UINT_PTR>(NextAutoCtrlId(hWndParent));
    return CWindowImpl<T, TBase, TWinTraits>::Create(hWndParent, rect, szWindowName, dwStyle, dwExStyle, menuOrId,
                                                     lpCreateParam);
  }

  // Any thread: the work runs on the window's thread, in posting order with
  // its other messages; never when the window is gone (it is released then).
  bool PostAsync(std::function<void()> work) { return PostAsyncLambda(this->m_hWnd, std::move(work)); }

 private:
  LRESULT OnAsyncExecute(UINT, WPARAM, LPARAM lParam, BOOL&) { return RunAsyncExecute(lParam); }
};

// A menu or accelerator command (code 0, or no control handle) as opposed to
// a control's notification.
constexpr bool IsMenuOrAcceleratorCommand(WPARAM wParam, LPARAM lParam) { return HIWORD(wParam) == 0 || lParam == 0; }

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CActionWindowImpl : public CAsyncWindowImpl<T, TBase, TWinTraits> {
 public:
  using AsyncBase = CAsyncWindowImpl<T, TBase, TWinTraits>;

  BEGIN_MSG_MAP(CActionWindowImpl)
    MESSAGE_HANDLER(WM_VRN_TRANSLATE_ACCELERATOR, OnTranslateAccelerator)
    MESSAGE_HANDLER(WM_VRN_EXECUTE_COMMAND, OnExecuteCommand)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    MESSAGE_HANDLER(WM_VRN_QUERY_PARENT, OnQueryParent)
    CHAIN_MSG_MAP(AsyncBase)
  END_MSG_MAP()

  virtual HWND GetParentHwnd() { return ::GetParent(this->m_hWnd); }

  // The window's own accelerators, then (walk) each native ancestor's in turn
  // until one translates it (2) or one does not know the message (0).
  virtual bool TranslateAcceleratorUp(MSG* msg, bool walk) {
    IActionHandler* actions = static_cast<T*>(this)->GetActionHandler();
    bool result = actions && actions->TranslateAccelerator(msg);
    if (result || !walk) return result;
    for (HWND up = GetParentHwnd(); up && ::IsWindow(up); up = ::GetParent(up)) {
      LRESULT answer = ::SendMessageW(up, WM_VRN_TRANSLATE_ACCELERATOR, 0, reinterpret_cast<LPARAM>(msg));
      if (answer == 2) return true;
      if (answer == 0) return false;
    }
    return result;
  }
  // The menu handler, then the action handler, then the native parent.
  virtual bool ExecuteCommandUp(int id) {
    if (IMenuHandler* menu = static_cast<T*>(this)->GetMenuHandler()) {
      LRESULT unused = 0;
      if (menu->OnCommand(id, &unused, nullptr)) return true;
    }
    if (IActionHandler* actions = static_cast<T*>(this)->GetActionHandler(); actions && actions->Execute(id))
      return true;
    HWND parent = GetParentHwnd();
    return parent && ::SendMessageW(parent, WM_VRN_EXECUTE_COMMAND, 0, static_cast<LPARAM>(id)) == 1;
  }
  // Whether a drop-down list is open up the chain; a combo box answers its own state.
  virtual bool QueryParent() {
    HWND parent = GetParentHwnd();
    return parent && ::IsWindow(parent) && ::SendMessageW(parent, WM_VRN_QUERY_PARENT, 0, 0) != 0;
  }

 protected:
  // The WM_COMMAND entry: a menu or accelerator command goes up the chain once.
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    handled = IsMenuOrAcceleratorCommand(wParam, lParam) && ExecuteCommandUp(LOWORD(wParam));
    return 0;
  }

 private:
  LRESULT OnTranslateAccelerator(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    return TranslateAcceleratorUp(reinterpret_cast<MSG*>(lParam), wParam != 0) ? 2 : 1;
  }
  LRESULT OnExecuteCommand(UINT, WPARAM, LPARAM lParam, BOOL&) {
    return ExecuteCommandUp(static_cast<int>(lParam)) ? 1 : 0;
  }
  LRESULT OnInitMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (IMenuHandler* menu = static_cast<T*>(this)->GetMenuHandler())
      menu->OnInitMenuPopup(reinterpret_cast<HMENU>(wParam));
    handled = FALSE;  // the default procedure sees it too
    return 0;
  }
  LRESULT OnQueryParent(UINT, WPARAM, LPARAM, BOOL&) { return QueryParent() ? 1 : 0; }
};
