// The drawing layer's own objects behind the handles, and the pixel access
// every operation goes through. One recursive lock guards the tables: the
// API entry points take it, the helpers here expect it held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat::gdi::detail {

std::recursive_mutex& Lock();
// Holds the lock, counting how deep this thread holds it, so a deferred
// surface can be made with the lock let go (see Dc::make).
class Guard {
 public:
  explicit Guard(std::recursive_mutex& m);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::recursive_mutex& m_;
};

// A region: disjoint rectangles in bands (sorted by top, then left), none empty.
class Region {
 public:
  Region() = default;
  explicit Region(const RECT& r);
  static Region Combine(const Region& a, const Region& b, int mode);
  // Rows [top, bottom) whose span for each row y is given by span(y, &left, &right) (right exclusive).
  template <class Span>
  static Region FromRows(int top, int bottom, Span span);

  const std::vector<RECT>& Rects() const { return rects_; }
  bool Empty() const { return rects_.empty(); }
  RECT Box() const;
  int Complexity() const { return rects_.empty() ? NULLREGION : rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }
  void Offset(int dx, int dy);
  bool Contains(int x, int y) const;
  bool Meets(const RECT& r) const;
  bool operator==(const Region& o) const;

 private:
  void AddRow(int top, int bottom, const std::vector<std::pair<int, int>>& spans);
  std::vector<RECT> rects_;
};

template <class Span>
Region Region::FromRows(int top, int bottom, Span span) {
  Region out;
  for (int y = top; y < bottom; ++y) {
    int l = 0, r = 0;
    span(y, &l, &r);
    if (l < r) out.AddRow(y, y + 1, {{l, r}});
  }
  return out;
}

// The span [*l, *r) of row y of a rectangle with corner ellipses of w x h
// (an ellipse when they are the box's size); empty outside the box.
void RoundRectRow(int left, int top, int right, int bottom, int w, int h, int y, int* l, int* r);

// 32-bit pixels (0xAARRGGBB words, as cairo and DIBs keep them) with a signed stride.
struct Pixels {
  std::uint8_t* base = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
  std::uint32_t* Row(int y) const { return reinterpret_cast<std::uint32_t*>(base + y * stride); }
};

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  LOGPEN log{};
  bool extended = false;  // made by ExtCreatePen
  bool dcPen = false;     // DC_PEN: the DC's pen colour
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  LOGBRUSH log{};
  int sysColor = -1;  // a system colour brush follows the table
  bool dcBrush = false;
};

enum class BitmapKind { Compatible, Mono, Dib };

struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  ~Bitmap() override;
  BitmapKind type = BitmapKind::Compatible;
  int width = 0;
  int height = 0;
  cairo_surface_t* surface = nullptr;  // compatible and mono bitmaps (mono pixels are black or white)
  std::uint8_t* bits = nullptr;        // a DIB section's memory, the caller's view
  cairo_surface_t* bitsOwner = nullptr;  // whose memory bits is, when a decoder's surface was adopted
  bool bottomUp = false;
  Pixels View() const;
  void Flush() const;
  void MarkDirty() const;
};

struct Font : Object {
  Font();
  ~Font() override;
  LOGFONTW log{};
  struct Face;                  // the pango side, made on first use (text.cpp)
  mutable std::unique_ptr<Face> face;
};
HGDIOBJ StockFont(int index);  // SYSTEM_FONT, DEFAULT_GUI_FONT; null for others

struct Icon : Object {
  Icon() : Object(Kind::Icon) {}
  ~Icon() override;
  HBITMAP color = nullptr;  // owned copies
  HBITMAP mask = nullptr;
  int width = 0;
  int height = 0;
  POINT hotspot{};
  bool alpha = false;   // the colour bitmap's alpha is meant (blended, premultiplied)
};

struct RegionObject : Object {
  RegionObject() : Object(Kind::Region) {}
  Region region;
};

struct DcState {
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  HGDIOBJ bitmap = nullptr;
  COLORREF text = 0x000000;
  COLORREF bk = 0xFFFFFF;
  COLORREF dcBrush = 0xFFFFFF;
  COLORREF dcPen = 0x000000;
  int bkMode = OPAQUE;
  int stretchMode = BLACKONWHITE;
  POINT viewportOrg{};
  POINT windowOrg{};
  POINT brushOrg{};
  POINT position{};
  std::optional<Region> clip;  // the application's, device units
};

struct Dc : Object {
  Dc() : Object(Kind::Dc) {}
  ~Dc() override;
  bool memory = false;
  cairo_surface_t* surface = nullptr;  // a surface DC's target (referenced)
  // A deferred surface DC's maker, run on the first touch of its pixels, and
  // the size it promises meanwhile.
  std::function<cairo_surface_t*()> make;
  int makeWidth = 0, makeHeight = 0;
  POINT origin{};                      // device (0, 0) on the surface
  std::optional<Region> system;        // surface pixels; none: the whole surface
  DcState st;
  std::vector<DcState> saved;
};

// The table. Lookups give null for a handle of another kind or none.
HGDIOBJ Add(std::unique_ptr<Object> object);
Object* Find(HGDIOBJ handle);
template <class T>
T* As(HGDIOBJ handle, Kind kind) {
  Object* o = Find(handle);
  return o != nullptr && o->kind == kind ? static_cast<T*>(o) : nullptr;
}
inline Dc* FindDc(HDC h) { return As<Dc>(h, Kind::Dc); }
inline Bitmap* FindBitmap(HBITMAP h) { return As<Bitmap>(h, Kind::Bitmap); }
inline Pen* FindPen(HGDIOBJ h) { return As<Pen>(h, Kind::Pen); }
inline RegionObject* FindRegion(HRGN h) { return As<RegionObject>(h, Kind::Region); }
bool Remove(HGDIOBJ handle);
bool InUse(HGDIOBJ handle);  // selected into a DC or kept by a saved state
void KeepForGood(HGDIOBJ handle);  // a stock object from now on: never counted, never deleted
HBITMAP StockBitmap();       // the 1x1 monochrome bitmap of new memory DCs
HBITMAP NewBitmap(BitmapKind type, int width, int height);
// A DIB section over a 32-bit image surface's own memory (its stride four bytes a pixel), which it takes
// over with the reference: a decoded picture is not copied. Null (the surface released) when it cannot.
HBITMAP AdoptDibSurface(cairo_surface_t* surface);
Brush* BrushOf(HGDIOBJ h);   // also the COLOR_ + 1 values

// Where a DC draws: the surface pixels, the clip in surface pixels and how
// colours are written there.
struct Target {
  Pixels px;
  Region clip;
  bool mono = false;
  std::uint32_t alphaBits = 0;  // ORed into written pixels: opaque for ARGB32 surfaces
  POINT offset{};               // surface = device + offset
  POINT LogicalToSurface(const Dc& dc, int x, int y) const {
    return {x - dc.st.windowOrg.x + dc.st.viewportOrg.x + offset.x, y - dc.st.windowOrg.y + dc.st.viewportOrg.y + offset.y};
  }
  std::uint32_t Ink(COLORREF c) const;  // the pixel word for a colour here
};
// Makes a deferred surface DC's surface (a no-op for any other DC); the lock
// is let go meanwhile, so only the DC itself may be relied on across it.
void MakeSurface(Dc& dc);
std::optional<Target> TargetOf(Dc& dc);  // makes a deferred surface first
void Touched(Dc& dc);  // after writing pixels: tell cairo
COLORREF PixelColor(std::uint32_t word);
// Monochrome targets take a colour as white when it is light.
inline bool IsLight(COLORREF c) { return (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000 >= 128; }
std::uint32_t Word(COLORREF c);
// Calls fn(y, x0, x1) for each clipped run of r (surface pixels, right exclusive), each pixel once.
template <class Fn>
void ForEachRun(const Target& t, RECT r, Fn fn) {
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > t.px.width) r.right = t.px.width;
  if (r.bottom > t.px.height) r.bottom = t.px.height;
  if (r.left >= r.right || r.top >= r.bottom) return;
  for (const RECT& c : t.clip.Rects()) {
    int l = std::max(c.left, r.left), rr = std::min(c.right, r.right);
    int tp = std::max(c.top, r.top), b = std::min(c.bottom, r.bottom);
    if (l >= rr || tp >= b) continue;
    for (int y = tp; y < b; ++y) fn(y, l, rr);
  }
}
// The colour of the DC's brush, or none for a hollow one.
std::optional<COLORREF> BrushColor(const Dc& dc, HGDIOBJ brush);
void FillRuns(Dc& dc, Target& t, const RECT& surfaceRect, COLORREF color);
// A ternary raster operation (the middle byte of a ROP code) on pattern,
// source and destination bits.
inline std::uint32_t Rop3(std::uint8_t op, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  std::uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if ((op >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}
inline bool RopUsesSource(std::uint8_t op) { return ((op >> 2) & 0x33) != (op & 0x33); }
inline bool RopUsesPattern(std::uint8_t op) { return ((op >> 4) & 0x0F) != (op & 0x0F); }
// An icon from a decoded icon file's bytes (image.cpp); shared icons are kept for good.
HICON DecodeIconBytes(std::span<const std::uint8_t> bytes, int cx, int cy, bool shared);
// A 32-bit DIB with any alpha byte set (whose alpha is then meant).
bool HasAlpha(const Bitmap* b);
// An icon owning the two bitmaps (a 32-bit DIB and a monochrome mask).
HICON AdoptIcon(HBITMAP color, HBITMAP mask, bool shared);
// DrawText and the text functions (text.cpp) draw a coverage mask of 8-bit
// values at a surface position in a colour.
void BlendMask(Target& t, int x, int y, const std::uint8_t* mask, int stride, int w, int h, COLORREF color);

}  // namespace plat::gdi::detail
