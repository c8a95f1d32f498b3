#include "platform/dock/pane.h"

#include <cstdlib>
#include <unordered_map>

#include "platform/dock/frame.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace plat::dock {

namespace {

// The live panes by window: a window is a pane only while its object lives.
std::unordered_map<HWND, CDockPane*>& Panes() {
  static std::unordered_map<HWND, CDockPane*> panes;
  return panes;
}

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The pointer of a mouse message in screen coordinates.
POINT ScreenPoint(HWND hwnd, LPARAM lParam, bool client) {
  POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (client) ClientToScreen(hwnd, &p);
  return p;
}

}  // namespace

CDockPane::CDockPane() = default;

CDockPane::~CDockPane() {
  if (m_frame) m_frame->Forget(this);
  Unbind();
}

CDockPane* CDockPane::FromWindow(HWND hwnd) {
  auto it = Panes().find(hwnd);
  return it == Panes().end() ? nullptr : it->second;
}

void CDockPane::Bind(HWND hwnd) {
  Unbind();
  m_hwnd = hwnd;
  Panes()[hwnd] = this;
}

void CDockPane::Unbind() {
  if (!m_hwnd) return;
  auto it = Panes().find(m_hwnd);
  if (it != Panes().end() && it->second == this) Panes().erase(it);
  m_hwnd = nullptr;
}

bool CDockPane::Hide() {
  if (!m_hwnd || !IsWindow(m_hwnd)) return false;
  if (m_frame) {
    m_remembered = true;
    return m_frame->Undock(m_hwnd);
  }
  return ShowWindow(m_hwnd, SW_HIDE) != 0;
}

bool CDockPane::Show() {
  if (!m_hwnd || !IsWindow(m_hwnd)) return false;
  if (!m_frame && m_remembered && m_lastFrame && IsWindow(m_lastFrame)) {
    DockRequest back{m_hwnd, m_lastFrame, kDockRequestKind, m_info.side, m_info.index, m_info.offset,
                     m_info.width, m_info.height};
    if (SendMessageW(m_lastFrame, WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&back)) == 1) {
      m_remembered = false;
      return true;
    }
  }
  if (IsWindowVisible(m_hwnd)) return false;
  ShowWindow(m_hwnd, SW_SHOWNA);
  return true;
}

bool CDockPane::OnPinButton() { return false; }
bool CDockPane::OnFloatingPositionChanged() { return true; }
bool CDockPane::OnDockedChanged(bool) { return true; }
bool CDockPane::OnStateChanged() { return true; }

void CDockPane::ShowPinButton(bool on) {
  if (m_buttons.pin == on) return;
  m_buttons.pin = on;
  RedrawFrame();
}

PaneGeometry CDockPane::Geometry() const {
  RECT w{};
  if (m_hwnd) GetWindowRect(m_hwnd, &w);
  return FrameGeometryOf(static_cast<int>(w.right - w.left), static_cast<int>(w.bottom - w.top));
}

void CDockPane::RedrawFrame() {
  if (m_hwnd && UsesOwnFrame() && IsWindowVisible(m_hwnd)) SendMessageW(m_hwnd, WM_NCPAINT, 1, 0);
}

LRESULT CDockPane::HitTest(POINT screen) const {
  if (m_slidSide >= 0) return SlidHitTest(screen);
  RECT w{};
  GetWindowRect(m_hwnd, &w);
  const POINT at{screen.x - w.left, screen.y - w.top};
  const PaneGeometry g = Geometry();
  if (Inside(g.close, at)) return HTCLOSE;
  if (m_buttons.pin && Inside(g.pin, at)) return HTMAXBUTTON;
  if (Inside(g.caption, at)) return HTCAPTION;
  return HTCLIENT;
}

void CDockPane::OnPointer(POINT screen) {
  switch (m_mode) {
    case Mode::Hot:
      TrackHot(screen);
      return;
    case Mode::Button: {
      const bool over = HitTest(screen) == m_buttons.hot;
      if (over != m_buttons.pressed) {
        m_buttons.pressed = over;
        RedrawFrame();
      }
      return;
    }
    case Mode::Pressed:
      if (std::abs(screen.x - m_pressAt.x) < GetSystemMetrics(SM_CXDRAG) &&
          std::abs(screen.y - m_pressAt.y) < GetSystemMetrics(SM_CYDRAG))
        return;
      m_mode = Mode::Dragging;
      [[fallthrough]];
    case Mode::Dragging: {
      if (!m_frame) return;
      RECT w{};
      GetWindowRect(m_hwnd, &w);
      const int left = screen.x - m_grab.x;
      const int top = screen.y - m_grab.y;
      m_query = DockQuery{m_hwnd, RECT{left, top, left + (w.right - w.left), top + (w.bottom - w.top)}, nullptr, 0,
                          screen};
      const HWND frame = m_frame->FrameWindow();
      m_accepted = SendMessageW(frame, WM_DOCK_QUERY, 0, reinterpret_cast<LPARAM>(&m_query)) == 1;
      if (!m_frame) return;  // the frame let the pane go meanwhile
      if (m_frame->GetSettings().flags & kSettingsGhostDrag)
        m_outline.ShowAt(m_accepted ? m_frame->PreviewRect(m_query) : m_query.rect);
      return;
    }
    case Mode::None:
      return;
  }
}

void CDockPane::OnRelease(POINT screen) {
  const Mode mode = m_mode;
  OnPointer(screen);
  const DockQuery query = m_query;
  const bool accepted = m_accepted;
  const LRESULT button = m_buttons.hot;
  const bool onButton = m_buttons.pressed;
  EndTracking();
  if (mode == Mode::Button && onButton) {
    if (button == HTCLOSE) SendMessageW(m_hwnd, WM_CLOSE, 0, 0);
    if (button == HTMAXBUTTON) OnPinButton();
    return;
  }
  if (mode != Mode::Dragging || !accepted || !m_frame) return;
  DockRequest request{m_hwnd,      m_frame->FrameWindow(), kDockRequestKind, query.side, query.index, query.offset,
                      m_info.width, m_info.height};
  SendMessageW(request.frame, WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&request));
}

// Ends a press or a drag without changing anything.
void CDockPane::EndTracking() {
  const bool redraw = m_mode == Mode::Button || m_mode == Mode::Hot;
  if (redraw) PopTip();
  m_mode = Mode::None;
  m_buttons.hot = 0;
  m_buttons.pressed = false;
  m_accepted = false;
  m_outline.Hide();
  if (GetCapture() == m_hwnd) ReleaseCapture();
  if (redraw) RedrawFrame();
}

BOOL CDockPane::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD) {
  if (m_hwnd != hWnd) Bind(hWnd);
  lResult = 0;
  switch (uMsg) {
    case WM_DOCK_STATE_CHANGED:
      OnStateChanged();
      return TRUE;
    case WM_CLOSE:
      Hide();
      return TRUE;
    case WM_DESTROY:
      if (m_mode != Mode::None) EndTracking();
      if (m_tip && IsWindow(m_tip)) DestroyWindow(m_tip);
      m_tip = nullptr;
      if (m_frame) m_frame->Forget(this);
      return FALSE;
    case WM_NCDESTROY:
      Unbind();
      return FALSE;
    case WM_MOUSEMOVE:
      if (m_mode == Mode::None) return FALSE;
      OnPointer(ScreenPoint(hWnd, lParam, true));
      return TRUE;
    case WM_LBUTTONUP:
      if (m_mode == Mode::None) return FALSE;
      OnRelease(ScreenPoint(hWnd, lParam, true));
      return TRUE;
    case WM_CAPTURECHANGED:
      if (m_mode != Mode::None && reinterpret_cast<HWND>(lParam) != hWnd) {
        const bool button = m_mode == Mode::Button || m_mode == Mode::Hot;
        m_mode = Mode::None;  // the capture is gone already: no release of ours
        EndTracking();
        if (button) {
          PopTip();
          RedrawFrame();
        }
      }
      return FALSE;
    case WM_KEYDOWN:
      if (m_mode == Mode::None || wParam != VK_ESCAPE) return FALSE;
      EndTracking();
      return TRUE;
    default:
      break;
  }
  if (!UsesOwnFrame()) return FALSE;  // the reduced non-client protocol is the docked and slid-out pane's
  switch (uMsg) {
    case WM_NCCALCSIZE: {
      RECT* r = reinterpret_cast<RECT*>(lParam);  // rgrc[0] comes first
      if (!r) return TRUE;
      const PaneGeometry g = FrameGeometryOf(static_cast<int>(r->right - r->left), static_cast<int>(r->bottom - r->top));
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
    case WM_PRINT:
      lResult = PrintFrame(hWnd, wParam, lParam);
      return TRUE;
    case WM_NCACTIVATE:
      if (!IsWindowEnabled(hWnd)) return FALSE;
      lResult = TRUE;
      return TRUE;
    case WM_SETTEXT:  // the caption shows the title, or the icon
    case WM_SETICON:
      lResult = DefaultWithoutCaption(hWnd, uMsg, wParam, lParam);
      RedrawFrame();
      return TRUE;
    case WM_NCMOUSEMOVE:
      if (m_mode == Mode::None && (wParam == HTCLOSE || wParam == HTMAXBUTTON)) {
        StartHot(static_cast<LRESULT>(wParam));
        RelayToTip(ScreenPoint(hWnd, lParam, false));
      }
      return FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // under the hot button's capture a press comes as the client's
      if (m_mode != Mode::Hot) return FALSE;
      m_mode = Mode::Button;
      m_buttons.pressed = true;
      PopTip();
      RedrawFrame();
      return TRUE;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {  // a quick second press on a button is a press too
      const POINT at = ScreenPoint(hWnd, lParam, false);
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
      if (wParam == HTCLOSE || wParam == HTMAXBUTTON) {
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
