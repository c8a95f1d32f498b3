// Window classes the framework tests create their native windows from.
#pragma once

#include "platform/ui/window.h"

namespace uitest {

// Registers a plain class under the name; a second registration is harmless.
inline void RegisterTestClass(const wchar_t* name, WNDPROC proc = DefWindowProcW) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

// A visible top-level window of such a class.
inline HWND MakeTopWindow(const wchar_t* className) {
  return CreateWindowExW(0, className, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                         nullptr);
}

}  // namespace uitest
