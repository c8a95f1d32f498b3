// Window placement, frame sizes and the thread calls dialogs use.
#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/dialog.h"
#include "platform/ui/internal.h"
#include "platform/ui/screen.h"

// Builds on EnumWindows, passing on only the windows whose thread matches; a thread id of 0 stands
// for the calling thread. The result is FALSE for a null callback or when the callback itself
// stopped the walk, so a thread without windows still gives TRUE.
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  struct Walk {
    DWORD thread;
    WNDENUMPROC proc;
    LPARAM lParam;
    bool stopped;
  } walk{threadId ? threadId : plat::CurrentThreadId(), proc, lParam, false};
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(p);
        if (GetWindowThreadProcessId(hwnd, nullptr) != w->thread) return TRUE;
        if (w->proc(hwnd, w->lParam)) return TRUE;
        w->stopped = true;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.stopped ? FALSE : TRUE;
}

BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  // The caller must fill in length before the call, even though the rest of the structure is
  // output.
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT normal{};
  if (!plat::ui::detail::NormalRect(hwnd, &normal, nullptr)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  placement->flags = 0;
  // Minimized is tested first, so a window for which both tests hold reports SW_SHOWMINIMIZED.
  placement->showCmd = IsIconic(hwnd) ? SW_SHOWMINIMIZED : IsZoomed(hwnd) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement->ptMinPosition = POINT{-1, -1};
  MONITORINFO mi{sizeof mi, {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  placement->ptMaxPosition = IsZoomed(hwnd) ? POINT{mi.rcWork.left, mi.rcWork.top} : POINT{-1, -1};
  placement->rcNormalPosition = normal;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const RECT& r = placement->rcNormalPosition;
  // A minimized or maximized window is not moved here: its normal rectangle goes to NormalRect,
  // while the ShowWindow below applies the requested state. A window in its normal state is moved
  // at once, keeping its z-order and activation.
  if (IsIconic(hwnd) || IsZoomed(hwnd))
    plat::ui::detail::NormalRect(hwnd, nullptr, &r);
  else
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  return TRUE;
}

// Grows a client rectangle to the window rectangle around it. A top-level window gets four
// separate margins from TopLevelFrame; a child gets one inset on all sides, the sum of its edges.
// With the default metrics, WS_BORDER and WS_EX_CLIENTEDGE give 1 + 2 = 3, so 0,0,100,50 becomes
// -3,-3,103,53.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) return FALSE;
  if (!(style & WS_CHILD)) {
    const RECT f = plat::ui::detail::TopLevelFrame(style, exStyle);
    *rect = RECT{rect->left - f.left, rect->top - f.top, rect->right + f.right, rect->bottom + f.bottom};
    return TRUE;
  }
  int inset = 0;
  if (style & WS_BORDER) inset += GetSystemMetrics(SM_CXBORDER);
  if (exStyle & WS_EX_CLIENTEDGE) inset += GetSystemMetrics(SM_CXEDGE);
  if (exStyle & WS_EX_STATICEDGE) inset += GetSystemMetrics(SM_CXBORDER);
  *rect = RECT{rect->left - inset, rect->top - inset, rect->right + inset, rect->bottom + inset};
  return TRUE;
}

// False when the window has no thread. On the window's own thread the work runs directly, before
// the return; otherwise the result is that of RunOnThread.
bool plat::ui::RunOnThreadOf(HWND hwnd, const std::function<void()>& work) {
  const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
  if (thread == 0) return false;
  if (thread == plat::CurrentThreadId()) {
    work();
    return true;
  }
  return plat::ui::detail::RunOnThread(thread, work);
}
