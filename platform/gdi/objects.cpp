// The handle table, stock objects, pens, brushes and bitmaps, and the calls
// that select, describe and delete any object.
#include <array>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

namespace {

// Gives out handles and owns the objects behind them: Add files an object under a fresh key, Find
// looks it up, and Remove takes it out and destroys it. The objects sit in one process-wide Table
// guarded by Lock(), which the helpers expect to be held already. Stock objects are built the
// first time Stocked is asked for the table, and their flag keeps them out of the live counts and
// out of reach of Remove. DeleteObject asks InUse before Remove, so an object still selected into
// a DC stays. The Create calls check their arguments, build an object and Add it.
struct Table {
  std::unordered_map<std::uintptr_t, std::unique_ptr<Object>> objects;
  std::unordered_set<const Dc*> dcs;  // what InUse looks through: a delete costs the DCs, not every object
  std::uintptr_t next = 0x10000;  // above the COLOR_ + 1 brush values
  // Indexed by Kind; stock objects are not counted, so what remains is what callers made and have
  // yet to delete.
  std::array<std::size_t, 7> live{};
  std::unordered_map<int, HGDIOBJ> stock;
  std::array<HBRUSH, 31> sysBrushes{};
  HBITMAP stockBitmap = nullptr;
};

Table& TheTable() {
  static Table* t = new Table;  // outlives every static destructor that may still delete objects
  return *t;
}

std::uintptr_t Key(HGDIOBJ h) { return reinterpret_cast<std::uintptr_t>(h); }

// The flag must be set before Add, which counts whatever is not stock as live.
HGDIOBJ AddStock(std::unique_ptr<Object> o) {
  o->stock = true;
  return Add(std::move(o));
}

HGDIOBJ StockPen(COLORREF color, int style, bool dc) {
  auto p = std::make_unique<Pen>();
  p->log = LOGPEN{static_cast<UINT>(style), POINT{1, 0}, color};
  p->dcPen = dc;
  return AddStock(std::move(p));
}

HGDIOBJ StockBrush(COLORREF color, UINT style, bool dc) {
  auto b = std::make_unique<Brush>();
  b->log = LOGBRUSH{style, color, 0};
  b->dcBrush = dc;
  return AddStock(std::move(b));
}

// Runs inside Stocked while stockBitmap is still null, so nothing here may call Find or BrushOf
// with a system colour value: they go through Stocked and would start the building again. Add is
// fine, as it uses TheTable directly.
void MakeStock(Table& t) {
  t.stock[WHITE_BRUSH] = StockBrush(0xFFFFFF, BS_SOLID, false);
  t.stock[LTGRAY_BRUSH] = StockBrush(0xC0C0C0, BS_SOLID, false);
  t.stock[GRAY_BRUSH] = StockBrush(0x808080, BS_SOLID, false);
  t.stock[DKGRAY_BRUSH] = StockBrush(0x404040, BS_SOLID, false);
  t.stock[BLACK_BRUSH] = StockBrush(0x000000, BS_SOLID, false);
  t.stock[NULL_BRUSH] = StockBrush(0, BS_NULL, false);
  t.stock[DC_BRUSH] = StockBrush(0xFFFFFF, BS_SOLID, true);
  t.stock[WHITE_PEN] = StockPen(0xFFFFFF, PS_SOLID, false);
  t.stock[BLACK_PEN] = StockPen(0x000000, PS_SOLID, false);
  t.stock[NULL_PEN] = StockPen(0, PS_NULL, false);
  t.stock[DC_PEN] = StockPen(0x000000, PS_SOLID, true);
  for (int i = 0; i < static_cast<int>(t.sysBrushes.size()); ++i) {
    auto b = std::make_unique<Brush>();
    // The colour here is only a placeholder; GetObjectW asks GetSysColor by the sysColor index at
    // the time of the call.
    b->log = LOGBRUSH{BS_SOLID, 0, 0};
    b->sysColor = i;
    t.sysBrushes[i] = static_cast<HBRUSH>(AddStock(std::move(b)));
  }
  auto mono = std::make_unique<Bitmap>();
  mono->type = BitmapKind::Mono;
  mono->width = mono->height = 1;
  mono->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  // Assigned last, because a non-null stockBitmap is what tells Stocked that the whole set is
  // ready.
  t.stockBitmap = static_cast<HBITMAP>(AddStock(std::move(mono)));
}

Table& Stocked() {
  Table& t = TheTable();
  if (t.stockBitmap == nullptr) MakeStock(t);
  return t;
}

}  // namespace

// Allocated and kept for the life of the process, like the table, so a destructor that runs at
// exit can still take it.
std::recursive_mutex& Lock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

namespace {
// A recursive mutex cannot be asked how often its thread holds it, so Guard keeps the number for
// MakeSurface.
thread_local int t_lockDepth = 0;
}

// Every hold on Lock() that may be in force when MakeSurface runs has to come from a Guard: one
// taken directly would not be counted, and the mutex would stay locked while the maker runs.
Guard::Guard(std::recursive_mutex& m) : m_(m) {
  m_.lock();
  ++t_lockDepth;
}

Guard::~Guard() {
  --t_lockDepth;
  m_.unlock();
}

void MakeSurface(Dc& dc) {
  // Memory DCs, DCs that have their surface and DCs without a maker have nothing to do.
  if (dc.memory || dc.surface != nullptr || !dc.make) return;
  // The maker may call into the window layer, whose locks are taken before
  // this one elsewhere: it runs with this thread's hold on the lock let go.
  std::function<cairo_surface_t*()> make = std::move(dc.make);
  // A moved-from std::function may still hold something, so it is cleared explicitly. With it
  // empty before the lock is let go, a nested call for the same DC returns at the top instead of
  // running the maker twice.
  dc.make = nullptr;
  struct LetGo {
    const int depth = t_lockDepth;
    LetGo() {
      // Other threads get in only after as many unlocks as there were locks: with three nested
      // Guards, depth is 3 and the mutex is unlocked three times here and locked three times in
      // the destructor.
      for (int i = 0; i < depth; ++i) Lock().unlock();
      // Guards taken inside the maker count from zero, so a MakeSurface for another DC in there
      // lets go only of the holds taken since.
      t_lockDepth = 0;
    }
    ~LetGo() {  // taken back however the maker returns
      for (int i = 0; i < depth; ++i) Lock().lock();
      t_lockDepth = depth;
    }
    LetGo(const LetGo&) = delete;
    LetGo& operator=(const LetGo&) = delete;
  };
  cairo_surface_t* s = nullptr;
  {
    // The block ends before the result is used, so dc.surface is written with the lock held again.
    LetGo letGo;
    s = make();
  }
  // Pixels reads 32-bit words straight from memory, which only an image surface in one of these
  // two formats offers. Anything else is released and the DC is left without a surface; the maker
  // is gone by now, so it is not tried again.
  if (s != nullptr && (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
                       (cairo_image_surface_get_format(s) != CAIRO_FORMAT_RGB24 &&
                        cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32))) {
    cairo_surface_destroy(s);
    s = nullptr;
  }
  dc.surface = s;
}

// Takes ownership and returns the new handle. Handles go up in steps of 4 and are not reused, so a
// stale one finds nothing rather than a newer object. DCs are also entered in dcs, where InUse
// looks.
HGDIOBJ Add(std::unique_ptr<Object> object) {
  Table& t = TheTable();
  auto h = reinterpret_cast<HGDIOBJ>(t.next);
  t.next += 4;
  if (!object->stock) ++t.live[static_cast<std::size_t>(object->kind)];
  if (object->kind == Kind::Dc) t.dcs.insert(static_cast<const Dc*>(object.get()));
  t.objects.emplace(Key(h), std::move(object));
  return h;
}

Object* Find(HGDIOBJ handle) {
  Table& t = Stocked();
  auto it = t.objects.find(Key(handle));
  return it == t.objects.end() ? nullptr : it->second.get();
}

// False for an unknown handle or a stock object. InUse is not asked here; that is up to the
// caller.
bool Remove(HGDIOBJ handle) {
  Table& t = TheTable();
  auto it = t.objects.find(Key(handle));
  if (it == t.objects.end() || it->second->stock) return false;
  // The object is moved out and its entry erased before it is destroyed at the return, so a
  // destructor that calls Remove again meets a table that is already consistent and no iterator is
  // still in use.
  std::unique_ptr<Object> o = std::move(it->second);
  t.objects.erase(it);
  if (o->kind == Kind::Dc) t.dcs.erase(static_cast<const Dc*>(o.get()));
  --t.live[static_cast<std::size_t>(o->kind)];
  return true;  // o's destructor may delete further objects (an icon's bitmaps)
}

// Looks at the current state of each DC and at its saved ones, since restoring a saved state would
// bring its handles back into use.
bool InUse(HGDIOBJ handle) {
  for (const Dc* d : TheTable().dcs) {
    const Dc& dc = *d;
    auto holds = [&](const DcState& s) {
      return s.pen == handle || s.brush == handle || s.font == handle || s.bitmap == handle;
    };
    if (holds(dc.st)) return true;
    for (const DcState& s : dc.saved) {
      if (holds(s)) return true;
    }
  }
  return false;
}

void KeepForGood(HGDIOBJ handle) {
  Object* o = Find(handle);
  // Leaving early for a stock object also keeps a second call from lowering the live count twice.
  if (o == nullptr || o->stock) return;
  o->stock = true;
  --TheTable().live[static_cast<std::size_t>(o->kind)];
}

HBITMAP StockBitmap() { return Stocked().stockBitmap; }

// Values 1 to 31 are a colour index plus one, so 6 gives sysBrushes[5]. Real handles start at
// 0x10000 and cannot fall in that range.
Brush* BrushOf(HGDIOBJ h) {
  auto v = Key(h);
  if (v >= 1 && v <= TheTable().sysBrushes.size()) return As<Brush>(Stocked().sysBrushes[v - 1], Kind::Brush);
  return As<Brush>(h, Kind::Brush);
}

Bitmap::~Bitmap() {
  if (surface != nullptr) cairo_surface_destroy(surface);
  // Adopted bits belong to the cairo surface and go with its reference; otherwise they came from
  // calloc, or are null, which free accepts.
  if (bitsOwner != nullptr)
    cairo_surface_destroy(bitsOwner);
  else
    std::free(bits);
}

// Row(0) is the top row whichever way the memory runs. A bottom-up DIB starts at its last row in
// memory and steps back: at 3 x 2 the stride is 12, base is bits + 12, and Row(1) lands on bits.
Pixels Bitmap::View() const {
  if (surface != nullptr) {
    std::ptrdiff_t stride = cairo_image_surface_get_stride(surface);
    return Pixels{cairo_image_surface_get_data(surface), stride, width, height};
  }
  std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * 4;
  if (bottomUp) return Pixels{bits + (height - 1) * stride, -stride, width, height};
  return Pixels{bits, stride, width, height};
}

// Cairo wants a flush before its pixels are touched directly and MarkDirty after they are written.
// Both do nothing for a DIB, which has no surface here.
void Bitmap::Flush() const {
  if (surface != nullptr) cairo_surface_flush(surface);
}

void Bitmap::MarkDirty() const {
  if (surface != nullptr) cairo_surface_mark_dirty(surface);
}

// Null for a size outside 1 to 32767 or when memory runs out. Mono bitmaps also get 32-bit pixels;
// only the type tells them apart.
HBITMAP NewBitmap(BitmapKind type, int width, int height) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  auto b = std::make_unique<Bitmap>();
  b->type = type;
  b->width = width;
  b->height = height;
  if (type == BitmapKind::Dib) {
    b->bits = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(width) * height, 4));
    if (b->bits == nullptr) return nullptr;
  } else {
    b->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    // New bitmaps are black, as GDI's are.
    cairo_surface_flush(b->surface);
    Pixels px = b->View();
    for (int y = 0; y < height; ++y) std::memset(px.Row(y), 0, static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(b->surface);
  }
  return static_cast<HBITMAP>(Add(std::move(b)));
}

// Consumes the caller's reference on failure as well as on success, so the caller must not destroy
// the surface afterwards. The stride has to be exactly width * 4 because View works it out from
// the width for a DIB.
HBITMAP AdoptDibSurface(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const cairo_format_t f = cairo_image_surface_get_format(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || (f != CAIRO_FORMAT_ARGB32 && f != CAIRO_FORMAT_RGB24) ||
      width <= 0 || height <= 0 || width > 32767 || height > 32767 || cairo_image_surface_get_stride(surface) != width * 4) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  auto b = std::make_unique<Bitmap>();
  b->type = BitmapKind::Dib;
  b->width = width;
  b->height = height;
  b->bits = cairo_image_surface_get_data(surface);
  b->bitsOwner = surface;
  return static_cast<HBITMAP>(Add(std::move(b)));
}

}  // namespace plat::gdi::detail

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace plat::gdi {

std::size_t LiveCount(Kind kind) {
  Guard g(Lock());
  return TheTable().live[static_cast<std::size_t>(kind)];
}

}  // namespace plat::gdi

HGDIOBJ GetStockObject(int index) {
  Guard g(Lock());
  Table& t = Stocked();
  auto it = t.stock.find(index);
  if (it != t.stock.end()) return it->second;
  // Indexes not in the table are left to the fonts, which are made elsewhere; an index unknown
  // there too gives null.
  return StockFont(index);
}

HBRUSH GetSysColorBrush(int index) {
  Guard g(Lock());
  Table& t = Stocked();
  return index >= 0 && index < static_cast<int>(t.sysBrushes.size()) ? t.sysBrushes[index] : nullptr;
}

DWORD GetObjectType(HGDIOBJ object) {
  Guard g(Lock());
  Object* o = Find(object);
  if (o == nullptr) return 0;
  switch (o->kind) {
    case Kind::Pen: return static_cast<Pen*>(o)->extended ? OBJ_EXTPEN : OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    case Kind::Dc: return static_cast<Dc*>(o)->memory ? OBJ_MEMDC : OBJ_DC;
    // Icons share this table but are not GDI objects to callers, so they report 0 like an unknown
    // handle.
    case Kind::Icon: return 0;
  }
  return 0;
}

// Dashed and other styles are refused with null. A negative width becomes 0, and the top byte of
// the colour is dropped.
HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_NULL && style != PS_INSIDEFRAME) return nullptr;
  Guard g(Lock());
  auto p = std::make_unique<Pen>();
  p->log = LOGPEN{static_cast<UINT>(style), POINT{std::max(width, 0), 0}, color & 0xFFFFFF};
  return static_cast<HPEN>(Add(std::move(p)));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  return pen == nullptr ? nullptr : CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

// Accepts just the one-pixel cosmetic pen with a solid brush and no custom dashes, in solid,
// alternate or null style.
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  DWORD kind = style & PS_STYLE_MASK;
  if (brush == nullptr || (style & PS_TYPE_MASK) != PS_COSMETIC || width != 1 || styleCount != 0 || styles != nullptr ||
      brush->lbStyle != BS_SOLID || (kind != PS_SOLID && kind != PS_ALTERNATE && kind != PS_NULL)) {
    return nullptr;
  }
  Guard g(Lock());
  auto p = std::make_unique<Pen>();
  p->log = LOGPEN{kind, POINT{1, 0}, brush->lbColor & 0xFFFFFF};
  p->extended = true;
  return static_cast<HPEN>(Add(std::move(p)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Guard g(Lock());
  auto b = std::make_unique<Brush>();
  b->log = LOGBRUSH{BS_SOLID, color & 0xFFFFFF, 0};
  return static_cast<HBRUSH>(Add(std::move(b)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (brush == nullptr || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) return nullptr;
  if (brush->lbStyle == BS_SOLID) return CreateSolidBrush(brush->lbColor);
  Guard g(Lock());
  auto b = std::make_unique<Brush>();
  b->log = LOGBRUSH{BS_NULL, 0, 0};
  return static_cast<HBRUSH>(Add(std::move(b)));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) return nullptr;
  Guard g(Lock());
  HBITMAP h = NewBitmap(bitsPerPixel == 1 ? BitmapKind::Mono : BitmapKind::Compatible, width, height);
  Bitmap* b = FindBitmap(h);
  // Null when NewBitmap refused the size; without bits the bitmap is returned black.
  if (b == nullptr || bits == nullptr) return h;
  // Rows of the caller's bits are word (16-bit) aligned, top row first.
  const auto* in = static_cast<const std::uint8_t*>(bits);
  Pixels px = b->View();
  b->Flush();
  if (bitsPerPixel == 1) {
    // A row of 17 pixels rounds up to two words, 4 bytes.
    std::size_t rowBytes = ((static_cast<std::size_t>(width) + 15) / 16) * 2;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The leftmost pixel is the high bit of its byte: x = 10 reads byte 1 shifted right by 5.
        // A set bit becomes white.
        bool set = (in[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        px.Row(y)[x] = set ? 0xFFFFFF : 0;
      }
    }
  } else {
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(in + static_cast<std::size_t>(y) * width * 4);
      // The surface is RGB24, so the caller's top byte is cleared and no alpha survives.
      for (int x = 0; x < width; ++x) px.Row(y)[x] = row[x] & 0xFFFFFF;
    }
  }
  b->MarkDirty();
  return h;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  // A null DC is allowed and gives a 32-bit bitmap; a handle that is not a DC fails.
  if (hdc != nullptr && dc == nullptr) return nullptr;
  bool mono = false;
  if (dc != nullptr && dc->memory) {
    Bitmap* sel = FindBitmap(static_cast<HBITMAP>(dc->st.bitmap));
    // Follows the bitmap selected in a memory DC, so a DC that still has its 1x1 stock bitmap
    // yields a monochrome one.
    mono = sel != nullptr && sel->type == BitmapKind::Mono;
  }
  return NewBitmap(mono ? BitmapKind::Mono : BitmapKind::Compatible, width, height);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD) {
  // Cleared first so that each failure below leaves the caller with null.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Only uncompressed 32-bit sections are made. INT32_MIN is refused because std::abs cannot
  // represent its positive value.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) {
    return nullptr;
  }
  Guard g(Lock());
  HBITMAP out = NewBitmap(BitmapKind::Dib, h.biWidth, std::abs(h.biHeight));
  Bitmap* b = FindBitmap(out);
  if (b == nullptr) return nullptr;
  // A positive height means the first row in memory is the bottom one. The caller gets the start
  // of the memory, while View does the turning.
  b->bottomUp = h.biHeight > 0;
  if (bits != nullptr) *bits = b->bits;
  return out;
}

BOOL DeleteObject(HGDIOBJ object) {
  Guard g(Lock());
  Object* o = Find(object);
  // DCs and icons are refused here, since they have destroy calls of their own.
  if (o == nullptr || o->stock || o->kind == Kind::Dc || o->kind == Kind::Icon || InUse(object)) return FALSE;
  return Remove(object) ? TRUE : FALSE;
}

namespace {

// With no buffer it returns the size needed; with a short one it copies what fits and returns that
// many bytes.
int CopyOut(const void* what, std::size_t size, int room, void* out) {
  if (out == nullptr) return static_cast<int>(size);
  if (room <= 0) return 0;
  std::size_t n = std::min(size, static_cast<std::size_t>(room));
  std::memcpy(out, what, n);
  return static_cast<int>(n);
}

BITMAP Describe(const Bitmap& b) {
  BITMAP bm{};
  bm.bmWidth = b.width;
  bm.bmHeight = b.height;
  bm.bmPlanes = 1;
  if (b.type == BitmapKind::Mono) {
    bm.bmBitsPixel = 1;
    // Reports the word-aligned 1-bit layout that CreateBitmap reads, not the 32-bit storage: 17
    // pixels give 4 bytes.
    bm.bmWidthBytes = ((b.width + 15) / 16) * 2;
  } else {
    bm.bmBitsPixel = 32;
    bm.bmWidthBytes = b.width * 4;
  }
  bm.bmBits = b.type == BitmapKind::Dib ? b.bits : nullptr;
  return bm;
}

}  // namespace

int GetObjectW(HGDIOBJ object, int size, void* out) {
  Guard g(Lock());
  Object* o = Find(object);
  if (o == nullptr) {
    // A COLOR_ + 1 value is not in the table, so the call is repeated with the real handle of that
    // system brush; the nested Guard is fine because the lock is recursive.
    if (Brush* b = BrushOf(object)) return GetObjectW(GetSysColorBrush(b->sysColor), size, out);
    return 0;
  }
  switch (o->kind) {
    case Kind::Pen: return CopyOut(&static_cast<Pen*>(o)->log, sizeof(LOGPEN), size, out);
    case Kind::Brush: {
      Brush* b = static_cast<Brush*>(o);
      LOGBRUSH lb = b->log;
      if (b->sysColor >= 0) lb.lbColor = GetSysColor(b->sysColor);
      return CopyOut(&lb, sizeof(LOGBRUSH), size, out);
    }
    case Kind::Bitmap: {
      const Bitmap& b = *static_cast<Bitmap*>(o);
      // A DIB fills a DIBSECTION only when the buffer has room for all of it; a smaller buffer, or
      // a null one asking for the size, gets the plain BITMAP answer.
      if (b.type == BitmapKind::Dib && out != nullptr && size >= static_cast<int>(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = Describe(b);
        // The sign of the height gives back the row order, negative for top-down, as
        // CreateDIBSection takes it.
        ds.dsBmih = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), b.width, b.bottomUp ? b.height : -b.height, 1, 32, BI_RGB,
                                     static_cast<DWORD>(b.width * 4 * b.height), 0, 0, 0, 0};
        return CopyOut(&ds, sizeof ds, size, out);
      }
      BITMAP bm = Describe(b);
      return CopyOut(&bm, sizeof bm, size, out);
    }
    case Kind::Font: return CopyOut(&static_cast<Font*>(o)->log, sizeof(LOGFONTW), size, out);
    default: return 0;
  }
}
