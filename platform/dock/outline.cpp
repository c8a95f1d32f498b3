/*
 * Keeps one topmost layered popup that the first ShowAt creates, later calls move and Hide
 * destroys, so showing it again after Hide makes a new window. The window procedure fills it
 * through the current painter whenever the background is erased, and it takes neither the pointer
 * nor the activation.
 */
#include "platform/dock/outline.h"

#include "platform/dock/dock.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

constexpr wchar_t kOutlineClass[] = L"VrnDockOutline";

LRESULT OutlineProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      Painter().PaintOutline(reinterpret_cast<HDC>(wParam), client);
      return 1;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// The static keeps the first result, so a failed registration is not tried again and ShowAt goes
// on answering false.
bool RegisterOutlineClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &OutlineProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kOutlineClass;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

COutline::~COutline() { Hide(); }

bool COutline::ShowAt(const RECT& screen) {
  m_rect = screen;
  const int cx = static_cast<int>(screen.right - screen.left);
  const int cy = static_cast<int>(screen.bottom - screen.top);
  if (!m_hwnd) {
    if (!RegisterOutlineClass()) return false;
    m_hwnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT,
                             kOutlineClass, L"", WS_POPUP, screen.left, screen.top, cx, cy, nullptr, nullptr,
                             nullptr, nullptr);
    if (!m_hwnd) return false;
    // A layered window stays invisible until its attributes are set, so the alpha comes before
    // ShowWindow. It is read only here: another painter's alpha counts from the next window on.
    SetLayeredWindowAttributes(m_hwnd, 0, Painter().OutlineAlpha(), LWA_ALPHA);
    ShowWindow(m_hwnd, SW_SHOWNA);
  } else {
    SetWindowPos(m_hwnd, HWND_TOPMOST, screen.left, screen.top, cx, cy, SWP_NOACTIVATE);
  }
  // Paints at once; a stream of mouse moves would otherwise hold back WM_PAINT.
  UpdateWindow(m_hwnd);
  return true;
}

void COutline::Hide() {
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
}

}  // namespace plat::dock
