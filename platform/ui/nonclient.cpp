// DefWindowProc's painting: the frame of a child window, the class brush's
// erase, WM_PAINT's validation, the control colours, printing and redraw.
#include <vector>

#include "platform/ui/internal.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"

namespace {

using plat::ui::detail::DesktopFrames;
using plat::ui::detail::FramedTopLevel;
using plat::ui::detail::PaintTopLevelFrame;
using plat::ui::detail::Rgn;

// The borders of a child window, outermost first, drawn into a DC whose
// origin is the window's corner: WS_BORDER one pixel of COLOR_WINDOWFRAME,
// WS_EX_STATICEDGE one sunken pixel, WS_EX_CLIENTEDGE the sunken two.
void DrawFrame(HWND hwnd, HDC dc) {
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  if (!(style & WS_CHILD) || !GetAncestor(hwnd, GA_PARENT)) return;
  RECT w{};
  GetWindowRect(hwnd, &w);
  RECT r{0, 0, w.right - w.left, w.bottom - w.top};
  if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  if (ex & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  // A window thinner than its borders (a 2 px rule) shows the outer ones only: an inner edge drawn on what
  // is left would land on them.
  if ((ex & WS_EX_CLIENTEDGE) && r.right > r.left && r.bottom > r.top)
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  // The corner between two scroll bars has no bar of its own.
  if ((style & WS_VSCROLL) && (style & WS_HSCROLL)) {
    RECT corner{r.right - GetSystemMetrics(SM_CXVSCROLL), r.bottom - GetSystemMetrics(SM_CYHSCROLL), r.right,
                r.bottom};
    FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  }
}

using plat::ui::detail::ClientInWindow;

void Print(HWND hwnd, HDC dc, LPARAM flags) {
  if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd)) return;
  if (flags & PRF_NONCLIENT) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    if (!((style & WS_CHILD) && GetAncestor(hwnd, GA_PARENT)) &&
        plat::ui::detail::FramedTopLevel(style & ~WS_CHILD, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE))))
      plat::ui::detail::PaintTopLevelFrame(hwnd, dc);
    DrawFrame(hwnd, dc);
    plat::ui::detail::DrawScrollBars(hwnd, dc);
  }
  bool clientParts = (flags & (PRF_ERASEBKGND | PRF_CLIENT | PRF_CHILDREN)) != 0;
  if (!clientParts) return;
  int saved = SaveDC(dc);
  // The DC's origin is the window's corner: the client area lies inside the frame.
  POINT inside = ClientInWindow(hwnd);
  OffsetViewportOrgEx(dc, inside.x, inside.y, nullptr);
  RECT client{};
  GetClientRect(hwnd, &client);
  IntersectClipRect(dc, 0, 0, client.right, client.bottom);
  if (flags & PRF_ERASEBKGND) SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  if (flags & PRF_CLIENT) SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), flags);
  if (flags & PRF_CHILDREN) {
    std::vector<HWND> kids;
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (IsWindowVisible(c)) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {  // bottom-most first
      RECT r{};
      GetWindowRect(*it, &r);
      POINT p{r.left, r.top};
      ScreenToClient(hwnd, &p);
      int inner = SaveDC(dc);
      OffsetViewportOrgEx(dc, p.x, p.y, nullptr);
      IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
      SendMessageW(*it, WM_PRINT, reinterpret_cast<WPARAM>(dc), flags);
      RestoreDC(dc, inner);
    }
  }
  RestoreDC(dc, saved);
}

}  // namespace

namespace plat::ui::detail {

bool DefPaintMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return true;
    }
    case WM_NCPAINT: {
      DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
      DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
      const bool top = !((style & WS_CHILD) && GetAncestor(hwnd, GA_PARENT));
      const bool framed = top && FramedTopLevel(style & ~WS_CHILD, ex) && !DesktopFrames(hwnd);
      if (!framed && !(style & (WS_BORDER | WS_HSCROLL | WS_VSCROLL)) && !(ex & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)))
        return true;
      if (HDC dc = GetWindowDC(hwnd)) {
        POINT c = ClientInWindow(hwnd);
        RECT client{};
        GetClientRect(hwnd, &client);
        const RECT inside = plat::ui::detail::SatShift(client, c.x, c.y);
        ExcludeClipRect(dc, inside.left, inside.top, inside.right, inside.bottom);
        if (framed) PaintTopLevelFrame(hwnd, dc);
        DrawFrame(hwnd, dc);
        plat::ui::detail::DrawScrollBars(hwnd, dc);
        ReleaseDC(hwnd, dc);
      }
      return true;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = ClassBrush(hwnd);
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (!brush || !dc) return true;
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(dc, &client, brush);
      *result = 1;
      return true;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      int back = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(back));
      *result = reinterpret_cast<LRESULT>(GetSysColorBrush(back));
      return true;
    }
    case WM_PRINT:
      Print(hwnd, reinterpret_cast<HDC>(wParam), lParam);
      return true;
    case WM_PRINTCLIENT:
      return true;
    case WM_SETREDRAW:
      SetRedraw(hwnd, wParam != 0);
      return true;
    default:
      return false;
  }
}

}  // namespace plat::ui::detail
