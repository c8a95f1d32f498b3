/*
 * Keeps a bar between two panes and remembers its place both as a pixel position and as a share of
 * the extent, where -1 means unknown and is worked out from the other value on the next read.
 * Setters, drags and size changes alter these values and then call UpdateLayout, which takes each
 * pane's rectangle from GetChildRect and moves the windows in one batch. A change of the
 * single-pane state goes to that layout directly or through a worker whose frames come back as
 * messages and are applied on the window's own thread. The panes' minimum sizes must be measured
 * before a position is clamped, and the worker must have ended before the window or the panes go.
 */
#include "common/ui/controls/splitter.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "common/app/async_execute.h"
#include "common/ui/controls/panel.h"
#include "common/ui/core/gradient.h"
#include "common/ui/core/startup_values.h"
#include "common/ui/core/theme.h"
#include "common/ui/core/value_animator.h"
#include "platform/base/thread.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"

namespace vrn::ui::controls {

// Only the value curve is computed, with t taken as the progress itself. Halfway through the time,
// t = 0.5 gives 0.1575 + 0.375 + 0.125 = 0.6575, so about two thirds of the way is already
// covered.
double SplitterEase(double t) {
  const double u = 1 - t;
  return 3 * 0.42 * t * u * u + 3 * t * t * u + t * t * t;
}

bool StepEased(CValueAnimator& animator, double start) {
  if (!animator.Clock().Tick()) return true;
  const double elapsed = static_cast<double>(animator.Clock().GetRunningTime()) - start;
  const int duration = animator.GetDuration();
  // At exactly the full duration the curve already yields the target but the step still reports
  // more to come; the next tick ends it. A duration of 0 or less ends here too, before the
  // division below.
  if (duration <= 0 || elapsed > duration) {
    animator.SetCurrent(animator.GetTo());
    return false;
  }
  const double span = static_cast<double>(animator.GetTo()) - animator.GetFrom();
  // Truncation is toward the start value in both directions: halfway from 100 to 300 is 100 + 131
  // = 231, and halfway from 300 to 100 is 300 - 131 = 169.
  animator.SetCurrent(animator.GetFrom() + static_cast<int>(std::trunc(span * SplitterEase(elapsed / duration))));
  return true;
}

}  // namespace vrn::ui::controls

namespace {

// Carried in bit 0 of the frame message's wParam, so it must stay a single bit below the
// generation.
constexpr UINT kAnimationEnd = 1;
constexpr std::uint32_t kFrameRate = 30;

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// The right and bottom edges lie outside, as is usual for a RECT, so a zone from 100 to 104 takes
// the pixels 100 to 103.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

CVrnSplitter::CVrnSplitter() : m_barCursor(LoadCursorW(nullptr, IDC_SIZENS)), m_barColor(g_clrSplitterBar) {
  SetBackColor(GetSysColor(COLOR_BTNFACE));
  // Clipping the children keeps the background erase off the panes, and the control-parent style
  // lets dialog keyboard navigation step into them.
  SetStyle(GetStyle() | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  SetExStyle(GetExStyle() | WS_EX_CONTROLPARENT);
  SetAlignX(3);
  SetAlignY(3);
  SetWeightX(1);
  SetWeightY(1);
}

CVrnSplitter::~CVrnSplitter() {
  // The worker uses members of this object, so it has to end before anything else is torn down.
  StopAnimation();
  if (m_pane1) m_pane1->Delete();
  if (m_pane2) m_pane2->Delete();
  m_pane1 = m_pane2 = nullptr;
  ButtonUpEvent.Clear();
  DragEvent.Clear();
  AnimationDoneEvent.Clear();
}

CVrnVSplitterPanel::CVrnVSplitterPanel() { SetVertical(true); }

// ---- Panes -------------------------------------------------------------------

IVrnWindow* CVrnSplitter::ReplacePane(IVrnWindow*& slot, IVrnWindow* pane) {
  IVrnWindow* old = slot;
  // Setting the same pane again changes nothing; the pointer returned is then still the pane in
  // use, not one handed back.
  if (old == pane) return old;
  if (old) {
    old->Destroy();
    ReleaseChild(old);
  }
  slot = pane;
  if (pane) {
    AdoptChild(pane);
    // Without a window yet, the pane's own window is created later by OnAttach.
    if (m_hWnd) pane->Create(m_hWnd);
  }
  UpdateLayout(false);
  return old;
}

IVrnWindow* CVrnSplitter::SetPane1(IVrnWindow* pane) { return ReplacePane(m_pane1, pane); }
IVrnWindow* CVrnSplitter::SetPane2(IVrnWindow* pane) { return ReplacePane(m_pane2, pane); }

int CVrnSplitter::AddChild(IVrnWindow* child) {
  IVrnLayoutableItem* item = child ? child->GetLayoutableItem() : nullptr;
  if (!item) return 0;
  switch (m_vertical ? item->GetLayoutColumn() : item->GetRow()) {
    case 0: SetPane1(child); return 0;
    case 1: SetPane2(child); return 1;
    default: return 0;
  }
}

int CVrnSplitter::InsertChild(int, IVrnWindow*) { return 0; }

void CVrnSplitter::RemoveChild(IVrnWindow* child) {
  IVrnLayoutableItem* item = child ? child->GetLayoutableItem() : nullptr;
  if (!item) return;
  const int which = m_vertical ? item->GetLayoutColumn() : item->GetRow();
  if (which == 0) SetPane1(nullptr);
  else if (which == 1) SetPane2(nullptr);
}

int CVrnSplitter::GetChildCount() { return (m_pane1 ? 1 : 0) + (m_pane2 ? 1 : 0); }

bool CVrnSplitter::FindChild(IVrnWindow* child, int& index) {
  if (!child) return false;
  if (child == m_pane1) index = 0;
  else if (child == m_pane2) index = 1;
  else return false;
  return true;
}

IVrnWindow* CVrnSplitter::GetChild(int index) {
  // A lone pane 2 is also reached at index 0, so that a walk from 0 up to GetChildCount finds it.
  if (index == 0) return m_pane1 ? m_pane1 : m_pane2;
  return index == 1 ? m_pane2 : nullptr;
}

int CVrnSplitter::GetRowCount() { return m_vertical ? 1 : 2; }
int CVrnSplitter::GetColumnCount() { return m_vertical ? 2 : 1; }
// The second pane is cell (1, 0) with a vertical bar and cell (0, 1) with a horizontal one, so
// anything but (0, 0) means pane 2.
IVrnWindow* CVrnSplitter::GetCellWindow(int column, int row) { return column != 0 || row != 0 ? m_pane2 : m_pane1; }
bool CVrnSplitter::GetCellRect(int column, int row, RECT& rect) { return GetChildRect(GetCellWindow(column, row), rect); }
bool CVrnSplitter::IsContainer() { return false; }

// Only panes that are shown are offered the focus, pane 1 first; if none takes it, the splitter's
// own window does.
HWND CVrnSplitter::SetFocus() {
  HWND focused = nullptr;
  if (m_singlePane == 1) {
    focused = m_pane1 ? m_pane1->SetFocus() : nullptr;
  } else if (m_singlePane == 2) {
    focused = m_pane2 ? m_pane2->SetFocus() : nullptr;
  } else {
    focused = m_pane1 ? m_pane1->SetFocus() : nullptr;
    if (!focused && m_pane2) focused = m_pane2->SetFocus();
  }
  return focused ? focused : ImplBase::SetFocus();
}

void CVrnSplitter::SetEnabled(bool enabled) {
  ImplBase::SetEnabled(enabled);
  if (m_pane1) m_pane1->SetEnabled(enabled);
  if (m_pane2) m_pane2->SetEnabled(enabled);
}

void CVrnSplitter::AssignLayoutRoots(int interval, int depth) {
  if (m_pane1) m_pane1->AssignLayoutRoots(interval, depth + 1);
  if (m_pane2) m_pane2->AssignLayoutRoots(interval, depth + 1);
}

void CVrnSplitter::OnAttach(HWND hwnd) {
  if (m_pane1) m_pane1->Create(hwnd);
  if (m_pane2) m_pane2->Create(hwnd);
}

void CVrnSplitter::OnDetach() {
  StopAnimation();  // its frames would go to a window that is going
  if (m_pane1) m_pane1->Destroy();
  if (m_pane2) m_pane2->Destroy();
}

// ---- Measuring -----------------------------------------------------------------

void CVrnSplitter::InvalidateLayout() {
  ImplBase::InvalidateLayout();
  for (IVrnWindow* pane : {m_pane1, m_pane2})
    if (IVrnLayoutableItem* item = pane ? pane->GetLayoutableItem() : nullptr) item->InvalidateLayout();
}

void CVrnSplitter::ResetMeasure() {
  // Both minima are measured even when one pane is shown alone, because clamping and size changes
  // use them once both panes are back.
  m_min1 = m_min2 = SIZE{0, 0};
  if (!m_pane1 && !m_pane2) {
    ImplBase::ResetMeasure();
    return;
  }
  auto measure = [](IVrnWindow* pane, SIZE& size) {
    IVrnLayoutableItem* item = pane ? pane->GetLayoutableItem() : nullptr;
    if (!item) return;
    item->ResetMeasure();
    item->GetMeasuredSize(&size);
  };
  measure(m_pane1, m_min1);
  measure(m_pane2, m_min2);
  if (m_singlePane == 1) {
    m_measured = m_min1;
  } else if (m_singlePane == 2) {
    m_measured = m_min2;
  } else if (m_vertical) {
    // The bar adds its width along the axis only: minima of 100x50 and 80x60 side by side measure
    // 183x60.
    m_measured = SIZE{m_min1.cx + m_min2.cx + kBarWidth, std::max(m_min1.cy, m_min2.cy)};
  } else {
    m_measured = SIZE{std::max(m_min1.cx, m_min2.cx), m_min1.cy + m_min2.cy + kBarWidth};
  }
  // This path does not go through the base class's ResetMeasure, so the stale mark is cleared
  // here.
  m_flags &= ~kFlagMeasureStale;
}

// ---- Position ------------------------------------------------------------------

void CVrnSplitter::ApplyMargins(RECT& r) const {
  r.left += m_margins.left;
  r.top += m_margins.top;
  r.right -= m_margins.right;
  r.bottom -= m_margins.bottom;
  // Margins larger than the area leave an empty rectangle, never an inverted one.
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
}

RECT CVrnSplitter::Area() {
  RECT r{};
  if (m_hWnd) ::GetClientRect(m_hWnd, &r);
  ApplyMargins(r);
  return r;
}

int CVrnSplitter::GetExtent() {
  if (!m_hWnd) return 0;
  const RECT r = Area();
  return m_vertical ? r.right - r.left : r.bottom - r.top;
}

// Measures another window with this splitter's margins and axis; 0 when it has no window.
int CVrnSplitter::GetWindowExtent(IVrnWindow* window) {
  HWND hwnd = window ? window->GetHwnd() : nullptr;
  if (!hwnd) return 0;
  RECT r{};
  ::GetClientRect(hwnd, &r);
  ApplyMargins(r);
  return m_vertical ? r.right - r.left : r.bottom - r.top;
}

int CVrnSplitter::GetSplitterPos() {
  // An unknown position is derived on demand: a share of 2500 in an extent of 400 gives 100, which
  // the panes' minima may still shift. With no share set either, the bar goes to the middle. The
  // result is stored, so later reads don't derive it again.
  if (m_position < 0 && m_extent > 0) {
    if (m_proportion == -1) m_proportion = 5000;
    ClampPos(MulDiv(m_proportion, m_extent, 10000));
  }
  return m_position;
}

int CVrnSplitter::GetProportionalPos() {
  // The reverse of GetSplitterPos: a position of 100 in an extent of 400 gives 2500. It stays -1
  // until an extent is known.
  if (m_proportion == -1 && m_extent > 0) {
    if (m_position < 0) m_position = m_extent / 2;
    m_proportion = MulDiv(m_position, 10000, m_extent);
  }
  return m_proportion;
}

void CVrnSplitter::ClampPos(int pos) {
  m_position = pos;
  // With one pane alone, or before any size is known, the value is kept as given; the minima only
  // matter while both panes share the extent.
  if (m_singlePane != 0 || m_extent <= 0) return;
  const int min1 = Along(m_min1);
  const int min2 = Along(m_min2);
  if (m_position < min1) m_position = min1;
  if (m_position > m_extent - min2) m_position = m_extent - min2;  // applied last: pane 2 keeps its minimum
}

void CVrnSplitter::UpdateProportion() {
  m_proportion = m_position < 0 || m_extent <= 0 ? -1 : MulDiv(m_position, 10000, m_extent);
}

void CVrnSplitter::SetSplitterPos(int pos) {
  if (pos == m_position) return;
  ClampPos(pos);
  // The share is taken from the clamped position, so the two values agree after a set.
  UpdateProportion();
  UpdateLayout(true);
}

void CVrnSplitter::MovePosAndLayout(int pos) {
  const int before = m_position;
  SetSplitterPos(pos);
  // Covers both ways the position can stay: the same value passed in, and a new one clamped back
  // to where the bar was.
  if (m_position == before) UpdateLayout(true);
}

void CVrnSplitter::SetProportionalPos(int proportion) {
  if (proportion == m_proportion) return;
  m_proportion = proportion;
  // Forgetting the pixels makes the layout below derive them from the new share through
  // GetSplitterPos.
  m_position = -1;
  UpdateLayout(true);
}

void CVrnSplitter::SetSinglePane(int state) {
  if (state == m_singlePane) return;
  const int old = m_singlePane;
  // The new state is stored first because StartAnimation reads it from the member and gets only
  // the old one as an argument.
  m_singlePane = state;
  ApplySinglePane(old);
}

void CVrnSplitter::SetResizeMode(int mode) {
  if (mode == m_resizeMode) return;
  m_resizeMode = mode;
  UpdateLayout(false);
}

void CVrnSplitter::SetVertical(bool vertical) {
  if (vertical == m_vertical) return;
  // Read before the axis changes, since the position and the extent still belong to the old one. A
  // bar at 100 of 400 across gives 2500, which becomes 50 in a height of 200.
  const int proportion = GetProportionalPos();
  m_vertical = vertical;
  m_barCursor = LoadCursorW(nullptr, vertical ? IDC_SIZEWE : IDC_SIZENS);
  if (!m_hWnd) return;
  m_extent = GetExtent();
  // The panes move to the new axis even when the pixel position happens to stay.
  MovePosAndLayout(MulDiv(proportion < 0 ? 5000 : proportion, m_extent, 10000));
}

void CVrnSplitter::SetDragEnabled(bool enabled) { m_dragEnabled = enabled; }

void CVrnSplitter::SetEdgeFlags(int flags) {
  if (flags == m_edgeFlags) return;
  m_edgeFlags = flags;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnSplitter::SetBarColor(COLORREF color) {
  if (color == m_barColor) return;
  m_barColor = color;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnSplitter::SetMargins(const RECT& margins) {
  if (Same(margins, m_margins)) return;
  m_margins = margins;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Looks at the done event rather than the thread, which can stay joinable for a while after its
// last frame.
bool CVrnSplitter::IsAnimating() { return m_animationDuration != 0 && !m_done.IsSet(); }

// ---- Layout --------------------------------------------------------------------

RECT CVrnSplitter::GetBarRect(int extra) {
  // The extra pixels widen only the far side. Hit tests pass 1, so a bar at 100 is grabbed from
  // 100 to 103 although it is painted from 100 to 102.
  RECT r = Area();
  const int pos = GetSplitterPos();
  if (m_vertical) {
    r.left = pos;
    r.right = pos + kBarWidth + extra;
  } else {
    r.top = pos;
    r.bottom = pos + kBarWidth + extra;
  }
  return r;
}

// Gives a pane its share in client coordinates: in an area 400 wide with the bar at 100, pane 1
// spans 0 to 100 and pane 2 spans 103 to 400. In a single-pane state one pane gets the whole area
// and the other an empty rectangle, which PositionPane takes as the sign to hide it. False means
// no window, no known position or a window that is not a pane.
bool CVrnSplitter::GetChildRect(IVrnWindow* child, RECT& rect) {
  if (!child || !m_hWnd) return false;
  const int pos = GetSplitterPos();
  if (pos == -1 || (child != m_pane1 && child != m_pane2)) return false;
  rect = Area();
  LONG& nearEdge = m_vertical ? rect.left : rect.top;
  LONG& farEdge = m_vertical ? rect.right : rect.bottom;
  if (child == m_pane1) {
    if (m_singlePane == 0) farEdge = pos;
    if (m_singlePane == 2) farEdge = nearEdge;
  } else {
    if (m_singlePane == 0) nearEdge = pos + kBarWidth;
    if (m_singlePane == 1) farEdge = nearEdge;
  }
  return true;
}

// Adds one pane to the batch and returns the handle to go on with, which can differ from the one
// passed in or be null on failure.
HDWP CVrnSplitter::PositionPane(HDWP batch, IVrnWindow* pane) {
  HWND hwnd = pane->GetHwnd();
  if (!hwnd) return batch;
  UINT flags = SWP_NOACTIVATE | SWP_NOZORDER;
  RECT r{};
  if (!GetChildRect(pane, r) || IsEmpty(r)) {
    // A hidden pane keeps its last size and place, so it isn't laid out again at zero size.
    flags |= SWP_HIDEWINDOW | SWP_NOREDRAW | SWP_NOMOVE | SWP_NOSIZE;
  } else {
    flags |= SWP_SHOWWINDOW;
    RECT now{};
    ::GetWindowRect(hwnd, &now);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&now), 2);
    const bool sameSize = now.right - now.left == r.right - r.left && now.bottom - now.top == r.bottom - r.top;
    const bool samePlace = now.left == r.left && now.top == r.top;
    if (sameSize) flags |= SWP_NOSIZE;
    if (samePlace) flags |= SWP_NOMOVE;
    // A visible pane that neither moves nor changes size is not repainted, which avoids flicker.
    if (sameSize && samePlace && ::IsWindowVisible(hwnd)) flags |= SWP_NOREDRAW;
  }
  return DeferWindowPos(batch, hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
}

void CVrnSplitter::UpdateLayout(bool redrawNow) {
  if (!m_hWnd) return;
  HDWP batch = BeginDeferWindowPos(2);
  for (IVrnWindow* pane : {m_pane1, m_pane2})
    if (pane && batch) batch = PositionPane(batch, pane);
  // After a failed DeferWindowPos the handle is null and the batch must not be ended.
  if (batch) EndDeferWindowPos(batch);
  // The bar's old and new places are the splitter's own pixels: they are painted now or at the next paint.
  if (redrawNow)
    ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  else
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnSplitter::OnExtentChanged(int extent) {
  // A change across the axis only leaves the bar where it is.
  if (extent == m_extent) return;
  const int old = m_extent;
  m_extent = extent;
  switch (m_resizeMode) {
    case 0:
      // The share has to come from the old extent: a bar at 100 of 400 becomes 2500, and at a new
      // extent of 800 the next read gives 200.
      if (m_proportion == -1) m_proportion = m_position >= 0 && old != 0 ? MulDiv(m_position, 10000, old) : 5000;
      m_proportion = std::clamp(m_proportion, 0, 10000);
      m_position = -1;
      break;
    case 1: {
      const int min1 = Along(m_min1);
      if (m_position < 0) {
        if (m_proportion == -1) {
          ClampPos(min1);
          UpdateProportion();
        } else {
          ClampPos(MulDiv(m_proportion, m_extent, 10000));
        }
      } else if (m_position < min1) {
        m_position = min1;
        UpdateProportion();
      }
      break;
    }
    case 2: {
      const int limit = m_extent - Along(m_min2) - kBarWidth;
      if (m_position < 0) {
        if (m_proportion == -1) {
          ClampPos(limit);
          UpdateProportion();
        } else {
          ClampPos(MulDiv(m_proportion, m_extent - kBarWidth, 10000));
        }
      } else {
        // The bar moves by as much as the far edge did, which keeps pane 2's size: going from 400
        // to 500 moves it from 300 to 400, leaving 97 pixels both times. With no earlier extent
        // there is no difference to apply, and the position stays as set.
        ClampPos(old == 0 ? m_position : std::max(0, m_position + extent - old));
        if (m_position > limit) m_position = limit;
        UpdateProportion();
      }
      break;
    }
    default:
      break;
  }
}

// ---- Single pane and its animation -------------------------------------------------

void CVrnSplitter::ApplySinglePane(int old) {
  // A slide needs a visible window and a known bar position to start from or return to; otherwise
  // the new state is laid out at once.
  if (m_animationDuration > 0 && m_hWnd && ::IsWindowVisible(m_hWnd) && GetSplitterPos() >= 0)
    StartAnimation(old);
  else
    UpdateLayout(false);
}

void CVrnSplitter::StopAnimation() {
  // A worker that has already ended is still joinable until joined, and passes straight through
  // the wait below.
  if (!m_worker.joinable()) return;
  m_stop.Set();
  // Wakes the worker if it is waiting on the playback clock for its next frame.
  if (m_animationClock) m_animationClock->Interrupt();
  // The worker's frames are sends to this thread: they are served while it ends.
  while (!m_done.IsSet()) plat::ui::WaitServingSent(m_done, 0xFFFFFFFFu);
  // Setting the done event is the last thing the worker does, so this join is short. Joining
  // without the wait above could deadlock, with the worker stuck in SendMessage to this very
  // thread.
  m_worker.join();
}

bool CVrnSplitter::StartWorker(std::function<void()> body) {
  try {
    // The previous worker must have been joined by now: assigning to a thread object that is still
    // joinable terminates the program.
    m_worker = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CVrnSplitter::StartAnimation(int old) {
  const std::uint32_t generation = ++m_generation;  // frames of the one being stopped are older from now on
  StopAnimation();
  m_stop.Reset();
  m_done.Reset();
  // Read only after the stop, whose end message has put the resting position back. If a slide from
  // 100 was cut off at 250, this reads 100 and not 250.
  const int pos = GetSplitterPos();
  const int extent = GetExtent();
  AnimationRequest request{m_animationDuration, pos, pos, kEased, pos, generation, m_hWnd, q7::PlaybackClock()};
  const int now = m_singlePane;
  // With an extent of 400 and the bar at 100, showing pane 1 alone slides 100 to 400 and going
  // back slides 400 to 100. A direct swap from pane 1 to pane 2 runs the full way, 400 to 0, at an
  // even pace. The resting position stays 100 in every case.
  if (old == 0 && now == 1) request.to = extent;
  else if (old == 0 && now == 2) request.to = 0;
  else if (old == 1 && now == 0) request.from = extent;
  else if (old == 2 && now == 0) request.from = 0;
  else if (old == 1 && now == 2) request = {m_animationDuration, extent, 0, kLinear, pos, generation, m_hWnd, request.clock};
  else if (old == 2 && now == 1) request = {m_animationDuration, 0, extent, kLinear, pos, generation, m_hWnd, request.clock};
  m_animationClock = request.clock;
  // The request is captured by value, so the worker doesn't read bar positions or the state while
  // the window's thread changes them.
  if (!StartWorker([this, request] { RunAnimation(request); })) {
    m_done.Set();  // no worker: nothing to wait for, and the new state is laid out now
    UpdateLayout(false);
  }
}

void CVrnSplitter::RunAnimation(const AnimationRequest& request) {
  plat::SetCurrentThreadName("Q7 splitter");
  // Generation 5 travels as 10 with a frame and as 11 with the end; OnAnimationMessage splits it
  // again.
  const WPARAM tag = static_cast<WPARAM>(request.generation) << 1;
  auto send = [&](UINT kind, int pos) {
    ::SendMessageW(request.window, kAnimationMessage, tag | kind, static_cast<LPARAM>(pos));
  };
  CValueAnimator animator(kFrameRate, request.clock);
  animator.SetRepeat(false);
  animator.SetDuration(request.duration);
  animator.SetFrom(request.from);
  animator.SetTo(request.to);
  animator.Start();
  q7::CStopwatch& clock = animator.Clock();
  const double start = clock.GetRunningTime();
  // Shows the starting position before the first wait.
  send(0, animator.GetCurrent());
  std::uint32_t lastStep = clock.Now();
  for (;;) {
    if (m_stop.IsSet()) break;
    // Until the frame clock's next tick the worker waits on the stop event, on the playback clock.
    const std::uint32_t since = clock.Now() - lastStep;
    if (since < clock.GetInterval()) {
      if (request.clock->Wait(m_stop, clock.GetInterval() - since)) break;
      // A wait that ran out only leads back to the check, so no step is taken before the interval
      // has really passed.
      continue;
    }
    const bool more = request.easing == kLinear ? animator.Step() : vrn::ui::controls::StepEased(animator, start);
    lastStep = clock.Now();
    // Sent for the last step as well, so the target is shown before the end message settles the
    // bar.
    send(0, animator.GetCurrent());
    if (!more) break;
  }
  send(kAnimationEnd, request.restore);
  // Posted before done is set, while the window surely exists (its owner waits for done before it goes).
  const std::uint32_t generation = request.generation;
  PostAsyncLambda(request.window, [this, generation] {
    // If a newer animation has begun, the member holds that one's thread, and joining it here
    // would block this thread without serving its frames. A stopped worker may already have been
    // joined by StopAnimation.
    if (generation == m_generation && m_worker.joinable()) m_worker.join();  // it is at its end
    Fire(AnimationDoneEvent);
  });
  // Must stay the last use of the splitter on this thread, since whoever waits for it may go on to
  // destroy the object.
  m_done.Set();
}

void CVrnSplitter::ShowAnimationFrame(int pos) {
  if (pos == m_position) return;
  // The share is left alone while the bar slides; it is updated when the end message gives the
  // resting position.
  m_position = pos;
  const int state = m_singlePane;
  m_singlePane = 0;  // both panes shown while the bar slides
  UpdateLayout(true);
  m_singlePane = state;
}

LRESULT CVrnSplitter::OnAnimationMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  const auto generation = static_cast<std::uint32_t>(wParam >> 1);
  const UINT kind = static_cast<UINT>(wParam & 1);
  const int pos = static_cast<int>(lParam);
  if (generation != m_generation) {
    // A stopped animation: its frames are dropped, its end only gives the position back.
    if (kind == kAnimationEnd) {
      m_position = pos;
      // No layout happens here, because the one who raised the generation is about to start its
      // own slide or lay out the new state.
      UpdateProportion();
    }
    return 0;
  }
  if (kind == kAnimationEnd)
    MovePosAndLayout(pos);  // the real state laid out, also when the last frame stood there already
  else
    ShowAnimationFrame(pos);
  return 0;
}

void CVrnSplitter::Fire(vrn::CEvent<CWin32Args>& event) {
  if (!event.HasHandlers()) return;
  CWin32Args args;
  args.sender = this;
  event.Fire(&args);
}

// ---- Mouse ---------------------------------------------------------------------

LRESULT CVrnSplitter::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (!m_dragEnabled || m_singlePane != 0) return 0;
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // GetBarRect also settles an unknown position, so the start position stored below is a real one.
  const RECT zone = GetBarRect(1);
  if (!Contains(zone, at)) return 0;
  ::SetCapture(m_hWnd);
  m_dragging = true;
  m_dragStartPoint = at;
  m_dragStartPos = m_position;
  return 0;
}

LRESULT CVrnSplitter::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (!m_dragging) return 0;
  const int delta = m_vertical ? GET_X_LPARAM(lParam) - m_dragStartPoint.x : GET_Y_LPARAM(lParam) - m_dragStartPoint.y;
  const int mode = m_resizeMode;
  m_resizeMode = 1;
  // Counted from the start of the drag, not from the last move, so pushing past a minimum doesn't
  // shift the bar against the pointer. Pressed at 102 on a bar at 100 and moved to 150, it goes to
  // 148.
  SetSplitterPos(m_dragStartPos + delta);
  m_resizeMode = mode;
  Fire(DragEvent);
  return 0;
}

LRESULT CVrnSplitter::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
  m_dragging = false;
  ::ReleaseCapture();
  Fire(ButtonUpEvent);
  return 0;
}

// Losing the capture to another window ends the drag where the bar stands, without a
// ButtonUpEvent.
LRESULT CVrnSplitter::OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL&) {
  m_dragging = false;
  return 0;
}

LRESULT CVrnSplitter::OnSetCursor(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // A message that started in a pane also arrives here, with the pane's handle in wParam, and is
  // left alone.
  if (reinterpret_cast<HWND>(wParam) != m_hWnd || !m_dragEnabled || m_singlePane != 0) return FALSE;
  POINT p{};
  ::GetCursorPos(&p);  // where the pointer is now (the message position can be the previous message's)
  ::ScreenToClient(m_hWnd, &p);
  const RECT zone = GetBarRect(1);
  if (!Contains(zone, p)) return FALSE;
  ::SetCursor(m_barCursor);
  return TRUE;
}

LRESULT CVrnSplitter::OnWindowPosChanged(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
  // An empty size, as a collapsed window reports, is ignored so that the bar's place survives
  // until the window has room again.
  if ((m_flags & kFlagCreating) || !pos || (pos->flags & SWP_NOSIZE) || pos->cx < 1 || pos->cy < 1) return 0;
  // A parent splitter says it is no container, so a splitter nested as a pane measures itself
  // here. This comes before OnExtentChanged, which relies on the minima.
  if (!m_parent || !m_parent->IsContainer()) {  // nobody else measures it
    InvalidateLayout();
    ResetMeasure();
  }
  OnExtentChanged(GetExtent());
  UpdateLayout(true);
  return 0;
}

// ---- Painting ------------------------------------------------------------------

void CVrnSplitter::PaintBar(HDC dc) {
  // With one pane alone there is no bar, and its remembered position must not be painted over that
  // pane.
  if (m_singlePane != 0 || GetSplitterPos() < 0) return;
  RECT bar = GetBarRect(0);
  if (IsEmpty(bar)) return;
  FillSolidRect(dc, bar, m_barColor);
  if (m_edgeFlags) DrawEdge(dc, &bar, BDR_RAISEDINNER, static_cast<UINT>(m_edgeFlags));
}

LRESULT CVrnSplitter::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (IsThemedBackground() && CVrnTheme::Instance().IsThemeActive()) {
    CVrnTheme::Instance().DrawThemeParentBackground(m_hWnd, dc, nullptr);
  } else {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    FillSolidRect(dc, client, GetEffectiveBackColor());
  }
  // The bar is drawn along with the background so that it doesn't vanish between the erase and the
  // paint.
  PaintBar(dc);
  return 1;
}

LRESULT CVrnSplitter::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (dc) PaintBar(dc);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CVrnSplitter::OnPrintClient(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (lParam & PRF_CLIENT) PaintBar(reinterpret_cast<HDC>(wParam));
  return 0;
}

LRESULT CVrnSplitter::OnPrint(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (lParam & PRF_CLIENT) PaintBar(dc);
  if (!(lParam & PRF_CHILDREN)) return 0;
  std::vector<HWND> shown;
  // The pane hidden by the single-pane state is left out of the print, and so is one without a
  // window.
  IVrnWindow* panes[2] = {m_singlePane != 2 ? m_pane1 : nullptr, m_singlePane != 1 ? m_pane2 : nullptr};
  for (IVrnWindow* pane : panes)
    if (HWND h = pane ? pane->GetHwnd() : nullptr) shown.push_back(h);
  vrn::ui::controls::PrintWindows(m_hWnd, dc, lParam, shown);
  return 0;
}
