// The window manager: window classes, windows as handles in the layer's own
// table, one message queue per thread, posted and sent messages, timers and
// the GetMessage/DispatchMessage loop. Names and numbers are Win32's so the
// framework above reads like the code it was designed as. This is the
// headless core; a display backend drives the same queues.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/types.h"
#include "platform/gdi/gdi.h"

namespace plat {
class FdEvent;
}

// Message numbers.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_WININICHANGE = WM_SETTINGCHANGE;
// A message handed on to another window for a look before its own goes on (lParam: the MSG).
inline constexpr UINT WM_FORWARDMSG = 0x037F;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_HELP = 0x0053;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCMBUTTONUP = 0x00A8;
inline constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELAST = 0x020A;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_LAYOUTRTL = 0x00400000;
inline constexpr DWORD WS_EX_COMPOSITED = 0x02000000;  // kept; the layer paints every window double-buffered anyway
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// The parent that makes a window message-only: never shown, never enumerated,
// it only receives messages.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-3));
// Z-order places for SetWindowPos.
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<std::intptr_t>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));

// Window data slots. Non-negative indices address the class's window extra
// bytes (cbWndExtra); the dialog slots are the dialog class's extra bytes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(void*));
inline constexpr int DLGWINDOWEXTRA = 30;

// Timer bounds in milliseconds; elapse times outside are clamped.
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_INVALID_HOOK_HANDLE = 1404;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
inline constexpr DWORD ERROR_INVALID_HOOK_FILTER = 1426;

// Cursor and instance handles are kept for the backend; the layer never looks
// inside them. Icons and brushes are drawing objects (platform/gdi).
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HMENU__;
using HMENU = HMENU__*;
using ATOM = WORD;
using LONG_PTR = std::intptr_t;

inline const wchar_t* const IDC_ARROW = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(32512));
inline const wchar_t* const IDC_WAIT = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(32514));
inline const wchar_t* const IDC_SIZEWE = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(32644));
inline const wchar_t* const IDC_SIZENS = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(32645));
inline const wchar_t* const IDC_IBEAM = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(32513));
inline const wchar_t* const IDC_HAND = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(32649));
// The system's own column-split cursor: two bars with arrows left and right.
inline const wchar_t* const IDC_VRN_COLSPLIT = reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(1000));
// The stock cursor of the given resource id (IDC_ARROW, IDC_WAIT, IDC_SIZEWE, IDC_SIZENS, IDC_IBEAM, IDC_HAND,
// IDC_VRN_COLSPLIT); instance must be null.
HCURSOR LoadCursorW(void* instance, const wchar_t* name);

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const wchar_t* lpszMenuName;
  const wchar_t* lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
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

// WM_WINDOWPOSCHANGING/CHANGED's lParam and SetWindowPos's flags.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
inline constexpr UINT SWP_DEFERERASE = 0x2000;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// WM_NCCALCSIZE's lParam: rgrc[0] is the proposed window rectangle in the
// parent's client coordinates and becomes the client rectangle.
struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  WINDOWPOS* lppos;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// WM_STYLECHANGING/CHANGED's lParam; wParam is GWL_STYLE or GWL_EXSTYLE.
struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};

// WM_SIZE's wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_NCHITTEST's answers.
inline constexpr LRESULT HTERROR = -2;
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTSYSMENU = 3;
inline constexpr LRESULT HTHSCROLL = 6;
inline constexpr LRESULT HTVSCROLL = 7;
inline constexpr LRESULT HTMINBUTTON = 8;
inline constexpr LRESULT HTMAXBUTTON = 9;
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
inline constexpr LRESULT HTBORDER = 18;
inline constexpr LRESULT HTCLOSE = 20;

// ShowWindow's commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// GetWindow's relations and GetAncestor's.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;

// WM_SYSCOMMAND's commands.
inline constexpr WPARAM SC_SIZE = 0xF000;
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// WM_SETICON's kinds.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// WM_HELP's lParam.
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  void* hItemHandle;
  std::uintptr_t dwContextId;
  POINT MousePos;
};
inline constexpr int HELPINFO_WINDOW = 1;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// Classes are process-wide and named case-insensitively (ASCII folding).
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(const wchar_t* className, void* instance);
// The class as registered (cbSize must be set); a superclass copies it,
// keeps lpfnWndProc as its base and registers under its own name.
BOOL GetClassInfoExW(HINSTANCE instance, const wchar_t* className, WNDCLASSEXW* wc);
// Copies the window's class name (cut to count - 1), returns its length.
int GetClassNameW(HWND hwnd, wchar_t* name, int count);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Creates a window owned by the calling thread. WM_NCCREATE and WM_CREATE reach
// the procedure before this returns (lParam: the CREATESTRUCTW); a FALSE or -1
// answer destroys the window again and null is returned.
HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, void* instance, void* param);
// Owning thread only. Owned windows go first, then WM_DESTROY reaches the
// window before its children and WM_NCDESTROY after them; focus, capture and
// activation leave the destroyed windows, their timers are killed and
// messages still queued for them are discarded.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// The owning thread's id (the process id is the caller's own).
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// The tree. A child's parent, else the owner of a top-level window (null
// for an unowned one).
HWND GetParent(HWND hwnd);
// Makes hwnd a child of parent (null: a top-level) at the top of its new
// siblings, its position kept in the new parent's coordinates. Returns the
// old parent.
HWND SetParent(HWND hwnd, HWND parent);
HWND GetAncestor(HWND hwnd, UINT flags);
// Z-order relations: siblings top first, GW_CHILD the topmost child.
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetTopWindow(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// Every descendant, depth first in z-order, until proc answers FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
// The top-level windows, top first.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// The deepest visible window under the screen point; a disabled child or
// one answering HTTRANSPARENT leaves the point to the window beneath.
HWND WindowFromPoint(POINT pt);
// The topmost child containing the point in parent's client coordinates, the
// parent itself when none does; null when the point is outside the parent.
HWND ChildWindowFromPoint(HWND parent, POINT pt);

// Window data: GWL_STYLE and GWL_EXSTYLE changes send WM_STYLECHANGING (whose
// STYLESTRUCT may alter the new value) and WM_STYLECHANGED; GWLP_WNDPROC
// subclasses. Returns the previous value.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
int GetDlgCtrlID(HWND hwnd);
HWND GetDlgItem(HWND parent, int id);

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text);
int GetWindowTextW(HWND hwnd, wchar_t* text, int count);
int GetWindowTextLengthW(HWND hwnd);

// Geometry. Rectangles of children are in their parent's client coordinates,
// those of top-level windows in screen coordinates.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
// Maps points from one window's client coordinates to another's (null: the
// screen); returns the horizontal shift in the low word, the vertical in the high.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// Sends WM_WINDOWPOSCHANGING (DefWindowProc clamps a top-level's size by
// WM_GETMINMAXINFO), applies the change, recomputes the client area through
// WM_NCCALCSIZE, then sends WM_WINDOWPOSCHANGED (DefWindowProc: WM_MOVE, WM_SIZE).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
struct HDWP__;
using HDWP = HDWP__*;
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP info, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL EndDeferWindowPos(HDWP info);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
// WS_VISIBLE on the window and every ancestor.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// Returns whether the window was disabled before; sends WM_ENABLE on a change.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
// The window's rectangle in screen coordinates.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// SetWindowPos without z-order or activation change; negative sizes count as 0.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

// Any thread. FALSE when the window is gone (ERROR_INVALID_WINDOW_HANDLE) or its
// thread has ended. A null hwnd posts a thread message to the calling thread.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure at once. From another thread the message is
// queued to the owner, which runs it the next time it reads its queue; the
// sender keeps serving messages sent to itself meanwhile.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// One message id per name, case ignored, from 0xC000 up; 0 for an empty name.
UINT RegisterWindowMessageW(const wchar_t* name);
// The time and screen position of the last message retrieved.
LONG GetMessageTime();
DWORD GetMessagePos();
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

// Waits until fd is readable (fd < 0: only the time-out), serving the
// messages other threads send to this one meanwhile; posted messages stay
// queued. timeoutMs counts on plat::Clock(), 0xFFFFFFFF waits for ever.
// True when fd became readable, false on the time-out.
bool WaitServingSent(int fd, std::uint32_t timeoutMs);
// The same on an event; an auto-reset event is reset by a successful wait.
bool WaitServingSent(plat::FdEvent& event, std::uint32_t timeoutMs);

// Calls onReady on the calling thread, from its message waits, whenever fd is
// readable. One watch per fd and thread; a second one replaces the first.
void WatchFd(int fd, std::function<void()> onReady);
void UnwatchFd(int fd);
// The same for fd writable (or in error): a sender's queue goes out as the peer takes it.
void WatchFdWritable(int fd, std::function<void()> onReady);
void UnwatchFdWritable(int fd);

// Waits up to timeoutMs (real milliseconds, capped at the next timer) until the calling thread's
// queue holds a message to retrieve, running the callbacks of watched fds and the messages other
// threads send meanwhile. True when a message is waiting. The wait of a loop that must also look at
// its own condition (a modal wait on a reply) between messages.
bool WaitForInput(std::uint32_t timeoutMs);

// Called, on the thread that drops it, for every queued message of this number
// that the layer discards unread: its window was destroyed or its thread's
// queue ended. Lets the sender's framework free what the message carries. One
// function per message number; an empty one removes it.
void SetDiscardedMessageHandler(UINT message, std::function<void(const MSG&)> handler);

}  // namespace plat::ui

// AnimateWindow's flags; only the blend is animated (the other kinds show or hide at once).
inline constexpr DWORD AW_HIDE = 0x00010000;
inline constexpr DWORD AW_ACTIVATE = 0x00020000;
inline constexpr DWORD AW_BLEND = 0x00080000;

// Shows (or with AW_HIDE hides) a top-level. AW_BLEND fades it over timeMs on plat::Clock() through its
// layered alpha, serving the thread's messages between the steps (PumpFor), so the screen is drawn
// meanwhile; a window shown this way keeps WS_EX_LAYERED at full alpha. FALSE for no window, or one
// already in the state asked for.
BOOL AnimateWindow(HWND hwnd, DWORD timeMs, DWORD flags);

namespace plat::ui {

// Waits ms on plat::Clock() while dispatching everything the thread's queue receives meanwhile (posted
// messages, timers, sent messages, watched fds): a wait that keeps the windows drawn. A WM_QUIT it
// reads ends it early, answering false, and is posted again for the caller's loop.
bool PumpFor(std::uint32_t ms);
// Tests replace the wait (a manual clock moved by it, pictures taken between steps); empty restores it.
void SetPumpForHook(std::function<bool(std::uint32_t ms)> hook);

}  // namespace plat::ui
