// Fills, frames, raster operations on rectangles, 1-pixel lines and the
// shapes, all on whole pixels with right and bottom edges exclusive.
#include <cstdlib>

#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

// Gives nothing both for a handle that is no brush and for a hollow one, so callers that must
// report a bad handle test BrushOf themselves. DC and system brushes are resolved on each call, so
// a changed DC colour or system colour table shows in the next drawing.
std::optional<COLORREF> BrushColor(const Dc& dc, HGDIOBJ brush) {
  Brush* b = BrushOf(brush);
  if (b == nullptr || b->log.lbStyle == BS_NULL) return std::nullopt;
  if (b->dcBrush) return dc.st.dcBrush;
  if (b->sysColor >= 0) return GetSysColor(b->sysColor);
  return b->log.lbColor;
}

// The row writes have no bounds test of their own: the runs from ForEachRun must already lie
// within the surface.
void FillRuns(Dc&, Target& t, const RECT& r, COLORREF color) {
  std::uint32_t ink = t.Ink(color);
  ForEachRun(t, r, [&](int y, int x0, int x1) {
    std::uint32_t* row = t.px.Row(y);
    for (int x = x0; x < x1; ++x) row[x] = ink;
  });
}

void BlendMask(Target& t, int x, int y, const std::uint8_t* mask, int stride, int w, int h, COLORREF color) {
  std::uint32_t ink = t.Ink(color);
  ForEachRun(t, RECT{x, y, x + w, y + h}, [&](int py, int x0, int x1) {
    std::uint32_t* row = t.px.Row(py);
    // The pointer is shifted back by x so that m can be indexed by surface column. With x = 10, y
    // = 5 and stride 8, pixel (12, 6) reads mask byte 8 + 2 = 10.
    const std::uint8_t* m = mask + static_cast<std::ptrdiff_t>(py - y) * stride - x;
    for (int px = x0; px < x1; ++px) {
      unsigned a = m[px];
      if (a == 0) continue;
      // A monochrome target cannot hold a mix, so coverage is cut at 128. Full coverage passes the
      // same test and skips the blend.
      if (t.mono || a == 255) {
        if (a >= 128) row[px] = ink;
        continue;
      }
      std::uint32_t d = row[px], out = t.alphaBits;
      for (int shift = 0; shift <= 16; shift += 8) {
        unsigned dc = (d >> shift) & 0xFF, sc = (ink >> shift) & 0xFF;
        // Adding 127 before dividing rounds to nearest: ink 200 over 100 at coverage 128 gives
        // (25600 + 12700 + 127) / 255 = 150.
        out |= ((sc * a + dc * (255 - a) + 127) / 255) << shift;
      }
      row[px] = out;
    }
  });
}

}  // namespace plat::gdi::detail

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace {

// The pen's colour, width and style in a DC; none for a null pen.
struct Stroke {
  COLORREF color;
  int width;
  bool alternate;
};

std::optional<Stroke> StrokeOf(const Dc& dc) {
  Pen* p = FindPen(dc.st.pen);
  if (p == nullptr || (p->log.lopnStyle & PS_STYLE_MASK) == PS_NULL) return std::nullopt;
  COLORREF c = p->dcPen ? dc.st.dcPen : p->log.lopnColor;
  // A width of 0 or less becomes 1, so later code can count on at least one pixel.
  return Stroke{c, std::max<int>(p->log.lopnWidth.x, 1), (p->log.lopnStyle & PS_STYLE_MASK) == PS_ALTERNATE};
}

RECT Normal(const POINT& a, const POINT& b) {
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// A logical rectangle in surface pixels, ordered.
RECT SurfaceRect(const Dc& dc, const Target& t, int l, int tp, int r, int b) {
  // Corners may come in either order, and exclusion applies after ordering: (10, 10) to (4, 4)
  // covers columns 4 to 9.
  return Normal(t.LogicalToSurface(dc, l, tp), t.LogicalToSurface(dc, r, b));
}

void Plot(Target& t, int x, int y, std::uint32_t ink) {
  // The surface bounds are tested as well as the clip, because the write below goes straight into
  // the row.
  if (x < 0 || y < 0 || x >= t.px.width || y >= t.px.height || !t.clip.Contains(x, y)) return;
  t.px.Row(y)[x] = ink;
}

void Stamp(Dc& dc, Target& t, int x, int y, const Stroke& s) {
  if (s.width <= 1) {
    Plot(t, x, y, t.Ink(s.color));
    return;
  }
  // An even width has its extra pixel on the left and top: width 4 at x covers x - 2 to x + 1,
  // width 3 covers x - 1 to x + 1.
  int lo = s.width / 2;
  FillRuns(dc, t, RECT{x - lo, y - lo, x - lo + s.width, y - lo + s.width}, s.color);
}

// A line from a to b without b; PS_ALTERNATE draws every other pixel from a.
void Line(Dc& dc, Target& t, POINT a, POINT b, const Stroke& s) {
  int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  // Bresenham with dy kept negative, so one error term serves both axes. From (0, 0) to (4, 2) it
  // starts at 2 and plots (0, 0), (1, 1), (2, 1) and (3, 2).
  int err = dx + dy;
  int x = a.x, y = a.y;
  // The test comes before the drawing, so b is left out and a line with equal ends draws nothing.
  for (long i = 0; x != b.x || y != b.y; ++i) {
    if (!s.alternate || i % 2 == 0) Stamp(dc, t, x, y, s);
    // Both tests below use this one value, taken before err changes; that is what allows a
    // diagonal step in a single pass.
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Runs fn on the DC's target and returns its result. An unknown DC or one without a target gives
// FALSE and fn is not called.
template <class Fn>
BOOL WithTarget(HDC hdc, Fn fn) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  std::optional<Target> t = TargetOf(*dc);
  if (!t) return FALSE;
  BOOL ok = fn(*dc, *t);
  // Reached even when fn returned FALSE, so fn need not report what it changed.
  Touched(*dc);
  return ok;
}

// Rounded shapes: the rows of the box's shape, outlined by the pen (pixels
// with a side outside the shape) and filled by the brush inside.
BOOL RoundShape(HDC hdc, int left, int top, int right, int bottom, int w, int h) {
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    RECT r = SurfaceRect(dc, t, left, top, right, bottom);
    std::optional<Stroke> pen = StrokeOf(dc);
    std::optional<COLORREF> brush = BrushColor(dc, dc.st.brush);
    if (!pen) {
      // Without a pen the shape loses its right and bottom pixel, as in GDI.
      --r.right;
      --r.bottom;
    }
    auto row = [&](int y, int* l, int* rr) { RoundRectRow(r.left, r.top, r.right, r.bottom, w, h, y, l, rr); };
    std::uint32_t penInk = pen ? t.Ink(pen->color) : 0;
    for (int y = r.top; y < r.bottom; ++y) {
      int l, rr, al, ar, bl, br;
      row(y, &l, &rr);
      row(y - 1, &al, &ar);
      row(y + 1, &bl, &br);
      for (int x = l; x < rr; ++x) {
        // A pixel is outline if a neighbour to the left, right, above or below falls outside the
        // shape. With this row spanning 3 to 9 and the one above 5 to 7, columns 3, 4, 7 and 8 are
        // outline.
        bool edge = pen && (x == l || x == rr - 1 || x < al || x >= ar || x < bl || x >= br);
        if (edge) {
          Plot(t, x, y, penInk);
        } else if (brush) {
          Plot(t, x, y, t.Ink(*brush));
        }
      }
    }
    return TRUE;
  });
}

}  // namespace

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return FALSE;
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    std::optional<COLORREF> c = BrushColor(dc, brush);
    // Separates a bad handle, which fails, from a hollow brush, which succeeds without painting.
    if (BrushOf(brush) == nullptr) return FALSE;
    if (c) FillRuns(dc, t, SurfaceRect(dc, t, rect->left, rect->top, rect->right, rect->bottom), *c);
    return TRUE;
  });
}

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) {
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    RegionObject* r = FindRegion(rgn);
    std::optional<COLORREF> c = BrushColor(dc, brush);
    if (r == nullptr || BrushOf(brush) == nullptr) return FALSE;
    if (!c) return TRUE;
    // The region's rectangles are in logical units, so each is moved to the surface on its own.
    for (const RECT& q : r->region.Rects()) FillRuns(dc, t, SurfaceRect(dc, t, q.left, q.top, q.right, q.bottom), *c);
    return TRUE;
  });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return FALSE;
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    std::optional<COLORREF> c = BrushColor(dc, brush);
    if (BrushOf(brush) == nullptr) return FALSE;
    RECT r = SurfaceRect(dc, t, rect->left, rect->top, rect->right, rect->bottom);
    if (!c || r.left >= r.right || r.top >= r.bottom) return TRUE;
    FillRuns(dc, t, RECT{r.left, r.top, r.right, r.top + 1}, *c);
    // In a rectangle one pixel high the top row is also the bottom one.
    if (r.bottom - r.top > 1) FillRuns(dc, t, RECT{r.left, r.bottom - 1, r.right, r.bottom}, *c);
    FillRuns(dc, t, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, *c);
    if (r.right - r.left > 1) FillRuns(dc, t, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, *c);
    return TRUE;
  });
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  // The operation is the third byte of the code: PATCOPY, 0x00F00021, gives 0xF0.
  auto op = static_cast<std::uint8_t>(rop >> 16);
  if (RopUsesSource(op)) return FALSE;
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    std::optional<COLORREF> c = BrushColor(dc, dc.st.brush);
    if (RopUsesPattern(op) && !c) return TRUE;  // a hollow brush paints nothing
    std::uint32_t p = c ? t.Ink(*c) : 0;
    ForEachRun(t, SurfaceRect(dc, t, x, y, x + w, y + h), [&](int py, int x0, int x1) {
      std::uint32_t* row = t.px.Row(py);
      // The operation works on all 32 bits, so the top byte is replaced afterwards; otherwise
      // DSTINVERT would invert it too.
      for (int px = x0; px < x1; ++px) row[px] = (Rop3(op, p, 0, row[px]) & 0xFFFFFF) | t.alphaBits;
    });
    return TRUE;
  });
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
  // DSTINVERT uses no pattern, so the DC's brush has no effect here, even a hollow one.
  return rect != nullptr && PatBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
  if (rect == nullptr) return FALSE;
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    RECT r = SurfaceRect(dc, t, rect->left, rect->top, rect->right, rect->bottom);
    auto flip = [&](int x, int y) {
      // The dots follow the parity of surface coordinates, not the rectangle's corner, so the same
      // rectangle hits the same pixels again and a second XOR restores them.
      if ((x + y) % 2 != 0 || x < 0 || y < 0 || x >= t.px.width || y >= t.px.height || !t.clip.Contains(x, y)) return;
      t.px.Row(y)[x] ^= 0xFFFFFF;
    };
    if (r.left >= r.right || r.top >= r.bottom) return TRUE;
    for (int x = r.left; x < r.right; ++x) {
      flip(x, r.top);
      // Without this test a rectangle one pixel high would flip its row twice and show nothing.
      if (r.bottom - 1 > r.top) flip(x, r.bottom - 1);
    }
    // The corners belong to the horizontal sides; flipping them again here would cancel them.
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
      flip(r.left, y);
      if (r.right - 1 > r.left) flip(r.right - 1, y);
    }
    return TRUE;
  });
}

BOOL LineTo(HDC hdc, int x, int y) {
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    POINT from = t.LogicalToSurface(dc, dc.st.position.x, dc.st.position.y);
    POINT to = t.LogicalToSurface(dc, x, y);
    // The position is kept in logical units and moves even with a null pen. It must be set after
    // from has been worked out.
    dc.st.position = POINT{x, y};
    if (std::optional<Stroke> s = StrokeOf(dc)) Line(dc, t, from, to, *s);
    return TRUE;
  });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return WithTarget(hdc, [&](Dc& dc, Target& t) {
    RECT r = SurfaceRect(dc, t, left, top, right, bottom);
    std::optional<Stroke> pen = StrokeOf(dc);
    std::optional<COLORREF> brush = BrushColor(dc, dc.st.brush);
    if (!pen) {
      if (brush) FillRuns(dc, t, RECT{r.left, r.top, r.right - 1, r.bottom - 1}, *brush);
      return TRUE;
    }
    // lo and hi are the pen's reach before and after its path, which runs along left, top, right -
    // 1 and bottom - 1. Width 4 on columns 0 to 10 gives lo 2, hi 1, outer -2 to 11 and inner 2 to
    // 7.
    int lo = pen->width / 2, hi = pen->width - 1 - lo;
    RECT outer{r.left - lo, r.top - lo, r.right + hi, r.bottom + hi};
    RECT inner{r.left + 1 + hi, r.top + 1 + hi, r.right - 1 - lo, r.bottom - 1 - lo};
    if (brush && inner.left < inner.right && inner.top < inner.bottom) FillRuns(dc, t, inner, *brush);
    if (pen->alternate) {
      // Each side stops short of its end, where the next one starts, so every corner is drawn
      // once. The alternation begins afresh on each side.
      Line(dc, t, {r.left, r.top}, {r.right - 1, r.top}, *pen);
      Line(dc, t, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, *pen);
      Line(dc, t, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}, *pen);
      Line(dc, t, {r.left, r.bottom - 1}, {r.left, r.top}, *pen);
      return TRUE;
    }
    // The pen's ring: outer less inner, as bands.
    inner.left = std::max(inner.left, outer.left);
    inner.top = std::max(inner.top, outer.top);
    // A pen wider than the box turns inner inside out. Collapsing it to empty lets the bands still
    // cover all of outer: width 5 on rows 0 to 4 gives a top band from -2 to 3 and a bottom one
    // from 3 to 6.
    inner.right = std::max(inner.right, inner.left);
    inner.bottom = std::max(inner.bottom, inner.top);
    FillRuns(dc, t, RECT{outer.left, outer.top, outer.right, inner.top}, pen->color);
    FillRuns(dc, t, RECT{outer.left, inner.bottom, outer.right, outer.bottom}, pen->color);
    FillRuns(dc, t, RECT{outer.left, inner.top, inner.left, inner.bottom}, pen->color);
    FillRuns(dc, t, RECT{inner.right, inner.top, outer.right, inner.bottom}, pen->color);
    return TRUE;
  });
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int w, int h) {
  return RoundShape(hdc, left, top, right, bottom, w, h);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  // With a corner ellipse as large as the box, the rounded corners meet and no straight side
  // remains.
  return RoundShape(hdc, left, top, right, bottom, std::abs(right - left), std::abs(bottom - top));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  // Stays the answer when the DC has no target or the pixel is outside the surface or the clip.
  COLORREF out = CLR_INVALID;
  WithTarget(hdc, [&](Dc& dc, Target& t) {
    POINT p = t.LogicalToSurface(dc, x, y);
    if (p.x < 0 || p.y < 0 || p.x >= t.px.width || p.y >= t.px.height || !t.clip.Contains(p.x, p.y)) return FALSE;
    t.px.Row(p.y)[p.x] = t.Ink(color);
    // The colour is converted back from the stored ink, so the caller learns what the target
    // holds, which may differ from what was asked.
    out = PixelColor(t.Ink(color));
    return TRUE;
  });
  return out;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  COLORREF out = CLR_INVALID;
  WithTarget(hdc, [&](Dc& dc, Target& t) {
    POINT p = t.LogicalToSurface(dc, x, y);
    // The clip limits reading as well as drawing: a pixel on the surface but outside the clip
    // gives CLR_INVALID.
    if (p.x < 0 || p.y < 0 || p.x >= t.px.width || p.y >= t.px.height || !t.clip.Contains(p.x, p.y)) return FALSE;
    out = PixelColor(t.px.Row(p.y)[p.x]);
    return TRUE;
  });
  return out;
}
