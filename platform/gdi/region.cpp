// Regions as bands of rectangles; every combination is one sweep down the
// bands of both operands and, within a band, one walk along their spans, so
// it costs about the rectangles involved.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

namespace {

using Spans = std::vector<std::pair<int, int>>;

// The mode is applied to one point: a and b say whether the point lies in each operand. With both
// false every mode here gives false, so CombineSpans can rely on its last edge to close an open
// span. A mode outside the four cases keeps a alone.
bool Pick(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a;
  }
}

// The rectangles [begin, end) of one band: same top and bottom, sorted by left.
struct Band {
  // Both pointers are null in a default Band, which stands for an operand with nothing at this
  // height. top() and bottom() read through begin, so they may be called only on a band that holds
  // at least one rectangle.
  const RECT* begin = nullptr;
  const RECT* end = nullptr;
  int top() const { return begin->top; }
  int bottom() const { return begin->bottom; }
};

// Walks the bands of a region from the top.
class Bands {
 public:
  // Keeps raw pointers into the vector, so the region walked must stay unchanged for as long as
  // the walk lasts.
  explicit Bands(const std::vector<RECT>& rects) : at_(rects.data()), end_(rects.data() + rects.size()) { Next(); }
  bool Done() const { return band_.begin == end_; }
  const Band& Current() const { return band_; }
  // A null band_.end marks the first call, which starts at the first rectangle; later calls start
  // where the last band stopped. Past the last band begin equals end_, which is what Done tests,
  // and an empty vector is done straight away.
  void Next() {
    band_.begin = band_.end == nullptr ? at_ : band_.end;
    band_.end = band_.begin;
    while (band_.end != end_ && band_.end->top == band_.begin->top) ++band_.end;
  }

 private:
  const RECT* at_;
  const RECT* end_;
  Band band_;
};

// One walk along both bands' edges in order, keeping the spans the mode picks.
void CombineSpans(const RECT* a, const RECT* aEnd, const RECT* b, const RECT* bEnd, int mode, Spans& out) {
  // Edges at the same x are taken together before the mode is asked, so spans that touch come out
  // as one. With RGN_OR, [0,4) and [4,8): at 4 inA turns false and inB true, the result stays
  // inside, and only (0,8) is written at 8.
  out.clear();
  // Edge k of a band: the left (even) or right (odd) of its rectangle k / 2.
  const std::size_t na = 2 * static_cast<std::size_t>(aEnd - a), nb = 2 * static_cast<std::size_t>(bEnd - b);
  std::size_t ea = 0, eb = 0;
  auto edge = [](const RECT* r, std::size_t k) -> long long { return k % 2 == 0 ? r[k / 2].left : r[k / 2].right; };
  bool inA = false, inB = false, open = false;
  int start = 0;
  while (ea < na || eb < nb) {
    // An operand with no edges left counts as LLONG_MAX, which no int coordinate equals, so it can
    // neither win the minimum nor match x.
    const long long x = std::min(ea < na ? edge(a, ea) : LLONG_MAX, eb < nb ? edge(b, eb) : LLONG_MAX);
    while (ea < na && edge(a, ea) == x) inA = ea++ % 2 == 0;
    while (eb < nb && edge(b, eb) == x) inB = eb++ % 2 == 0;
    const bool in = Pick(mode, inA, inB);
    if (in && !open) {
      start = static_cast<int>(x);
      open = true;
    } else if (!in && open) {
      out.emplace_back(start, static_cast<int>(x));
      open = false;
    }
  }
}

}  // namespace

// An empty or reversed rectangle gives an empty region, which is why the Create functions and
// SetRectRgn put the corners in order before coming here.
Region::Region(const RECT& r) {
  if (r.left < r.right && r.top < r.bottom) rects_.push_back(r);
}

// Rows must arrive from the top down, each with its spans sorted by left. Rows 0..1 and 1..2 with
// the same spans are stored as one band 0..2; without this merging operator== could tell equal
// areas apart.
void Region::AddRow(int top, int bottom, const Spans& spans) {
  if (spans.empty() || top >= bottom) return;
  // Grow the last band instead when it ends here with the same spans.
  if (!rects_.empty() && rects_.back().bottom == top) {
    int lastTop = rects_.back().top;
    // Step back from the end to the first rectangle that shares the last band's top, so that the
    // whole band is compared with the new spans.
    std::size_t first = rects_.size();
    while (first > 0 && rects_[first - 1].top == lastTop) --first;
    bool same = rects_.size() - first == spans.size();
    for (std::size_t i = 0; same && i < spans.size(); ++i) {
      same = rects_[first + i].left == spans[i].first && rects_[first + i].right == spans[i].second;
    }
    if (same) {
      for (std::size_t i = first; i < rects_.size(); ++i) rects_[i].bottom = bottom;
      return;
    }
  }
  for (const auto& [l, r] : spans) rects_.push_back(RECT{l, top, r, bottom});
}

Region Region::Combine(const Region& a, const Region& b, int mode) {
  Region out;
  // This is only a first guess at the size: the vector still grows when bands are split. Two
  // rectangles crossing like a plus sign already give three under RGN_OR.
  out.rects_.reserve(mode == RGN_AND ? std::min(a.rects_.size(), b.rects_.size()) : a.rects_.size() + b.rects_.size());
  Bands ba(a.rects_), bb(b.rects_);
  Spans spans;
  // y runs down every band edge of either operand; between two edges each operand has one band or none.
  long long y = LLONG_MIN;
  while (!ba.Done() || !bb.Done()) {
    // A finished operand reports its top as LLONG_MAX, so it never counts as present at y and
    // never limits the next edge.
    const long long aTop = ba.Done() ? LLONG_MAX : ba.Current().top(), bTop = bb.Done() ? LLONG_MAX : bb.Current().top();
    // Skips the gap where neither operand has a band. With a at 0..10, b at 5..15 and RGN_OR the
    // sweep gives the rows 0..5 from a, 5..10 from both and 10..15 from b.
    if (y < std::min(aTop, bTop)) y = std::min(aTop, bTop);
    const bool inA = aTop <= y, inB = bTop <= y;
    long long next = LLONG_MAX;
    // The row ends at the nearest change: the bottom of a band that is present, or the top of one
    // still to come. Within it both span lists stay the same, so one CombineSpans call serves the
    // whole row.
    next = std::min(next, inA ? static_cast<long long>(ba.Current().bottom()) : aTop);
    next = std::min(next, inB ? static_cast<long long>(bb.Current().bottom()) : bTop);
    const Band none{};
    // x and z refer to the bands inside the walkers, so they must be used before Next moves those
    // bands on.
    const Band& x = inA ? ba.Current() : none;
    const Band& z = inB ? bb.Current() : none;
    // Bands of one operand alone matter only when the mode keeps them.
    if ((inA && inB) || (inA && Pick(mode, true, false)) || (inB && Pick(mode, false, true))) {
      CombineSpans(x.begin, x.end, z.begin, z.end, mode, spans);
      out.AddRow(static_cast<int>(y), static_cast<int>(next), spans);
    }
    // Only a band that ends exactly at next is finished. A longer one stays current and is cut
    // again by the following row.
    if (inA && ba.Current().bottom() == next) ba.Next();
    if (inB && bb.Current().bottom() == next) bb.Next();
    y = next;
  }
  return out;
}

RECT Region::Box() const {
  if (rects_.empty()) return RECT{0, 0, 0, 0};
  // Starts inside out so that the first rectangle replaces all four sides. The empty region has
  // returned before this, or it would report these limits as its box.
  RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (const RECT& r : rects_) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  return box;
}

void Region::Offset(int dx, int dy) {
  // Saturating at the coordinate limits: what is pushed past them is lost, the rest stays in bands.
  auto moved = [](int v, int d) { return static_cast<int>(std::clamp<long long>(static_cast<long long>(v) + d, INT_MIN, INT_MAX)); };
  bool lost = false;
  // The sum is made in long long and then clamped. A rectangle from 0 to 10 moved right by INT_MAX
  // - 5 keeps 5 columns, as its right side stops at INT_MAX; moved by INT_MAX both sides land
  // there and it is lost.
  for (RECT& r : rects_) {
    r = RECT{moved(r.left, dx), moved(r.top, dy), moved(r.right, dx), moved(r.bottom, dy)};
    lost = lost || r.left >= r.right || r.top >= r.bottom;
  }
  if (!lost) return;
  // Erasing keeps the order of the rest, so they can still be walked as bands. A band that lost a
  // rectangle may now have the same spans as its neighbour, hence the rebuild through Combine.
  std::erase_if(rects_, [](const RECT& r) { return r.left >= r.right || r.top >= r.bottom; });
  *this = Combine(*this, Region(), RGN_OR);  // bands that now meet become one
}

bool Region::Contains(int x, int y) const {
  return std::any_of(rects_.begin(), rects_.end(),
                     [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
}

// The overlap must have some width and height. A region ending at 10 does not meet a rectangle
// starting at 10, and an empty or reversed q meets nothing.
bool Region::Meets(const RECT& q) const {
  return std::any_of(rects_.begin(), rects_.end(), [&](const RECT& r) {
    return std::max(r.left, q.left) < std::min(r.right, q.right) && std::max(r.top, q.top) < std::min(r.bottom, q.bottom);
  });
}

// Compares the stored rectangles one by one and not the areas, so it depends on equal areas being
// cut into the same bands.
bool Region::operator==(const Region& o) const {
  if (rects_.size() != o.rects_.size()) return false;
  for (std::size_t i = 0; i < rects_.size(); ++i) {
    const RECT &p = rects_[i], &q = o.rects_[i];
    if (p.left != q.left || p.top != q.top || p.right != q.right || p.bottom != q.bottom) return false;
  }
  return true;
}

}  // namespace plat::gdi::detail

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace {

// Callers hold the lock already. The object is moved into Add, and only the handle is left to give
// out.
HRGN NewRegion(Region r) {
  auto o = std::make_unique<RegionObject>();
  o->region = std::move(r);
  return static_cast<HRGN>(Add(std::move(o)));
}

// The pixel rows of an ellipse in the box: pixel centres inside the ellipse
// through the box's edges (right and bottom exclusive).
void EllipseSpan(double cy, double a, double b, int y, double* half) {
  // Distance of the row's centre from the ellipse's centre, as a fraction of the half height b.
  // For a = b = 5, cy = 5 and y = 0 it is -0.9, so t is 0.19 and half about 2.18.
  double dy = (y + 0.5 - cy) / b;
  double t = 1.0 - dy * dy;
  *half = t <= 0 ? -1 : a * std::sqrt(t);
}

}  // namespace

namespace plat::gdi::detail {

// Rounded rectangles' rows: corner ellipses of w x h, straight in between.
void RoundRectRow(int left, int top, int right, int bottom, int w, int h, int y, int* l, int* r) {
  *l = left;
  *r = right;
  // A corner ellipse larger than the box is cut down to it, so the left and right corners can meet
  // in the middle but not cross.
  w = std::min(w, right - left);
  h = std::min(h, bottom - top);
  if (w <= 0 || h <= 0 || y < top || y >= bottom) {
    if (y < top || y >= bottom) *l = *r = 0;
    return;
  }
  // Halving as double keeps the centre of an odd width or height between pixels instead of
  // rounding it to one side. A box 0..10 with w = h = 10 gives the columns 3..7 for row 0.
  double a = w / 2.0, b = h / 2.0;
  double cy;
  if (y + 0.5 < top + b) {
    cy = top + b;
  } else if (y + 0.5 > bottom - b) {
    cy = bottom - b;
  } else {
    // Between the corners the row keeps the full width set at the top.
    return;
  }
  double half;
  EllipseSpan(cy, a, b, y, &half);
  if (half < 0) {
    *l = *r = 0;
    return;
  }
  // Pixel centres x + 0.5 within half of the corner ellipse's centre.
  double cl = left + a, cr = right - a;
  *l = static_cast<int>(std::ceil(cl - half - 0.5));
  *r = static_cast<int>(std::floor(cr + half - 0.5)) + 1;
  *l = std::max(*l, left);
  *r = std::min(*r, right);
}

}  // namespace plat::gdi::detail

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  Guard g(Lock());
  // Corners may come in any order: (10, 10, 0, 0) is the same region as (0, 0, 10, 10).
  return NewRegion(Region(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)}));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  return rect == nullptr ? nullptr : CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h) {
  Guard g(Lock());
  // The corners are put in order before the lambda runs, because it reads them by reference for
  // every row.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  return NewRegion(Region::FromRows(top, bottom, [&](int y, int* l, int* r) {
    RoundRectRow(left, top, right, bottom, w, h, y, l, r);
  }));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  // With corners as large as the box, the four corner ellipses share one centre and form the whole
  // ellipse. The lock is taken by the call.
  return CreateRoundRectRgn(left, top, right, bottom, std::abs(right - left), std::abs(bottom - top));
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
  Guard g(Lock());
  RegionObject* o = FindRegion(rgn);
  if (o == nullptr) return FALSE;
  o->region = Region(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
  return TRUE;
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  Guard g(Lock());
  RegionObject* d = FindRegion(dest);
  RegionObject* ra = FindRegion(a);
  // Every error return comes before dest is written, so a failed call leaves it as it was. b is
  // looked up only when the mode needs it, so RGN_COPY works without it.
  if (d == nullptr || ra == nullptr || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  if (mode == RGN_COPY) {
    d->region = ra->region;
  } else {
    RegionObject* rb = FindRegion(b);
    if (rb == nullptr) return ERROR;
    // Combine builds a new region and assigns it afterwards, so dest may be the same handle as a
    // or b.
    d->region = Region::Combine(ra->region, rb->region, mode);
  }
  return d->region.Complexity();
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
  Guard g(Lock());
  RegionObject* o = FindRegion(rgn);
  if (o == nullptr) return ERROR;
  o->region.Offset(dx, dy);
  return o->region.Complexity();
}

int GetRgnBox(HRGN rgn, RECT* out) {
  Guard g(Lock());
  RegionObject* o = FindRegion(rgn);
  if (o == nullptr || out == nullptr) return ERROR;
  *out = o->region.Box();
  return o->region.Complexity();
}

DWORD GetRegionData(HRGN rgn, DWORD size, RGNDATA* data) {
  Guard g(Lock());
  RegionObject* o = FindRegion(rgn);
  if (o == nullptr) return 0;
  const std::vector<RECT>& rects = o->region.Rects();
  const std::size_t bytes = sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT);
  if (bytes > UINT32_MAX) return 0;
  // A null buffer asks for the size needed. A buffer that is too small gets 0 and is not written
  // to.
  if (data == nullptr) return static_cast<DWORD>(bytes);
  if (size < bytes) return 0;
  data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(rects.size()),
                            static_cast<DWORD>(rects.size() * sizeof(RECT)), o->region.Box()};
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!rects.empty()) std::memcpy(reinterpret_cast<char*>(data) + sizeof(RGNDATAHEADER), rects.data(), rects.size() * sizeof(RECT));
  return static_cast<DWORD>(bytes);
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
  Guard g(Lock());
  RegionObject* o = FindRegion(rgn);
  return o != nullptr && o->region.Contains(x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN rgn, const RECT* rect) {
  Guard g(Lock());
  RegionObject* o = FindRegion(rgn);
  return o != nullptr && rect != nullptr && o->region.Meets(*rect) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  Guard g(Lock());
  RegionObject* ra = FindRegion(a);
  RegionObject* rb = FindRegion(b);
  return ra != nullptr && rb != nullptr && ra->region == rb->region ? TRUE : FALSE;
}
