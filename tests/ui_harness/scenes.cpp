/*
 * Builds a fixed picture of two overlapping popups with child windows, all of one window class
 * whose procedure paints a fill and a centred caption. The class must be registered before a
 * window is made. Each window's colours sit in a map keyed by its handle, filled just after
 * creation, read on WM_PAINT and erased on WM_NCDESTROY.
 */
#include "tests/ui_harness/scenes.h"

#include <cstring>
#include <map>

#include "platform/ui/paint.h"

namespace q7test {
namespace {

struct Colours {
  COLORREF back;
  COLORREF ink;
};

std::map<HWND, Colours>& ColoursOf() {
  static std::map<HWND, Colours> colours;
  return colours;
}

// WM_PAINT fills the client area and writes the window's text in it.
LRESULT ScenePaint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Handles can be reused, so a stale entry could give a later window the wrong colours.
  if (message == WM_NCDESTROY) ColoursOf().erase(hwnd);
  auto it = ColoursOf().find(hwnd);
  // Messages sent during CreateWindowExW come before the map entry exists, so they take this
  // default path too.
  if (message != WM_PAINT || it == ColoursOf().end()) return DefWindowProcW(hwnd, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r{};
  GetClientRect(hwnd, &r);
  HBRUSH b = CreateSolidBrush(it->second.back);
  FillRect(dc, &r, b);
  DeleteObject(b);
  wchar_t text[64] = {};
  GetWindowTextW(hwnd, text, 64);
  LOGFONTW lf{};
  lf.lfHeight = -12;
  std::wcsncpy(lf.lfFaceName, L"Segoe UI", LF_FACESIZE - 1);
  HFONT f = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, it->second.ink);
  DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  SelectObject(dc, old);
  DeleteObject(f);
  EndPaint(hwnd, &ps);
  return 0;
}

const wchar_t kSceneClass[] = L"Q7ScenePainted";

HWND Make(DWORD exStyle, DWORD style, RECT r, HWND parent, const wchar_t* text, COLORREF back, COLORREF ink) {
  // The rectangle holds edges, not a size: 180, 120, 390, 250 gives a window of 210 x 130.
  HWND h = CreateWindowExW(exStyle, kSceneClass, text, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           parent, nullptr, nullptr, nullptr);
  if (h) {
    ColoursOf()[h] = Colours{back, ink};
    // Asks for a repaint now that the colours can be found.
    InvalidateRect(h, nullptr, TRUE);
  }
  return h;
}

}  // namespace

void RegisterSceneClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A class already registered under the name keeps its own procedure; proc is then ignored.
  if (GetClassInfoExW(nullptr, name, &wc)) return;
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

std::vector<HWND> ShowTwoWindows() {
  RegisterSceneClass(kSceneClass, ScenePaint);
  HWND back = Make(0, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, RECT{10, 10, 250, 200}, nullptr, L"",
                   RGB(230, 230, 240), RGB(0, 0, 0));
  Make(0, WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{10, 10, 120, 60}, back, L"Bordered", RGB(255, 255, 255),
       RGB(0, 0, 0));
  Make(WS_EX_CLIENTEDGE, WS_CHILD | WS_VISIBLE, RECT{10, 70, 120, 130}, back, L"Client edge", RGB(255, 255, 255),
       RGB(0, 0, 160));
  Make(0, WS_CHILD | WS_VISIBLE, RECT{130, 10, 230, 180}, back, L"Plain", RGB(40, 120, 200), RGB(255, 255, 255));
  // Covers the back window's corner from (180, 120) to (250, 200).
  HWND front = Make(0, WS_POPUP | WS_VISIBLE, RECT{180, 120, 390, 250}, nullptr, L"Front window",
                    RGB(250, 220, 120), RGB(120, 0, 0));
  Make(WS_EX_STATICEDGE, WS_CHILD | WS_VISIBLE, RECT{20, 70, 190, 110}, front, L"Static edge, on top",
       RGB(255, 255, 255), RGB(0, 100, 0));
  return {back, front};
}

}  // namespace q7test
