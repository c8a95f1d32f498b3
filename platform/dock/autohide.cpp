// The auto-hide bars: pinning and unpinning panes, the bars' and tabs'
// layout, the slide out of a bar and the timer that slides a pane back.
#include <algorithm>

#include "platform/base/clock.h"
#include "platform/dock/frame.h"
#include "platform/dock/pin_float_painter.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace plat::dock {

namespace {

int Width(const RECT& r) { return static_cast<int>(r.right - r.left); }
int Height(const RECT& r) { return static_cast<int>(r.bottom - r.top); }
// Left and top count as inside, right and bottom do not, so an empty rectangle holds no point.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

// ---- pinning, on the frame

bool CDockingFrame::PinPane(HWND hwnd, int side, int width) {
  // The pane can come from another frame, a bar here, a dock row here, or outside. A successful
  // Undock clears m_frame, so a pane from another frame goes on through the last branch like one
  // from outside.
  CDockPane* pane = CDockPane::FromWindow(hwnd);
  if (!m_frame || m_destroying || !pane || side < 0 || side > 3 || !IsWindow(hwnd)) return false;
  if (pane->m_frame && pane->m_frame != this) pane->m_frame->Undock(hwnd);
  if (pane->m_frame == this && pane->m_pinned) {
    // Already on this side: the call succeeds and the width asked for is not looked at.
    if (m_autoHide.SideOf(hwnd) == side) return true;
    if (m_autoHide.m_active == hwnd) m_autoHide.HideActivePane();
    m_autoHide.Remove(pane);
  } else if (pane->m_frame == this) {
    Remove(pane);  // its place stays in the pane's information, for unpinning
  } else {
    // Saved in this branch alone: a pane coming from a row or a bar here already has the child
    // style, and saving that would lose the style Undock and Unpin put back.
    pane->m_undockedStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    ShowWindow(hwnd, SW_HIDE);
    // SetParent does not change these bits itself, so the popup style has to give way to the child
    // style before the window gets its new parent.
    SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((pane->m_undockedStyle & ~(WS_POPUP | WS_VISIBLE)) | WS_CHILD));
  }
  ShowWindow(hwnd, SW_HIDE);
  // The frame itself becomes the parent, not a dock site, because SlideRect gives the pane's place
  // in the frame's client coordinates.
  if (GetAncestor(hwnd, GA_PARENT) != m_frame) ::SetParent(hwnd, m_frame);
  pane->m_frame = this;
  pane->m_pinned = true;
  pane->m_lastFrame = m_frame;
  pane->m_remembered = pane->m_rememberedPin = false;
  pane->m_info.side = side;
  // The depth has a floor of 24 pixels, so a request of 10 is stored as 24. The tab stays empty
  // until UpdateLayout below runs the bars' Layout.
  m_autoHide.Add(pane, side, std::max(kMinRowThickness, width));
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  UpdateLayout(false);
  return true;
}

bool CDockingFrame::Unpin(HWND hwnd, bool dock) {
  CDockPane* pane = CDockPane::FromWindow(hwnd);
  if (!pane || pane->m_frame != this || !pane->m_pinned) return false;
  if (m_autoHide.m_active == hwnd) m_autoHide.HideActivePane();
  m_autoHide.Remove(pane);
  if (dock) {
    // m_pinned is still set when Place runs. Place therefore takes the pane for one this frame
    // already holds: it clears the flag itself and does not overwrite the saved undocked style
    // with the child style.
    const DockInfo& at = pane->m_info;
    // Docked back quietly: the caller reports the change of state once.
    return Place(DockRequest{hwnd, m_frame, kDockRequestKind, at.side, at.index, at.offset, at.width, at.height},
                 true);
  }
  // Out of every bar, the pane is the hidden top-level it was before it was docked or pinned.
  pane->m_pinned = false;
  pane->m_frame = nullptr;
  ShowWindow(hwnd, SW_HIDE);
  // The saved style can hold WS_VISIBLE from the time the pane was taken in; without the mask the
  // window would be marked visible again right after being hidden.
  SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(pane->m_undockedStyle & ~WS_VISIBLE));
  ::SetParent(hwnd, nullptr);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  UpdateLayout(false);
  return true;
}

// ---- the manager

// A member of the derived frame, it goes before the kit frame: its panes are let go here, untouched.
CAutoHideManager::~CAutoHideManager() {
  // The timers go first, as StopTimers needs m_frame to find the window they were set on.
  StopTimers();
  for (auto& bar : m_bars) {
    for (Pinned& entry : bar) {
      entry.pane->m_frame = nullptr;
      entry.pane->m_pinned = false;
    }
    bar.clear();
  }
  m_active = nullptr;
  m_frame = nullptr;
}

// Looks the window up in the four bars. *side is written on a hit alone, so SideOf can start from
// -1. The pointer leads into a bar's vector and must not be kept across an Add or Remove.
const CAutoHideManager::Pinned* CAutoHideManager::Find(HWND pane, int* side) const {
  for (int s = 0; s < 4; ++s)
    for (const Pinned& p : m_bars[s])
      if (p.pane->PaneWindow() == pane) {
        if (side) *side = s;
        return &p;
      }
  return nullptr;
}

int CAutoHideManager::SideOf(HWND pane) const {
  int side = -1;
  Find(pane, &side);
  return side;
}

// Does not check the side or look for a duplicate: PinPane has refused sides outside 0..3 and
// taken the pane off its old bar by then.
void CAutoHideManager::Add(CDockPane* pane, int side, int width) {
  m_bars[side].push_back(Pinned{pane, width, RECT{}});
}

// Stops at the first match, since a pane stands in one bar at most. The pane's flags, its window
// and the new layout are left to the caller.
bool CAutoHideManager::Remove(CDockPane* pane) {
  for (auto& bar : m_bars) {
    auto it = std::find_if(bar.begin(), bar.end(), [&](const Pinned& p) { return p.pane == pane; });
    if (it == bar.end()) continue;
    bar.erase(it);
    return true;
  }
  return false;
}

bool CAutoHideManager::Empty() const {
  return std::all_of(std::begin(m_bars), std::end(m_bars), [](const auto& bar) { return bar.empty(); });
}

int CAutoHideManager::BarThickness(int side) const {
  if (side < 0 || side > 3 || m_bars[side].empty()) return 0;
  return PinFloatPainter().AutoHideBarThickness();
}

std::vector<HWND> CAutoHideManager::PinnedPanes(int side) const {
  std::vector<HWND> panes;
  if (side < 0 || side > 3) return panes;
  for (const Pinned& p : m_bars[side]) panes.push_back(p.pane->PaneWindow());
  return panes;
}

RECT CAutoHideManager::BarRect(int side) const { return side < 0 || side > 3 ? RECT{} : m_barRects[side]; }

RECT CAutoHideManager::TabRect(HWND pane) const {
  const Pinned* p = Find(pane);
  return p ? p->tab : RECT{};
}

HWND CAutoHideManager::TabAt(POINT client) const {
  for (const auto& bar : m_bars)
    for (const Pinned& p : bar)
      if (Inside(p.tab, client)) return p.pane->PaneWindow();
  return nullptr;
}

// Cuts the bars off the outer rectangle and leaves the rest in m_inside. With 24-pixel bars at the
// top and left of an 800 by 600 area, the top bar is (24, 0, 800, 24), the left one (0, 24, 24,
// 600) and the inside (24, 24, 800, 600).
void CAutoHideManager::Layout(const RECT& outer) {
  RECT r = outer;
  const int top = BarThickness(kSideTop), bottom = BarThickness(kSideBottom);
  const int left = BarThickness(kSideLeft), right = BarThickness(kSideRight);
  // The top and bottom bars run between the side bars; the side bars take the whole height between them.
  m_barRects[kSideTop] = top ? RECT{r.left + left, r.top, r.right - right, r.top + top} : RECT{};
  m_barRects[kSideBottom] = bottom ? RECT{r.left + left, r.bottom - bottom, r.right - right, r.bottom} : RECT{};
  r.top += top;
  r.bottom = std::max(r.top, r.bottom - bottom);
  m_barRects[kSideLeft] = left ? RECT{r.left, r.top, r.left + left, r.bottom} : RECT{};
  m_barRects[kSideRight] = right ? RECT{r.right - right, r.top, r.right, r.bottom} : RECT{};
  r.left += left;
  r.right = std::max(r.left, r.right - right);
  m_inside = r;

  for (int side = 0; side < 4; ++side) {
    auto& bar = m_bars[side];
    if (bar.empty()) continue;
    const bool horizontal = !IsLeftRightSide(side);
    const RECT b = m_barRects[side];
    // The tab area: the bar less a pixel on both long sides and 3 at both ends.
    const int start = (horizontal ? b.left : b.top) + 3;
    const int length = std::max(0, (horizontal ? Width(b) : Height(b)) - 6);
    std::vector<int> lengths;
    int sum = 0;
    for (const Pinned& p : bar) {
      lengths.push_back(std::max(1, PinFloatPainter().TabLength(p.pane->PaneWindow(), horizontal)));
      sum += lengths.back();
    }
    // Too long together: the widest are cut down evenly until all fit, the gaps counted.
    const int room = std::max(static_cast<int>(bar.size()), length - 5 - static_cast<int>(bar.size() - 1));
    // Each round brings the widest tabs down to the next widest, or by just what is still too
    // much. Lengths 100, 60 and 40 in a room of 150: the first round cuts 40 from the 100, the
    // second 5 from both 60s, giving 55, 55 and 40.
    while (sum > room) {
      const int widest = *std::max_element(lengths.begin(), lengths.end());
      int second = 0, count = 0;
      for (int l : lengths) {
        if (l == widest) ++count;
        else second = std::max(second, l);
      }
      // The first limit stops at the next length or at 1; the second is the excess shared among
      // the widest, rounded up so that a last odd pixel is cut too.
      const int cut = std::min(widest - std::max(second, 1), (sum - room + count - 1) / count);
      if (cut <= 0) break;
      for (int& l : lengths)
        if (l == widest) l -= cut;
      sum -= cut * count;
    }
    int at = start;
    for (std::size_t i = 0; i < bar.size(); ++i) {
      const int l = lengths[i];
      bar[i].tab = horizontal ? RECT{at, b.top + 1, at + l, b.bottom - 1} : RECT{b.left + 1, at, b.right - 1, at + l};
      at += l + 1;
    }
  }
}

void CAutoHideManager::Paint(HDC dc) const {
  IPinFloatPainter& painter = PinFloatPainter();
  for (int side = 0; side < 4; ++side) {
    if (m_bars[side].empty()) continue;
    // The top and bottom bars' background reaches over the corners beside the side bars.
    RECT back = m_barRects[side];
    if (!IsLeftRightSide(side)) {
      back.left -= BarThickness(kSideLeft);
      back.right += BarThickness(kSideRight);
    }
    painter.PaintAutoHideBar(dc, back, side);
    for (const Pinned& p : m_bars[side])
      painter.PaintAutoHideTab(dc, p.tab, side, p.pane->PaneWindow(), p.pane->PaneWindow() == m_active);
  }
}

RECT CAutoHideManager::SlideRect(HWND pane) const {
  int side = -1;
  const Pinned* p = Find(pane, &side);
  if (!p) return RECT{};
  const RECT& r = m_inside;
  // The stored width is the depth away from the bar, so a height for top and bottom bars. It is
  // capped here and not in the entry, so a pane squeezed by a small frame gets its depth back when
  // the frame grows.
  const int depth = std::min(p->width, IsLeftRightSide(side) ? Width(r) : Height(r));
  switch (side) {
    case kSideLeft:
      return RECT{r.left, r.top, r.left + depth, r.bottom};
    case kSideRight:
      return RECT{r.right - depth, r.top, r.right, r.bottom};
    case kSideTop:
      return RECT{r.left, r.top, r.right, r.top + depth};
    default:
      return RECT{r.left, r.bottom - depth, r.right, r.bottom};
  }
}

bool CAutoHideManager::SlideOut(HWND pane) {
  if (!m_frame || !Find(pane)) return false;
  // Must come before m_active is set: hiding also stops both timers, which are started afresh
  // below.
  if (m_active && m_active != pane) HideActivePane();
  const HWND frame = m_frame->FrameWindow();
  m_active = pane;
  const bool animated = (m_frame->GetSettings().flags & kSettingsFullWindowEffects) != 0;
  m_sliding = animated;
  m_slideStart = plat::Clock().NowMs();
  if (animated) {
    // The first step runs before the pane is shown, so it appears at the start of its slide and
    // not at its former place and size.
    Step();
    SetTimer(frame, kSlideTimer, kSlideStepMs, nullptr);
  } else {
    const RECT to = SlideRect(pane);
    SetWindowPos(pane, HWND_TOP, to.left, to.top, Width(to), Height(to), SWP_NOACTIVATE);
  }
  // Shown without activation: a pointer passing over a tab must not take the focus.
  ShowWindow(pane, SW_SHOWNA);
  SetTimer(frame, kHideTimer, kHideCheckMs, nullptr);
  InvalidateRect(frame, nullptr, TRUE);  // the active tab
  return true;
}

// One step of the slide: the pane grows out of its bar by the share of the slide's time gone.
void CAutoHideManager::Step() {
  if (!m_active || !m_frame) return;
  const RECT to = SlideRect(m_active);
  // Capped at the slide's length, so a late timer message still ends at exactly the full depth.
  const std::uint64_t gone = std::min<std::uint64_t>(plat::Clock().NowMs() - m_slideStart, kSlideMs);
  const int side = SideOf(m_active);
  const int full = IsLeftRightSide(side) ? Width(to) : Height(to);
  // The product is formed in 64 bits. A pane 200 deep stands at 100 when half the slide's time is
  // gone.
  const int depth = static_cast<int>(full * static_cast<std::int64_t>(gone) / kSlideMs);
  RECT r = to;
  switch (side) {
    case kSideLeft:
      r.right = r.left + depth;
      break;
    case kSideRight:
      r.left = r.right - depth;
      break;
    case kSideTop:
      r.bottom = r.top + depth;
      break;
    default:
      r.top = r.bottom - depth;
      break;
  }
  SetWindowPos(m_active, HWND_TOP, r.left, r.top, Width(r), Height(r), SWP_NOACTIVATE);
  // From here on UpdateLayout places the pane again, which it leaves alone while m_sliding is set.
  // The hide timer runs on.
  if (gone >= kSlideMs) {
    m_sliding = false;
    KillTimer(m_frame->FrameWindow(), kSlideTimer);
  }
}

bool CAutoHideManager::HideActivePane() {
  if (!m_active) return false;
  const HWND pane = m_active;
  // Cleared before the window is hidden, so whatever the hide sets off already finds no active
  // pane.
  m_active = nullptr;
  StopTimers();
  if (IsWindow(pane)) ShowWindow(pane, SW_HIDE);
  if (m_frame && m_frame->FrameWindow()) InvalidateRect(m_frame->FrameWindow(), nullptr, TRUE);
  return true;
}

void CAutoHideManager::StopTimers() {
  m_sliding = false;
  if (!m_frame || !m_frame->FrameWindow() || !IsWindow(m_frame->FrameWindow())) return;
  KillTimer(m_frame->FrameWindow(), kSlideTimer);
  KillTimer(m_frame->FrameWindow(), kHideTimer);
}

void CAutoHideManager::OnTimer(UINT_PTR id) {
  // KillTimer does not take back a WM_TIMER that is already queued, so a message can arrive after
  // the pane was hidden.
  if (!m_active) {
    StopTimers();
    return;
  }
  if (id == kSlideTimer) {
    Step();
    return;
  }
  // The hide check: the pointer outside the pane and its tab, the focus outside the pane.
  POINT cursor{};
  GetCursorPos(&cursor);
  RECT pane{};
  GetWindowRect(m_active, &pane);
  // The tab is kept in client coordinates and the cursor comes in screen coordinates, so the
  // rectangle is mapped before the test.
  RECT tab = TabRect(m_active);
  MapWindowPoints(m_frame->FrameWindow(), nullptr, reinterpret_cast<POINT*>(&tab), 2);
  const HWND focus = GetFocus();
  const bool focused = focus && (focus == m_active || IsChild(m_active, focus));
  CDockPane* object = CDockPane::FromWindow(m_active);
  const bool busy = object && object->m_mode != CDockPane::Mode::None;  // its edge or a button is being dragged
  if (Inside(pane, cursor) || Inside(tab, cursor) || focused || busy) return;
  HideActivePane();
}

// Takes the size alone from the screen rectangle; the position follows from the bar. A pane from
// the right bar dragged to 300 across stores 300 in its entry and in m_info.width, which is what
// Unpin docks it with.
void CAutoHideManager::ResizeActivePane(const RECT& screen) {
  if (!m_active || !m_frame || IsEmpty(screen)) return;
  int side = -1;
  if (!Find(m_active, &side)) return;
  for (Pinned& p : m_bars[side])
    if (p.pane->PaneWindow() == m_active) {
      p.width = std::max(kMinRowThickness, IsLeftRightSide(side) ? Width(screen) : Height(screen));
      (IsLeftRightSide(side) ? p.pane->m_info.width : p.pane->m_info.height) = p.width;
    }
  const RECT to = SlideRect(m_active);
  SetWindowPos(m_active, HWND_TOP, to.left, to.top, Width(to), Height(to), SWP_NOACTIVATE);
}

bool CAutoHideManager::UnpinActivePane() {
  if (!m_active) return false;
  return UnpinPane();
}

bool CAutoHideManager::UnpinPane() {
  const HWND pane = m_active;
  if (!pane || !m_frame) return false;
  return m_frame->Unpin(pane, true);
}

}  // namespace plat::dock
