// The visible top-level a UI benchmark puts its controls in: the common controls registered, a bare window
// class of the given name, made once per process.
#pragma once

#include "platform/comctl/commctrl.h"
#include "platform/ui/window.h"

namespace q7bench {

inline HWND MakeTopWindow(const wchar_t* className, int width, int height) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = className;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, className, L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr,
                         nullptr);
}

}  // namespace q7bench
