// DefWindowProc: what a window does with the messages its procedure leaves.
#include <algorithm>
#include <string>

#include "platform/ui/control_messages.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/window.h"

namespace {

using namespace plat::ui::detail;

// Needs both the style and a real parent. A WS_CHILD window without a parent counts as top-level,
// which is why the frame calls below are given the style with WS_CHILD masked off.
bool IsChildWindow(HWND hwnd) {
  return (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) && GetAncestor(hwnd, GA_PARENT);
}

HWND ParentOf(HWND hwnd) { return IsChildWindow(hwnd) ? GetAncestor(hwnd, GA_PARENT) : nullptr; }

// The room the frame takes on each side and the scroll bars' room. A top-level's
// frame is the classic one its styles ask for (the caption's room at the top).
void TakeNonClient(HWND hwnd, RECT* r) {
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  RECT inset{};
  // A child's frame is the sum of its edges, the same on all four sides: with SM_CXBORDER 1 and
  // SM_CXEDGE 2, WS_BORDER plus WS_EX_CLIENTEDGE takes 3 pixels from each.
  if (IsChildWindow(hwnd)) {
    int n = 0;
    if (style & WS_BORDER) n += GetSystemMetrics(SM_CXBORDER);
    if (ex & WS_EX_CLIENTEDGE) n += GetSystemMetrics(SM_CXEDGE);
    if (ex & WS_EX_STATICEDGE) n += GetSystemMetrics(SM_CXBORDER);
    inset = RECT{n, n, n, n};
  } else {
    inset = TopLevelFrame(style & ~WS_CHILD, ex);
  }
  using plat::ui::detail::Sat;
  // Widened before subtracting, so coordinates near the ends of the int range cannot overflow; Sat
  // brings the results back.
  const long long right = static_cast<long long>(r->right) - inset.right - ((style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  const long long bottom = static_cast<long long>(r->bottom) - inset.bottom - ((style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  r->left = Sat(static_cast<long long>(r->left) + inset.left);
  r->top = Sat(static_cast<long long>(r->top) + inset.top);
  // A window too small for its frame and bars gets an empty client area, not an inverted one. With
  // left 0, right 10, insets of 3 and a 17 pixel bar, right works out at -10 and is raised to the
  // new left, 3. So left and top must be stored first.
  r->right = std::max(Sat(right), r->left);
  r->bottom = std::max(Sat(bottom), r->top);
}

// Right and bottom are exclusive, so adjoining rectangles never both claim a point.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

LRESULT HitTest(HWND hwnd, POINT screen) {
  RECT window{}, client{};
  if (!GetWindowRect(hwnd, &window) || !Inside(window, screen)) return HTNOWHERE;
  GetClientRect(hwnd, &client);
  POINT p = screen;
  ScreenToClient(hwnd, &p);
  if (Inside(client, p)) return HTCLIENT;
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  // The bars lie outside the client area, so they are recognised by client coordinates past its
  // edge. The corner where two bars meet fails both tests and falls through to the frame or border
  // answer.
  if ((style & WS_VSCROLL) && p.x >= client.right && p.y >= 0 && p.y < client.bottom) return HTVSCROLL;
  if ((style & WS_HSCROLL) && p.y >= client.bottom && p.x >= 0 && p.x < client.right) return HTHSCROLL;
  if (!IsChildWindow(hwnd) && FramedTopLevel(style & ~WS_CHILD, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE))))
    return FrameHitTest(hwnd, screen);
  return HTBORDER;
}

// A framed top-level's frame and caption follow what they show.
void RedrawFrame(HWND hwnd) {
  if (IsChildWindow(hwnd) || !IsWindowVisible(hwnd)) return;
  if (!FramedTopLevel(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & ~WS_CHILD,
                      static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE))))
    return;
  // RDW_FRAME takes effect only together with RDW_INVALIDATE; child windows are left out because
  // only the frame's look changed.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN | RDW_NOERASE);
}

void DefaultMinMax(HWND hwnd, MINMAXINFO* mmi) {
  MONITORINFO mi{sizeof mi, {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  *mmi = MINMAXINFO{};
  // The maximized size and place come from the monitor's work area: one from (0, 40) to (1920,
  // 1080) gives 1920 x 1040 at (0, 40).
  mmi->ptMaxSize = POINT{mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
  mmi->ptMaxPosition = POINT{mi.rcWork.left, mi.rcWork.top};
  mmi->ptMinTrackSize = POINT{0, 0};  // no frame of ours to keep room for
  mmi->ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
}

// Zero means either that there is no parent or that the parent did not handle it. A parent that
// also leaves the message to DefWindowProcW passes it on, so it climbs until a window answers or
// the top-level is reached.
LRESULT SendUp(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND parent = ParentOf(hwnd);
  return parent ? SendMessageW(parent, message, wParam, lParam) : 0;
}

bool KeyDown(int vk) { return (ThreadKeyState()[static_cast<std::size_t>(vk)] & 0x80) != 0; }

LPARAM ScreenPointOf(HWND hwnd, LPARAM clientPoint) {
  POINT p{GET_X_LPARAM(clientPoint), GET_Y_LPARAM(clientPoint)};
  ClientToScreen(hwnd, &p);
  return MAKELPARAM(p.x, p.y);
}

}  // namespace

// The defaults are filled in before the window is asked, so a procedure that ignores
// WM_GETMINMAXINFO leaves usable limits and one that handles it need change only some fields.
MINMAXINFO plat::ui::detail::MinMaxOf(HWND hwnd) {
  MINMAXINFO mmi{};
  DefaultMinMax(hwnd, &mmi);
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  return mmi;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName) SetText(hwnd, cs->lpszName);
      return TRUE;
    }
    case WM_NCCALCSIZE:
      // lParam points to a RECT or to an NCCALCSIZE_PARAMS depending on wParam; both start with
      // the rectangle to shrink, so wParam need not be looked at.
      if (lParam) TakeNonClient(hwnd, reinterpret_cast<RECT*>(lParam));  // rgrc[0] comes first
      return 0;
    case WM_NCHITTEST:
      return HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCACTIVATE:
      if (!IsChildWindow(hwnd)) SetFrameActive(hwnd, wParam != FALSE);
      return TRUE;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const LRESULT hit = static_cast<LRESULT>(wParam);
      // Scroll bars are tracked for children too; the caption and frame actions below are for
      // top-levels only.
      if (hit == HTVSCROLL || hit == HTHSCROLL) {
        TrackScrollBar(hwnd, hit, at);
      } else if (!IsChildWindow(hwnd)) {
        const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        if (message == WM_NCLBUTTONDBLCLK && hit == HTCAPTION && (style & WS_MAXIMIZEBOX))
          SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
        else if (message == WM_NCLBUTTONDBLCLK && hit == HTSYSMENU && (style & WS_SYSMENU))
          SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
        else
          TrackFrame(hwnd, hit, at);
      }
      return 0;
    }
    case WM_SETTEXT:
      if (!SetText(hwnd, reinterpret_cast<const wchar_t*>(lParam))) return FALSE;
      NativeTextChanged(hwnd);
      RedrawFrame(hwnd);
      return TRUE;
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<wchar_t*>(lParam);
      if (!out || wParam == 0) return 0;
      std::wstring t = Text(hwnd);
      // wParam counts the terminator: a buffer of 5 takes 4 characters of "window", then the NUL,
      // and 4 is returned. The zero check above keeps the subtraction from wrapping.
      std::size_t n = std::min<std::size_t>(t.size(), wParam - 1);
      std::copy_n(t.begin(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(Text(hwnd).size());
    case WM_SETICON: {
      HICON old = SwapIcon(hwnd, wParam, reinterpret_cast<HICON>(lParam));
      NativeIconChanged(hwnd);
      RedrawFrame(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(Icon(hwnd, wParam));
    case WM_WINDOWPOSCHANGING: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      if (wp && !(wp->flags & SWP_NOSIZE) && !IsChildWindow(hwnd)) {
        MINMAXINFO mmi = MinMaxOf(hwnd);
        // std::clamp is undefined when the low bound exceeds the high one, so the upper bound is
        // raised to the minimum: with minimum 300 and maximum 200 the width becomes 300.
        wp->cx = std::clamp<int>(wp->cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
        wp->cy = std::clamp<int>(wp->cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      // WM_MOVE and WM_SIZE are derived here, so a procedure that keeps WM_WINDOWPOSCHANGED to
      // itself does not get them from this path.
      if (!(wp->flags & SWP_NOMOVE)) {
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        // WM_MOVE carries the client area's origin, in the parent's client coordinates for a child
        // and in screen coordinates for a top-level.
        if (HWND parent = ParentOf(hwnd)) ScreenToClient(parent, &origin);
        SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      }
      // A frame change can alter the client area while the window keeps its size, so it reports
      // WM_SIZE too.
      if (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED)) {
        RECT client{};
        GetClientRect(hwnd, &client);
        WPARAM kind = IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system and must be masked off
      // before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // Sent as WM_CLOSE instead of destroying at once, so the window's procedure can still
          // refuse.
          SendMessageW(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
        case SC_KEYMENU:
          // Alt with a character and no menu bar: the window may take the mnemonic, else a beep.
          if (lParam > L' ' && !GetParent(hwnd) &&
              HIWORD(static_cast<std::uintptr_t>(
                  SendMessageW(hwnd, WM_MENUCHAR, MAKEWPARAM(static_cast<WORD>(lParam), MF_SYSMENU), 0))) == 0)
            MessageBeep(0);
          break;
        default:
          break;
      }
      return 0;
    case WM_ACTIVATE:
      // The high word is nonzero for a minimized window, which is activated without taking the
      // focus.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      // The parents answer first.
      if (LRESULT r = SendUp(hwnd, message, wParam, lParam)) return r;
      return MA_ACTIVATE;
    case WM_SETCURSOR:
      if (SendUp(hwnd, message, wParam, lParam)) return TRUE;
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT) {
        if (HCURSOR c = ClassCursor(hwnd)) {
          SetCursor(c);
          return TRUE;
        }
        // With no class cursor, the current one stays as it is.
        return FALSE;
      }
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return FALSE;
    case WM_MOUSEWHEEL:
      return SendUp(hwnd, message, wParam, lParam);
    case 0x0118:  // WM_SYSTIMER: the caret's blink
      // wParam is the timer's id; CaretBlink ignores ids other than its own and stops the timer of
      // a window that no longer has the caret.
      plat::ui::detail::CaretBlink(hwnd, wParam);
      return 0;
    case WM_HELP:
      SendUp(hwnd, message, wParam, lParam);
      return TRUE;
    case WM_CONTEXTMENU:
      SendUp(hwnd, message, wParam, lParam);
      return 0;
    case WM_RBUTTONUP:
      SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), ScreenPointOf(hwnd, lParam));
      return 0;
    case WM_NCRBUTTONUP:  // its point is on the screen already
      SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), lParam);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_F1 && !KeyDown(VK_SHIFT) && !KeyDown(VK_CONTROL)) {
        POINT cursor{};
        GetCursorPos(&cursor);
        // The structure can live on the stack because SendMessageW returns only after WM_HELP is
        // handled, including its climb through the parents.
        HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, GetDlgCtrlID(hwnd), hwnd, 0, cursor};
        SendMessageW(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
      }
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      HWND root = GetAncestor(hwnd, GA_ROOT);
      if (wParam == VK_APPS || (wParam == VK_F10 && KeyDown(VK_SHIFT))) {
        // The point (-1, -1) tells the receiver that the menu was asked for from the keyboard,
        // with no mouse position.
        SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(-1, -1));
      } else if (message == WM_SYSKEYUP &&
                 (wParam == VK_F10 || (wParam == VK_MENU && (ThreadInputFlags() & kInputAltAlone)))) {
        // F10, or Alt pressed and released alone, sends character 0, which the SC_KEYMENU case
        // above passes over without WM_MENUCHAR or a beep.
        SendMessageW(root, WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    }
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      return -1;  // the list box's own handling of the key
    // Bit 29 of lParam is set while Alt is held. The character travels as SC_KEYMENU's lParam to
    // the root window, where it may become a WM_MENUCHAR.
    case WM_SYSCHAR:
      // Alt with a character: the menu bar's mnemonic.
      if (static_cast<std::uintptr_t>(lParam) & (1u << 29))
        SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
      return 0;
    default: {
      // Starts at 0, so a message that DefPaintMessage gives no result for returns 0.
      LRESULT r = 0;
      DefPaintMessage(hwnd, message, wParam, lParam, &r);
      return r;
    }
  }
}
