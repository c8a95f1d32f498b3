// The pane floating and slid out: floating as a tool window of its own with
// the kit's caption and resize border (so that its caption's drag and double
// click reach the kit, not the desktop), slid out of an auto-hide bar with a
// caption and a resize edge; the drags of both.
#include <algorithm>

#include "platform/dock/frame.h"
#include "platform/dock/pane.h"
#include "platform/dock/pin_float_painter.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

// Right and bottom are outside, as with any Win32 rectangle, so two parts that touch share no
// pixel and a point hits one of them at most.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
int Width(const RECT& r) { return static_cast<int>(r.right - r.left); }
int Height(const RECT& r) { return static_cast<int>(r.bottom - r.top); }

RECT WindowBox(HWND hwnd) {
  // Zeroed first, so a failed GetWindowRect leaves an empty box that contains no point.
  RECT w{};
  GetWindowRect(hwnd, &w);
  return RECT{0, 0, w.right - w.left, w.bottom - w.top};
}

// The non-client mouse messages carry screen coordinates, while the geometry counts from the
// window's own corner. With the window at (300,200), the screen point (310,205) becomes (10,5).
POINT InWindow(HWND hwnd, POINT screen) {
  RECT w{};
  GetWindowRect(hwnd, &w);
  return POINT{screen.x - w.left, screen.y - w.top};
}

// The sizing codes run without a gap from HTLEFT (10) to HTBOTTOMRIGHT (17), so one range check
// takes in the four edges and the four corners.
bool IsSizingHit(LRESULT hit) { return hit >= HTLEFT && hit <= HTBOTTOMRIGHT; }

// Hit testing must use the same caption thickness and border as WM_NCCALCSIZE in FloatingMessage,
// or the parts would answer somewhere other than where they are laid out.
PaneGeometry Floating(HWND hwnd) {
  const RECT w = WindowBox(hwnd);
  return FloatingGeometryOf(w.right, w.bottom, Painter().CaptionThickness(true), PinFloatPainter().FloatingBorder());
}

SlidGeometry Slid(HWND hwnd, int side) {
  const RECT w = WindowBox(hwnd);
  return SlidGeometryOf(w.right, w.bottom, Painter().CaptionThickness(true), side);
}

// The client part of a WM_NCCALCSIZE rectangle (rgrc[0] comes first).
void TakeClient(LPARAM lParam, const PaneGeometry& g) {
  // The client part is relative to the window and is moved by the rectangle's old corner; the new
  // rectangle is built whole before it is stored. A window at (300,200,500,400) with a client of
  // (4,24,196,196) gives (304,224,496,396).
  RECT* r = reinterpret_cast<RECT*>(lParam);
  *r = RECT{r->left + g.client.left, r->top + g.client.top, r->left + g.client.right, r->top + g.client.bottom};
}

}  // namespace

bool CDockPane::Float() {
  // An empty recorded rectangle means there is no place to float to, so the pane stays where it
  // is.
  if (!m_hwnd || !IsWindow(m_hwnd) || IsFloating() || IsEmpty(m_info.floating)) return false;
  // Read before the pane leaves its frame, so that the owner does not depend on what m_frame holds
  // afterwards.
  const HWND owner = m_frame ? m_frame->FrameWindow() : m_lastFrame;
  if (IsPinned()) {
    m_frame->Unpin(m_hwnd, false);
    OnDockedChanged(false);  // out of its bar as out of an area
  } else if (m_frame) {
    m_frame->Undock(m_hwnd);
  } else {
    return false;  // a hidden top-level already
  }
  if (!m_hwnd || IsFloating() == false) return false;  // the hooks let the window go
  m_remembered = m_rememberedPin = false;
  // For a top-level window this slot sets the owner, not the parent: the pane stays above the
  // frame and is hidden when the frame is minimized.
  if (owner && IsWindow(owner)) SetWindowLongPtrW(m_hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  const RECT r = m_info.floating;
  // SWP_FRAMECHANGED forces a WM_NCCALCSIZE even if the size is unchanged, so the client area is
  // worked out anew with the floating geometry. SWP_NOZORDER makes the null insert-after window
  // ignored.
  SetWindowPos(m_hwnd, nullptr, r.left, r.top, Width(r), Height(r),
               SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
  return true;
}

// A floating pane asks its home frame to take it back at the recorded place, a docked one floats.
// A pinned pane, or a floating one without a home frame, is left alone and the result is false.
bool CDockPane::ToggleDocked() {
  if (!m_hwnd) return false;
  bool moved = false;
  if (IsFloating()) {
    if (CDockingFrame* home = HomeFrame()) {
      DockRequest back{m_hwnd, home->FrameWindow(), kDockRequestKind, m_info.side, m_info.index, m_info.offset,
                       m_info.width, m_info.height};
      // Only an answer of 1 counts as docked; with any other the pane is taken to be still
      // floating and no state change is announced.
      moved = SendMessageW(back.frame, WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&back)) == 1;
    }
  } else if (m_frame && !m_pinned) {
    moved = Float();
  }
  // The handle is tested again because docking or floating runs hooks that can let the window go.
  if (moved && m_hwnd) SendMessageW(m_hwnd, WM_DOCK_STATE_CHANGED, 0, 0);
  return moved;
}

// Compares before storing, so OnFloatingPositionChanged runs only for a real move or resize. A
// hidden window's rectangle is not recorded.
void CDockPane::TrackFloatingRect() {
  if (!IsFloating() || !IsWindowVisible(m_hwnd)) return;
  RECT r{};
  GetWindowRect(m_hwnd, &r);
  const RECT& f = m_info.floating;
  if (r.left == f.left && r.top == f.top && r.right == f.right && r.bottom == f.bottom) return;
  m_info.floating = r;
  OnFloatingPositionChanged();
}

LRESULT CDockPane::FloatingHitTest(POINT screen) const {
  const POINT at = InWindow(m_hwnd, screen);
  const RECT w = WindowBox(m_hwnd);
  if (!Inside(w, at)) return HTNOWHERE;
  const PaneGeometry g = Floating(m_hwnd);
  // The button is asked before the caption, so a point that lies in both counts as the button.
  if (Inside(g.close, at)) return HTCLOSE;
  if (Inside(g.caption, at)) return HTCAPTION;
  if (Inside(g.client, at)) return HTCLIENT;
  // The border: the corners a caption's height along each edge, so they are easy to take.
  const int corner = std::max(static_cast<int>(g.caption.bottom), 8);
  // What is left is the border. These four say which side the point is on, and the near flags
  // below whether it is close enough to an end to count as a corner.
  const bool left = at.x < g.client.left, right = at.x >= g.client.right;
  const bool top = at.y < g.caption.top, bottom = at.y >= g.client.bottom;
  const bool nearLeft = at.x < corner, nearRight = at.x >= w.right - corner;
  const bool nearTop = at.y < corner, nearBottom = at.y >= w.bottom - corner;
  // With a 4-pixel border and a corner of 24, the point (2,10) is on the left side near the top
  // and sizes both ways; (2,100) in a window 300 high falls through to HTLEFT.
  if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
  if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
  if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
  if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

// The pin has no hit code of its own and borrows HTMAXBUTTON, which OwnCaptionMessage also expects
// for the hot button. The edge code tells only the axis: a pane from the left bar has its edge on
// the right and still answers HTLEFT, because SizedRect goes by the side for a pinned pane.
LRESULT CDockPane::SlidHitTest(POINT screen) const {
  const POINT at = InWindow(m_hwnd, screen);
  const SlidGeometry g = Slid(m_hwnd, m_info.side);
  if (Inside(g.close, at)) return HTCLOSE;
  if (Inside(g.pin, at)) return HTMAXBUTTON;
  if (Inside(g.caption, at)) return HTCAPTION;
  // The edge is dragged across its bar: HTLEFT for the side bars, HTTOP for the top and bottom ones.
  if (Inside(g.edge, at)) return IsLeftRightSide(m_info.side) ? HTLEFT : HTTOP;
  return HTCLIENT;
}

// Keeps the press point and the starting rectangle, from which SizedRect works out each later
// size. The capture keeps the mouse messages coming when the pointer leaves the window.
void CDockPane::BeginSizing(LRESULT edge, POINT screen) {
  m_mode = Mode::Sizing;
  m_sizingEdge = edge;
  m_pressAt = screen;
  GetWindowRect(m_hwnd, &m_sizingFrom);
  m_sizingRect = m_sizingFrom;
  SetCapture(m_hwnd);
}

RECT CDockPane::SizedRect(POINT screen) const {
  // Measured from the press, not from the last move, so a drag that went past the minimum and
  // comes back meets the edge again at the same pointer position.
  const int dx = screen.x - m_pressAt.x, dy = screen.y - m_pressAt.y;
  RECT r = m_sizingFrom;
  if (IsPinned()) {
    // The edge faces the middle; the pane stays at its bar.
    switch (m_info.side) {
      case kSideLeft:
        r.right = std::max(r.left + kMinRowThickness, r.right + dx);
        break;
      case kSideRight:
        r.left = std::min(r.right - kMinRowThickness, r.left + dx);
        break;
      case kSideTop:
        r.bottom = std::max(r.top + kMinRowThickness, r.bottom + dy);
        break;
      // The bottom bar: the pane's top edge moves and its bottom stays.
      default:
        r.top = std::min(r.bottom - kMinRowThickness, r.top + dy);
        break;
    }
    return r;
  }
  // The structure goes in zeroed, so a minimum the window does not fill in gives way to the
  // frame's own size below.
  MINMAXINFO mmi{};
  SendMessageW(m_hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  const PaneGeometry g = Floating(m_hwnd);
  // The frame's share of the width plus one client pixel: 200 wide with a client of 192 gives at
  // least 9. A larger minimum from the window wins.
  const int minW = std::max<int>(mmi.ptMinTrackSize.x, Width(m_sizingFrom) - Width(g.client) + 1);
  const int minH = std::max<int>(mmi.ptMinTrackSize.y, Height(m_sizingFrom) - Height(g.client) + 1);
  const LRESULT e = m_sizingEdge;
  // The opposite edge stays fixed and the minimum is applied to the moving one. From 100 to 300
  // with a minimum of 120, a drag of 150 gives min(180, 250) = 180. A corner code matches one
  // horizontal and one vertical line.
  if (e == HTLEFT || e == HTTOPLEFT || e == HTBOTTOMLEFT) r.left = std::min(r.right - minW, r.left + dx);
  if (e == HTRIGHT || e == HTTOPRIGHT || e == HTBOTTOMRIGHT) r.right = std::max(r.left + minW, r.right + dx);
  if (e == HTTOP || e == HTTOPLEFT || e == HTTOPRIGHT) r.top = std::min(r.bottom - minH, r.top + dy);
  if (e == HTBOTTOM || e == HTBOTTOMLEFT || e == HTBOTTOMRIGHT) r.bottom = std::max(r.top + minH, r.bottom + dy);
  return r;
}

// What every caption of the kit's own answers alike: always active while enabled, printed with its frame, a
// new title or icon repainted, its buttons hot under the pointer, no system menu.
BOOL CDockPane::OwnCaptionMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  switch (uMsg) {
    case WM_NCACTIVATE:
      if (!IsWindowEnabled(hWnd)) return FALSE;
      // TRUE lets the activation change go on, while the default procedure, which would draw the
      // system's caption, is not run.
      lResult = TRUE;
      return TRUE;
    case WM_PRINT:
      lResult = PrintFrame(hWnd, wParam, lParam);
      return TRUE;
    case WM_SETTEXT:
    case WM_SETICON:
      lResult = DefaultWithoutCaption(hWnd, uMsg, wParam, lParam);
      RedrawFrame();
      return TRUE;
    case WM_NCMOUSEMOVE:
      if (m_mode == Mode::None && (wParam == HTCLOSE || wParam == HTMAXBUTTON)) {
        StartHot(static_cast<LRESULT>(wParam));
        RelayToTip(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      }
      // Not reported as handled, so the message still goes its usual way after the button is made
      // hot.
      return FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // under the hot button's capture a press comes as the client's
      // Outside hot mode this is a real press in the client area and is passed on.
      if (m_mode != Mode::Hot) return FALSE;
      m_mode = Mode::Button;
      m_buttons.pressed = true;
      PopTip();
      RedrawFrame();
      return TRUE;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CDockPane::FloatingMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  switch (uMsg) {
    case WM_NCCALCSIZE: {
      if (!lParam) return TRUE;
      // The geometry is taken from the proposed rectangle, not from the window, which may still
      // have its old size at this point.
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      TakeClient(lParam, FloatingGeometryOf(Width(*r), Height(*r), Painter().CaptionThickness(true),
                                            PinFloatPainter().FloatingBorder()));
      return TRUE;
    }
    case WM_NCHITTEST:
      lResult = FloatingHitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return TRUE;
    case WM_NCPAINT:
      if (HDC dc = GetWindowDC(hWnd)) {
        PaintFrame(dc);
        ReleaseDC(hWnd, dc);
      }
      return TRUE;
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION) {
        ToggleDocked();
        return TRUE;
      }
      // A double click on a button or the border counts as another press.
      [[fallthrough]];
    case WM_NCLBUTTONDOWN: {
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const auto hit = static_cast<LRESULT>(wParam);
      if (StartPress(hit, at)) return TRUE;
      if (!IsSizingHit(hit)) return FALSE;
      BeginSizing(hit, at);
      return TRUE;
    }
    default:
      return OwnCaptionMessage(hWnd, uMsg, wParam, lParam, lResult);
  }
}

BOOL CDockPane::SlidMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  switch (uMsg) {
    case WM_NCCALCSIZE: {
      if (!lParam) return TRUE;
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      // The side decides which edge of the client gives way to the resize edge, so m_info.side
      // must be right before the frame is calculated.
      TakeClient(lParam, SlidGeometryOf(Width(*r), Height(*r), Painter().CaptionThickness(true), m_info.side));
      return TRUE;
    }
    case WM_NCHITTEST:
      lResult = SlidHitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return TRUE;
    case WM_NCPAINT:
      if (HDC dc = GetWindowDC(hWnd)) {
        PaintFrame(dc);
        ReleaseDC(hWnd, dc);
      }
      return TRUE;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const auto hit = static_cast<LRESULT>(wParam);
      if (hit == HTCAPTION) return TRUE;  // a slid-out pane stays at its bar
      if (StartPress(hit, at)) return TRUE;
      // SlidHitTest gives just these two codes for the resize edge.
      if (hit != HTLEFT && hit != HTTOP) return FALSE;
      BeginSizing(hit, at);
      return TRUE;
    }
    default:
      return OwnCaptionMessage(hWnd, uMsg, wParam, lParam, lResult);
  }
}

}  // namespace plat::dock
