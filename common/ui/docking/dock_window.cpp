/*
 * Holds a copy of a dock window's placement (side, index, offset, size, floating rectangle,
 * pinned, visible) beside the live docking window and moves values between the two. LoadState and
 * the SetDockedState and SetFloatingState methods change only the members; ApplyState pushes them
 * to the live window, CaptureState reads them back, and SaveState writes the members as they
 * stand. Reports from the docking window arrive in the OnDockWindow methods and go out as a
 * notification, then an event. Captures are off from construction until ApplyState has run with a
 * client, and off again from BeginClose.
 */
#include "common/ui/docking/dock_window.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/storage/chunk.h"
#include "common/ui/docking/dock_frame.h"
#include "platform/dock/dock.h"
#include "platform/dock/frame.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/comctl/control_codes.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"

namespace {

// WS_CLIPSIBLINGS, WS_CLIPCHILDREN, WS_SYSMENU, WS_THICKFRAME: a top-level until it docks.
constexpr DWORD kDockWindowStyle = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU | WS_THICKFRAME;
constexpr DWORD kCaptionAndFrame = WS_CAPTION | WS_THICKFRAME;  // 0xC40000
constexpr UINT kFitFlags = SWP_NOACTIVATE | SWP_NOZORDER;

// The high bit says the key is down at this moment, whatever point the message queue has reached;
// the other bits are masked off.
bool Down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// "DockOffset" as a number from 0 to 1 and nothing else: the reader's float takes any text, a word as 0.
bool ReadOffset(IChunkReader* reader, float* offset) {
  std::string text;
  if (!reader->ReadString("DockOffset", &text, true)) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  // The reader's locale, when it has one, decides the decimal sign; otherwise the C locale in
  // force does.
  const locale_t locale = reader->GetLocale();
  const float value = locale ? ::strtof_l(begin, &end, locale) : std::strtof(begin, &end);
  // No number at the start, as with a word or an empty text, leaves end at begin. strtof also
  // takes hexadecimal, so "0x1p-1" would pass as 0.5 without the test for x.
  if (end == begin || text.find_first_of("xX") != std::string::npos) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Trailing blanks are allowed but other text is not: "0.5 " passes and "0.5a" fails. strtof
  // reads "nan" as well, and a NaN would slip through both range comparisons, hence isfinite.
  if (*end != '\0' || !std::isfinite(value) || value < 0.0f || value > 1.0f) return false;
  *offset = value;
  return true;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int ClampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The work area of the screen nearest the point (taken within a range no screen reaches, so that the
// distances to the screens stay small numbers).
RECT WorkAreaNear(std::int64_t x, std::int64_t y) {
  constexpr std::int64_t kFar = 1 << 28;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const POINT p{ClampToInt(std::clamp(x, -kFar, kFar)), ClampToInt(std::clamp(y, -kFar, kFar))};
  if (GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST), &info) &&
      info.rcWork.right > info.rcWork.left && info.rcWork.bottom > info.rcWork.top)
    return info.rcWork;
  // The fallback is not empty, so the callers' clamps, whose lower bound for a size is 1, never
  // get an upper bound below it.
  return RECT{0, 0, 640, 480};
}

// A stored floating rectangle as it can be shown, whatever the store held: no larger than the work area
// of the screen nearest its corner, and at least its top-left kReachable pixels on it (a window half off an
// edge stays where the user put it; one beyond every screen comes back), every sum taken in 64 bits.
RECT OnScreen(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height) {
  constexpr std::int64_t kReachable = 32;
  const RECT work = WorkAreaNear(left, top);
  // The size is settled before the position, because the limits for x and y depend on it.
  const std::int64_t w = std::clamp<std::int64_t>(width, 1, std::int64_t(work.right) - work.left);
  const std::int64_t h = std::clamp<std::int64_t>(height, 1, std::int64_t(work.bottom) - work.top);
  // With a work area from 0 to 1920 and a width of 800, x may run from -768 to 1888, which leaves
  // 32 pixels in view at either side. A window narrower than 32 must be in view whole.
  const std::int64_t x = std::clamp<std::int64_t>(left, work.left - (w - std::min(w, kReachable)),
                                                  work.right - std::min(w, kReachable));
  // Unlike the left side, the top gets no allowance: it never lies above the work area, where the
  // caption would be out of reach.
  const std::int64_t y = std::clamp<std::int64_t>(top, work.top, work.bottom - std::min(h, kReachable));
  return RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w), static_cast<LONG>(y + h)};
}

// A docked extent no larger than the work area's along that side.
int DockedExtent(std::int32_t v, bool width) {
  // The point (0, 0) belongs to the primary screen, so that screen sets the limit whichever one
  // the frame is on. A stored width of 5000 on a work area 1920 wide becomes 1920; small values
  // pass unchanged.
  const RECT work = WorkAreaNear(0, 0);
  return static_cast<int>(std::min<std::int64_t>(v, width ? std::int64_t(work.right) - work.left
                                                           : std::int64_t(work.bottom) - work.top));
}

}  // namespace

// The docking object gets a pointer to this one before construction is finished; that works
// because its constructor only stores the pointer.
CVrnDockWindow::CVrnDockWindow() : m_docking(new CVrnDockWindowImpl(static_cast<IVrnDockWindowReports*>(this))) {
  SetBackColor(GetSysColor(COLOR_BTNFACE));
  // This sets the framework window's own handler. The interface method of the same name stores the
  // parent's handler in m_parentActions instead.
  CVrnWindow::SetActionHandler(static_cast<CActionHandler*>(this));
  struct Key {
    int id;
    int key;
    int modifiers;
    void (CVrnDockWindow::*handler)(CVrnAction*);
  };
  // Tab needs two entries because TranslateAccelerator wants the modifiers to match exactly; both
  // lead to OnTabKey, which reads the Shift key itself to find the direction.
  constexpr Key kKeys[] = {{kEscapeAction, VK_ESCAPE, FVIRTKEY, &CVrnDockWindow::OnEscape},
                           {kTabAction, VK_TAB, FVIRTKEY, &CVrnDockWindow::OnTabKey},
                           {kShiftTabAction, VK_TAB, FVIRTKEY | FSHIFT, &CVrnDockWindow::OnTabKey}};
  for (const Key& k : kKeys) {
    CVrnAction* action = NewAction(GetActions(), k.id, -1, false);
    action->SetAccelKey(k.key);
    action->SetAccelModifiers(k.modifiers);
    // The member pointer is copied into the lambda, since k ends with the loop. The captured this
    // is a plain pointer, so the action must not run once the window object is gone.
    action->SetHandler([this, handler = k.handler](CVrnAction* a) { (this->*handler)(a); });
  }
}

CVrnDockWindow::~CVrnDockWindow() {
  // The docking window goes first, while both objects still answer its last messages.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  // The docking object reports to this one through its owner pointer, so it is freed before the
  // notifier that those reports use.
  m_docking.reset();
  m_notifier.Reset();
}

const com::InterfaceEntry* CVrnDockWindow::GetEntries() {
  static const com::InterfaceEntry entries[] = {
      {&uuidof<IVrnDockWindow>(), &com::CastTo<CVrnDockWindow, IVrnDockWindow>},
      {nullptr, nullptr},
  };
  return entries;
}

void CVrnDockWindow::Initialize(const std::wstring& name, CVrnDockFrame* frame) {
  m_name = name;
  // The frame is kept as a plain pointer. As long as it is null, Kit returns null, and Dock,
  // Undock and Pin do nothing.
  m_frame = frame;
  CVrnWindow::SetParent(frame);
}

plat::dock::CDockingFrame* CVrnDockWindow::Kit() const { return m_frame ? m_frame->GetDockFrameImpl() : nullptr; }

// ---- creation and the client

HWND CVrnDockWindow::CreateWindowHandle(HWND parent) {
  if (m_hWnd) return plat::ui::detail::RefuseSecondWindow();
  const std::wstring title = CVrnWindow::GetText();
  HWND hwnd = m_docking->Create(parent, &m_position, title.c_str(), kDockWindowStyle, 0);
  if (!hwnd) return nullptr;
  // Made floating, it docks at the stored place when its caption is double-clicked.
  if (m_dockSide >= 0 && m_dockSide <= 3)
    m_docking->SetDockPlace(m_dockSide, m_dockIndex, m_dockOffset, m_width, m_height);
  // Until SubclassWindow below, size messages do not reach OnSize, so the client is fitted by
  // hand. A client that cannot be created does not stop this window from being made.
  if (m_client && m_client->Create(hwnd)) {
    FitClient();
    ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_client->GetImage()));
  }
  // Without the subclassing the message map would never run, so the half-made window is destroyed
  // and the creation fails as a whole.
  if (!SubclassWindow(hwnd)) {
    ::DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

void CVrnDockWindow::FitClient() {
  HWND client = m_client ? m_client->GetHwnd() : nullptr;
  // CreateWindowHandle calls this before the subclassing, when m_hWnd is still null; the docking
  // object's handle serves until then.
  HWND self = m_hWnd ? m_hWnd : m_docking->m_hWnd;
  if (!client || !self) return;
  RECT r{};
  ::GetClientRect(self, &r);
  ::SetWindowPos(client, nullptr, 0, 0, r.right, r.bottom, kFitFlags);
  m_client->SetVisible(true);
}

void CVrnDockWindow::SetClientWindow(IVrnWindow* client) {
  // Setting the same client again must stop here, or the code below would destroy the window it is
  // about to use.
  if (client == m_client) return;
  if (m_client) {
    m_client->SetVisible(false);
    m_client->Destroy();
  }
  m_client = client;
  if (client) {
    client->AssignLayoutRoots(4, 0);
    if (m_hWnd && client->Create(m_hWnd)) FitClient();
  }
  CVrnWindow::SetText(client ? client->GetText() : std::wstring());
  IconResource().SetIcon(client ? client->GetImage() : nullptr);
  // With no window of its own yet, the branch above has not created the client; CreateWindowHandle
  // does that when this window is made under the frame.
  if (!m_hWnd && m_frame && m_frame->m_hWnd) Create(m_frame->m_hWnd);
}

void CVrnDockWindow::OnTextChanged() {
  // The caption shows the client's text, not one set on this object, and is empty without a
  // client.
  const std::wstring text = m_client ? m_client->GetText() : std::wstring();
  if (m_hWnd) ::SetWindowTextW(m_hWnd, text.c_str());
  CVrnWindow::OnTextChanged();
}

void CVrnDockWindow::OnImageChanged() {
  if (m_hWnd)
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_client ? m_client->GetImage() : nullptr));
  CVrnWindow::OnImageChanged();
}

HWND CVrnDockWindow::SetFocus() { return m_client ? m_client->SetFocus() : CVrnWindow::SetFocus(); }

// ---- visibility and placement

bool CVrnDockWindow::IsDockVisible() {
  if (!m_hWnd) return false;
  // A pinned pane counts as visible even while it is slid in and its window is hidden, so
  // IsWindowVisible alone would not do.
  return m_docking->IsPinned() || ::IsWindowVisible(m_hWnd);
}

bool CVrnDockWindow::SetDockVisible(bool visible) {
  if (m_hWnd) {
    if (visible)
      m_docking->Show();
    else
      m_docking->Hide();
  }
  // Without a window the wish is only recorded, for ApplyState to carry out later. The result is
  // the argument handed back, not the state reached.
  m_visible = visible;
  return visible;
}

bool CVrnDockWindow::IsDocked() { return m_hWnd && m_docking->IsDocked(); }

bool CVrnDockWindow::IsPinned() {
  plat::dock::CDockingFrame* kit = Kit();
  return m_hWnd && kit && kit->IsPinned(m_hWnd);
}

void CVrnDockWindow::SetFloatingRect(const RECT* rect) {
  // While docked, or before the window exists, the call is dropped and m_position stays as it was;
  // SetFloatingState is the way to set the stored rectangle then.
  if (!rect || !m_hWnd || IsDocked()) return;
  m_position = *rect;
  MoveFloating(*rect);
}

void CVrnDockWindow::MoveFloating(const RECT& rect) {
  m_docking->SetFloatingRect(rect);  // also while hidden: it shows there
  SetWindowRect(rect);
}

void CVrnDockWindow::Dock(int side, float offset) {
  plat::dock::CDockingFrame* kit = Kit();
  if (!m_hWnd || !kit) return;
  if (IsDocked()) {
    // Already at that side, the window stays put even if the offset differs. For another side it
    // is floated first and then docked anew.
    if (m_docking->GetDockInfo().side == side) return;
    Float();
  }
  if (m_docking->IsDocked()) kit->Undock(m_hWnd);  // Float could not take it out: out it goes
  // The stored index and size go with the caller's side and offset; the members are not updated
  // here but by the next CaptureState. The request is a local, which is enough because SendMessage
  // returns only after the frame has dealt with it.
  plat::dock::DockRequest request{m_hWnd,     kit->FrameWindow(), plat::dock::kDockRequestKind, side, m_dockIndex,
                                  offset,     m_width,            m_height};
  ::SendMessageW(kit->FrameWindow(), plat::dock::WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&request));
}

void CVrnDockWindow::Undock() {
  plat::dock::CDockingFrame* kit = Kit();
  if (kit && IsDocked()) kit->Undock(m_hWnd);
}

bool CVrnDockWindow::Float() {
  if (!m_hWnd || !IsDocked()) return false;
  return m_docking->Float();
}

bool CVrnDockWindow::Pin() {
  plat::dock::CDockingFrame* kit = Kit();
  if (!m_hWnd || !kit) return false;
  // Docked or not, the kit's pin request takes the window from where it is; its place is kept for unpinning.
  plat::dock::DockRequest request{m_hWnd,       kit->FrameWindow(), plat::dock::kPinRequestKind, m_dockSide, m_dockIndex,
                                  m_dockOffset, m_width,            m_height};
  return ::SendMessageW(kit->FrameWindow(), plat::dock::WM_DOCK_REQUEST, 0, reinterpret_cast<LPARAM>(&request)) == 1;
}

void CVrnDockWindow::SetDockedState(int side, bool pinned, bool visible) {
  SetDockedState(side, pinned);
  m_visible = visible;
}

void CVrnDockWindow::SetDockedState(int side, bool pinned) {
  m_docked = true;
  m_pinned = pinned;
  m_dockSide = side;
  // The index starts over at 0 because the old one counted along the former side; offset, width
  // and height are kept.
  m_dockIndex = 0;
}

void CVrnDockWindow::SetFloatingState(int x, int y, int cx, int cy) {
  m_docked = false;
  m_pinned = false;
  // Kept where it was put (the kit moves a window half off every screen on as it shows), the far sides
  // taken in 64 bits: they stay within the int range.
  m_position = RECT{x, y, ClampToInt(std::int64_t(x) + cx), ClampToInt(std::int64_t(y) + cy)};
}

void CVrnDockWindow::GetMinTrackSize(int* cx, int* cy) {
  if (cx) *cx = m_minTrack.cx;
  if (cy) *cy = m_minTrack.cy;
}

void CVrnDockWindow::ApplyState() {
  // Leaving here also leaves kNoCapture as it is, so a window that has no client yet cannot have
  // its stored placement overwritten by a capture.
  if (!m_client) return;
  if (m_docked) {
    if (m_pinned)
      Pin();
    else
      Dock(m_dockSide, m_dockOffset);
    // Mode 0 is passed in a temporary, so m_transparency keeps the user's choice for when the
    // window floats again.
    ApplyTransparency(VrnDockTransparency{0, m_transparency.value});
  } else {
    Float();
    ApplyTransparency(m_transparency);
    if (m_hWnd) MoveFloating(m_position);
  }
  if (m_hWnd) {
    if (m_visible)
      m_docking->ShowQuietly();
    else
      m_docking->HideQuietly();
  }
  // The report follows the visibility reached, not the one wanted: if no window exists, Hidden is
  // reported even though m_visible is true.
  if (IsDockVisible()) {
    Report(kDockWindowShown, &Shown);
  } else {
    FocusFrame();
    Report(kDockWindowHidden, &Hidden);
  }
  // Cleared last: on a first apply, a CaptureState called from one of the reports above still does
  // nothing and cannot replace the stored placement with a half-applied one.
  m_state &= ~kNoCapture;
}

void CVrnDockWindow::BeginClose() {
  // Set before hiding, so that a later CaptureState does not record the window as hidden.
  // m_visible keeps its value, and a save after this still says whether the window was open.
  m_state |= kNoCapture;
  if (!m_hWnd) return;
  m_docking->HideQuietly();
  if (m_docking->IsPinned()) m_docking->HideQuietly();  // slid in first, then out of its bar
}

void CVrnDockWindow::CaptureState() {
  if ((m_state & kNoCapture) || !m_hWnd) return;
  const plat::dock::DockInfo info = m_docking->GetDockInfo();
  m_visible = IsDockVisible();
  if (!m_visible) return;  // a hidden window keeps its last placement
  m_docked = IsDocked();
  m_pinned = IsPinned();
  if (m_docked) {
    m_dockSide = info.side;
    m_dockIndex = info.index;
    m_dockOffset = info.offset;
    // A pane squeezed below its minimum is stored at the minimum: a height of 40 with a minimum of
    // 110 is kept as 110.
    m_height = std::max<int>(info.height, m_minTrack.cy);
    m_width = std::max<int>(info.width, m_minTrack.cx);
    // The floating rectangle is replaced by the docked size at the origin, so the earlier floating
    // place is no longer in m_position after a docked capture.
    m_position = RECT{0, 0, m_width, m_height};
  } else {
    m_position = info.floating;
    m_width = static_cast<int>(info.floating.right - info.floating.left);
    m_height = static_cast<int>(info.floating.bottom - info.floating.top);
  }
}

// ---- transparency

void CVrnDockWindow::GetTransparency(VrnDockTransparency* transparency) {
  if (transparency) *transparency = m_transparency;
}

void CVrnDockWindow::SetTransparency(const VrnDockTransparency& transparency) {
  // The choice is kept even while docked, where ApplyTransparency changes no styles for modes 1
  // and 2; OnDockWindowDockedChanged applies it once the window floats.
  m_transparency = transparency;
  ApplyTransparency(transparency);
}

void CVrnDockWindow::ApplyTransparency(const VrnDockTransparency& t) {
  if (m_hWnd && IsDocked() && t.mode == 0) {
    // Docked, a window is opaque: what it kept of floating see-through goes.
    const auto ex = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE));
    if (ex & WS_EX_LAYERED) ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex & ~WS_EX_LAYERED));
  } else if (m_hWnd && !IsDocked()) {
    const auto style = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE));
    const auto ex = static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE));
    // Mode 1 takes the low byte of the value as alpha, so 300 becomes 44; mode 2 takes the value
    // as the colour to leave out and drops the caption and frame. The layered style has to be on
    // before the attributes are set, or that call fails. The other two branches put the caption
    // back after mode 2.
    if (t.mode == 1) {
      ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(style | kCaptionAndFrame));
      ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex | WS_EX_LAYERED));
      ::SetLayeredWindowAttributes(m_hWnd, 0, static_cast<BYTE>(t.value & 0xFF), LWA_ALPHA);
    } else if (t.mode == 2) {
      ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(style & ~kCaptionAndFrame));
      ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex | WS_EX_LAYERED));
      ::SetLayeredWindowAttributes(m_hWnd, static_cast<COLORREF>(t.value), 0, LWA_COLORKEY);
    } else {
      ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(style | kCaptionAndFrame));
      // Opaque again first, so that the desktop's window (which keeps the last alpha) shows it so too.
      ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex | WS_EX_LAYERED));
      ::SetLayeredWindowAttributes(m_hWnd, 0, 255, LWA_ALPHA);
      ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(ex & ~WS_EX_LAYERED));
    }
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INVALIDATE);
  }
  // Sent in every case, even when no window exists or no style was touched.
  m_notifier.Notify(this, kDockWindowTransparency);
}

// ---- reports

void CVrnDockWindow::Report(DWORD bit, vrn::CEvent<CWin32Args>* event) {
  m_notifier.Notify(this, bit);
  if (!event) return;
  CWin32Args args;
  args.sender = this;
  event->Fire(&args);
}

void CVrnDockWindow::FocusFrame() {
  // The qualified name makes the call non-virtual, so CVrnWindow's version runs whatever the frame
  // class defines.
  if (m_frame) m_frame->CVrnWindow::SetFocus();
}

void CVrnDockWindow::OnDockWindowHidden() {
  FocusFrame();
  Report(kDockWindowHidden, &Hidden);
}

void CVrnDockWindow::OnDockWindowShown() { Report(kDockWindowShown, &Shown); }
void CVrnDockWindow::OnDockWindowPinned() { Report(kDockWindowDockState, &DockStateChanged); }
void CVrnDockWindow::OnDockWindowFloatRectChanged() { Report(kDockWindowFloatRect, &FloatRectChanged); }
void CVrnDockWindow::OnDockWindowStateChanged() { Report(kDockWindowDockState, &DockStateChanged); }

void CVrnDockWindow::OnDockWindowDockedChanged(bool docked) {
  // Docking makes the window opaque and floating brings the kept choice back. Observers get the
  // transparency notification before the one for the dock state.
  ApplyTransparency(docked ? VrnDockTransparency{0, m_transparency.value} : m_transparency);
  Report(kDockWindowDockState, &DockStateChanged);
}

// ---- keys and commands

bool CVrnDockWindow::TranslateAccelerator(MSG* msg) {
  if (msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN)) {
    const bool shift = Down(VK_SHIFT), control = Down(VK_CONTROL), alt = Down(VK_MENU);
    for (const auto& [id, action] : GetActions()->actions) {
      const int modifiers = action->GetAccelModifiers();
      // Modifiers must match exactly: for Ctrl+Tab, control is true but neither Tab entry has
      // FCONTROL, so both are passed over and the parent's handler is asked. The first match ends
      // the search, so a declined key is not offered to the parent.
      if (!(modifiers & FVIRTKEY) || static_cast<WPARAM>(action->GetAccelKey()) != msg->wParam ||
          ((modifiers & FSHIFT) != 0) != shift || ((modifiers & FCONTROL) != 0) != control ||
          ((modifiers & FALT) != 0) != alt)
        continue;
      // Declined (a control that wants the key has the focus): the key goes on to that control.
      return action->IsEnabled() && action->Execute();
    }
  }
  return m_parentActions && m_parentActions->TranslateAccelerator(msg);
}

bool CVrnDockWindow::Execute(int id) {
  if (CActionHandler::Execute(id)) return true;
  return m_parentActions && m_parentActions->Execute(id);
}

void CVrnDockWindow::OnEscape(CVrnAction*) {
  if (m_closeHandler && m_closeHandler->OnEscape()) return;
  if (!IsDockVisible()) return;
  // A floating or pinned window is hidden by Escape; one docked in place stays open and only gives
  // the focus to the frame.
  if (!IsDocked() || IsPinned()) SetDockVisible(false);
  if (!IsPinned() && m_frame) FocusFrame();
}

void CVrnDockWindow::OnTabKey(CVrnAction* action) {
  HWND focus = ::GetFocus();
  // The focused control is asked whether it wants Tab for itself, as a multi-line edit does.
  // Clearing handled then makes the action decline, and the key reaches the control as an ordinary
  // message.
  const auto code = static_cast<UINT>(::SendMessageW(focus, WM_GETDLGCODE, VK_TAB, 0));
  if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) {
    action->GetExecuteContext().handled = false;
    return;
  }
  if (HWND next = ::GetNextDlgTabItem(m_hWnd, focus, Down(VK_SHIFT) ? TRUE : FALSE)) ::SetFocus(next);
}

// ---- the message map

void CVrnDockWindow::OnClose() {
  if (!m_closeHandler || m_closeHandler->CanClose()) {
    m_docking->HideQuietly();
    if (m_docking->IsPinned()) m_docking->HideQuietly();  // a slid-out pane leaves its bar as well
    FocusFrame();
    Report(kDockWindowHidden, &Hidden);
  }
  // Read back from the window, so a close that the handler refused leaves the window recorded as
  // visible.
  m_visible = IsDockVisible();
}

LRESULT CVrnDockWindow::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&) {
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  // The brush is made anew each time, as the effective colour may have changed, and deleted after
  // use. Returning 1 tells Windows that the background is done.
  HBRUSH brush = CreateSolidBrush(GetEffectiveBackColor());
  FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
  DeleteObject(brush);
  return 1;
}

LRESULT CVrnDockWindow::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  // The layer keeps no window regions: there is none to take away.
  HWND client = m_client ? m_client->GetHwnd() : nullptr;
  if (client) {
    RECT r{};
    ::GetClientRect(m_hWnd, &r);
    ::SetWindowPos(client, nullptr, 0, 0, r.right, r.bottom, kFitFlags);
  }
  return 0;
}

LRESULT CVrnDockWindow::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&) {
  OnClose();
  return 0;
}

LRESULT CVrnDockWindow::OnSetFocusMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_client) m_client->SetFocus();
  // The message goes on to the remaining handlers and the default processing as well.
  handled = FALSE;
  return 0;
}

LRESULT CVrnDockWindow::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  if (!info) return 0;
  SIZE minimum = m_minTrack;
  // A minimum of 0 by 0, as ResetMinTrackSize leaves it, means that the client's measured size
  // decides.
  if (minimum.cx == 0 && minimum.cy == 0) {
    IVrnLayoutableItem* item = m_client ? m_client->GetLayoutableItem() : nullptr;
    if (item) {
      SIZE measured{};
      item->GetMeasuredSize(&measured);
      RECT r{0, 0, measured.cx, measured.cy};
      ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
      // The measured size is a client area, and the adjustment moves the left and top edges below
      // zero: 200 wide with 8 pixel borders becomes -8 to 208, so the difference, 216, is the
      // window's width.
      minimum = SIZE{r.right - r.left, r.bottom - r.top};
    }
  }
  info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
  return 0;
}

// ---- the stored placement

std::uint32_t CVrnDockWindow::GetDockCode() {
  // Packs the place into 32 bits: the inverted side in the top two, 14 bits of index, 16 bits of
  // offset. Side 0, index 2 and offset 1.0 give 0xC002FFFF; side 3, index 0 and offset 0.5 give
  // 0x00007FFF.
  const auto side = static_cast<std::uint32_t>(~m_dockSide & 3) << 30;
  const auto index = (static_cast<std::uint32_t>(m_dockIndex) & 0x3FFF) << 16;
  // SetDockOffset stores what it is given, and converting a NaN or an out-of-range float to an
  // integer is undefined, so the offset is brought into range first.
  const float offset = std::isfinite(m_dockOffset) ? std::clamp(m_dockOffset, 0.0f, 1.0f) : 0.0f;
  return side | index | (static_cast<std::uint32_t>(offset * 65535.0f) & 0xFFFF);
}

bool CVrnDockWindow::LoadState(IChunkReader* reader) {
  if (!reader) return true;
  std::int32_t v = 0;
  if (reader->ReadInt("Visible", &v)) m_visible = v != 0;
  // Read before the rest because it decides which group of keys is looked at; the members of the
  // other group keep their values.
  if (reader->ReadInt("IsDocked", &v)) m_docked = v != 0;
  // Values the kit cannot place are taken as missing: the member keeps what it had.
  if (m_docked) {
    if (reader->ReadInt("DockSide", &v) && v >= 0 && v <= 3) m_dockSide = v;
    if (reader->ReadInt("DockIndex", &v) && v >= 0) m_dockIndex = v;
    if (reader->ReadInt("Height", &v) && v >= 1) m_height = DockedExtent(v, false);
    if (reader->ReadInt("Width", &v) && v >= 1) m_width = DockedExtent(v, true);
    // A stored pin is ignored when the window may not be pinned, so pinnability has to be set
    // before loading.
    if (IsPinnable()) {
      if (reader->ReadInt("IsPinned", &v)) m_pinned = v != 0;
    } else {
      m_pinned = false;
    }
    float offset = 0;
    if (ReadOffset(reader, &offset)) m_dockOffset = offset;
  } else {
    RECT r{};
    // Empty and inverted rectangles are refused. The differences are taken in 64 bits because
    // edges at -2000000000 and 2000000000 are further apart than an int can hold.
    if (reader->ReadRect("Position", &r) && r.right > r.left && r.bottom > r.top)
      m_position = OnScreen(r.left, r.top, std::int64_t(r.right) - r.left, std::int64_t(r.bottom) - r.top);
    if (reader->ReadInt("Transparency", &v)) {
      // The mode is kept as read; for a floating window, ApplyTransparency treats anything but 1
      // and 2 as opaque.
      m_transparency.mode = v;
      if (v == 2) {
        COLORREF key = 0;
        if (reader->ReadColour("TransparencyColorKey", &key)) m_transparency.value = key;
      } else if (v == 1) {
        std::int32_t alpha = 0;
        if (reader->ReadInt("TransparencyAlpha", &alpha)) m_transparency.value = static_cast<std::uint32_t>(alpha);
      }
    }
  }
  return true;
}

void CVrnDockWindow::SaveState(IChunkWriter* writer) {
  if (!writer) return;
  writer->WriteInt("Visible", m_visible ? 1 : 0);
  writer->WriteInt("IsDocked", m_docked ? 1 : 0);
  // Writes the same groups that LoadState reads: the docked keys or the floating ones, never both.
  // Current values need a CaptureState first.
  if (m_docked) {
    writer->WriteInt("IsPinned", m_pinned ? 1 : 0);
    writer->WriteFloat("DockOffset", m_dockOffset, false);
    writer->WriteInt("DockSide", m_dockSide);
    writer->WriteInt("DockIndex", m_dockIndex);
    writer->WriteInt("Height", m_height);
    writer->WriteInt("Width", m_width);
    return;
  }
  writer->WriteRect("Position", &m_position);
  // Opaque is stored as no key at all, and LoadState then leaves the mode as it stands.
  if (m_transparency.mode == 0) return;
  writer->WriteInt("Transparency", m_transparency.mode);
  if (m_transparency.mode == 2) writer->WriteColour("TransparencyColorKey", static_cast<COLORREF>(m_transparency.value));
  if (m_transparency.mode == 1) writer->WriteInt("TransparencyAlpha", static_cast<std::int32_t>(m_transparency.value));
}
