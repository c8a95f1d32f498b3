// Copies between DCs (raster operations, stretching, a transparent colour,
// alpha blending), gradients, and the DIB layouts a bitmap is read and written in.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/gdi/internal.h"

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace {

// What a blit reads: the source pixels with the DC's colours for converting
// between monochrome and colour, and whether its top bytes hold alpha.
struct Source {
  // Borrowed, not owned: it points at the DC that FindDc returned.
  Dc* dc;
  Target t;
  bool hasAlpha;
  // Empty unless Blit finds that both sides share their pixels. It then holds the rectangle in
  // copied, row after row without gaps.
  std::vector<std::uint32_t> copy;  // the source rows when they are also the destination
  RECT copied{};
  // Takes surface coordinates that have passed Inside. With a copy of columns 2 to 5 from row 3
  // on, pixel (4, 5) is word (5 - 3) * 4 + (4 - 2) = 10.
  std::uint32_t Raw(int x, int y) const {
    if (!copy.empty()) {
      return copy[static_cast<std::size_t>(y - copied.top) * (copied.right - copied.left) + (x - copied.left)];
    }
    return t.px.Row(y)[x];
  }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < t.px.width && y < t.px.height; }
};

std::optional<Source> SourceOf(HDC hdc) {
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return std::nullopt;
  std::optional<Target> t = TargetOf(*dc);
  if (!t) return std::nullopt;
  // Only a DIB selected into a memory DC counts as having alpha; for any other source AlphaOf
  // answers 255, fully opaque.
  Bitmap* b = dc->memory ? FindBitmap(static_cast<HBITMAP>(dc->st.bitmap)) : nullptr;
  return Source{dc, std::move(*t), b != nullptr && b->type == BitmapKind::Dib, {}, {}};
}

// The source word as the destination sees it: monochrome becomes the
// destination's text (0) and background (1) colours; colour becomes
// monochrome 1 where it is the source's background colour.
std::uint32_t Convert(const Source& s, const Dc& dest, const Target& d, std::uint32_t raw) {
  // The top byte goes first, so that alpha can't upset the comparisons below; Mix puts it back
  // from the raw word.
  std::uint32_t rgb = raw & 0xFFFFFF;
  if (s.t.mono && !d.mono) return Word(rgb == 0 ? dest.st.text : dest.st.bk);
  if (!s.t.mono && d.mono) return rgb == Word(s.dc->st.bk) ? 0xFFFFFF : 0;
  return rgb;
}

std::uint8_t AlphaOf(const Source& s, std::uint32_t raw) { return s.hasAlpha ? static_cast<std::uint8_t>(raw >> 24) : 255; }

// One axis of a stretch: for each destination pixel, source pixels and their weights.
struct Tap {
  int index;
  double weight;
};
// Indices are surface coordinates starting at src0 and may lie outside the surface, which Blit
// filters. dest must be above zero because it is divided by.
std::vector<std::vector<Tap>> Taps(int dest, int src0, int src, bool smooth) {
  std::vector<std::vector<Tap>> out(static_cast<std::size_t>(dest));
  double scale = static_cast<double>(src) / dest;
  for (int i = 0; i < dest; ++i) {
    auto& taps = out[static_cast<std::size_t>(i)];
    if (!smooth || src == dest) {
      // Takes the source pixel under the middle of the destination pixel: 4 pixels shrunk to 2
      // give 1 and 3, and equal sizes give i itself. The 2LL keeps the product from overflowing
      // int.
      taps.push_back({src0 + static_cast<int>((2LL * i + 1) * src / (2LL * dest)), 1.0});
    } else if (src > dest) {
      // Shrinking: the average of the source pixels the destination pixel covers.
      double a = i * scale, b = (i + 1) * scale;
      // Each weight is the covered part of a source pixel divided by the scale, so they add up to
      // 1. For 3 pixels to 2 the scale is 1.5, and the first result takes 1 / 1.5 of pixel 0 and
      // 0.5 / 1.5 of pixel 1.
      for (int k = static_cast<int>(std::floor(a)); k < static_cast<int>(std::ceil(b)); ++k) {
        double w = std::min<double>(b, k + 1) - std::max<double>(a, k);
        if (w > 0) taps.push_back({src0 + k, w / scale});
      }
    } else {
      // Growing: between the two nearest source pixels.
      double c = (i + 0.5) * scale - 0.5;
      int k = static_cast<int>(std::floor(c));
      double f = c - k;
      // Clamping repeats the edge pixel where a neighbour is missing. For 2 pixels to 4, the first
      // has c = -0.25 and takes pixel 0 twice (0.25 and 0.75); the second has c = 0.25 and takes
      // 0.75 of pixel 0 and 0.25 of pixel 1.
      int k0 = std::clamp(k, 0, src - 1), k1 = std::clamp(k + 1, 0, src - 1);
      taps.push_back({src0 + k0, 1.0 - f});
      taps.push_back({src0 + k1, f});
    }
  }
  return out;
}

// Walks the clipped destination pixels of a blit and hands each the source
// pixels it samples: fn(destination word, source raw words with weights).
template <class Fn>
BOOL Blit(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, bool smooth, Fn fn) {
  Guard g(Lock());
  Dc* ddc = FindDc(dest);
  // Taps divides by w and h, so sizes of zero or less have to stop here.
  if (ddc == nullptr || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return FALSE;
  // Both surfaces are made before either's pixels are taken: making one lets the lock go.
  MakeSurface(*ddc);
  if (Dc* sdc = FindDc(src)) MakeSurface(*sdc);
  std::optional<Target> d = TargetOf(*ddc);
  std::optional<Source> s = SourceOf(src);
  if (!d || !s) return FALSE;
  POINT dp = d->LogicalToSurface(*ddc, x, y);
  POINT sp = s->t.LogicalToSurface(*s->dc, sx, sy);
  if (s->t.px.base == d->px.base) {
    // Same pixels: read from a copy so that overlapping moves come out right.
    RECT c{std::max<int>(sp.x, 0), std::max<int>(sp.y, 0), std::min(sp.x + sw, s->t.px.width), std::min(sp.y + sh, s->t.px.height)};
    // If the source rectangle misses the surface, copy stays empty. Raw is then never asked, since
    // every sample fails Inside.
    if (c.left < c.right && c.top < c.bottom) {
      s->copied = c;
      for (int yy = c.top; yy < c.bottom; ++yy) s->copy.insert(s->copy.end(), s->t.px.Row(yy) + c.left, s->t.px.Row(yy) + c.right);
    }
  }
  auto tx = Taps(w, sp.x, sw, smooth), ty = Taps(h, sp.y, sh, smooth);
  std::vector<std::pair<std::uint32_t, double>> samples;
  ForEachRun(*d, RECT{dp.x, dp.y, dp.x + w, dp.y + h}, [&](int py, int x0, int x1) {
    std::uint32_t* row = d->px.Row(py);
    for (int px = x0; px < x1; ++px) {
      samples.clear();
      // Taps are counted from the unclipped origin, so a clipped run still finds its place: with
      // dp.x at -3, surface column 0 uses tx[3].
      for (const Tap& a : ty[static_cast<std::size_t>(py - dp.y)]) {
        for (const Tap& b : tx[static_cast<std::size_t>(px - dp.x)]) {
          if (s->Inside(b.index, a.index)) samples.emplace_back(s->Raw(b.index, a.index), a.weight * b.weight);
        }
      }
      // A destination pixel whose samples all lie off the source surface keeps its old value. It
      // also means that fn can rely on at least one sample.
      if (!samples.empty()) fn(row[px], samples, *s, *ddc, *d);
    }
  });
  Touched(*ddc);
  return TRUE;
}

using Samples = std::vector<std::pair<std::uint32_t, double>>;

// The weighted average of converted source pixels (alpha in the top byte).
std::uint32_t Mix(const Samples& samples, const Source& s, const Dc& dc, const Target& t) {
  // One sample needs no averaging, so its value passes through without going through doubles.
  if (samples.size() == 1) {
    return Convert(s, dc, t, samples[0].first) | static_cast<std::uint32_t>(AlphaOf(s, samples[0].first)) << 24;
  }
  double acc[4] = {0, 0, 0, 0}, total = 0;
  for (const auto& [raw, weight] : samples) {
    // Converted before averaging, so that a monochrome source blends between the destination's two
    // colours.
    std::uint32_t c = Convert(s, dc, t, raw) | static_cast<std::uint32_t>(AlphaOf(s, raw)) << 24;
    for (int k = 0; k < 4; ++k) acc[k] += ((c >> (8 * k)) & 0xFF) * weight;
    total += weight;
  }
  std::uint32_t out = 0;
  // Dividing by the total makes up for samples dropped at the surface's edge: if only weights of
  // 0.25 and 0.25 are left, the sum is divided by 0.5 and the edge doesn't darken.
  for (int k = 0; k < 4; ++k) out |= static_cast<std::uint32_t>(std::clamp(std::lround(acc[k] / total), 0L, 255L)) << (8 * k);
  return out;
}

bool SmoothIn(HDC hdc) {
  Dc* dc = FindDc(hdc);
  return dc != nullptr && dc->st.stretchMode == HALFTONE;
}

BOOL RopBlit(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
  // The operation's index is the third byte of the code: SRCCOPY, 0x00CC0020, gives 0xCC.
  auto op = static_cast<std::uint8_t>(rop >> 16);
  // Without a source in the operation src isn't looked at, so it may be null here.
  if (!RopUsesSource(op)) return PatBlt(dest, x, y, w, h, rop);
  // Held across the call to Blit, which locks again, so the lock must allow nesting in one thread.
  // CreateDIBitmap relies on the same when it calls SetDIBits.
  Guard g(Lock());
  Dc* ddc = FindDc(dest);
  if (ddc == nullptr) return FALSE;
  std::optional<COLORREF> brush = BrushColor(*ddc, ddc->st.brush);
  // At equal sizes there is nothing to average, so a HALFTONE destination still takes the exact
  // pixels.
  bool smooth = SmoothIn(dest) && (sw != w || sh != h);
  return Blit(dest, x, y, w, h, src, sx, sy, sw, sh, smooth,
              [&](std::uint32_t& px, const Samples& samples, const Source& s, const Dc& dc, const Target& t) {
                std::uint32_t p = brush ? t.Ink(*brush) : 0;
                std::uint32_t sv = Mix(samples, s, dc, t) & 0xFFFFFF;
                // The operation decides only the 24 colour bits. The top byte comes from the
                // target, whatever the source's alpha was.
                px = (Rop3(op, p, sv, px) & 0xFFFFFF) | t.alphaBits;
              });
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  return RopBlit(dest, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
  return RopBlit(dest, x, y, w, h, src, sx, sy, sw, sh, rop);
}

BOOL TransparentBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, UINT transparent) {
  std::uint32_t key = Word(transparent & 0xFFFFFF);
  // Never smooth, even for a HALFTONE destination: averaging would mix the key colour into its
  // neighbours, and they would no longer compare equal to it.
  return Blit(dest, x, y, w, h, src, sx, sy, sw, sh, false,
              [&](std::uint32_t& px, const Samples& samples, const Source& s, const Dc& dc, const Target& t) {
                // Without smoothing each axis gives one tap, so the first sample is the only one.
                // The key is compared with the raw word, before any monochrome conversion.
                std::uint32_t raw = samples[0].first;
                if ((raw & 0xFFFFFF) == key) return;
                px = Convert(s, dc, t, raw) | t.alphaBits;
              });
}

BOOL AlphaBlend(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, BLENDFUNCTION blend) {
  if (blend.BlendOp != AC_SRC_OVER || (blend.AlphaFormat & ~AC_SRC_ALPHA) != 0) return FALSE;
  const unsigned ca = blend.SourceConstantAlpha;
  const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  return Blit(dest, x, y, w, h, src, sx, sy, sw, sh, false,
              [&](std::uint32_t& px, const Samples& samples, const Source& s, const Dc& dc, const Target& t) {
                std::uint32_t c = Mix(samples, s, dc, t);
                std::uint32_t out = 0;
                if (perPixel) {
                  // Premultiplied source: out = src * ca + dst * (1 - srcAlpha * ca).
                  unsigned a = ((c >> 24) * ca + 127) / 255;
                  for (int k = 0; k < 32; k += 8) {
                    unsigned sc = (((c >> k) & 0xFF) * ca + 127) / 255, dc8 = (px >> k) & 0xFF;
                    // The min matters for a source whose colours exceed its alpha: a sum above 255
                    // would otherwise spill into the next channel.
                    out |= std::min(255u, sc + (dc8 * (255 - a) + 127) / 255) << k;
                  }
                } else {
                  // Without per-pixel alpha the source counts as opaque, whatever its top byte
                  // holds, and ca alone sets the mix. With ca 128, 200 over 100 gives (200 * 128 +
                  // 100 * 127 + 127) / 255 = 150.
                  c |= 0xFF000000u;
                  for (int k = 0; k < 32; k += 8) {
                    unsigned sc = (c >> k) & 0xFF, dc8 = (px >> k) & 0xFF;
                    out |= ((sc * ca + dc8 * (255 - ca) + 127) / 255) << k;
                  }
                }
                if (t.mono) out = t.Ink(PixelColor(out));
                px = out | t.alphaBits;
              });
}

BOOL GradientFill(HDC hdc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount, ULONG mode) {
  if (vertices == nullptr || mesh == nullptr || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V)) return FALSE;
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  std::optional<Target> t = TargetOf(*dc);
  if (!t) return FALSE;
  const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
  // All indices are checked before anything is drawn, so a bad entry late in the mesh doesn't
  // leave half a gradient.
  for (ULONG i = 0; i < meshCount; ++i) {
    if (rects[i].UpperLeft >= vertexCount || rects[i].LowerRight >= vertexCount) return FALSE;
  }
  for (ULONG i = 0; i < meshCount; ++i) {
    const TRIVERTEX* a = &vertices[rects[i].UpperLeft];
    const TRIVERTEX* b = &vertices[rects[i].LowerRight];
    bool horizontal = mode == GRADIENT_FILL_RECT_H;
    // The colours run from the vertex on the left (top) to the other one.
    if ((horizontal ? a->x : a->y) > (horizontal ? b->x : b->y)) std::swap(a, b);
    POINT p = t->LogicalToSurface(*dc, a->x, a->y), q = t->LogicalToSurface(*dc, b->x, b->y);
    // The swap orders only the axis the colours run along; on the other one the vertices may still
    // be reversed, hence min and max.
    RECT r{std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
    int start = horizontal ? r.left : r.top;
    // One less than the width or height, so that the last pixel gets exactly the second colour. A
    // single pixel has a span of 0 and takes the first, which also avoids dividing by zero.
    long span = (horizontal ? r.right - r.left : r.bottom - r.top) - 1;
    auto at = [&](int pos) {
      long k = pos - start;
      // Vertex colours have 16 bits and the high byte is used. From 0 to 0xFF00 over five pixels,
      // the middle one gets 65280 * 2 / 4 = 32640, which is 127 after the shift.
      auto lerp = [&](long c0, long c1) { return span <= 0 ? c0 >> 8 : (c0 + (c1 - c0) * k / span) >> 8; };
      return static_cast<std::uint32_t>(lerp(a->Red, b->Red) << 16 | lerp(a->Green, b->Green) << 8 | lerp(a->Blue, b->Blue));
    };
    ForEachRun(*t, r, [&](int y, int x0, int x1) {
      std::uint32_t* row = t->px.Row(y);
      for (int x = x0; x < x1; ++x) {
        std::uint32_t c = at(horizontal ? x : y);
        row[x] = t->mono ? t->Ink(PixelColor(c)) : c | t->alphaBits;
      }
    });
  }
  Touched(*dc);
  return TRUE;
}

namespace {

// Rows of a DIB are padded to 32 bits: five pixels of 24 bits are 120 bits, or 15 bytes, and take
// 16.
std::size_t RowBytes(int width, int bpp) { return ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4; }

bool Describable(const BITMAPINFO* info, UINT usage) {
  return info != nullptr && usage == DIB_RGB_COLORS && info->bmiHeader.biSize >= sizeof(BITMAPINFOHEADER);
}

// The layout of the caller's rows, when the header fits the bitmap; lines is cut to what is there.
struct Rows {
  std::size_t stride;
  bool topDown;
  Pixels px;
  // The bitmap's row for the caller's scan line (counted from the bottom in bottom-up rows).
  std::uint32_t* Row(UINT line) const {
    return px.Row(topDown ? static_cast<int>(line) : px.height - 1 - static_cast<int>(line));
  }
};
// Cuts lines to what remains after start, so 5 lines from 8 in a bitmap of height 10 become 2. The
// caller's header must match the bitmap's size exactly; nothing is scaled or cropped.
std::optional<Rows> RowsOf(const Bitmap& b, const BITMAPINFOHEADER& h, UINT start, UINT* lines) {
  int bpp = h.biBitCount;
  // INT32_MIN is ruled out before std::abs, which can't represent its positive value.
  if (h.biCompression != BI_RGB || h.biWidth != b.width || h.biHeight == INT32_MIN || std::abs(h.biHeight) != b.height ||
      (bpp != 32 && bpp != 24 && bpp != 1) || start >= static_cast<UINT>(b.height)) {
    return std::nullopt;
  }
  *lines = std::min<UINT>(*lines, static_cast<UINT>(b.height) - start);
  b.Flush();
  return Rows{RowBytes(b.width, bpp), h.biHeight < 0, b.View()};
}

}  // namespace

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  Guard g(Lock());
  Bitmap* b = FindBitmap(bitmap);
  if (b == nullptr || FindDc(hdc) == nullptr || !Describable(info, usage)) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (bits == nullptr) {
    // A bit count of 0 asks for the header to be filled in. biSize stays the caller's, and the
    // positive height describes bottom-up rows.
    if (h.biBitCount == 0) {
      WORD bpp = b->type == BitmapKind::Mono ? 1 : 32;
      h = BITMAPINFOHEADER{h.biSize, b->width, b->height, 1, bpp, BI_RGB, static_cast<DWORD>(RowBytes(b->width, bpp) * b->height), 0, 0, 0, 0};
    }
    return b->height;
  }
  std::optional<Rows> rows = RowsOf(*b, h, start, &lines);
  if (!rows) return 0;
  const int bpp = h.biBitCount;
  const std::size_t stride = rows->stride;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (UINT k = 0; k < lines; ++k) {
    const std::uint32_t* row = rows->Row(start + k);
    std::uint8_t* o = out + k * stride;
    if (bpp == 32) {
      for (int x = 0; x < b->width; ++x) {
        // Only a DIB's top byte is passed on as it stands; for other bitmaps the caller gets zero
        // there.
        std::uint32_t v = b->type == BitmapKind::Dib ? row[x] : row[x] & 0xFFFFFF;
        std::memcpy(o + 4 * x, &v, 4);
      }
    } else if (bpp == 24) {
      // Clears the padding at the end of the row too, which the pixel loop doesn't reach.
      std::memset(o, 0, stride);
      for (int x = 0; x < b->width; ++x) {
        o[3 * x] = BYTE(row[x]);
        o[3 * x + 1] = BYTE(row[x] >> 8);
        o[3 * x + 2] = BYTE(row[x] >> 16);
      }
    } else {
      std::memset(o, 0, stride);
      for (int x = 0; x < b->width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The byte is only ORed
        // into, so the row must have been cleared first.
        if (IsLight(PixelColor(row[x]))) o[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  if (bpp == 1) {
    // Matches the bits written above, where 1 means light. Two entries are written though
    // BITMAPINFO declares one, so the caller's buffer must have room for the second.
    info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    (&info->bmiColors[0])[1] = RGBQUAD{255, 255, 255, 0};
  }
  return static_cast<int>(lines);
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  Guard g(Lock());
  Bitmap* b = FindBitmap(bitmap);
  if (b == nullptr || bits == nullptr || !Describable(info, usage)) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  std::optional<Rows> rows = RowsOf(*b, h, start, &lines);
  if (!rows) return 0;
  const int bpp = h.biBitCount;
  const std::size_t stride = rows->stride;
  const auto* in = static_cast<const std::uint8_t*>(bits);
  // Read only for 1-bit rows, where the caller must supply two entries.
  const RGBQUAD* palette = info->bmiColors;
  for (UINT k = 0; k < lines; ++k) {
    std::uint32_t* row = rows->Row(start + k);
    const std::uint8_t* i = in + k * stride;
    for (int x = 0; x < b->width; ++x) {
      std::uint32_t v;
      if (bpp == 32) {
        // memcpy, because the caller's buffer need not be aligned for 32-bit reads.
        std::memcpy(&v, i + 4 * x, 4);
      } else if (bpp == 24) {
        v = std::uint32_t(i[3 * x]) | std::uint32_t(i[3 * x + 1]) << 8 | std::uint32_t(i[3 * x + 2]) << 16;
      } else {
        const RGBQUAD& q = palette[(i[x / 8] >> (7 - x % 8)) & 1];
        v = std::uint32_t(q.rgbBlue) | std::uint32_t(q.rgbGreen) << 8 | std::uint32_t(q.rgbRed) << 16;
      }
      // Keeps what each kind of bitmap may hold: pure black or white in a monochrome one, an empty
      // top byte in other non-DIB ones, and the word unchanged in a DIB.
      if (b->type == BitmapKind::Mono) {
        v = IsLight(PixelColor(v)) ? 0xFFFFFF : 0;
      } else if (b->type != BitmapKind::Dib) {
        v &= 0xFFFFFF;
      }
      row[x] = v;
    }
  }
  b->MarkDirty();
  return static_cast<int>(lines);
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
  if (header == nullptr || header->biHeight == INT32_MIN) return nullptr;
  Guard g(Lock());
  HBITMAP out = CreateCompatibleBitmap(hdc, header->biWidth, std::abs(header->biHeight));
  // Without CBM_INIT the bits and info aren't looked at and may be null.
  if (out == nullptr || (init & CBM_INIT) == 0) return out;
  // The size comes from header but the layout from info, so SetDIBits fails when the two disagree.
  // The new bitmap is then deleted, as the caller gets no handle to free.
  if (SetDIBits(hdc, out, 0, static_cast<UINT>(std::abs(header->biHeight)), bits, info, usage) == 0) {
    DeleteObject(out);
    return nullptr;
  }
  return out;
}
