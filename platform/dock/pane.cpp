/*
 * Turns a pane's window messages into docking, hiding and caption tracking. ProcessWindowMessage
 * handles what all states share, then passes the rest on by state: pinned, floating or docked. A
 * press sets m_mode and takes the capture; moves then go to OnPointer, the button's release to
 * OnRelease, and EndTracking brings the mode back to None. The pane does not place itself in a
 * frame: it asks the frame's window with WM_DOCK_QUERY during a drag and WM_DOCK_REQUEST at the
 * end. Sent messages can run other handlers, so the home frame is looked up again after them.
 */
#include "platform/dock/pane.h"

#include <cstdlib>
#include <unordered_map>

#include "platform/dock/frame.h"
#include "platform/dock/pin_float_painter.h"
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

// The right and bottom edges lie outside, so rectangles that touch never both hold a point.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The pointer of a mouse message in screen coordinates.
POINT ScreenPoint(HWND hwnd, LPARAM lParam, bool client) {
  // The macros keep the sign, which matters on monitors left of or above the primary one, where
  // screen coordinates are negative.
  POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (client) ClientToScreen(hwnd, &p);
  return p;
}

}  // namespace

CDockPane::CDockPane() = default;

CDockPane::~CDockPane() {
  // The frame lets go of the pane while m_hwnd still names its window; Unbind clears that.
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
  // This replaces an entry another pane may have for the window, which is why Unbind erases an
  // entry only while it still points to its own object.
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
  if (IsPinned()) {
    // Slid out, the pane slides back in; in its bar only, it leaves the bar.
    if (m_frame->AutoHide().ActivePane() == m_hwnd) return m_frame->AutoHide().HideActivePane();
    // Show reads this flag to ask for a place in the bar again rather than in a docking area.
    m_rememberedPin = true;
    return m_frame->Unpin(m_hwnd, false);
  }
  if (m_frame) {
    m_remembered = true;
    m_quiet = true;  // hiding is no change of place: the pane comes back there
    const bool undocked = m_frame->Undock(m_hwnd);
    m_quiet = false;
    return undocked;
  }
  // ShowWindow tells whether the window was visible before, so hiding a hidden pane answers false.
  return ShowWindow(m_hwnd, SW_HIDE) != 0;
}

bool CDockPane::Show() {
  if (!m_hwnd || !IsWindow(m_hwnd)) return false;
  // Going back needs a place left by Hide and a last frame whose window still exists; otherwise
  // the pane is just shown where it is.
  if (!m_frame && (m_remembered || m_rememberedPin) && m_lastFrame && IsWindow(m_lastFrame)) {
    const int kind = m_rememberedPin ? kPinRequestKind : kDockRequestKind;
    DockRequest back{m_hwnd, m_lastFrame, kind, m_info.side, m_info.index, m_info.offset, m_info.width, m_info.height};
    m_quiet = true;
    // The request lives on the stack, which works because SendMessageW returns only after the
    // frame has dealt with it. An answer of 1 means the pane was placed.
    const bool placed = SendMessageW(m_lastFrame, WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&back)) == 1;
    m_quiet = false;
    if (placed) {
      m_remembered = m_rememberedPin = false;
      return true;
    }
  }
  // A refused request is dropped too, so the next Show does not try the old place again.
  m_remembered = m_rememberedPin = false;
  if (IsPinned() || IsWindowVisible(m_hwnd)) return false;
  ShowWindow(m_hwnd, SW_SHOWNA);
  return true;
}

// A child window that is in no frame is not floating either; ProcessWindowMessage leaves such a
// window's remaining messages unhandled.
bool CDockPane::IsFloating() const {
  return m_hwnd && !m_frame && !(GetWindowLongW(m_hwnd, GWL_STYLE) & WS_CHILD);
}

CDockingFrame* CDockPane::HomeFrame() const {
  if (m_frame) return m_frame;
  // The last frame is kept as a window handle and looked up at each call, so no pointer to a frame
  // object is held after the pane has left it.
  if (CDockingFrame* last = CDockingFrame::FromWindow(m_lastFrame)) return last;
  return m_hwnd ? CDockingFrame::FromWindow(GetWindow(m_hwnd, GW_OWNER)) : nullptr;  // made floating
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
  const int cx = static_cast<int>(w.right - w.left), cy = static_cast<int>(w.bottom - w.top);
  if (IsPinned()) return SlidGeometryOf(cx, cy, Painter().CaptionThickness(true), m_info.side);
  if (IsFloating()) return FloatingGeometryOf(cx, cy, Painter().CaptionThickness(true), PinFloatPainter().FloatingBorder());
  return DockedGeometryOf(cx, cy);
}

void CDockPane::RedrawFrame() {
  // A wParam of 1 asks for the whole frame, and sending rather than posting shows a button's new
  // state at once.
  if (m_hwnd && IsWindowVisible(m_hwnd)) SendMessageW(m_hwnd, WM_NCPAINT, 1, 0);
}

// Answers for a docked pane in window coordinates. The buttons lie inside the caption and are
// tested first, or they would count as caption; the border counts as client.
LRESULT CDockPane::HitTest(POINT screen) const {
  if (IsPinned()) return SlidHitTest(screen);
  if (IsFloating()) return FloatingHitTest(screen);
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
      // m_buttons.hot stays the button that was pressed while pressed follows the pointer: sliding
      // off lifts the button, coming back pushes it again. Only a change is redrawn.
      const bool over = HitTest(screen) == m_buttons.hot;
      if (over != m_buttons.pressed) {
        m_buttons.pressed = over;
        RedrawFrame();
      }
      return;
    }
    case Mode::Pressed:
      // The press stays a click until the pointer has moved the system's drag distance on one
      // axis: at 4 pixels, a move of 3 and 3 does nothing, one of 4 and 0 starts the drag. That
      // same move is then handled as the first drag step.
      if (std::abs(screen.x - m_pressAt.x) < GetSystemMetrics(SM_CXDRAG) &&
          std::abs(screen.y - m_pressAt.y) < GetSystemMetrics(SM_CYDRAG))
        return;
      m_mode = Mode::Dragging;
      [[fallthrough]];
    case Mode::Dragging: {
      CDockingFrame* home = HomeFrame();
      RECT w{};
      GetWindowRect(m_hwnd, &w);
      // Keeps the pressed spot under the pointer. A window at 100, 200 pressed at 110, 205 has a
      // grab of 10, 5, so the pointer at 310, 305 puts its corner at 300, 300.
      const int left = screen.x - m_grab.x;
      const int top = screen.y - m_grab.y;
      // Built anew for each move, so no answer from an earlier point is left in it.
      m_query = DockQuery{m_hwnd, RECT{left, top, left + (w.right - w.left), top + (w.bottom - w.top)}, nullptr, 0,
                          screen};
      if (!home) {  // a floating pane without a frame to dock in only moves
        m_accepted = false;
        m_outline.ShowAt(m_query.rect);
        return;
      }
      const HWND frame = home->FrameWindow();
      m_accepted = SendMessageW(frame, WM_DOCK_QUERY, 0, reinterpret_cast<LPARAM>(&m_query)) == 1;
      home = HomeFrame();
      if (!home) return;  // the frame went meanwhile
      // A floating pane always shows where it would go: it moves on release.
      if ((home->GetSettings().flags & kSettingsGhostDrag) || !m_frame)
        m_outline.ShowAt(m_accepted ? home->PreviewRect(m_query) : m_query.rect);
      return;
    }
    case Mode::Sizing: {
      const RECT r = SizedRect(screen);
      CDockingFrame* home = HomeFrame();
      // With a home frame and ghost dragging off, the window is sized at every move; otherwise
      // only the outline is, and OnRelease applies the last rectangle.
      if (home && !(home->GetSettings().flags & kSettingsGhostDrag)) {
        m_sizingRect = r;
        if (IsPinned()) {
          home->AutoHide().ResizeActivePane(r);
        } else {
          SetWindowPos(m_hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return;
      }
      m_sizingRect = r;
      m_outline.ShowAt(r);
      return;
    }
    case Mode::None:
      return;
  }
}

void CDockPane::OnRelease(POINT screen) {
  // Read before the last OnPointer, so a press that first passes the drag distance at its release
  // still ends as a click and docks nothing.
  const Mode mode = m_mode;
  // The release point counts as a last move, so the button state, the docking answer or the size
  // belongs to where the pointer was let go.
  OnPointer(screen);
  // Copies are taken because EndTracking clears the button state and the acceptance. It has to run
  // before the actions below, so that they find no capture, outline or mode left.
  const DockQuery query = m_query;
  const bool accepted = m_accepted;
  const LRESULT button = m_buttons.hot;
  const bool onButton = m_buttons.pressed;
  const RECT sized = m_sizingRect;
  EndTracking();
  if (mode == Mode::Button && onButton) {
    if (button == HTCLOSE) SendMessageW(m_hwnd, WM_CLOSE, 0, 0);
    if (button == HTMAXBUTTON) {
      // The slid-out pane's pin button docks it back; the docked pane's pins it.
      CDockingFrame* home = HomeFrame();
      // The bar must still have this pane slid out. A docked pane goes to the OnPinButton hook,
      // which does nothing unless a program replaces it.
      if (IsPinned() && home) {
        if (home->AutoHide().ActivePane() == m_hwnd) home->AutoHide().UnpinActivePane();
      } else {
        OnPinButton();
      }
    }
    return;
  }
  // A slid-out pane is sized through its bar and a floating one directly. After live sizing this
  // applies the last rectangle once more.
  if (mode == Mode::Sizing) {
    CDockingFrame* home = HomeFrame();
    if (IsPinned() && home) {
      home->AutoHide().ResizeActivePane(sized);
    } else if (!m_frame) {
      SetWindowPos(m_hwnd, nullptr, sized.left, sized.top, sized.right - sized.left, sized.bottom - sized.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return;
  }
  if (mode != Mode::Dragging) return;
  CDockingFrame* home = HomeFrame();
  if (accepted && home) {
    // The place comes from the frame's last answer, the width and height from the pane's own
    // stored sizes.
    DockRequest request{m_hwnd,       home->FrameWindow(), kDockRequestKind, query.side, query.index, query.offset,
                        m_info.width, m_info.height};
    SendMessageW(request.frame, WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&request));
    return;
  }
  // A floating pane dropped outside every docking area moves there.
  if (!m_frame)
    SetWindowPos(m_hwnd, nullptr, query.rect.left, query.rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A caption press only prepares a drag; nothing moves until OnPointer sees the drag distance. A
// button press is drawn at once, and its action waits for the release.
bool CDockPane::StartPress(LRESULT hit, POINT at) {
  if (hit == HTCAPTION) {
    RECT w{};
    GetWindowRect(m_hwnd, &w);
    m_mode = Mode::Pressed;
    m_pressAt = at;
    m_grab = POINT{at.x - w.left, at.y - w.top};
    SetCapture(m_hwnd);
    return true;
  }
  if (hit == HTCLOSE || hit == HTMAXBUTTON) {
    m_mode = Mode::Button;
    m_buttons.hot = hit;
    m_buttons.pressed = true;
    PopTip();
    SetCapture(m_hwnd);
    RedrawFrame();
    return true;
  }
  return false;
}

// Ends a press or a drag without changing anything.
void CDockPane::EndTracking() {
  // Read before the mode is reset, since only button modes change the caption's look.
  const bool redraw = m_mode == Mode::Button || m_mode == Mode::Hot;
  if (redraw) PopTip();
  // Must come before ReleaseCapture, which sends WM_CAPTURECHANGED back into this object: with the
  // mode at None that handler does nothing.
  m_mode = Mode::None;
  m_sizingEdge = 0;
  m_buttons.hot = 0;
  m_buttons.pressed = false;
  m_accepted = false;
  m_outline.Hide();
  // A capture that another window has taken is left alone.
  if (GetCapture() == m_hwnd) ReleaseCapture();
  if (redraw) RedrawFrame();
}

// TRUE means the message is dealt with and lResult is its answer; FALSE lets the rest of the
// message map and the default procedure see it.
BOOL CDockPane::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD) {
  // The first message from a window ties the object to it, so no separate attach call is needed.
  if (m_hwnd != hWnd) Bind(hWnd);
  lResult = 0;
  switch (uMsg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (cs && !(cs->style & WS_CHILD)) m_info.floating = RECT{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy};
      return FALSE;
    }
    case WM_WINDOWPOSCHANGED:
      TrackFloatingRect();
      // Left unhandled on purpose: the default procedure makes WM_SIZE and WM_MOVE out of this
      // message.
      return FALSE;
    case WM_DOCK_STATE_CHANGED:
      OnStateChanged();
      return TRUE;
    // Closing hides the pane; answering TRUE keeps the default procedure from destroying the
    // window.
    case WM_CLOSE:
      Hide();
      return TRUE;
    case WM_DESTROY:
      // Tracking ends first, while the window and its tip still exist, because EndTracking pops
      // the tip and releases the capture.
      if (m_mode != Mode::None) EndTracking();
      if (m_tip && IsWindow(m_tip)) DestroyWindow(m_tip);
      m_tip = nullptr;
      if (m_frame) m_frame->Forget(this);
      return FALSE;
    case WM_CANCELMODE:
      if (m_mode != Mode::None) EndTracking();
      return FALSE;
    // The last message a window gets, so FromWindow still finds the pane during WM_DESTROY.
    case WM_NCDESTROY:
      Unbind();
      return FALSE;
    case WM_MOUSEMOVE:
      // Mouse messages are taken only while tracking; at other times the program's own handlers
      // get them.
      if (m_mode == Mode::None) return FALSE;
      OnPointer(ScreenPoint(hWnd, lParam, true));
      return TRUE;
    case WM_LBUTTONUP:
      if (m_mode == Mode::None) return FALSE;
      OnRelease(ScreenPoint(hWnd, lParam, true));
      return TRUE;
    case WM_CAPTURECHANGED:
      // lParam names the window that gains the capture. When that is the pane itself, tracking
      // goes on.
      if (m_mode != Mode::None && reinterpret_cast<HWND>(lParam) != hWnd) {
        const bool button = m_mode == Mode::Button || m_mode == Mode::Hot;
        m_mode = Mode::None;  // the capture is gone already: no release of ours
        EndTracking();
        // With the mode already None, EndTracking neither pops the tip nor redraws, so both are
        // done here for the button modes.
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
  // Pinned is asked first because a pinned pane has a frame too. Whatever gets past these two
  // lines belongs to a docked pane.
  if (IsPinned()) return SlidMessage(hWnd, uMsg, wParam, lParam, lResult);
  if (!m_frame) return IsFloating() ? FloatingMessage(hWnd, uMsg, wParam, lParam, lResult) : FALSE;
  switch (uMsg) {
    case WM_NCCALCSIZE: {
      RECT* r = reinterpret_cast<RECT*>(lParam);  // rgrc[0] comes first
      if (!r) return TRUE;
      // The geometry counts from the window's corner, so it is moved to the proposed rectangle.
      // With a horizontal caption of thickness 16, a proposed 100, 50, 300, 150 leaves the client
      // 101, 67, 299, 149.
      const PaneGeometry g = DockedGeometryOf(static_cast<int>(r->right - r->left), static_cast<int>(r->bottom - r->top));
      *r = RECT{r->left + g.client.left, r->top + g.client.top, r->left + g.client.right, r->top + g.client.bottom};
      return TRUE;
    }
    case WM_NCHITTEST:
      lResult = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return TRUE;
    case WM_NCPAINT: {
      // A window DC has its origin at the window's corner, as PaintFrame expects. The update
      // region in wParam is not used: the whole frame is painted.
      HDC dc = GetWindowDC(hWnd);
      if (!dc) return TRUE;
      PaintFrame(dc);
      ReleaseDC(hWnd, dc);
      return TRUE;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {  // a quick second press on a button is a press too
      const POINT at = ScreenPoint(hWnd, lParam, false);
      // Handled before StartPress, so the second press of a caption double click floats the pane
      // and does not begin another drag.
      if (wParam == HTCAPTION && uMsg == WM_NCLBUTTONDBLCLK) {
        ToggleDocked();
        return TRUE;
      }
      return StartPress(static_cast<LRESULT>(wParam), at) ? TRUE : FALSE;
    }
    default:
      return OwnCaptionMessage(hWnd, uMsg, wParam, lParam, lResult);
  }
}

}  // namespace plat::dock
