// The paint cycle: update regions, backing surfaces, paint DCs and the
// invalidation calls. The paint table has a lock of its own, taken last: no
// window-manager call is made while it is held, so any thread may invalidate.
#include "platform/ui/paint.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/backend.h"
#include "platform/ui/internal.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"

namespace plat::ui::detail {

Rgn::Rgn() : h(CreateRectRgn(0, 0, 0, 0)) {}
Rgn::Rgn(const RECT& r) : h(CreateRectRgnIndirect(&r)) {}
Rgn::~Rgn() {
  if (h) DeleteObject(h);
}
Rgn::Rgn(Rgn&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
Rgn& Rgn::operator=(Rgn&& o) noexcept {
  if (this != &o) {
    if (h) DeleteObject(h);
    h = std::exchange(o.h, nullptr);
  }
  return *this;
}
Rgn Rgn::Copy() const {
  Rgn r;
  CombineRgn(r.h, h, nullptr, RGN_COPY);
  return r;
}
Rgn Rgn::Of(HRGN other) {
  Rgn r;
  CombineRgn(r.h, other, nullptr, RGN_COPY);
  return r;
}
bool Rgn::Empty() const {
  RECT b{};
  return GetRgnBox(h, &b) == NULLREGION;
}
RECT Rgn::Box() const {
  RECT b{};
  GetRgnBox(h, &b);
  return b;
}
Rgn& Rgn::And(const Rgn& o) {
  CombineRgn(h, h, o.h, RGN_AND);
  return *this;
}
Rgn& Rgn::Or(const Rgn& o) {
  CombineRgn(h, h, o.h, RGN_OR);
  return *this;
}
Rgn& Rgn::Diff(const Rgn& o) {
  CombineRgn(h, h, o.h, RGN_DIFF);
  return *this;
}
Rgn& Rgn::Offset(long long dx, long long dy) {
  OffsetRgn(h, Sat(dx), Sat(dy));
  return *this;
}
bool Rgn::Covers(const Rgn& o) const {
  RECT mine{}, theirs{};
  if (GetRgnBox(h, &mine) != SIMPLEREGION) return false;
  if (GetRgnBox(o.h, &theirs) == NULLREGION) return true;
  return theirs.left >= mine.left && theirs.top >= mine.top && theirs.right <= mine.right && theirs.bottom <= mine.bottom;
}
Rgn& Rgn::Bound(std::size_t rects) {
  const DWORD bytes = GetRegionData(h, 0, nullptr);
  if (bytes > sizeof(RGNDATAHEADER) && (bytes - sizeof(RGNDATAHEADER)) / sizeof(RECT) > rects) *this = Rgn(Box());
  return *this;
}

}  // namespace plat::ui::detail

namespace {

using plat::ui::detail::Rgn;

using plat::ui::detail::Neg;
using plat::ui::detail::TreeGeneration;
using plat::ui::detail::Sat;
RECT Shift(RECT r, long long dx, long long dy) { return plat::ui::detail::SatShift(r, dx, dy); }

// Past this many rectangles an update region is its bounding rectangle: each
// invalidation then costs about the same however many came before, and the
// paint covers all of them.
constexpr std::size_t kUpdateRects = 256;

// Changes whenever a window comes to have something to paint, or to be
// reachable again: the order of the windows to paint holds while neither it
// nor the tree changes.
std::atomic<std::uint64_t> g_pendingGeneration{1};
// A lock or a redraw switch changes which of the waiting windows can paint: that order is worked out again.
void ReachChanged() { g_pendingGeneration.fetch_add(1, std::memory_order_relaxed); }

struct PaintState {
  std::unique_ptr<Rgn> update;  // window coordinates (the window rectangle's corner at 0, 0); null: none
  bool erase = false;
  bool frame = false;
  bool internal = false;
  bool redrawOff = false;
  // Top-level windows.
  cairo_surface_t* surface = nullptr;
  bool native = false;
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD layered = 0;
};

struct PaintTable {
  std::mutex m;
  std::unordered_map<HWND, PaintState> windows;
  HWND locked = nullptr;
  std::unique_ptr<Rgn> lockedArea;  // screen coordinates, what was invalidated under the lock
  std::unordered_map<HDC, HWND> dcs;  // the DCs GetDC and GetWindowDC gave out, with their top-level (null: the screen)
};

PaintTable& Table() {
  static PaintTable* table = new PaintTable;  // windows may go during static destruction
  return *table;
}

// Where a window lies: its rectangles in screen coordinates, its top-level's.
struct Geo {
  HWND top = nullptr;
  RECT window{};
  RECT client{};
  RECT topRect{};
  DWORD style = 0;
  bool child = false;
  // Surface pixels = screen - this.
  POINT base() const { return POINT{topRect.left, topRect.top}; }
  RECT SurfaceWindow() const { return Shift(window, Neg(topRect.left), Neg(topRect.top)); }
  RECT SurfaceClient() const { return Shift(client, Neg(topRect.left), Neg(topRect.top)); }
  // Window coordinates = surface - this.
  POINT WindowOffset() const { return POINT{Sat(window.left + Neg(topRect.left)), Sat(window.top + Neg(topRect.top))}; }
  POINT ClientOffset() const { return POINT{Sat(client.left + Neg(topRect.left)), Sat(client.top + Neg(topRect.top))}; }
};

bool GeoOf(HWND hwnd, Geo* g) {
  if (!IsWindow(hwnd)) return false;
  g->style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  g->child = (g->style & WS_CHILD) && GetAncestor(hwnd, GA_PARENT);
  g->top = GetAncestor(hwnd, GA_ROOT);
  GetWindowRect(hwnd, &g->window);
  RECT c{};
  GetClientRect(hwnd, &c);
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  g->client = Shift(c, o.x, o.y);
  GetWindowRect(g->top, &g->topRect);
  return true;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

bool HasStyle(HWND h, DWORD s) { return (static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & s) != 0; }

bool RedrawOffL(HWND h) {
  auto& t = Table();
  auto it = t.windows.find(h);
  return it != t.windows.end() && it->second.redrawOff;
}

// Painting and drawing reach the window: it is shown with its ancestors, and
// neither it nor an ancestor has redrawing off or is locked.
enum class Reach { Yes, Hidden, Locked };
Reach Reachable(HWND hwnd) {
  if (!IsWindowVisible(hwnd)) return Reach::Hidden;
  std::vector<HWND> chain;
  for (HWND h = hwnd; h; h = GetAncestor(h, GA_PARENT)) chain.push_back(h);
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  for (HWND h : chain)
    if (RedrawOffL(h)) return Reach::Hidden;
  for (HWND h : chain)
    if (h == t.locked) return Reach::Locked;
  return Reach::Yes;
}

// The visible children of one parent with their screen rectangles by
// z-order position (top first) and a grid over them: what lies above a window
// and meets it is found without a walk over all its siblings, so painting N
// siblings that clip each other does not cost N * N. Kept while the tree, its
// positions and its visibility stay the same.
class SiblingMap {
 public:
  // Calls f with each visible sibling rectangle above hwnd that meets r (screen); false when hwnd is none of
  // the parent's children.
  template <typename F>
  bool Above(HWND parent, HWND hwnd, const RECT& r, F&& f) {
    if (parent != parent_ || tree_ != TreeGeneration()) Build(parent);
    auto it = index_.find(hwnd);
    if (it == index_.end()) return false;
    const std::uint32_t below = it->second;
    ++stamp_;
    auto visit = [&](std::uint32_t i) {
      if (i >= below || seen_[i] == stamp_) return;
      seen_[i] = stamp_;
      const RECT& s = rects_[i];
      if (std::max(s.left, r.left) < std::min(s.right, r.right) && std::max(s.top, r.top) < std::min(s.bottom, r.bottom)) f(s);
    };
    for (std::uint32_t i : large_) visit(i);
    const int c0 = Column(r.left), c1 = Column(r.right - 1), r0 = Row(r.top), r1 = Row(r.bottom - 1);
    if (static_cast<long long>(c1 - c0 + 1) * (r1 - r0 + 1) > kMaxCells) {
      for (std::uint32_t i = 0; i < below; ++i) visit(i);
      return true;
    }
    for (int y = r0; y <= r1; ++y)
      for (int x = c0; x <= c1; ++x)
        for (std::uint32_t i : cells_[static_cast<std::size_t>(y) * columns_ + x]) visit(i);
    return true;
  }

 private:
  static constexpr int kGrid = 64;        // cells a side at most
  static constexpr int kMaxCells = 64;    // a rectangle over more is kept (or looked up) apart
  void Build(HWND parent) {
    parent_ = parent;
    tree_ = TreeGeneration();
    index_.clear();
    rects_.clear();
    large_.clear();
    std::vector<HWND> kids = Children(parent);
    RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (HWND c : kids) {
      RECT r{};
      if (!HasStyle(c, WS_VISIBLE) || !GetWindowRect(c, &r) || r.left >= r.right || r.top >= r.bottom) r = RECT{};
      index_.emplace(c, static_cast<std::uint32_t>(rects_.size()));
      rects_.push_back(r);
      if (r.left < r.right) box = RECT{std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
    }
    if (box.left >= box.right) box = RECT{0, 0, 1, 1};
    origin_ = POINT{box.left, box.top};
    cellW_ = std::max<long long>(1, ((static_cast<long long>(box.right) - box.left) + kGrid - 1) / kGrid);
    cellH_ = std::max<long long>(1, ((static_cast<long long>(box.bottom) - box.top) + kGrid - 1) / kGrid);
    columns_ = kGrid;
    cells_.assign(static_cast<std::size_t>(kGrid) * kGrid, {});
    seen_.assign(rects_.size(), 0);
    stamp_ = 0;
    for (std::uint32_t i = 0; i < rects_.size(); ++i) {
      const RECT& r = rects_[i];
      if (r.left >= r.right) continue;
      const int c0 = Column(r.left), c1 = Column(r.right - 1), r0 = Row(r.top), r1 = Row(r.bottom - 1);
      if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMaxCells) {
        large_.push_back(i);
        continue;
      }
      for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x) cells_[static_cast<std::size_t>(y) * columns_ + x].push_back(i);
    }
  }
  int Column(long long x) const { return static_cast<int>(std::clamp<long long>((x - origin_.x) / cellW_, 0, kGrid - 1)); }
  int Row(long long y) const { return static_cast<int>(std::clamp<long long>((y - origin_.y) / cellH_, 0, kGrid - 1)); }

  HWND parent_ = nullptr;
  std::uint64_t tree_ = 0;
  std::unordered_map<HWND, std::uint32_t> index_;
  std::vector<RECT> rects_;  // empty for the hidden ones
  std::vector<std::vector<std::uint32_t>> cells_;
  std::vector<std::uint32_t> large_;
  std::vector<std::uint64_t> seen_;
  std::uint64_t stamp_ = 0;
  POINT origin_{};
  long long cellW_ = 1, cellH_ = 1;
  int columns_ = kGrid;
};
thread_local SiblingMap t_siblings;

// The part of the window (its client area, or the whole window) that shows,
// in surface pixels: inside every ancestor's client area, less the siblings
// above it where it or an ancestor clips siblings, less its children when it
// clips children.
Rgn VisibleRgn(HWND hwnd, const Geo& g, bool client) {
  Rgn vis(client ? g.SurfaceClient() : g.SurfaceWindow());
  if (Reachable(hwnd) != Reach::Yes) return Rgn();
  for (HWND h = hwnd; h != g.top && h;) {
    HWND parent = GetAncestor(h, GA_PARENT);
    if (!parent) break;
    RECT own{};
    if (HasStyle(h, WS_CLIPSIBLINGS) && GetWindowRect(h, &own)) {
      // What shows of the window lies inside its own rectangle: only the siblings above that meet it matter.
      t_siblings.Above(parent, h, own, [&](const RECT& r) { vis.Diff(Rgn(Shift(r, Neg(g.topRect.left), Neg(g.topRect.top)))); });
    }
    Geo pg;
    if (GeoOf(parent, &pg)) vis.And(Rgn(pg.SurfaceClient()));
    h = parent;
  }
  if (client && (g.style & WS_CLIPCHILDREN))
    for (HWND c : Children(hwnd)) {
      RECT r{};
      if (HasStyle(c, WS_VISIBLE) && GetWindowRect(c, &r)) vis.Diff(Rgn(Shift(r, Neg(g.topRect.left), Neg(g.topRect.top))));
    }
  return vis;
}

cairo_surface_t* SurfaceL(PaintState& st, int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (st.surface && cairo_image_surface_get_width(st.surface) == w && cairo_image_surface_get_height(st.surface) == h)
    return st.surface;
  cairo_surface_t* next = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (st.surface) {  // what was painted stays until the window repaints
    cairo_t* cr = cairo_create(next);
    cairo_set_source_surface(cr, st.surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(st.surface);
  }
  st.surface = next;
  return next;
}

void WakeOwner(HWND hwnd) { plat::ui::detail::WakeThread(GetWindowThreadProcessId(hwnd, nullptr)); }

// Adds the region (surface pixels; null: the whole area) to the window's
// update region and, as the flags and WS_CLIPCHILDREN say, to its children's.
void InvalidateTree(HWND hwnd, const Rgn* area, UINT flags, bool top) {
  Geo g;
  if (!GeoOf(hwnd, &g)) return;
  Reach reach = Reachable(hwnd);
  if (reach == Reach::Hidden) return;
  bool frame = (flags & RDW_FRAME) || !top;
  Rgn target(frame ? g.SurfaceWindow() : g.SurfaceClient());
  if (area) target.And(*area);
  if (target.Empty() && !(flags & RDW_INTERNALPAINT)) return;
  if (reach == Reach::Locked) {
    auto& t = Table();
    Rgn screen = target.Copy();
    screen.Offset(g.topRect.left, g.topRect.top);
    std::lock_guard<std::mutex> lock(t.m);
    if (!t.lockedArea) t.lockedArea = std::make_unique<Rgn>();
    if (!t.lockedArea->Covers(screen)) t.lockedArea->Or(screen).Bound(kUpdateRects);
    return;
  }
  bool touchesFrame = false;
  if (frame) {
    Rgn nc = target.Copy();
    nc.Diff(Rgn(g.SurfaceClient()));
    touchesFrame = !nc.Empty();
  }
  {
    Rgn local = target.Copy();
    POINT off = g.WindowOffset();
    local.Offset(Neg(off.x), Neg(off.y));
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    PaintState& st = t.windows[hwnd];
    const bool pending = st.update || st.frame || st.internal;
    if ((flags & RDW_INVALIDATE) && !local.Empty()) {
      if (!st.update) st.update = std::make_unique<Rgn>();
      // Scattered invalidations soon make the region its bounding box: those inside it cost no union.
      if (!st.update->Covers(local)) st.update->Or(local).Bound(kUpdateRects);
    }
    if (flags & RDW_ERASE) st.erase = true;
    if (touchesFrame) st.frame = true;
    if (flags & RDW_INTERNALPAINT) st.internal = true;
    if (!pending && (st.update || st.frame || st.internal)) g_pendingGeneration.fetch_add(1, std::memory_order_relaxed);
  }
  WakeOwner(hwnd);
  bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(g.style & WS_CLIPCHILDREN));
  if (!children) return;
  for (HWND c : Children(hwnd))
    if (HasStyle(c, WS_VISIBLE) && (flags & RDW_INVALIDATE)) InvalidateTree(c, &target, flags & ~RDW_INTERNALPAINT, false);
}

void ValidateTree(HWND hwnd, const Rgn* area, UINT flags) {
  Geo g;
  if (!GeoOf(hwnd, &g)) return;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.windows.find(hwnd);
    if (it != t.windows.end()) {
      PaintState& st = it->second;
      if (!area) {
        st.update.reset();
        st.frame = false;
        st.erase = false;
      } else if (st.update) {
        Rgn local = area->Copy();
        POINT off = g.WindowOffset();
        local.Offset(Neg(off.x), Neg(off.y));
        st.update->Diff(local);
        if (st.update->Empty()) {
          st.update.reset();
          st.erase = false;
        }
      }
      if (flags & RDW_NOINTERNALPAINT) st.internal = false;
      if (flags & RDW_NOERASE) st.erase = false;
      if (flags & RDW_NOFRAME) st.frame = false;
    }
  }
  if (flags & RDW_ALLCHILDREN)
    for (HWND c : Children(hwnd)) ValidateTree(c, area, flags);
}

bool NeedsPaint(HWND hwnd) {
  if (Reachable(hwnd) != Reach::Yes) return false;
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.windows.find(hwnd);
  return it != t.windows.end() && (it->second.update || it->second.frame || it->second.internal);
}

// What the window has pending: its update region in surface pixels (null:
// none), the erase and frame flags. Taken: the window is validated.
struct Pending {
  std::unique_ptr<Rgn> update;
  bool erase = false;
  bool frame = false;
};
Pending TakePending(HWND hwnd, const Geo& g, bool eraseToo, bool frameToo) {
  Pending p;
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.windows.find(hwnd);
  if (it == t.windows.end()) return p;
  PaintState& st = it->second;
  if (st.update) {
    p.update = std::make_unique<Rgn>(st.update->Copy());
    POINT off = g.WindowOffset();
    p.update->Offset(off.x, off.y);
  }
  if (eraseToo) {
    p.erase = std::exchange(st.erase, false);
    if (frameToo) p.frame = std::exchange(st.frame, false);
    st.update.reset();
    st.internal = false;
  }
  return p;
}

void Present(HWND top, const Rgn& damage) {
  if (damage.Empty()) return;
  cairo_surface_t* surface = nullptr;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.windows.find(top);
    if (it == t.windows.end() || !it->second.native) return;
    surface = it->second.surface;
  }
  if (surface) plat::ui::detail::PresentToBackend(top, surface, damage.h);
}

HDC SurfaceDc(const Geo& g, const Rgn& clip, bool client) {
  cairo_surface_t* s = plat::ui::BackingSurface(g.top);
  if (!s) return nullptr;
  POINT o = client ? g.ClientOffset() : g.WindowOffset();
  return plat::gdi::CreateSurfaceDC(s, o, clip.h);
}

void SendNcPaint(HWND hwnd) { SendMessageW(hwnd, WM_NCPAINT, 1, 0); }

// The erase of a pending WM_ERASEBKGND outside BeginPaint: a DC clipped to the update region.
void EraseNow(HWND hwnd, const Geo& g, const Rgn& update) {
  Rgn clip = VisibleRgn(hwnd, g, true);
  clip.And(update);
  HDC dc = SurfaceDc(g, clip, true);
  if (!dc) return;
  SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  DeleteDC(dc);
  Present(g.top, clip);
}

// RDW_UPDATENOW and RDW_ERASENOW for the window and, unless told otherwise, its children.
void PaintNow(HWND hwnd, UINT flags) {
  if (GetWindowThreadProcessId(hwnd, nullptr) != plat::CurrentThreadId()) return;  // its own thread paints it
  if (NeedsPaint(hwnd)) {
    if (flags & RDW_UPDATENOW) {
      SendMessageW(hwnd, WM_PAINT, 0, 0);
    } else {
      Geo g;
      if (GeoOf(hwnd, &g)) {
        bool frame = false, erase = false;
        std::unique_ptr<Rgn> update;
        {
          auto& t = Table();
          std::lock_guard<std::mutex> lock(t.m);
          PaintState& st = t.windows[hwnd];
          frame = std::exchange(st.frame, false);
          erase = std::exchange(st.erase, false);
          if (st.update) {
            update = std::make_unique<Rgn>(st.update->Copy());
            update->Offset(g.WindowOffset().x, g.WindowOffset().y);
          }
        }
        if (frame) SendNcPaint(hwnd);
        if (erase && update) EraseNow(hwnd, g, *update);
      }
    }
  }
  if (flags & RDW_NOCHILDREN) return;
  for (HWND c : Children(hwnd))
    if (IsWindow(c)) PaintNow(c, flags);
}

// A region argument in client coordinates (rect, rgn or the whole area), in surface pixels.
std::optional<Rgn> AreaOf(const Geo& g, const RECT* rect, HRGN rgn, bool frame) {
  POINT c = g.ClientOffset();
  if (rgn) {
    Rgn r = Rgn::Of(rgn);
    r.Offset(c.x, c.y);
    return r;
  }
  if (rect) return Rgn(Shift(*rect, c.x, c.y));
  if (frame) return std::nullopt;
  return Rgn(g.SurfaceClient());
}

BOOL Redraw(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
  Geo g;
  if (!GeoOf(hwnd, &g)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::optional<Rgn> area = AreaOf(g, rect, rgn, (flags & RDW_FRAME) != 0);
  if (flags & (RDW_INVALIDATE | RDW_INTERNALPAINT)) InvalidateTree(hwnd, area ? &*area : nullptr, flags, true);
  if (flags & RDW_VALIDATE) ValidateTree(hwnd, (rect || rgn) ? &*area : nullptr, flags);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) PaintNow(hwnd, flags);
  return TRUE;
}

}  // namespace

// ---- invalidation

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
  if (!hwnd) {
    std::vector<HWND> tops;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) tops.push_back(h);
    for (HWND h : tops) Redraw(h, nullptr, nullptr, flags);
    return TRUE;
  }
  return Redraw(hwnd, rect, rgn, flags);
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  return RedrawWindow(hwnd, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  return RedrawWindow(hwnd, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) { return RedrawWindow(hwnd, rect, nullptr, RDW_VALIDATE); }
BOOL ValidateRgn(HWND hwnd, HRGN rgn) { return RedrawWindow(hwnd, nullptr, rgn, RDW_VALIDATE); }

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  PaintNow(hwnd, RDW_UPDATENOW);
  return TRUE;
}

namespace {
// The update region in client coordinates (empty when none), sending a pending erase first when asked.
Rgn UpdateInClient(HWND hwnd, BOOL erase, bool* ok) {
  Geo g;
  *ok = GeoOf(hwnd, &g);
  if (!*ok) return Rgn();
  Pending p = TakePending(hwnd, g, false, false);
  if (!p.update) return Rgn();
  Rgn r = p.update->Copy();
  r.And(Rgn(g.SurfaceClient()));
  if (erase && GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId()) {
    bool pendingErase = false;
    {
      auto& t = Table();
      std::lock_guard<std::mutex> lock(t.m);
      pendingErase = std::exchange(t.windows[hwnd].erase, false);
    }
    if (pendingErase) EraseNow(hwnd, g, *p.update);
  }
  POINT c = g.ClientOffset();
  r.Offset(Neg(c.x), Neg(c.y));
  return r;
}
}  // namespace

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
  bool ok = false;
  Rgn r = UpdateInClient(hwnd, erase, &ok);
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect) *rect = r.Empty() ? RECT{0, 0, 0, 0} : r.Box();
  return r.Empty() ? FALSE : TRUE;
}

int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  bool ok = false;
  Rgn r = UpdateInClient(hwnd, erase, &ok);
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return ERROR;
  }
  return CombineRgn(rgn, r.h, nullptr, RGN_COPY);
}

// ---- painting

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Geo g;
  if (!ps || !GeoOf(hwnd, &g) || GetWindowThreadProcessId(hwnd, nullptr) != plat::CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  *ps = PAINTSTRUCT{};
  plat::ui::detail::CaretBeforePaint(hwnd);
  Pending p = TakePending(hwnd, g, true, true);
  if (p.frame) SendNcPaint(hwnd);
  Rgn clip = VisibleRgn(hwnd, g, true);
  if (p.update)
    clip.And(*p.update);
  else
    clip = Rgn();
  HDC dc = SurfaceDc(g, clip, true);
  if (!dc) return nullptr;
  ps->hdc = dc;
  ps->fErase = TRUE;
  if (p.erase) ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  if (!clip.Empty()) {
    POINT c = g.ClientOffset();
    ps->rcPaint = Shift(clip.Box(), Neg(c.x), Neg(c.y));
  }
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps || !ps->hdc) return FALSE;
  Geo g;
  bool known = GeoOf(hwnd, &g);
  std::optional<Rgn> damage;
  if (known) {
    POINT c = g.ClientOffset();
    damage.emplace(Shift(ps->rcPaint, c.x, c.y));
  }
  DeleteDC(ps->hdc);
  if (damage) Present(g.top, *damage);
  plat::ui::detail::CaretAfterPaint(hwnd);
  return TRUE;
}

namespace {
HDC WindowDc(HWND hwnd, bool client) {
  if (!hwnd) {
    // Most screen DCs only measure text or make compatible bitmaps: the
    // screen is composed on the first touch of the DC's pixels, into a
    // picture of the DC's own (what is drawn on it reaches no window).
    RECT vs = plat::ui::VirtualScreen();
    HDC dc = plat::gdi::CreateDeferredSurfaceDC(std::max<int>(vs.right - vs.left, 1), std::max<int>(vs.bottom - vs.top, 1),
                                                POINT{-vs.left, -vs.top}, [] { return plat::ui::ComposeScreen(); });
    if (dc) {
      auto& t = Table();
      std::lock_guard<std::mutex> lock(t.m);
      t.dcs[dc] = nullptr;
    }
    return dc;
  }
  Geo g;
  if (!GeoOf(hwnd, &g)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Rgn clip = VisibleRgn(hwnd, g, client);
  HDC dc = SurfaceDc(g, clip, client);
  if (dc) {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    t.dcs[dc] = g.top;
  }
  return dc;
}
}  // namespace

HDC GetDC(HWND hwnd) { return WindowDc(hwnd, true); }
HDC GetWindowDC(HWND hwnd) { return WindowDc(hwnd, false); }

int ReleaseDC(HWND, HDC hdc) {
  HWND top = nullptr;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.dcs.find(hdc);
    if (it == t.dcs.end()) return 0;
    top = it->second;
    t.dcs.erase(it);
  }
  if (top && IsWindow(top)) {
    RECT whole{};
    GetWindowRect(top, &whole);
    Present(top, Rgn(RECT{0, 0, whole.right - whole.left, whole.bottom - whole.top}));
  }
  DeleteDC(hdc);
  return 1;
}

// ---- locking, scrolling, layered windows

BOOL LockWindowUpdate(HWND hwnd) {
  std::unique_ptr<Rgn> area;
  HWND was = nullptr;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    if (hwnd && t.locked && t.locked != hwnd) return FALSE;
    was = std::exchange(t.locked, hwnd);
    if (!hwnd) area = std::move(t.lockedArea);
    ReachChanged();
  }
  if (!hwnd && was && area && IsWindow(was)) {
    Geo g;
    if (GeoOf(was, &g)) {
      area->Offset(Neg(g.topRect.left), Neg(g.topRect.top));
      InvalidateTree(was, area.get(), RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN, true);
    }
  }
  return TRUE;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clipRect, HRGN update, RECT* updateRect,
                   UINT flags) {
  Geo g;
  if (!GeoOf(hwnd, &g)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return ERROR;
  }
  POINT c = g.ClientOffset();
  // The area that scrolls, in surface pixels: the scroll rectangle (the
  // client area) met with the clip rectangle and what of the window shows.
  Rgn area(scroll ? Shift(*scroll, c.x, c.y) : g.SurfaceClient());
  area.And(Rgn(g.SurfaceClient()));
  if (clipRect) area.And(Rgn(Shift(*clipRect, c.x, c.y)));
  Rgn visible = VisibleRgn(hwnd, g, true);
  Rgn source = area.Copy();
  source.And(visible);
  Rgn moved = source.Copy();
  moved.Offset(dx, dy);
  moved.And(area);
  moved.And(visible);
  cairo_surface_t* s = plat::ui::BackingSurface(g.top);
  if (s && !moved.Empty() && (dx || dy)) {
    // A copy of the surface is the source, so overlapping rows never read what was just written.
    cairo_surface_flush(s);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(s),
                                                       cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    HDC from = plat::gdi::CreateSurfaceDC(copy, POINT{0, 0}, nullptr);
    HDC to = plat::gdi::CreateSurfaceDC(s, POINT{0, 0}, moved.h);
    RECT box = moved.Box();
    BitBlt(to, box.left, box.top, box.right - box.left, box.bottom - box.top, from, box.left - dx, box.top - dy,
           SRCCOPY);
    DeleteDC(to);
    DeleteDC(from);
    cairo_surface_destroy(copy);
  }
  // The pending update region inside the area moves with the pixels.
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.windows.find(hwnd);
    if (it != t.windows.end() && it->second.update) {
      POINT w = g.WindowOffset();
      Rgn localArea = area.Copy();
      localArea.Offset(Neg(w.x), Neg(w.y));
      Rgn inside = it->second.update->Copy();
      inside.And(localArea);
      it->second.update->Diff(localArea);
      inside.Offset(dx, dy);
      inside.And(localArea);
      it->second.update->Or(inside).Bound(kUpdateRects);
    }
  }
  Rgn uncovered = area.Copy();
  uncovered.Diff(moved);
  if (flags & SW_SCROLLCHILDREN)
    for (HWND child : Children(hwnd)) {
      RECT r{};
      GetWindowRect(child, &r);
      POINT p{r.left, r.top};
      ScreenToClient(hwnd, &p);
      SetWindowPos(child, nullptr, Sat(static_cast<long long>(p.x) + dx), Sat(static_cast<long long>(p.y) + dy), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
  if (!moved.Empty()) Present(g.top, area);
  if (flags & SW_INVALIDATE)
    InvalidateTree(hwnd, &uncovered, RDW_INVALIDATE | ((flags & SW_ERASE) ? RDW_ERASE : 0) |
                                         ((flags & SW_SCROLLCHILDREN) ? RDW_ALLCHILDREN : 0), true);
  uncovered.Offset(Neg(c.x), Neg(c.y));
  if (update) CombineRgn(update, uncovered.h, nullptr, RGN_COPY);
  if (updateRect) *updateRect = uncovered.Empty() ? RECT{0, 0, 0, 0} : uncovered.Box();
  RECT b{};
  return GetRgnBox(uncovered.h, &b);
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
  return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr, SW_INVALIDATE | SW_ERASE) != ERROR;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  if (!IsWindow(hwnd) || !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) || GetAncestor(hwnd, GA_PARENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool native = false;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    PaintState& st = t.windows[hwnd];
    st.key = key;
    st.alpha = alpha;
    st.layered = flags & (LWA_ALPHA | LWA_COLORKEY);
    native = st.native;
  }
  if (native) plat::ui::Backend().SetOpacity(hwnd, (flags & LWA_ALPHA) ? alpha : 255);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  if (!IsWindow(hwnd) || !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  const PaintState& st = t.windows[hwnd];
  if (key) *key = st.key;
  if (alpha) *alpha = st.alpha;
  if (flags) *flags = st.layered;
  return TRUE;
}

namespace plat::ui {

cairo_surface_t* BackingSurface(HWND topLevel) {
  RECT r{};
  if (!GetWindowRect(topLevel, &r) || GetAncestor(topLevel, GA_PARENT)) return nullptr;
  // No more than a window can show of itself: past the desktop (or 4096 pixels, if more) it is cut off.
  const int most = std::max(4096, std::max(GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)));
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  return SurfaceL(t.windows[topLevel], std::min<int>(r.right - r.left, most), std::min<int>(r.bottom - r.top, most));
}

}  // namespace plat::ui

namespace plat::ui::detail {

bool Layered(HWND top, COLORREF* key, BYTE* alpha, DWORD* flags) {
  if (!(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_LAYERED)) return false;
  return GetLayeredWindowAttributes(top, key, alpha, flags) != FALSE;
}

namespace {

// The windows of a thread with something to paint, in the order they are
// painted, as one walk of the tree found them; kept while that walk would
// find the same, so painting N windows walks the tree once, not N times.
struct PaintOrder {
  DWORD thread = 0;
  std::uint64_t tree = 0;
  std::uint64_t pending = 0;
  std::vector<HWND> windows;
  std::size_t next = 0;
};
thread_local PaintOrder t_order;

bool Paintable(HWND h, DWORD thread) { return GetWindowThreadProcessId(h, nullptr) == thread && IsWindowVisible(h); }

}  // namespace

HWND NextPaint(DWORD thread, HWND filter) {
  if (filter) {
    // Only the filter window, when the walk would reach it: it and its ancestors visible windows of the thread.
    for (HWND h = filter; h; h = GetAncestor(h, GA_PARENT))
      if (!Paintable(h, thread)) return nullptr;
    return NeedsPaint(filter) ? filter : nullptr;
  }
  PaintOrder& o = t_order;
  const std::uint64_t tree = TreeGeneration(), pending = g_pendingGeneration.load(std::memory_order_relaxed);
  if (o.thread != thread || o.tree != tree || o.pending != pending) {
    o = PaintOrder{thread, tree, pending, {}, 0};
    {
      // The common case: nothing of anyone's waits.
      auto& t = Table();
      std::lock_guard<std::mutex> lock(t.m);
      bool any = std::any_of(t.windows.begin(), t.windows.end(), [](const auto& kv) {
        return kv.second.update || kv.second.frame || kv.second.internal;
      });
      if (!any) return nullptr;
    }
    // A parent before its children, the top-level windows top first.
    std::vector<HWND> stack;
    std::vector<HWND> tops;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) tops.push_back(h);
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      if (!Paintable(h, thread)) continue;
      if (NeedsPaint(h)) o.windows.push_back(h);
      std::vector<HWND> kids = Children(h);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
  }
  // Each stays first until it has painted (a procedure that does not is validated after it).
  for (; o.next < o.windows.size(); ++o.next) {
    HWND h = o.windows[o.next];
    if (NeedsPaint(h) && Paintable(h, thread)) return h;
  }
  return nullptr;
}

void AfterPaintDispatched(HWND hwnd) {
  // A procedure that answered WM_PAINT without BeginPaint would be asked again for ever.
  if (NeedsPaint(hwnd)) ValidateTree(hwnd, nullptr, RDW_NOINTERNALPAINT);
}

void ForgetPaint(HWND hwnd) {
  ForgetNativeChildren(hwnd);
  bool native = false;
  cairo_surface_t* surface = nullptr;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.windows.find(hwnd);
    if (t.locked == hwnd) {
      t.locked = nullptr;
      ReachChanged();
      t.lockedArea.reset();
    }
    if (it == t.windows.end()) return;
    native = it->second.native;
    surface = it->second.surface;
    t.windows.erase(it);
  }
  if (native) Backend().Destroy(hwnd);
  if (surface) cairo_surface_destroy(surface);
}

namespace {
NativeKind KindOf(HWND hwnd) {
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  HWND owner = GetWindow(hwnd, GW_OWNER);
  if ((ex & WS_EX_TOOLWINDOW) && owner && !(style & (WS_POPUP | WS_CHILD))) return NativeKind::Tool;
  if ((style & WS_CAPTION) == WS_CAPTION) return owner ? NativeKind::Dialog : NativeKind::Frame;
  if ((ex & WS_EX_TOOLWINDOW) && (ex & WS_EX_TOPMOST) && (ex & WS_EX_NOACTIVATE)) return NativeKind::ToolTip;
  if (style & WS_POPUP) return NativeKind::Popup;
  return NativeKind::Frame;
}

bool DecoratedKind(HWND hwnd, NativeKind kind) {
  return (kind == NativeKind::Frame || kind == NativeKind::Dialog) &&
         !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
}

void ShowNative(HWND hwnd, const RECT& screen, bool activate) {
  bool created = false;
  BYTE opacity = 255;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    PaintState& st = t.windows[hwnd];
    created = st.native;
    st.native = true;
    if (st.layered & LWA_ALPHA) opacity = st.alpha;
  }
  if (!created) {
    NativeWindow nw;
    nw.hwnd = hwnd;
    nw.kind = KindOf(hwnd);
    nw.owner = GetWindow(hwnd, GW_OWNER);
    nw.title = Text(hwnd);
    nw.icon = Icon(hwnd, ICON_BIG);
    nw.rect = plat::ui::detail::NativeRectOf(hwnd, screen);
    nw.opacity = opacity;
    nw.topmost = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    nw.decorated = DecoratedKind(hwnd, nw.kind);
    nw.resizable = nw.kind != NativeKind::Dialog || (GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME) != 0;
    MINMAXINFO mmi = MinMaxOf(hwnd);
    // Of the part the backend is handed.
    const RECT in = plat::ui::detail::DesktopInsets(hwnd);
    const LONG dx = in.left + in.right, dy = in.top + in.bottom;
    nw.minTrack = POINT{std::max<LONG>(mmi.ptMinTrackSize.x - dx, 0), std::max<LONG>(mmi.ptMinTrackSize.y - dy, 0)};
    nw.maxTrack = POINT{std::max<LONG>(std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x) - dx, 0),
                        std::max<LONG>(std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y) - dy, 0)};
    if (!Backend().Create(nw)) {
      auto& t = Table();
      std::lock_guard<std::mutex> lock(t.m);
      t.windows[hwnd].native = false;
      return;
    }
  }
  Backend().Show(hwnd, activate);
}

}  // namespace

bool DesktopDecorates(HWND hwnd) { return IsWindow(hwnd) && DecoratedKind(hwnd, KindOf(hwnd)); }

RECT DesktopInsets(HWND top) {
  // Any thread's windows: another thread's native windows live on the backend's thread all the same.
  if (!Backend().FramesTopLevels() || !DesktopDecorates(top)) return RECT{};
  const RECT frame = TopLevelFrame(static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE)),
                                   static_cast<DWORD>(GetWindowLongW(top, GWL_EXSTYLE)));
  // No more than the window keeps: a window that answers WM_NCCALCSIZE itself may keep less.
  RECT w{}, c{};
  GetWindowRect(top, &w);
  GetClientRect(top, &c);
  const POINT o = ClientInWindow(top);
  const LONG right = (w.right - w.left) - o.x - c.right, bottom = (w.bottom - w.top) - o.y - c.bottom;
  return RECT{std::clamp<LONG>(o.x, 0, frame.left), std::clamp<LONG>(o.y, 0, frame.top),
              std::clamp<LONG>(right, 0, frame.right), std::clamp<LONG>(bottom, 0, frame.bottom)};
}

RECT NativeRectOf(HWND top, const RECT& window) {
  const RECT in = DesktopInsets(top);
  RECT r{window.left + in.left, window.top + in.top, window.right - in.right, window.bottom - in.bottom};
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  return r;
}

void PresentToBackend(HWND top, cairo_surface_t* surface, HRGN damage) {
  const RECT in = DesktopInsets(top);
  if (in.left == 0 && in.top == 0 && in.right == 0 && in.bottom == 0) {
    Backend().Present(top, surface, damage);
    return;
  }
  // The client part, the same pixels seen through a surface of its own.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int pw = w - in.left - in.right, ph = h - in.top - in.bottom;
  if (pw <= 0 || ph <= 0) return;
  unsigned char* data = cairo_image_surface_get_data(surface) + static_cast<std::ptrdiff_t>(in.top) * stride + in.left * 4;
  cairo_surface_t* part = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, pw, ph, stride);
  Rgn d = damage ? Rgn::Of(damage) : Rgn(RECT{0, 0, w, h});
  d.Offset(Neg(in.left), Neg(in.top));
  Backend().Present(top, part, d.h);
  cairo_surface_destroy(part);
}

bool IsNative(HWND hwnd) {
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.windows.find(hwnd);
  return it != t.windows.end() && it->second.native;
}

void AfterWindowPos(HWND hwnd, const RECT& oldScreen, bool wasShown, UINT flags) {
  Geo g;
  if (!GeoOf(hwnd, &g)) return;
  bool shown = IsWindowVisible(hwnd) != FALSE;
  bool resized = (g.window.right - g.window.left) != (oldScreen.right - oldScreen.left) ||
                 (g.window.bottom - g.window.top) != (oldScreen.bottom - oldScreen.top);
  bool moved = g.window.left != oldScreen.left || g.window.top != oldScreen.top;
  bool reordered = !(flags & SWP_NOZORDER);
  if (!g.child && !GetAncestor(hwnd, GA_PARENT) && GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId()) {
    if (shown && !wasShown) ShowNative(hwnd, g.window, !(flags & SWP_NOACTIVATE));
    if (!shown && wasShown && IsNative(hwnd)) Backend().Hide(hwnd);
    if ((moved || resized || (flags & SWP_FRAMECHANGED)) && IsNative(hwnd))
      Backend().Place(hwnd, NativeRectOf(hwnd, g.window));
    if (reordered && shown && IsNative(hwnd)) Backend().Raise(hwnd, GetWindow(hwnd, GW_HWNDPREV));
  }
  if (HasNativeChildren() && g.top) SyncNativeChildren(g.top);
  if (flags & SWP_NOREDRAW) return;
  constexpr UINT kAll = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN;
  bool whole = !wasShown || resized || (flags & SWP_FRAMECHANGED) || (g.child && (moved || reordered));
  if (shown && whole) InvalidateTree(hwnd, nullptr, kAll, true);
  // What a child leaves bare is its parent's (and the siblings') to paint again.
  if (g.child && wasShown && (!shown || moved || resized)) {
    Geo pg;
    if (GeoOf(GetAncestor(hwnd, GA_PARENT), &pg)) {
      Rgn bare(Shift(oldScreen, Neg(pg.topRect.left), Neg(pg.topRect.top)));
      if (shown) bare.Diff(Rgn(g.SurfaceWindow()));
      InvalidateTree(GetAncestor(hwnd, GA_PARENT), &bare, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN, true);
    }
  }
}

void NativeTextChanged(HWND hwnd) {
  if (IsNative(hwnd)) Backend().SetTitle(hwnd, Text(hwnd));
}

void NativeIconChanged(HWND hwnd) {
  if (IsNative(hwnd)) Backend().SetIcon(hwnd, Icon(hwnd, ICON_BIG));
}

void AfterChildGone(HWND parent, const RECT& oldScreen) {
  Geo pg;
  if (!GeoOf(parent, &pg)) return;
  Rgn bare(Shift(oldScreen, Neg(pg.topRect.left), Neg(pg.topRect.top)));
  InvalidateTree(parent, &bare, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN, true);
}

void AfterParentChanged(HWND hwnd, HWND oldParent, HWND oldTop, const RECT& oldScreen, bool wasShown) {
  // What it covered in its old parent is bare; where it lies now it is painted afresh.
  if (wasShown && oldParent && IsWindow(oldParent)) AfterChildGone(oldParent, oldScreen);
  const bool shown = IsWindowVisible(hwnd) != FALSE;
  if (shown) InvalidateTree(hwnd, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN, true);
  const HWND top = GetAncestor(hwnd, GA_ROOT);
  const bool own = GetWindowThreadProcessId(hwnd, nullptr) == plat::CurrentThreadId();
  // A window out of its top-level's tree is a top-level of its own, with a native window to show its
  // native children in.
  if (own && oldTop != hwnd && top == hwnd && shown) {
    RECT screen{};
    GetWindowRect(hwnd, &screen);
    ShowNative(hwnd, screen, false);
  }
  if (HasNativeChildren() && oldTop) MoveNativeChildren(oldTop);
  if (!own || oldTop != hwnd || top == hwnd) return;
  // A top-level no more (its native children moved first: its native window's going would take them
  // along): its pixels are its new top-level's now.
  bool native = false;
  cairo_surface_t* surface = nullptr;
  {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    auto it = t.windows.find(hwnd);
    if (it != t.windows.end()) {
      native = std::exchange(it->second.native, false);
      surface = std::exchange(it->second.surface, nullptr);
    }
  }
  if (native) Backend().Destroy(hwnd);
  if (surface) cairo_surface_destroy(surface);
}

void SetRedraw(HWND hwnd, bool on) {
  auto& t = Table();
  std::lock_guard<std::mutex> lock(t.m);
  PaintState& st = t.windows[hwnd];
  st.redrawOff = !on;
  ReachChanged();
  if (!on) {  // as a hidden window, it keeps nothing to paint
    st.update.reset();
    st.erase = st.frame = st.internal = false;
  }
}

}  // namespace plat::ui::detail
