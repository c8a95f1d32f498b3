// The reduced non-client protocol of a docked or slid-out pane: its frame and
// caption are the painter's, never the system's; and the caption buttons'
// hot and pushed looks, tracked under capture, with their tips.
#include <cstdint>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/tooltips.h"
#include "platform/dock/autohide_look.h"
#include "platform/dock/pane.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/cwindow.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

constexpr UINT_PTR kTipClose = 1;
constexpr UINT_PTR kTipPin = 2;

POINT ScreenOf(HWND hwnd, LPARAM lParam, bool client) {
  POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (client) ClientToScreen(hwnd, &p);
  return p;
}

bool IsButton(LRESULT hit) { return hit == HTCLOSE || hit == HTMAXBUTTON; }

// A window rectangle (0, 0 its corner) in client coordinates.
RECT InClient(HWND hwnd, const RECT& r) {
  RECT w{};
  GetWindowRect(hwnd, &w);
  POINT origin{w.left, w.top};
  ScreenToClient(hwnd, &origin);
  return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

}  // namespace

bool CDockPane::UsesOwnFrame() const { return m_frame != nullptr || m_slidSide >= 0; }

bool CDockPane::HasVerticalCaption() const { return m_frame && m_slidSide < 0 && !IsLeftRightSide(m_info.side); }

void CDockPane::SetSlidOut(int side) {
  const int now = side >= kSideBottom && side <= kSideRight ? side : -1;
  if (now == m_slidSide) return;
  m_slidSide = now;
  if (m_hwnd && IsWindow(m_hwnd))
    SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

PaneGeometry CDockPane::Geometry() const {
  RECT w{};
  if (m_hwnd) GetWindowRect(m_hwnd, &w);
  const int cx = static_cast<int>(w.right - w.left), cy = static_cast<int>(w.bottom - w.top);
  if (m_slidSide >= 0)
    return SlidPaneGeometryOf(cx, cy, m_slidSide, Painter().CaptionThickness(true), m_buttons.pin).parts;
  const bool vertical = HasVerticalCaption();
  return PaneGeometryOf(cx, cy, Painter().CaptionThickness(!vertical), m_buttons.pin, vertical);
}

void CDockPane::RedrawFrame() {
  if (m_hwnd && UsesOwnFrame() && IsWindowVisible(m_hwnd)) SendMessageW(m_hwnd, WM_NCPAINT, 1, 0);
}

LRESULT CDockPane::HitTest(POINT screen) const {
  RECT w{};
  GetWindowRect(m_hwnd, &w);
  const POINT at{screen.x - w.left, screen.y - w.top};
  if (m_slidSide >= 0) {
    const SlidPaneGeometry g = SlidPaneGeometryOf(static_cast<int>(w.right - w.left), static_cast<int>(w.bottom - w.top),
                                                  m_slidSide, Painter().CaptionThickness(true), m_buttons.pin);
    return SlidPaneHitTest(g, m_buttons.pin, at);
  }
  auto inside = [&](const RECT& r) { return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom; };
  const PaneGeometry g = Geometry();
  if (inside(g.close)) return HTCLOSE;
  if (m_buttons.pin && inside(g.pin)) return HTMAXBUTTON;
  if (inside(g.caption)) return HTCAPTION;
  return HTCLIENT;
}

// The frame into a DC whose origin is the window's corner, the client left alone.
void CDockPane::PaintFrame(HDC dc) {
  RECT w{};
  GetWindowRect(m_hwnd, &w);
  const RECT window{0, 0, w.right - w.left, w.bottom - w.top};
  const int saved = SaveDC(dc);
  if (m_slidSide >= 0) {
    const SlidPaneGeometry g = SlidPaneGeometryOf(static_cast<int>(window.right), static_cast<int>(window.bottom),
                                                  m_slidSide, Painter().CaptionThickness(true), m_buttons.pin);
    ExcludeClipRect(dc, g.parts.client.left, g.parts.client.top, g.parts.client.right, g.parts.client.bottom);
    AutoHidePainter().PaintSlidPane(m_hwnd, dc, window, g, m_buttons);
  } else {
    const PaneGeometry g = Geometry();
    ExcludeClipRect(dc, g.client.left, g.client.top, g.client.right, g.client.bottom);
    Painter().PaintPaneFrame(m_hwnd, dc, window, g, m_buttons);
  }
  RestoreDC(dc, saved);
}

// The pointer rests on a caption button: it is drawn hot and the pane takes
// the capture until the pointer leaves it (or presses it).
void CDockPane::StartHot(LRESULT button) {
  if (!m_tip) {
    const INITCOMMONCONTROLSEX bars{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&bars);
    m_tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr, nullptr, nullptr);
    for (UINT_PTR id : {kTipClose, kTipPin}) {
      TTTOOLINFOW ti{};
      ti.cbSize = sizeof ti;
      ti.hwnd = m_hwnd;
      ti.uId = id;
      ti.lpszText = const_cast<wchar_t*>(L"");
      if (m_tip) SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
  if (m_tip) {
    // The tools follow the buttons in client coordinates (the caption lies outside the client: negative ones).
    const PaneGeometry g = Geometry();
    const RECT pin = m_buttons.pin ? g.pin : RECT{};
    const wchar_t* pinText = m_slidSide >= 0 ? L"Click to dock window" : L"Click to auto hide window";
    for (UINT_PTR id : {kTipClose, kTipPin}) {
      TTTOOLINFOW ti{};
      ti.cbSize = sizeof ti;
      ti.hwnd = m_hwnd;
      ti.uId = id;
      ti.rect = InClient(m_hwnd, id == kTipClose ? g.close : pin);
      SendMessageW(m_tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
      ti.lpszText = const_cast<wchar_t*>(id == kTipClose ? L"Click to close window" : pinText);
      SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
  m_mode = Mode::Hot;
  m_buttons.hot = button;
  m_buttons.pressed = false;
  SetCapture(m_hwnd);
  RedrawFrame();
}

void CDockPane::TrackHot(POINT screen) {
  if (HitTest(screen) == m_buttons.hot) {
    RelayToTip(screen);
    return;
  }
  RelayToTip(screen);  // off the tool: the tip goes
  EndTracking();
}

void CDockPane::RelayToTip(POINT screen) {
  if (!m_tip) return;
  POINT client = screen;
  ScreenToClient(m_hwnd, &client);
  const MSG msg{m_hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y), 0, screen};
  SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

void CDockPane::PopTip() {
  if (m_tip && IsWindow(m_tip)) SendMessageW(m_tip, TTM_POP, 0, 0);
}

BOOL CDockPane::ProcessNonClient(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  if (!UsesOwnFrame()) return FALSE;
  switch (uMsg) {
    case WM_NCCALCSIZE: {
      RECT* r = reinterpret_cast<RECT*>(lParam);  // rgrc[0] comes first
      if (!r) return TRUE;
      const int cx = static_cast<int>(r->right - r->left), cy = static_cast<int>(r->bottom - r->top);
      PaneGeometry g{};
      if (m_slidSide >= 0) {
        g = SlidPaneGeometryOf(cx, cy, m_slidSide, Painter().CaptionThickness(true), m_buttons.pin).parts;
      } else {
        const bool vertical = HasVerticalCaption();
        g = PaneGeometryOf(cx, cy, Painter().CaptionThickness(!vertical), m_buttons.pin, vertical);
      }
      *r = RECT{r->left + g.client.left, r->top + g.client.top, r->left + g.client.right, r->top + g.client.bottom};
      return TRUE;
    }
    case WM_NCHITTEST:
      lResult = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return TRUE;
    case WM_NCPAINT: {
      HDC dc = GetWindowDC(hWnd);
      if (!dc) return TRUE;
      PaintFrame(dc);
      ReleaseDC(hWnd, dc);
      return TRUE;
    }
    case WM_PRINT: {
      // The default procedure prints the rest; the frame is ours.
      lResult = DefWindowProcW(hWnd, uMsg, wParam, lParam & ~PRF_NONCLIENT);
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (dc && (lParam & PRF_NONCLIENT) && (!(lParam & PRF_CHECKVISIBLE) || IsWindowVisible(hWnd))) PaintFrame(dc);
      return TRUE;
    }
    case WM_NCACTIVATE:
      if (!IsWindowEnabled(hWnd)) return FALSE;
      lResult = TRUE;
      return TRUE;
    case WM_SETTEXT:
    case WM_SETICON: {
      // The default procedure keeps the text or icon; without WS_CAPTION it paints no caption of its own.
      const LONG style = GetWindowLongW(hWnd, GWL_STYLE);
      if (style & WS_CAPTION) SetWindowLongW(hWnd, GWL_STYLE, style & ~static_cast<LONG>(WS_CAPTION));
      lResult = DefWindowProcW(hWnd, uMsg, wParam, lParam);
      if (style & WS_CAPTION) SetWindowLongW(hWnd, GWL_STYLE, style);
      SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      RedrawFrame();
      return TRUE;
    }
    case WM_NCMOUSEMOVE:
      if (m_mode == Mode::None && IsButton(static_cast<LRESULT>(wParam))) {
        StartHot(static_cast<LRESULT>(wParam));
        RelayToTip(ScreenOf(hWnd, lParam, false));
      }
      return FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Under the hot button's capture a press comes as the client's.
      if (m_mode != Mode::Hot) return FALSE;
      m_mode = Mode::Button;
      m_buttons.pressed = true;
      PopTip();
      RedrawFrame();
      return TRUE;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {  // a quick second press on a button is a press too
      const POINT at = ScreenOf(hWnd, lParam, false);
      if (wParam == HTCAPTION && uMsg == WM_NCLBUTTONDBLCLK) return TRUE;  // docked and floating toggle with floating
      if (wParam == HTCAPTION) {
        RECT w{};
        GetWindowRect(hWnd, &w);
        m_mode = Mode::Pressed;
        m_pressAt = at;
        m_grab = POINT{at.x - w.left, at.y - w.top};
        SetCapture(hWnd);
        return TRUE;
      }
      if (IsButton(static_cast<LRESULT>(wParam))) {
        m_mode = Mode::Button;
        m_buttons.hot = static_cast<LRESULT>(wParam);
        m_buttons.pressed = true;
        PopTip();
        SetCapture(hWnd);
        RedrawFrame();
        return TRUE;
      }
      return FALSE;
    }
    case WM_NCRBUTTONDOWN:  // no system menu
    case WM_NCRBUTTONUP:
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace plat::dock
