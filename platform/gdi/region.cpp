// Regions as bands of rectangles; every combination is a sweep over the bands.
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

namespace {

using Spans = std::vector<std::pair<int, int>>;

// The x spans of the rectangles that cover the band starting at y (bands never split a rectangle's edge).
Spans SpansAt(const std::vector<RECT>& rects, int y0, int y1) {
  Spans out;
  for (const RECT& r : rects) {
    if (r.top <= y0 && r.bottom >= y1) out.emplace_back(r.left, r.right);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Inside(const Spans& s, int x) {
  for (const auto& [l, r] : s) {
    if (x >= l && x < r) return true;
  }
  return false;
}

bool Pick(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a;
  }
}

Spans CombineSpans(const Spans& a, const Spans& b, int mode) {
  std::vector<int> xs;
  for (const auto& [l, r] : a) xs.insert(xs.end(), {l, r});
  for (const auto& [l, r] : b) xs.insert(xs.end(), {l, r});
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Spans out;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    if (!Pick(mode, Inside(a, xs[i]), Inside(b, xs[i]))) continue;
    if (!out.empty() && out.back().second == xs[i]) {
      out.back().second = xs[i + 1];
    } else {
      out.emplace_back(xs[i], xs[i + 1]);
    }
  }
  return out;
}

}  // namespace

Region::Region(const RECT& r) {
  if (r.left < r.right && r.top < r.bottom) rects_.push_back(r);
}

void Region::AddRow(int top, int bottom, const Spans& spans) {
  if (spans.empty() || top >= bottom) return;
  // Grow the last band instead when it ends here with the same spans.
  if (!rects_.empty() && rects_.back().bottom == top) {
    int lastTop = rects_.back().top;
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
  std::vector<int> ys;
  for (const RECT& r : a.rects_) ys.insert(ys.end(), {r.top, r.bottom});
  for (const RECT& r : b.rects_) ys.insert(ys.end(), {r.top, r.bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  Region out;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    out.AddRow(ys[i], ys[i + 1], CombineSpans(SpansAt(a.rects_, ys[i], ys[i + 1]), SpansAt(b.rects_, ys[i], ys[i + 1]), mode));
  }
  return out;
}

RECT Region::Box() const {
  if (rects_.empty()) return RECT{0, 0, 0, 0};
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
  for (RECT& r : rects_) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
}

bool Region::Contains(int x, int y) const {
  return std::any_of(rects_.begin(), rects_.end(),
                     [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
}

bool Region::Meets(const RECT& q) const {
  return std::any_of(rects_.begin(), rects_.end(), [&](const RECT& r) {
    return std::max(r.left, q.left) < std::min(r.right, q.right) && std::max(r.top, q.top) < std::min(r.bottom, q.bottom);
  });
}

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

HRGN NewRegion(Region r) {
  auto o = std::make_unique<RegionObject>();
  o->region = std::move(r);
  return static_cast<HRGN>(Add(std::move(o)));
}

// The pixel rows of an ellipse in the box: pixel centres inside the ellipse
// through the box's edges (right and bottom exclusive).
void EllipseSpan(double cy, double a, double b, int y, double* half) {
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
  w = std::min(w, right - left);
  h = std::min(h, bottom - top);
  if (w <= 0 || h <= 0 || y < top || y >= bottom) {
    if (y < top || y >= bottom) *l = *r = 0;
    return;
  }
  double a = w / 2.0, b = h / 2.0;
  double cy;
  if (y + 0.5 < top + b) {
    cy = top + b;
  } else if (y + 0.5 > bottom - b) {
    cy = bottom - b;
  } else {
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
  return NewRegion(Region(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)}));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  return rect == nullptr ? nullptr : CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h) {
  Guard g(Lock());
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  return NewRegion(Region::FromRows(top, bottom, [&](int y, int* l, int* r) {
    RoundRectRow(left, top, right, bottom, w, h, y, l, r);
  }));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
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
  if (d == nullptr || ra == nullptr || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  if (mode == RGN_COPY) {
    d->region = ra->region;
  } else {
    RegionObject* rb = FindRegion(b);
    if (rb == nullptr) return ERROR;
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
