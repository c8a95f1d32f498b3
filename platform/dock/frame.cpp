/*
 * Docks panes along the four edges of a frame window and shares out its client area. Two areas,
 * left/right and top/bottom, have two ends each; an end keeps rows of panes and a CDockSite window
 * that parents them and drags their splitter bars. Docking, pinning, undocking and splitter drags
 * change the rows or bars first and then call UpdateLayout, which works out the places again from
 * the client rectangle. InitializeDocking must come first, as placing and layout refuse to work
 * without m_frame. Window messages enter through ProcessWindowMessage.
 */
#include "platform/dock/frame.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/window_impl.h"

namespace plat::dock {

namespace {

constexpr UINT kPlaceFlags = SWP_NOZORDER | SWP_NOACTIVATE;
// The bits that go when a pane becomes a child of a site; Place saves the full style first so that
// Undock can restore it.
constexpr DWORD kFloatingStyle = WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
int Width(const RECT& r) { return static_cast<int>(r.right - r.left); }
int Height(const RECT& r) { return static_cast<int>(r.bottom - r.top); }
// A bar counts by its own visibility, also while the frame is hidden.
bool Shown(HWND bar) { return bar && IsWindow(bar) && (GetWindowLongW(bar, GWL_STYLE) & WS_VISIBLE); }

// A rectangle whose edges have crossed gives size 0 instead of a negative size.
void Move(HWND hwnd, const RECT& r) {
  SetWindowPos(hwnd, nullptr, r.left, r.top, std::max(0, Width(r)), std::max(0, Height(r)), kPlaceFlags);
}

RECT ToScreen(HWND hwnd, RECT r) {
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The kit frames by their windows, from docking initialisation until the window or the object goes.
std::unordered_map<HWND, CDockingFrame*>& Frames() {
  static std::unordered_map<HWND, CDockingFrame*> frames;
  return frames;
}

// Erases the entry just when it still belongs to this object: another frame object may have been
// initialised on the same window since.
void ForgetFrame(HWND hwnd, const CDockingFrame* frame) {
  auto it = Frames().find(hwnd);
  if (it != Frames().end() && it->second == frame) Frames().erase(it);
}

}  // namespace

// The window of one end of an area: it holds that end's panes and paints and
// drags their splitter bars.
class CDockSite : public CWindowImpl<CDockSite, CWindow, CWinTraits<WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>> {
 public:
  DECLARE_WND_CLASS(L"VrnDockSite")

  CDockSite(CDockArea& area, int end) : m_area(area), m_end(end) {}

  BEGIN_MSG_MAP(CDockSite)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnPress)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMove)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnRelease)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKey)
  END_MSG_MAP()

  bool Dragging() const { return m_bar >= 0; }
  HWND OutlineWindow() const { return m_outline.Window(); }

 private:
  CDockArea::End& End() { return m_area.m_ends[m_end]; }

  // Index into the splitters that the last Arrange built, -1 for none. A splitter whose pane is
  // negative lies along a whole row; otherwise it follows the pane of that number in its row.
  int BarAt(POINT p) {
    const auto& bars = End().splitters;
    for (std::size_t i = 0; i < bars.size(); ++i)
      if (Inside(bars[i].rect, p)) return static_cast<int>(i);
    return -1;
  }
  // A bar is vertical when it separates neighbours side by side.
  bool Vertical(const CDockArea::Splitter& s) const { return m_area.m_leftRight == (s.pane < 0); }

  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    for (const auto& s : End().splitters) Painter().PaintSplitter(dc, s.rect, Vertical(s));
    EndPaint(m_hWnd, &ps);
    return 0;
  }

  LRESULT OnSetCursor(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    POINT p{};
    GetCursorPos(&p);
    ::ScreenToClient(m_hWnd, &p);
    const int bar = Dragging() ? m_bar : BarAt(p);
    if (LOWORD(static_cast<std::uintptr_t>(lParam)) != HTCLIENT || bar < 0) {
      handled = FALSE;
      return 0;
    }
    SetCursor(LoadCursorW(nullptr, Vertical(End().splitters[bar]) ? IDC_SIZEWE : IDC_SIZENS));
    return TRUE;
  }

  LRESULT OnPress(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    m_bar = BarAt(p);
    if (m_bar < 0) {
      handled = FALSE;
      return 0;
    }
    // What the drag starts from: every move is measured against it, and a lost capture goes back to it.
    const CDockArea::Splitter& s = End().splitters[static_cast<std::size_t>(m_bar)];
    // Copies, because each step of a live drag runs Arrange, which clears and rebuilds the
    // splitters that s refers to.
    m_start.bar = s;
    m_start.row = End().rows[static_cast<std::size_t>(s.row)];
    m_start.lengths.clear();
    for (const CDockArea::Entry& entry : m_start.row.panes) {
      RECT r{};
      ::GetWindowRect(entry.pane->PaneWindow(), &r);
      m_start.lengths.push_back(m_area.m_leftRight ? Height(r) : Width(r));
    }
    m_start.middle = m_area.m_frame.MiddleExtent(m_area.m_leftRight);
    m_from = p;
    m_delta = 0;
    SetCapture(m_hWnd);
    Track(p);
    return 0;
  }

  LRESULT OnMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    if (!Dragging()) {
      handled = FALSE;
      return 0;
    }
    Track(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    return 0;
  }

  LRESULT OnRelease(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    if (!Dragging()) {
      handled = FALSE;
      return 0;
    }
    Track(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    // Stop leaves m_start alone, so Set can still work from it once the drag is over. For a ghost
    // drag this is the first change to the row.
    const int delta = m_delta;
    Stop();
    Set(delta);
    return 0;
  }

  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    handled = FALSE;
    if (Dragging() && reinterpret_cast<HWND>(lParam) != m_hWnd) {
      const bool live = !Ghost() && m_delta != 0;
      Stop();
      if (live) Set(0);  // a live drag goes back where it began
    }
    return 0;
  }

  LRESULT OnKey(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (!Dragging() || wParam != VK_ESCAPE) {
      handled = FALSE;
      return 0;
    }
    ReleaseCapture();  // as a lost capture
    return 0;
  }

  bool Ghost() const { return (m_area.m_frame.GetSettings().flags & kSettingsGhostDrag) != 0; }

  // The clamped move of the bar for the pointer, across (row bars) or along (pane bars) the edge.
  int Clamp(POINT p) const {
    // The result counts as growth for a row bar: on the right end a pointer 30 to the left gives
    // +30. A row 200 thick beside a middle of 300 may become 24 to 500, so a pull of -190 is held
    // at -176.
    const CDockArea::Splitter& s = m_start.bar;
    const bool lr = m_area.m_leftRight;
    const int dx = p.x - m_from.x, dy = p.y - m_from.y;
    if (s.pane < 0) {
      // Across: away from the edge grows the row, as far as the middle reaches.
      const int d = lr ? (m_end ? -dx : dx) : (m_end ? dy : -dy);
      const int t = m_start.row.thickness;
      // A row already thinner than 24 keeps its own thickness as the limit, so a press without a
      // move does not change it.
      const int lo = std::min(t, kMinRowThickness);
      return std::clamp(t + d, lo, std::max(lo, t + m_start.middle)) - t;
    }
    // Along: the two neighbours trade length, each keeping a little.
    const int before = m_start.lengths[static_cast<std::size_t>(s.pane)];
    const int after = m_start.lengths[static_cast<std::size_t>(s.pane) + 1];
    // With lengths 100 and 60 the bar can go from -76 to 36. A neighbour shorter than 24 lowers
    // keep to its own length, which keeps 0 within the range and the clamp's limits in order.
    const int keep = std::min({kMinRowThickness, before, after});
    return std::clamp(lr ? dy : dx, keep - before, after - keep);
  }

  void Track(POINT p) {
    const int delta = Clamp(p);
    if (!Ghost()) {
      if (delta != m_delta) Set(delta);
      m_delta = delta;
      return;
    }
    m_delta = delta;
    const CDockArea::Splitter& s = m_start.bar;
    RECT r = s.rect;
    const bool lr = m_area.m_leftRight;
    const bool acrossX = lr == (s.pane < 0);  // the bar moves in x
    // Clamp gave the growth of the row; the outline needs a direction on screen, so the sign is
    // turned back for the right and bottom ends.
    const int shift = s.pane < 0 ? (lr ? (m_end ? -delta : delta) : (m_end ? delta : -delta)) : delta;
    if (acrossX) {
      r.left += shift;
      r.right += shift;
    } else {
      r.top += shift;
      r.bottom += shift;
    }
    m_outline.ShowAt(ToScreen(m_hWnd, r));
  }

  void Stop() {
    // Must precede ReleaseCapture, which sends WM_CAPTURECHANGED at once: that handler would
    // otherwise take the release for a lost capture and undo the drag.
    m_bar = -1;
    m_outline.Hide();
    if (GetCapture() == m_hWnd) ReleaseCapture();
  }

  // The row as the drag began, its bar moved by delta; nothing when the row changed meanwhile.
  void Set(int delta) {
    // Panes may come or go while the button is down. The pane list must match one to one before
    // the saved row is put back, or a pane that left would return.
    const CDockArea::Splitter& s = m_start.bar;
    auto& rows = End().rows;
    if (static_cast<std::size_t>(s.row) >= rows.size() ||
        rows[static_cast<std::size_t>(s.row)].panes.size() != m_start.row.panes.size())
      return;
    CDockArea::Row& row = rows[static_cast<std::size_t>(s.row)];
    for (std::size_t j = 0; j < row.panes.size(); ++j)
      if (row.panes[j].pane != m_start.row.panes[j].pane) return;
    // Starting from the saved row makes delta absolute: the steps of a live drag do not add up,
    // and a delta of 0 brings back the first sizes.
    row = m_start.row;
    if (s.pane < 0) {
      row.thickness += delta;
    } else {
      // Shares become the pixel lengths, the two neighbours' moved by delta.
      for (std::size_t j = 0; j < row.panes.size(); ++j) row.panes[j].share = std::max(1, m_start.lengths[j]);
      // Lengths 100 and 60 with a delta of 20 become shares 120 and 40. Arrange divides by the
      // row's sum, so they come out as those pixel lengths again.
      const std::size_t j = static_cast<std::size_t>(s.pane);
      row.panes[j].share = std::max(1.0, row.panes[j].share + delta);
      row.panes[j + 1].share = std::max(1.0, row.panes[j + 1].share - delta);
    }
    m_area.m_frame.UpdateLayout(false);
  }

  struct Start {
    CDockArea::Splitter bar{};
    CDockArea::Row row{};
    std::vector<int> lengths;  // of the row's panes
    int middle = 0;
  };

  CDockArea& m_area;
  int m_end;
  int m_bar = -1;
  POINT m_from{};
  int m_delta = 0;
  Start m_start;
  COutline m_outline;
};

// ---- areas

CDockArea::CDockArea(CDockingFrame& frame, bool leftRight) : m_frame(frame), m_leftRight(leftRight) {}
// Defaulted here, where CDockSite is complete, as deleting the site through its smart pointer
// needs the full type.
CDockArea::~CDockArea() = default;

int CDockArea::RowCount(int side) const {
  if (side < 0 || side > 3 || IsLeftRightSide(side) != m_leftRight) return 0;
  return static_cast<int>(m_ends[EndOfSide(side)].rows.size());
}

// Each row brings its own splitter on the side of the middle: two rows of 100 take 210.
int CDockArea::Thickness(int end) const {
  int t = 0;
  for (const Row& row : m_ends[end].rows) t += row.thickness + kSplitterThickness;
  return t;
}

// Turns a distance from the frame's edge (a) and one along it (b) into site coordinates. In a
// right site 205 wide, a from 0 to 200 becomes x 5 to 205, and the splitter at 200 to 205 lands at
// x 0 to 5, next to the middle.
RECT CDockArea::Place(int end, SIZE site, int a0, int a1, int b0, int b1) const {
  if (m_leftRight)
    return end ? RECT{site.cx - a1, b0, site.cx - a0, b1} : RECT{a0, b0, a1, b1};
  return end ? RECT{b0, a0, b1, a1} : RECT{b0, site.cy - a1, b1, site.cy - a0};
}

// Lays the rows out from the edge inwards, rebuilds the splitters and writes each pane's present
// place into its m_info, which is what a later unpin docks it back with.
void CDockArea::Arrange(int end) {
  End& e = m_ends[end];
  e.splitters.clear();
  const SIZE site{Width(e.rect), Height(e.rect)};
  const int length = m_leftRight ? site.cy : site.cx;
  int a = 0;
  for (std::size_t i = 0; i < e.rows.size(); ++i) {
    Row& row = e.rows[i];
    const int n = static_cast<int>(row.panes.size());
    const int room = std::max(0, length - (n - 1) * kSplitterThickness);
    double shares = 0;
    for (const Entry& p : row.panes) shares += p.share;
    int b = 0;
    for (int j = 0; j < n; ++j) {
      Entry& p = row.panes[static_cast<std::size_t>(j)];
      // The last pane takes what is left, so rounding leaves no gap. Three equal panes in 305
      // pixels share 295: 98, 98 and 99.
      const int len = j + 1 == n ? std::max(0, length - b)
                                 : static_cast<int>(std::lround(room * (shares > 0 ? p.share / shares : 1.0 / n)));
      Move(p.pane->PaneWindow(), Place(end, site, a, a + row.thickness, b, b + len));
      DockInfo& info = p.pane->m_info;
      info.side = SideOf(end);
      info.index = static_cast<int>(i);
      info.offset = p.offset;
      (m_leftRight ? info.width : info.height) = row.thickness;
      b += len;
      if (j + 1 < n) {
        e.splitters.push_back({Place(end, site, a, a + row.thickness, b, b + kSplitterThickness), static_cast<int>(i), j});
        b += kSplitterThickness;
      }
    }
    a += row.thickness;
    e.splitters.push_back({Place(end, site, a, a + kSplitterThickness, 0, length), static_cast<int>(i), -1});
    a += kSplitterThickness;
  }
  if (e.site && e.site->m_hWnd) InvalidateRect(e.site->m_hWnd, nullptr, TRUE);
}

// Works from the pointer in client coordinates and ignores the dragged outline. With one row 200
// thick at the left, points less than 205 + 24 = 229 from that edge count.
bool CDockArea::TakesRect(DockQuery& query) const {
  const POINT p = query.pointer;
  if (!Inside(m_region, p)) return false;
  int best = -1, bestDepth = 0;
  for (int end = 0; end < 2; ++end) {
    const int depth = m_leftRight ? (end ? static_cast<int>(m_region.right - p.x) : static_cast<int>(p.x - m_region.left))
                                  : (end ? static_cast<int>(p.y - m_region.top) : static_cast<int>(m_region.bottom - p.y));
    // The nearer end wins; at equal depth the first one tried, left or bottom, stays.
    if (depth < Thickness(end) + kDockZone && (best < 0 || depth < bestDepth)) {
      best = end;
      bestDepth = depth;
    }
  }
  if (best < 0) return false;
  const End& e = m_ends[best];
  // Past the last row the index equals the row count, which Place turns into a new row. With one
  // row 200 thick, depth 150 gives index 0 and depth 210 gives index 1.
  int index = static_cast<int>(e.rows.size());
  for (int i = 0, a = 0; i < static_cast<int>(e.rows.size()); ++i) {
    a += e.rows[static_cast<std::size_t>(i)].thickness + kSplitterThickness;
    if (bestDepth < a) {
      index = i;
      break;
    }
  }
  const double along = m_leftRight ? static_cast<double>(p.y - m_region.top) / std::max(1, Height(m_region))
                                   : static_cast<double>(p.x - m_region.left) / std::max(1, Width(m_region));
  query.side = SideOf(best);
  query.index = index;
  query.offset = static_cast<float>(std::clamp(along, 0.0, 1.0));
  return true;
}

// ---- the frame

CDockingFrame::CDockingFrame(CAutoHideManager& autoHide)
    : m_autoHide(autoHide), m_leftRight(*this, true), m_topBottom(*this, false) {}

CDockingFrame::~CDockingFrame() {
  ForgetFrame(m_frame, this);
  for (CDockArea* area : {&m_leftRight, &m_topBottom})
    for (auto& end : area->m_ends) {
      // Panes left in the rows must not keep a pointer to this object after it is gone.
      for (auto& row : end.rows)
        for (auto& entry : row.panes) entry.pane->m_frame = nullptr;
      end.rows.clear();
    }
  // The auto-hide manager, a member of the derived frame, let its panes go when it went.
}

CDockingFrame* CDockingFrame::FromWindow(HWND frame) {
  if (!frame) return nullptr;
  auto it = Frames().find(frame);
  return it == Frames().end() ? nullptr : it->second;
}

bool CDockingFrame::InitializeDocking(HWND frame, DWORD flags) {
  if (!IsWindow(frame)) return false;
  // Moving the object to another window drops the old entry, or FromWindow would go on answering
  // for it.
  if (m_frame && m_frame != frame) ForgetFrame(m_frame, this);
  m_frame = frame;
  Frames()[frame] = this;
  m_autoHide.m_frame = this;
  m_settings.flags = flags;
  RefreshSettings();
  Painter().Refresh();
  if (!m_autoHide.m_window || !IsWindow(m_autoHide.m_window)) m_autoHide.m_window = m_autoHide.CreateManagerWindow(frame);
  bool made = m_autoHide.m_window != nullptr;
  for (CDockArea* area : {&m_leftRight, &m_topBottom})
    for (int end = 0; end < 2; ++end) {
      auto& site = area->m_ends[end].site;
      if (!site) site = std::make_unique<CDockSite>(*area, end);
      // Create stands before made in the condition, so the remaining sites are still tried after
      // one failure.
      if (!site->m_hWnd) made = site->Create(frame) != nullptr && made;
    }
  UpdateLayout(true);
  return made;
}

void CDockingFrame::RefreshSettings() {
  if (m_settings.flags & kSettingsUseFlags) return;
  // Stays FALSE if the query fails, which selects ghost dragging. One of the two bits is set in
  // either case.
  BOOL full = FALSE;
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full, 0);
  m_settings.flags &= ~(kSettingsGhostDrag | kSettingsFullWindowEffects);
  m_settings.flags |= full ? kSettingsFullWindowEffects : kSettingsGhostDrag;
}

HWND CDockingFrame::SiteWindow(int side) const {
  if (side < 0 || side > 3) return nullptr;
  const CDockArea& area = IsLeftRightSide(side) ? m_leftRight : m_topBottom;
  const auto& site = area.m_ends[EndOfSide(side)].site;
  return site ? site->m_hWnd : nullptr;
}

int CDockingFrame::MiddleExtent(bool leftRight) const {
  return std::max(0, leftRight ? Width(m_middle) : Height(m_middle));
}

// Goes over the client area from outside in: tool and status bar, auto-hide bars, top and bottom
// panes, left and right panes, and the client window in what remains. It reads the rows and does
// not change them, so callers edit the rows first and call this last.
void CDockingFrame::UpdateLayout(bool resizeBars) {
  if (!m_frame || m_destroying || !IsWindow(m_frame)) return;
  RECT r{};
  GetClientRect(m_frame, &r);
  if (Shown(m_toolBar)) {
    if (resizeBars) SendMessageW(m_toolBar, WM_SIZE, SIZE_RESTORED, 0);
    RECT bar{};
    GetWindowRect(m_toolBar, &bar);
    // The bar keeps its own height at the frame's width.
    SetWindowPos(m_toolBar, nullptr, r.left, r.top, Width(r), Height(bar), kPlaceFlags);
    // Read again, as the bar may have answered the new width with another height.
    GetWindowRect(m_toolBar, &bar);
    r.top = std::min(r.bottom, r.top + Height(bar));
  }
  if (Shown(m_statusBar)) {
    if (resizeBars) SendMessageW(m_statusBar, WM_SIZE, SIZE_RESTORED, 0);
    RECT bar{};
    GetWindowRect(m_statusBar, &bar);
    const int h = std::min(Height(bar), Height(r));
    SetWindowPos(m_statusBar, nullptr, r.left, r.bottom - h, Width(r), h, kPlaceFlags);
    r.bottom -= h;
  }
  // The auto-hide bars: top and bottom, then left and right between them.
  m_autoHide.Layout(r);
  r = m_autoHide.m_inside;

  m_topBottom.m_region = r;
  // The top end is served first and the bottom one gets at most the rest: in 300 pixels two ends
  // of 205 get 205 and 95. Left and right share the width the same way, so the middle can shrink
  // to nothing but not below.
  const int top = std::min(m_topBottom.Thickness(1), Height(r));
  const int bottom = std::min(m_topBottom.Thickness(0), Height(r) - top);
  m_topBottom.m_ends[1].rect = RECT{r.left, r.top, r.right, r.top + top};
  m_topBottom.m_ends[0].rect = RECT{r.left, r.bottom - bottom, r.right, r.bottom};
  RECT m{r.left, r.top + top, r.right, r.bottom - bottom};
  m_leftRight.m_region = m;
  const int left = std::min(m_leftRight.Thickness(0), Width(m));
  const int right = std::min(m_leftRight.Thickness(1), Width(m) - left);
  m_leftRight.m_ends[0].rect = RECT{m.left, m.top, m.left + left, m.bottom};
  m_leftRight.m_ends[1].rect = RECT{m.right - right, m.top, m.right, m.bottom};
  m_middle = RECT{m.left + left, m.top, m.right - right, m.bottom};

  for (CDockArea* area : {&m_topBottom, &m_leftRight})
    for (int end = 0; end < 2; ++end) {
      CDockArea::End& e = area->m_ends[end];
      if (!e.site || !e.site->m_hWnd) continue;
      if (e.rows.empty()) {
        if (Shown(e.site->m_hWnd)) ShowWindow(e.site->m_hWnd, SW_HIDE);
        e.splitters.clear();
        continue;
      }
      // Site, then panes, then showing: an end that was empty appears with its panes already in
      // place.
      Move(e.site->m_hWnd, e.rect);
      area->Arrange(end);
      if (!Shown(e.site->m_hWnd)) ShowWindow(e.site->m_hWnd, SW_SHOWNA);
    }
  if (m_client && IsWindow(m_client)) Move(m_client, m_middle);
  // During a slide Step places the pane; moving it here as well would make it jump to full depth.
  if (HWND active = m_autoHide.m_active; active && !m_autoHide.m_sliding) {
    Move(active, m_autoHide.SlideRect(active));
    SetWindowPos(active, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  InvalidateRect(m_frame, nullptr, TRUE);  // the bars
}

bool CDockingFrame::Dock(const DockRequest& request) {
  CDockPane* pane = CDockPane::FromWindow(request.window);
  return Place(request, pane && pane->m_quiet);
}

// Docks the window the request names, or hands a pin request to PinPane. For docking, the pane is
// first taken out of wherever it stands, so that it is listed once, then inserted, given the child
// style and parent, laid out and shown. With quiet set, OnDockedChanged is not called.
bool CDockingFrame::Place(const DockRequest& request, bool quiet) {
  if (!m_frame || m_destroying || request.side < 0 || request.side > 3 || !IsWindow(request.window) ||
      (request.frame && request.frame != m_frame))
    return false;
  if (request.kind == kPinRequestKind) {
    // A pane that is in no area here takes the request's place as the one it docks at when unpinned.
    CDockPane* pane = CDockPane::FromWindow(request.window);
    // A pane docked here is left out: its m_info already holds the place Arrange last gave it, and
    // that is where unpinning returns it.
    if (pane && (pane->m_frame != this || pane->m_pinned)) {
      pane->m_info.index = std::max(0, request.index);
      pane->m_info.offset = std::isfinite(request.offset) ? std::clamp(request.offset, 0.0f, 1.0f) : 0.5f;
      pane->m_info.width = std::max(kMinRowThickness, request.width);
      pane->m_info.height = std::max(kMinRowThickness, request.height);
    }
    return PinPane(request.window, request.side, IsLeftRightSide(request.side) ? request.width : request.height);
  }
  if (request.kind != kDockRequestKind) return false;
  CDockPane* pane = CDockPane::FromWindow(request.window);
  if (!pane) return false;
  const bool lr = IsLeftRightSide(request.side);
  CDockArea& area = lr ? m_leftRight : m_topBottom;
  CDockArea::End& e = area.m_ends[EndOfSide(request.side)];
  if (!e.site || !e.site->m_hWnd) return false;
  if (pane->m_frame && pane->m_frame != this) pane->m_frame->Undock(request.window);
  // Read after the Undock above, so a pane from another frame counts as new here and gets its
  // style saved.
  const bool wasDocked = pane->m_frame == this;
  if (wasDocked && pane->m_pinned) {
    if (m_autoHide.m_active == request.window) m_autoHide.HideActivePane();
    m_autoHide.Remove(pane);
    pane->m_pinned = false;
  } else if (wasDocked) {
    Remove(pane);
  }

  // NaN would pass through the clamp, so a value that is not finite becomes the centre.
  const float offset = std::isfinite(request.offset) ? std::clamp(request.offset, 0.0f, 1.0f) : 0.5f;
  // Used for a new row alone; a pane joining a row takes that row's thickness.
  const int across = std::clamp(lr ? request.width : request.height, kMinRowThickness, 0x4000);
  const std::size_t index = static_cast<std::size_t>(std::max(0, request.index));
  if (index < e.rows.size()) {
    auto& panes = e.rows[index].panes;
    // Inserted before the first greater offset: among 0.2 and 0.6, a new 0.6 goes last and a 0.4
    // between them.
    auto at = std::find_if(panes.begin(), panes.end(), [&](const CDockArea::Entry& p) { return p.offset > offset; });
    panes.insert(at, CDockArea::Entry{pane, offset, 1.0});
  } else {
    e.rows.push_back(CDockArea::Row{across, {CDockArea::Entry{pane, offset, 1.0}}});
  }
  const HWND hwnd = request.window;
  if (!wasDocked) {
    pane->m_undockedStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((pane->m_undockedStyle & ~kFloatingStyle) | WS_CHILD));
  }
  pane->m_frame = this;
  pane->m_lastFrame = m_frame;
  pane->m_remembered = false;
  pane->m_info.side = request.side;
  pane->m_info.offset = offset;
  pane->m_info.width = std::max(kMinRowThickness, request.width);
  pane->m_info.height = std::max(kMinRowThickness, request.height);
  if (GetAncestor(hwnd, GA_PARENT) != e.site->m_hWnd) ::SetParent(hwnd, e.site->m_hWnd);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  UpdateLayout(false);
  ShowWindow(hwnd, SW_SHOWNA);
  if (!quiet) pane->OnDockedChanged(true);  // also a move to another place
  return true;
}

// Takes the pane out of its row and deletes a row left empty; the pane's fields and window stay as
// they are and the layout is the caller's. Erasing spoils the loops' iterators, hence the return
// right after it.
bool CDockingFrame::Remove(CDockPane* pane) {
  for (CDockArea* area : {&m_leftRight, &m_topBottom})
    for (auto& end : area->m_ends)
      for (auto row = end.rows.begin(); row != end.rows.end(); ++row) {
        auto it = std::find_if(row->panes.begin(), row->panes.end(),
                               [&](const CDockArea::Entry& p) { return p.pane == pane; });
        if (it == row->panes.end()) continue;
        row->panes.erase(it);
        if (row->panes.empty()) end.rows.erase(row);
        return true;
      }
  return false;
}

// A pinned pane goes through Unpin, which takes it off its bar. Either way the window ends as a
// hidden top-level with its saved style.
bool CDockingFrame::Undock(HWND hwnd) {
  CDockPane* pane = CDockPane::FromWindow(hwnd);
  if (pane && pane->m_frame == this && pane->m_pinned) return Unpin(hwnd, false);
  if (!pane || pane->m_frame != this || !Remove(pane)) return false;
  pane->m_frame = nullptr;
  ShowWindow(hwnd, SW_HIDE);
  SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(pane->m_undockedStyle & ~WS_VISIBLE));
  ::SetParent(hwnd, nullptr);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  UpdateLayout(false);
  if (!pane->m_quiet) pane->OnDockedChanged(false);
  return true;
}

// Drops a pane without touching its window: no hiding, no change of style or parent. That is why
// the active pane's timers are stopped directly instead of through HideActivePane.
void CDockingFrame::Forget(CDockPane* pane) {
  if (pane->m_frame != this) return;
  pane->m_frame = nullptr;
  if (pane->m_pinned) {
    pane->m_pinned = false;
    if (m_autoHide.m_active == pane->m_hwnd) {
      m_autoHide.StopTimers();
      m_autoHide.m_active = nullptr;
    }
    if (m_autoHide.Remove(pane)) UpdateLayout(false);
    return;
  }
  if (Remove(pane)) UpdateLayout(false);
}

// Also true for a pinned pane, which DockedCount leaves out as it stands in no row.
bool CDockingFrame::IsDocked(HWND hwnd) const {
  CDockPane* pane = CDockPane::FromWindow(hwnd);
  return pane && pane->m_frame == this;
}

bool CDockingFrame::IsPinned(HWND hwnd) const {
  CDockPane* pane = CDockPane::FromWindow(hwnd);
  return pane && pane->m_frame == this && pane->m_pinned;
}

int CDockingFrame::DockedCount() const {
  int n = 0;
  for (const CDockArea* area : {&m_leftRight, &m_topBottom})
    for (const auto& end : area->m_ends)
      for (const auto& row : end.rows) n += static_cast<int>(row.panes.size());
  return n;
}


// The outline for a pane docked at the query's place, in screen coordinates and over the region's
// whole length. With one row of 200 at the left, index 0 covers 0 to 200 from the region's edge,
// and index 1 with a dragged width of 150 covers 205 to 355.
RECT CDockingFrame::PreviewRect(const DockQuery& query) const {
  if (query.side < 0 || query.side > 3) return query.rect;
  const bool lr = IsLeftRightSide(query.side);
  const CDockArea& area = lr ? m_leftRight : m_topBottom;
  const int end = EndOfSide(query.side);
  const CDockArea::End& e = area.m_ends[end];
  int a0 = 0;
  int across = lr ? Width(query.rect) : Height(query.rect);
  for (std::size_t i = 0; i < e.rows.size(); ++i) {
    if (static_cast<int>(i) == query.index) {
      across = e.rows[i].thickness;
      break;
    }
    a0 += e.rows[i].thickness + kSplitterThickness;
  }
  const RECT& g = area.m_region;
  RECT r = lr ? (end ? RECT{g.right - a0 - across, g.top, g.right - a0, g.bottom}
                     : RECT{g.left + a0, g.top, g.left + a0 + across, g.bottom})
              : (end ? RECT{g.left, g.top + a0, g.right, g.top + a0 + across}
                     : RECT{g.left, g.bottom - a0 - across, g.right, g.bottom - a0});
  return ToScreen(m_frame, r);
}

void CDockingFrame::GetMinMaxInfo(MINMAXINFO* info) {
  if (!info) return;
  auto height = [](HWND bar) {
    RECT r{};
    return Shown(bar) && GetWindowRect(bar, &r) ? Height(r) : 0;
  };
  const LONG cx = m_leftRight.Thickness(0) + m_leftRight.Thickness(1);
  const LONG cy = m_topBottom.Thickness(0) + m_topBottom.Thickness(1) + height(m_toolBar) + height(m_statusBar);
  // Raises the minimum and never lowers it, so a larger one set before stays.
  info->ptMinTrackSize.x = std::max(info->ptMinTrackSize.x, cx);
  info->ptMinTrackSize.y = std::max(info->ptMinTrackSize.y, cy);
}

// Left/right is asked first, so a point that both areas would take goes to a side. The rectangle
// is mapped to client coordinates for the test and back again, and target is null after a refusal.
bool CDockingFrame::AcceptDock(DockQuery& query) {
  MapWindowPoints(nullptr, m_frame, reinterpret_cast<POINT*>(&query.rect), 2);
  query.target = m_frame;
  query.flags = 0;
  bool accepted = false;
  if (m_leftRight.TakesRect(query)) {
    accepted = true;
    query.flags |= kQueryLeftRight;
  } else if (m_topBottom.TakesRect(query)) {
    accepted = true;
  }
  if (!accepted) query.target = nullptr;
  MapWindowPoints(m_frame, nullptr, reinterpret_cast<POINT*>(&query.rect), 2);
  return accepted;
}

BOOL CDockingFrame::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD) {
  lResult = 0;
  switch (uMsg) {
    case WM_SIZE:
      // A minimised frame has no client area to divide; the layout waits until it is restored.
      if (wParam != SIZE_MINIMIZED) UpdateLayout(true);
      return FALSE;
    case WM_GETMINMAXINFO:
      GetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
      return TRUE;
    case WM_SETTINGCHANGE:  // WM_WININICHANGE
      RefreshSettings();
      Painter().Refresh();
      return FALSE;
    case WM_DOCK_REQUEST: {
      const auto* request = reinterpret_cast<const DockRequest*>(lParam);
      lResult = request && Dock(*request) ? 1 : 0;
      return TRUE;
    }
    case WM_DOCK_QUERY: {
      auto* query = reinterpret_cast<DockQuery*>(lParam);
      if (!query || !m_frame) return TRUE;
      // TakesRect compares the pointer with client rectangles; it is turned back below, so the
      // caller again finds screen coordinates.
      ScreenToClient(m_frame, &query->pointer);
      lResult = AcceptDock(*query) ? 1 : 0;
      ClientToScreen(m_frame, &query->pointer);
      return TRUE;
    }
    case WM_PAINT: {
      if (m_autoHide.Empty()) return FALSE;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_frame, &ps);
      m_autoHide.Paint(dc);
      EndPaint(m_frame, &ps);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam != CAutoHideManager::kHideTimer && wParam != CAutoHideManager::kSlideTimer) return FALSE;
      m_autoHide.OnTimer(wParam);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: {
      // A click on a tab, or the pointer coming over one, slides its pane out.
      const HWND pane = m_autoHide.TabAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (!pane) return FALSE;
      if (pane != m_autoHide.m_active) m_autoHide.SlideOut(pane);
      // A click on a tab is used up here, while a move is passed on.
      return uMsg == WM_LBUTTONDOWN;
    }
    case WM_DESTROY:
      // Set first: the child windows are destroyed after this message, and UpdateLayout and Place
      // refuse work from then on.
      m_destroying = true;
      m_autoHide.StopTimers();
      ForgetFrame(m_frame, this);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace plat::dock
