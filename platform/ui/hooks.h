// Per-thread hooks: WH_GETMESSAGE sees every message GetMessage or PeekMessage
// returns (wParam: the remove flag, lParam: the MSG, which it may change);
// WH_CBT is asked before a window is created (HCBT_CREATEWND, before
// WM_NCCREATE), destroyed (HCBT_DESTROYWND) or activated (HCBT_ACTIVATE), and
// a non-zero answer refuses. The newest hook runs first; CallNextHookEx
// passes on down the chain.
#pragma once

#include "platform/ui/window.h"

struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

inline constexpr int WH_GETMESSAGE = 3;
inline constexpr int WH_CBT = 5;
inline constexpr int HC_ACTION = 0;
inline constexpr int HCBT_CREATEWND = 3;
inline constexpr int HCBT_DESTROYWND = 4;
inline constexpr int HCBT_ACTIVATE = 5;

// HCBT_CREATEWND's lParam (wParam: the new window).
struct CBT_CREATEWNDW {
  CREATESTRUCTW* lpcs;
  HWND hwndInsertAfter;
};
// HCBT_ACTIVATE's lParam (wParam: the window to be activated).
struct CBTACTIVATESTRUCT {
  BOOL fMouse;
  HWND hWndActive;
};

// threadId 0 is the calling thread; hooks of other threads are refused
// (ERROR_INVALID_HOOK_FILTER): a hook runs on the thread it watches.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
