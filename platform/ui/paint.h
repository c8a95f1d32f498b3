// The paint cycle. Each top-level window owns an RGB24 backing surface of its
// size into which it and its children paint; each window has an update
// region. Invalidation adds to it (from any thread: the region changes under
// a lock and the owner's queue wakes), WM_PAINT is made when the queue holds
// no posted or input message (after WM_QUIT, before WM_TIMER), a parent
// before its children, and BeginPaint hands out a DC clipped to the window's
// visible region and its update region. Names and numbers are Win32's.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;

// WM_PRINT's and WM_PRINTCLIENT's lParam.
inline constexpr LPARAM PRF_CHECKVISIBLE = 0x00000001;
inline constexpr LPARAM PRF_NONCLIENT = 0x00000002;
inline constexpr LPARAM PRF_CLIENT = 0x00000004;
inline constexpr LPARAM PRF_ERASEBKGND = 0x00000008;
inline constexpr LPARAM PRF_CHILDREN = 0x00000010;
inline constexpr LPARAM PRF_OWNED = 0x00000020;

// RedrawWindow's flags.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;
inline constexpr UINT RDW_NOERASE = 0x0020;
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;
inline constexpr UINT RDW_FRAME = 0x0400;
inline constexpr UINT RDW_NOFRAME = 0x0800;

// ScrollWindowEx's flags.
inline constexpr UINT SW_SCROLLCHILDREN = 0x0001;
inline constexpr UINT SW_INVALIDATE = 0x0002;
inline constexpr UINT SW_ERASE = 0x0004;

// SetLayeredWindowAttributes's flags.
inline constexpr DWORD LWA_COLORKEY = 0x00000001;
inline constexpr DWORD LWA_ALPHA = 0x00000002;

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;  // TRUE: WM_ERASEBKGND did not erase, the painter must
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// Owning thread only. Sends WM_NCPAINT when the frame is invalid and
// WM_ERASEBKGND when an erase is pending, validates the window and returns a
// DC onto the backing surface clipped to the visible part of the client area
// and the update region (rcPaint: its box, client coordinates).
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// A DC over the client area (GetDC) or the whole window (GetWindowDC),
// clipped to what of it is visible; null: the screen (the composed image of
// every visible top-level, 96 DPI, composed when the DC's pixels are first
// read or drawn on, so a DC taken to measure costs no composition; what is
// drawn on it stays in that image). ReleaseDC presents what was drawn.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

// Any thread. rect and rgn are in client coordinates; null: the whole client
// area. A parent without WS_CLIPCHILDREN invalidates the children under the
// region too. A window that is hidden or has redrawing off ignores them.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL ValidateRgn(HWND hwnd, HRGN rgn);
// The update region's box (rgn: the region itself) in client coordinates;
// with erase, a pending WM_ERASEBKGND is sent first (owning thread only).
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase);
// Sends WM_PAINT to the window and its children with something to paint.
BOOL UpdateWindow(HWND hwnd);
// The RDW_ flags above; rect and rgn in client coordinates (with RDW_FRAME
// and neither, the whole window). RDW_UPDATENOW and RDW_ERASENOW paint at
// once on the owning thread. Null hwnd: every top-level window.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags);

// One window (or none: null) at a time: while locked it and its children
// paint nothing and draw nothing through GetDC; what is invalidated
// meanwhile is painted once it is unlocked. FALSE when another is locked.
BOOL LockWindowUpdate(HWND hwnd);

// Moves the pixels of the client area (or of scroll, met with clip) by dx, dy
// in the backing surface; what the move uncovers is returned in update and
// updateRect (client coordinates) and, with SW_INVALIDATE, invalidated
// (SW_ERASE: with erase). SW_SCROLLCHILDREN moves the children too.
// Returns the complexity of the uncovered region.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect,
                   UINT flags);
BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip);

// A WS_EX_LAYERED top-level's alpha (LWA_ALPHA) and transparent colour
// (LWA_COLORKEY), applied when the screen is composed.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);

namespace plat::ui {

// The top-level window's backing surface (RGB24, its window's size; made on
// first use). The layer's: the caller must not keep it past the window.
cairo_surface_t* BackingSurface(HWND topLevel);

// The virtual screen as the headless backend composes it: the desktop in
// COLOR_BACKGROUND, every visible top-level bottom first with its layered
// alpha and colour key, no cursor; the image's (0, 0) is the virtual
// screen's top-left. The caller destroys the surface.
cairo_surface_t* ComposeScreen();
// How many times the screen has been composed since the process began
// (GetDC(nullptr) composes only once its pixels are touched).
std::uint64_t ScreenCompositions();
// PNGs of the composed screen and of one window (its backing surface: the
// whole top-level, or a child's rectangle cut from it).
bool WriteScreenPng(const std::string& path);
bool WriteWindowPng(HWND hwnd, const std::string& path);

}  // namespace plat::ui
