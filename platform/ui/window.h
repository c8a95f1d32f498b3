// The window manager: window classes, windows as handles in the layer's own
// table, one message queue per thread, posted and sent messages, timers and
// the GetMessage/DispatchMessage loop. Names and numbers are Win32's so the
// framework above reads like the code it was designed as. This is the
// headless core; a display backend drives the same queues.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/types.h"

// Message numbers.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window and class styles.
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

// The parent that makes a window message-only: never shown, never enumerated,
// it only receives messages.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));

// Window data slots.
inline constexpr int GWLP_USERDATA = -21;

// Timer bounds in milliseconds; elapse times outside are clamped.
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// Cursor and brush handles are kept by the class for the paint cycle.
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using ATOM = WORD;

inline constexpr int COLOR_WINDOW = 5;
inline const wchar_t* const IDC_ARROW = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(32512));
// The stock cursor of the given resource id (IDC_ARROW); instance must be null.
HCURSOR LoadCursorW(void* instance, const wchar_t* name);

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const wchar_t* lpszClassName;
};

struct CREATESTRUCTW {
  void* lpCreateParams;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const wchar_t* lpszName;
  const wchar_t* lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// Classes are process-wide and named case-insensitively (ASCII folding).
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(const wchar_t* className, void* instance);

// Creates a window owned by the calling thread. WM_NCCREATE and WM_CREATE reach
// the procedure before this returns (lParam: the CREATESTRUCTW); a FALSE or -1
// answer destroys the window again and null is returned.
HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, void* instance, void* param);
// Owning thread only: sends WM_DESTROY and WM_NCDESTROY, kills the window's
// timers and drops its handle; messages still queued for it are discarded.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The owning thread's id (the process id is the caller's own).
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
HWND GetParent(HWND hwnd);
using LONG_PTR = std::intptr_t;
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// Returns the previous value.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

// Any thread. FALSE when the window is gone (ERROR_INVALID_WINDOW_HANDLE) or its
// thread has ended. A null hwnd posts a thread message to the calling thread.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure at once. From another thread the message is
// queued to the owner, which runs it the next time it reads its queue; the
// sender keeps serving messages sent to itself meanwhile.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Marks the calling thread's queue: GetMessage returns WM_QUIT once the posted
// messages before it are read.
void PostQuitMessage(int exitCode);

// Waits for a message of the calling thread (hwnd and the range filter as
// Win32: null and 0, 0 take everything). Returns 0 for WM_QUIT, -1 for an
// invalid hwnd, else nonzero. Messages sent from other threads are dispatched
// while it waits.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
LRESULT DispatchMessageW(const MSG* msg);

// Timers of the calling thread's window. They repeat every elapse ms on
// plat::Clock() until killed; WM_TIMER is made when the queue has nothing
// else, and at most one is pending per timer. Setting an existing id
// restarts it. Returns the id, or 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

namespace plat::ui {

// Dispatches everything the calling thread's queue holds now, due timers
// included, without waiting (the pump of tests and modal waits). Returns the
// number dispatched; *quit is set when WM_QUIT was read (it stops the pump).
int PumpMessages(bool* quit = nullptr);

// Runs GetMessage/DispatchMessage on the calling thread until WM_QUIT and
// returns its exit code.
int RunMessageLoop();

// Calls onReady on the calling thread, from its message waits, whenever fd is
// readable. One watch per fd and thread; a second one replaces the first.
void WatchFd(int fd, std::function<void()> onReady);
void UnwatchFd(int fd);

}  // namespace plat::ui
