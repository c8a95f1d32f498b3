// Device contexts: surface and memory DCs, their saved states, selected
// objects, colours, modes, origins and the clip (the application's met with
// the system's).
#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

namespace {

// Well inside the int range, which leaves room to shift such a region by the DC's origin.
constexpr int kFar = 1 << 28;  // "everything" for a clip that only excludes

// Logical to device units: with window origin 10 and viewport origin 30, x = 15 becomes 35. The
// DC's own origin is not included; code that needs surface pixels adds it separately.
POINT ToDevice(const Dc& dc, int x, int y) {
  return {x - dc.st.windowOrg.x + dc.st.viewportOrg.x, y - dc.st.windowOrg.y + dc.st.viewportOrg.y};
}

// Orders the corners after conversion, so a rectangle given right to left or bottom to top still
// works.
RECT DeviceRect(const Dc& dc, int l, int t, int r, int b) {
  POINT a = ToDevice(dc, l, t), c = ToDevice(dc, r, b);
  return RECT{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

// The surface the DC draws on, and its size; null for a memory DC's stock bitmap too.
Bitmap* SelectedBitmap(const Dc& dc) { return dc.memory ? FindBitmap(static_cast<HBITMAP>(dc.st.bitmap)) : nullptr; }

// A deferred DC answers with its promised size, without making the surface. With nothing to draw
// on the size stays 0 x 0, which makes the clip empty as well.
void SurfaceSize(const Dc& dc, int* w, int* h) {
  *w = *h = 0;
  if (dc.memory) {
    if (Bitmap* b = SelectedBitmap(dc)) {
      *w = b->width;
      *h = b->height;
    }
  } else if (dc.surface != nullptr) {
    *w = cairo_image_surface_get_width(dc.surface);
    *h = cairo_image_surface_get_height(dc.surface);
  } else if (dc.make) {
    *w = dc.makeWidth;
    *h = dc.makeHeight;
  }
}

// The clip in surface pixels.
Region EffectiveClip(const Dc& dc) {
  // The surface bounds and the system clip are already in surface pixels, but the application's
  // clip is in device units and has to be shifted by the DC's origin first.
  int w, h;
  SurfaceSize(dc, &w, &h);
  Region clip(RECT{0, 0, w, h});
  if (dc.system) clip = Region::Combine(clip, *dc.system, RGN_AND);
  if (dc.st.clip) {
    // A copy is shifted, because the stored clip must stay in device units for later calls.
    Region app = *dc.st.clip;
    app.Offset(dc.origin.x, dc.origin.y);
    clip = Region::Combine(clip, app, RGN_AND);
  }
  return clip;
}

// Gives the application's clip for editing. A DC without one first gets a huge rectangle, so that
// excluding an area has something to subtract from.
Region& AppClip(Dc& dc) {
  if (!dc.st.clip) dc.st.clip = Region(RECT{-kFar, -kFar, kFar, kFar});
  return *dc.st.clip;
}

// The clip calls report on the effective clip, so a simple application clip can still give a
// complex or empty result.
int ClipComplexity(const Dc& dc) { return EffectiveClip(dc).Complexity(); }

// Fills in the default objects and hands ownership to the handle table. The caller must have set
// memory beforehand, because it decides whether the stock bitmap is selected.
HDC NewDc(std::unique_ptr<Dc> dc) {
  dc->st.pen = GetStockObject(BLACK_PEN);
  dc->st.brush = GetStockObject(WHITE_BRUSH);
  dc->st.font = GetStockObject(SYSTEM_FONT);
  if (dc->memory) dc->st.bitmap = StockBitmap();
  return static_cast<HDC>(Add(std::move(dc)));
}

}  // namespace

// Gives back the DC's own reference; the surface lives on if others still hold one.
Dc::~Dc() {
  if (surface != nullptr) cairo_surface_destroy(surface);
}

// Swaps red and blue between COLORREF (0x00BBGGRR) and a pixel word (0x00RRGGBB): RGB(255, 128, 0)
// is 0x0080FF and becomes 0xFF8000. The top byte is left zero.
std::uint32_t Word(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The inverse of Word; the pixel's top byte is dropped.
COLORREF PixelColor(std::uint32_t w) { return RGB(BYTE(w >> 16), BYTE(w >> 8), BYTE(w)); }

// The word to store for a colour. A mono target has just black and white, and IsLight picks
// between them; on an ARGB32 surface the added alpha bits make the pixel opaque.
std::uint32_t Target::Ink(COLORREF c) const {
  if (mono) return IsLight(c) ? 0xFFFFFF : 0;
  return Word(c) | alphaBits;
}

// Prepares a DC for direct pixel access, giving the pixels, offset and clip together. The result
// is empty if there is no bitmap or surface to draw on. After writing to the pixels, call Touched
// so that cairo learns of the change.
std::optional<Target> TargetOf(Dc& dc) {
  Target t;
  if (dc.memory) {
    Bitmap* b = SelectedBitmap(dc);
    if (b == nullptr) return std::nullopt;
    b->Flush();
    t.px = b->View();
    t.mono = b->type == BitmapKind::Mono;
  } else {
    // A deferred DC may have no surface until this call, so it must come before the null test and
    // the reads below.
    MakeSurface(dc);
    if (dc.surface == nullptr) return std::nullopt;
    // Cairo may hold back drawing, and the flush completes it before the memory is accessed
    // directly.
    cairo_surface_flush(dc.surface);
    t.px = Pixels{cairo_image_surface_get_data(dc.surface), cairo_image_surface_get_stride(dc.surface),
                  cairo_image_surface_get_width(dc.surface), cairo_image_surface_get_height(dc.surface)};
    t.alphaBits = cairo_image_surface_get_format(dc.surface) == CAIRO_FORMAT_ARGB32 ? 0xFF000000u : 0;
    t.offset = dc.origin;
  }
  // Worked out after MakeSurface, so the clip of a deferred DC is bounded by the real surface and
  // not by its promised size.
  t.clip = EffectiveClip(dc);
  return t;
}

// The counterpart of TargetOf: without it cairo could go on using cached content from before the
// direct writes.
void Touched(Dc& dc) {
  if (dc.memory) {
    if (Bitmap* b = SelectedBitmap(dc)) b->MarkDirty();
  } else if (dc.surface != nullptr) {
    cairo_surface_mark_dirty(dc.surface);
  }
}

}  // namespace plat::gdi::detail

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace plat::gdi {

// Accepts just image surfaces of the two 32-bit formats, since TargetOf exposes their memory as
// 32-bit pixels. A null systemClip means no system clip, while an unknown region handle fails the
// call.
HDC CreateSurfaceDC(cairo_surface_t* surface, POINT origin, HRGN systemClip) {
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  cairo_format_t f = cairo_image_surface_get_format(surface);
  if (f != CAIRO_FORMAT_RGB24 && f != CAIRO_FORMAT_ARGB32) return nullptr;
  Guard g(Lock());
  auto dc = std::make_unique<Dc>();
  if (systemClip != nullptr) {
    RegionObject* r = FindRegion(systemClip);
    if (r == nullptr) return nullptr;
    dc->system = r->region;
  }
  // The DC takes its own reference, so the caller keeps and must still release its own. Failing
  // paths return before this point and leave the count alone.
  dc->surface = cairo_surface_reference(surface);
  dc->origin = origin;
  return NewDc(std::move(dc));
}

// The temporary region can be deleted at once because the DC stores a copy. The calls inside take
// the lock again, so it has to be re-entrant.
HDC CreateSurfaceDC(cairo_surface_t* surface, POINT origin, const RECT& systemClip) {
  Guard g(Lock());
  HRGN r = CreateRectRgnIndirect(&systemClip);
  HDC dc = CreateSurfaceDC(surface, origin, r);
  DeleteObject(r);
  return dc;
}

// Stores the callback for later use. Until the surface exists, the size and clip queries work from
// width and height, so both must be positive.
HDC CreateDeferredSurfaceDC(int width, int height, POINT origin, std::function<cairo_surface_t*()> make) {
  if (width <= 0 || height <= 0 || !make) return nullptr;
  Guard g(Lock());
  auto dc = std::make_unique<Dc>();
  dc->make = std::move(make);
  dc->makeWidth = width;
  dc->makeHeight = height;
  dc->origin = origin;
  return NewDc(std::move(dc));
}

// Replaces the system clip with a copy of the region, in surface pixels; null removes it. A memory
// DC is refused, and an unknown region leaves the present clip in place.
bool SetSystemClip(HDC hdc, HRGN systemClip) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || dc->memory) return false;
  if (systemClip == nullptr) {
    dc->system.reset();
    return true;
  }
  RegionObject* r = FindRegion(systemClip);
  if (r == nullptr) return false;
  dc->system = r->region;
  return true;
}

// Makes a deferred surface if needed. The pointer is borrowed: no reference is added for the
// caller. A memory DC gives its bitmap's surface, or null if FindBitmap finds none.
cairo_surface_t* SurfaceOf(HDC hdc) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return nullptr;
  MakeSurface(*dc);
  if (!dc->memory) return dc->surface;
  Bitmap* b = FindBitmap(static_cast<HBITMAP>(dc->st.bitmap));
  return b != nullptr ? b->surface : nullptr;
}

}  // namespace plat::gdi

// The given DC is checked but nothing is copied from it, and null is accepted. The new DC starts
// on the stock bitmap, so it has an empty drawing area until another bitmap is selected.
HDC CreateCompatibleDC(HDC hdc) {
  Guard g(Lock());
  if (hdc != nullptr && FindDc(hdc) == nullptr) return nullptr;
  auto dc = std::make_unique<Dc>();
  dc->memory = true;
  return NewDc(std::move(dc));
}

// FindDc is asked first, so a handle of another kind is not removed here.
BOOL DeleteDC(HDC hdc) {
  Guard g(Lock());
  return FindDc(hdc) != nullptr && Remove(hdc) ? TRUE : FALSE;
}

// Returns the new depth, which is the level to pass to RestoreDC; 0 means failure. The surface,
// its origin and the system clip lie outside DcState and are not saved.
int SaveDC(HDC hdc) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return 0;
  dc->saved.push_back(dc->st);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int savedDC) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  int depth = static_cast<int>(dc->saved.size());
  // Positive values name a level from the bottom, negative ones count back from the top: at depth
  // 3, -1 means level 3 and -2 means level 2.
  int level = savedDC < 0 ? depth + 1 + savedDC : savedDC;
  if (level <= 0 || level > depth) return FALSE;
  DcState st = dc->saved[level - 1];
  if (dc->memory && st.bitmap != dc->st.bitmap) {
    // The saved bitmap must still be free to come back.
    Bitmap* b = FindBitmap(static_cast<HBITMAP>(st.bitmap));
    if (b == nullptr) return FALSE;
  }
  dc->st = std::move(st);
  // Drops the restored level and those above it, so going back to level 1 of 3 leaves nothing
  // saved.
  dc->saved.resize(level - 1);
  return TRUE;
}

// For pens, brushes, fonts and bitmaps the swap leaves the former handle in object, which is
// returned so that the caller can select it back later. Ownership of the objects doesn't move to
// the DC.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  Object* o = Find(object);
  if (dc == nullptr) return nullptr;
  if (o == nullptr) {
    // A handle that Find doesn't know may still stand for a brush, if BrushOf accepts it.
    if (BrushOf(object) == nullptr) return nullptr;
    std::swap(dc->st.brush, object);
    return object;
  }
  switch (o->kind) {
    case Kind::Pen: std::swap(dc->st.pen, object); return object;
    case Kind::Brush: std::swap(dc->st.brush, object); return object;
    case Kind::Font: std::swap(dc->st.font, object); return object;
    case Kind::Bitmap: {
      if (!dc->memory) return nullptr;
      // The stock bitmap may sit in many DCs at once, and selecting the current bitmap again
      // changes nothing, so both skip the in-use test.
      if (object != dc->st.bitmap && object != StockBitmap() && InUse(object)) return nullptr;  // held by another DC
      std::swap(dc->st.bitmap, object);
      return object;
    }
    case Kind::Region: {
      // A region is copied into the clip, not held, so the result is the complexity code cast to a
      // handle. It must not be selected back or deleted.
      int kind = SelectClipRgn(hdc, static_cast<HRGN>(object));
      return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(kind));
    }
    default: return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT kind) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return nullptr;
  switch (kind) {
    case OBJ_PEN: return dc->st.pen;
    case OBJ_BRUSH: return dc->st.brush;
    case OBJ_FONT: return dc->st.font;
    case OBJ_BITMAP: return dc->st.bitmap;
    default: return nullptr;
  }
}

// Resolution is fixed at 96 per inch. The width and height are those of the drawing area, not of a
// screen.
int GetDeviceCaps(HDC hdc, int index) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return 0;
  int w, h;
  SurfaceSize(*dc, &w, &h);
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    // One bit is reported for a selected mono bitmap; surface DCs and the stock bitmap give 32.
    case BITSPIXEL: {
      Bitmap* b = SelectedBitmap(*dc);
      return b != nullptr && b->type == BitmapKind::Mono ? 1 : 32;
    }
    case PLANES: return 1;
    case HORZRES: return w;
    case VERTRES: return h;
    default: return 0;
  }
}

// Layout isn't stored: a valid DC gives 0, which means left to right.
DWORD GetLayout(HDC hdc) {
  Guard g(Lock());
  return FindDc(hdc) != nullptr ? 0 : GDI_ERROR;
}

namespace {

// Sets one field of a DC's state, giving the old value (or fail for no DC).
template <class T, class Fn>
T Swap(HDC hdc, T fail, Fn field, T value) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return fail;
  // The accessor must return a reference to the member, since the old value is read and the new
  // one written through it.
  T& f = field(dc->st);
  T old = f;
  f = value;
  return old;
}

// The value is copied out while the lock is held.
template <class T, class Fn>
T Read(HDC hdc, T fail, Fn field) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  return dc == nullptr ? fail : field(dc->st);
}

// Sets a point, or shifts it if relative, in the DcState member chosen by the pointer. The former
// value goes to old, which may be null, before the change; without a DC, old is left untouched.
BOOL MovePoint(HDC hdc, POINT DcState::*field, int x, int y, bool relative, POINT* old) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  POINT& p = dc->st.*field;
  if (old != nullptr) *old = p;
  p = relative ? POINT{p.x + x, p.y + y} : POINT{x, y};
  return TRUE;
}

// Unlike the old argument of MovePoint, out is required here.
BOOL ReadPoint(HDC hdc, POINT DcState::*field, POINT* out) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || out == nullptr) return FALSE;
  *out = dc->st.*field;
  return TRUE;
}

}  // namespace

// Masking off the top byte keeps a stored colour from looking like CLR_INVALID, the failure
// result.
COLORREF SetTextColor(HDC hdc, COLORREF c) { return Swap(hdc, CLR_INVALID, [](DcState& s) -> COLORREF& { return s.text; }, c & 0xFFFFFF); }
COLORREF GetTextColor(HDC hdc) { return Read(hdc, CLR_INVALID, [](const DcState& s) { return s.text; }); }
COLORREF SetBkColor(HDC hdc, COLORREF c) { return Swap(hdc, CLR_INVALID, [](DcState& s) -> COLORREF& { return s.bk; }, c & 0xFFFFFF); }
COLORREF GetBkColor(HDC hdc) { return Read(hdc, CLR_INVALID, [](const DcState& s) { return s.bk; }); }
COLORREF SetDCBrushColor(HDC hdc, COLORREF c) {
  return Swap(hdc, CLR_INVALID, [](DcState& s) -> COLORREF& { return s.dcBrush; }, c & 0xFFFFFF);
}
COLORREF GetDCBrushColor(HDC hdc) { return Read(hdc, CLR_INVALID, [](const DcState& s) { return s.dcBrush; }); }
COLORREF SetDCPenColor(HDC hdc, COLORREF c) {
  return Swap(hdc, CLR_INVALID, [](DcState& s) -> COLORREF& { return s.dcPen; }, c & 0xFFFFFF);
}
COLORREF GetDCPenColor(HDC hdc) { return Read(hdc, CLR_INVALID, [](const DcState& s) { return s.dcPen; }); }

// An invalid mode leaves the state as it was. The 0 returned is neither of the two modes, so it
// can't be mistaken for a former value.
int SetBkMode(HDC hdc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Swap(hdc, 0, [](DcState& s) -> int& { return s.bkMode; }, mode);
}
int GetBkMode(HDC hdc) { return Read(hdc, 0, [](const DcState& s) { return s.bkMode; }); }
int SetStretchBltMode(HDC hdc, int mode) {
  // The range test relies on the stretch modes being consecutive numbers.
  if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return Swap(hdc, 0, [](DcState& s) -> int& { return s.stretchMode; }, mode);
}
int GetStretchBltMode(HDC hdc) { return Read(hdc, 0, [](const DcState& s) { return s.stretchMode; }); }

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old) { return MovePoint(hdc, &DcState::viewportOrg, x, y, false, old); }
BOOL GetViewportOrgEx(HDC hdc, POINT* out) { return ReadPoint(hdc, &DcState::viewportOrg, out); }
// Here x and y are amounts added to the present origin, where SetViewportOrgEx replaces it.
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old) { return MovePoint(hdc, &DcState::viewportOrg, dx, dy, true, old); }
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old) { return MovePoint(hdc, &DcState::windowOrg, x, y, false, old); }
BOOL GetWindowOrgEx(HDC hdc, POINT* out) { return ReadPoint(hdc, &DcState::windowOrg, out); }
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old) { return MovePoint(hdc, &DcState::windowOrg, dx, dy, true, old); }
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old) { return MovePoint(hdc, &DcState::brushOrg, x, y, false, old); }
// The position is stored in logical units, so a later change of origin moves where it lands on the
// surface.
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) { return MovePoint(hdc, &DcState::position, x, y, false, old); }

// Converts in place. The results are device units, without the DC's origin on its surface.
BOOL LPtoDP(HDC hdc, POINT* points, int count) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || (points == nullptr && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = ToDevice(*dc, points[i].x, points[i].y);
  return TRUE;
}

// Undoes LPtoDP: with window origin 10 and viewport origin 30, 35 becomes 15 again.
BOOL DPtoLP(HDC hdc, POINT* points, int count) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || (points == nullptr && count > 0)) return FALSE;
  for (int i = 0; i < count; ++i) {
    points[i] = {points[i].x + dc->st.windowOrg.x - dc->st.viewportOrg.x, points[i].y + dc->st.windowOrg.y - dc->st.viewportOrg.y};
  }
  return TRUE;
}

// Replaces the application's clip with a copy of the region, taken as device units, so the window
// and viewport origins don't shift it. Null drops that clip, but the surface bounds and the system
// clip still apply.
int SelectClipRgn(HDC hdc, HRGN rgn) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return ERROR;
  if (rgn == nullptr) {
    dc->st.clip.reset();
  } else {
    RegionObject* r = FindRegion(rgn);
    if (r == nullptr) return ERROR;
    dc->st.clip = r->region;
  }
  return ClipComplexity(*dc);
}

namespace {

// The rectangle is in logical units and is converted with the origins of this moment, so changing
// them later doesn't move the clip.
int CombineClip(HDC hdc, int left, int top, int right, int bottom, int mode) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return ERROR;
  Region& clip = AppClip(*dc);
  clip = Region::Combine(clip, Region(DeviceRect(*dc, left, top, right, bottom)), mode);
  return ClipComplexity(*dc);
}

}  // namespace

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return CombineClip(hdc, left, top, right, bottom, RGN_DIFF);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return CombineClip(hdc, left, top, right, bottom, RGN_AND);
}

// The box leaves surface pixels by undoing the DC's origin and then ToDevice: with origin 100,
// viewport origin 30 and window origin 10, x = 135 becomes 15. An empty clip gives a zero
// rectangle, not a shifted one.
int GetClipBox(HDC hdc, RECT* out) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || out == nullptr) return ERROR;
  Region clip = EffectiveClip(*dc);
  RECT box = clip.Box();
  // Surface pixels to logical units.
  int dx = -dc->origin.x - dc->st.viewportOrg.x + dc->st.windowOrg.x;
  int dy = -dc->origin.y - dc->st.viewportOrg.y + dc->st.windowOrg.y;
  *out = clip.Empty() ? RECT{0, 0, 0, 0} : RECT{box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
  return clip.Complexity();
}

// Copies just the application's clip, in device units. The result is 1 if it was copied, 0 if
// there is none (out keeps its content) and -1 for a bad handle.
int GetClipRgn(HDC hdc, HRGN out) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  RegionObject* r = FindRegion(out);
  if (dc == nullptr || r == nullptr) return -1;
  if (!dc->st.clip) return 0;
  r->region = *dc->st.clip;
  return 1;
}

BOOL PtVisible(HDC hdc, int x, int y) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  POINT d = ToDevice(*dc, x, y);
  // The effective clip is in surface pixels, so the DC's origin is added to the device point
  // before the test.
  return EffectiveClip(*dc).Contains(d.x + dc->origin.x, d.y + dc->origin.y) ? TRUE : FALSE;
}
