// The static control's window class: text, icon, bitmap and black frame, the parent's colours, and the
// pointer let through unless SS_NOTIFY.
#include "platform/comctl/static_control.h"

#include "platform/comctl/bar_shared.h"
#include "platform/comctl/button.h"
#include "platform/comctl/control_shared.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"

namespace {

namespace detail = plat::comctl::detail;

// Offset into the window's extra bytes, so the class has to reserve room for a pointer there.
constexpr int kDataSlot = 0;

// The handles are borrowed: replacing one or destroying the window never deletes it.
struct StaticState {
  HFONT font = nullptr;     // the caller's
  HICON icon = nullptr;     // the caller's
  HBITMAP bitmap = nullptr; // the caller's
  WORD hidden = 0;          // UISF_HIDEACCEL
};

// Null until State has been called for the window.
StaticState* StateOf(HWND hwnd) { return reinterpret_cast<StaticState*>(GetWindowLongPtrW(hwnd, kDataSlot)); }

// Creates the record on first use, so no message has to come first; WM_NCDESTROY frees it.
StaticState& State(HWND hwnd) {
  StaticState* state = StateOf(hwnd);
  if (!state) {
    state = new StaticState();
    SetWindowLongPtrW(hwnd, kDataSlot, reinterpret_cast<LONG_PTR>(state));
  }
  return *state;
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
// The type is a number in the low bits, not a set of flags, so it must be masked and compared
// whole: SS_ICON (3) contains the bits of both SS_CENTER (1) and SS_RIGHT (2).
DWORD Type(HWND hwnd) { return Style(hwnd) & SS_TYPEMASK; }
bool IsTextType(DWORD type) { return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT; }

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP bm{};
  if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm)) return SIZE{0, 0};
  return SIZE{bm.bmWidth, bm.bmHeight};
}

SIZE IconSize(HICON icon) {
  SIZE size{0, 0};
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return size;
  size = BitmapSize(info.hbmColor ? info.hbmColor : info.hbmMask);
  // GetIconInfo hands out new bitmaps that the caller owns; without these deletes each paint of an
  // icon would leak them.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return size;
}

// Where an image of the size goes: the top left, or the middle with SS_CENTERIMAGE.
POINT ImageOrigin(HWND hwnd, SIZE image) {
  if (!(Style(hwnd) & SS_CENTERIMAGE)) return POINT{0, 0};
  RECT client{};
  GetClientRect(hwnd, &client);
  // A 32 by 32 image in a 100 by 40 client area goes to (34, 4). An image larger than the client
  // gets a negative origin and is cut on both sides.
  return POINT{(client.right - image.cx) / 2, (client.bottom - image.cy) / 2};
}

void PaintText(HWND hwnd, HDC dc, const StaticState& s, const RECT& client) {
  const std::wstring text = detail::WindowText(hwnd);
  if (text.empty()) return;
  const DWORD style = Style(hwnd);
  UINT format = DT_WORDBREAK | DT_EXPANDTABS;
  if ((style & SS_TYPEMASK) == SS_CENTER) format |= DT_CENTER;
  if ((style & SS_TYPEMASK) == SS_RIGHT) format |= DT_RIGHT;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  if (s.hidden & UISF_HIDEACCEL) format |= DT_HIDEPREFIX;
  // Comes after Paint's ParentBrush call, so grey wins over a text colour set on the dc there.
  if (!IsWindowEnabled(hwnd)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, s.font ? s.font : GetStockObject(DEFAULT_GUI_FONT));
  RECT r = client;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  // The dc must not keep the caller's font selected, since the caller may delete that font later.
  SelectObject(dc, old);
}

// Serves both WM_PAINT and WM_PRINTCLIENT, so it draws only through dc. A black frame returns
// before the parent's brush is asked for; the other types start from that brush, and a type not
// handled below shows nothing more.
void Paint(HWND hwnd, HDC dc) {
  const StaticState& s = State(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  const DWORD type = Type(hwnd);
  if (type == SS_BLACKFRAME) {
    FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
    return;
  }
  HBRUSH brush = detail::ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, brush);
  if (type == SS_ICON) {
    if (s.icon) {
      const POINT at = ImageOrigin(hwnd, IconSize(s.icon));
      // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size.
      DrawIconEx(dc, at.x, at.y, s.icon, 0, 0, 0, nullptr, DI_NORMAL);
    }
  } else if (type == SS_BITMAP) {
    if (s.bitmap) {
      const SIZE size = BitmapSize(s.bitmap);
      const POINT at = ImageOrigin(hwnd, size);
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(memory, s.bitmap);
      BitBlt(dc, at.x, at.y, size.cx, size.cy, memory, 0, 0, SRCCOPY);
      // The bitmap has to leave the memory dc before that is deleted; it stays the caller's and
      // can then be selected elsewhere.
      SelectObject(memory, old);
      DeleteDC(memory);
    }
  } else if (IsTextType(type)) {
    PaintText(hwnd, dc, s, client);
  }
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCDESTROY:
      delete StateOf(hwnd);
      // Cleared so that StateOf cannot return the freed record to a message that still arrives.
      SetWindowLongPtrW(hwnd, kDataSlot, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_GETDLGCODE:
      return DLGC_STATIC;  // a label: its mnemonic moves the focus on
    case WM_NCHITTEST:
      // HTTRANSPARENT passes the mouse to the window underneath, such as the parent dialog.
      return (Style(hwnd) & SS_NOTIFY) ? DefWindowProcW(hwnd, message, wParam, lParam) : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      // Tested again because a click message can be sent directly, without a hit test.
      if (Style(hwnd) & SS_NOTIFY) {
        if (HWND parent = GetParent(hwnd))
          SendMessageW(parent, WM_COMMAND, MAKELONG(static_cast<WORD>(GetDlgCtrlID(hwnd)), STN_CLICKED),
                       reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text, so it has to run before the repaint is requested.
      const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return result;
    }
    case WM_ENABLE:
      // PaintText picks grey from the enabled state, so a change needs a repaint.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      State(hwnd).font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(State(hwnd).font);
    case WM_UPDATEUISTATE:
      if (detail::UpdateCues(State(hwnd).hidden, wParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case STM_SETICON: {
      StaticState& s = State(hwnd);
      HICON previous = s.icon;
      s.icon = reinterpret_cast<HICON>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      // The previous icon goes back to the sender, who still owns it.
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(State(hwnd).icon);
    case STM_SETIMAGE: {
      StaticState& s = State(hwnd);
      // STM_SETIMAGE carries the handle in lParam and STM_SETICON in wParam, hence the move.
      // Either way the style is unchanged, so the image shows only if the control's type matches
      // it.
      if (wParam == IMAGE_ICON) return StaticProc(hwnd, STM_SETICON, static_cast<WPARAM>(lParam), 0);
      if (wParam != IMAGE_BITMAP) return 0;
      HBITMAP previous = s.bitmap;
      s.bitmap = reinterpret_cast<HBITMAP>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE:
      if (wParam == IMAGE_ICON) return reinterpret_cast<LRESULT>(State(hwnd).icon);
      return wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(State(hwnd).bitmap) : 0;
    case WM_ERASEBKGND:
      return 1;  // painting fills the client area
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      // The dc belongs to the sender, so there is no BeginPaint or EndPaint here.
      Paint(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

bool RegisterStaticClass() { return detail::RegisterBarClass(WC_STATICW, StaticProc, 0, -1); }

}  // namespace plat::comctl
