// Icons (colour and mask), our own system icons and check mark, loading
// pictures from the system, a module or a file, and DrawState.
#include <sys/stat.h>

#include <map>
#include <string>
#include <tuple>

#include "platform/base/unicode.h"
#include "platform/fs/file_system.h"
#include "platform/gdi/internal.h"
#include "platform/gdi/module.h"

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace plat::gdi::detail {

// Builds, copies, draws and frees icons, and loads icons and bitmaps by number, name or file. An
// icon is a mask bitmap with an optional colour bitmap of the same size; AdoptIcon joins the two,
// whether they were copied from a caller, drawn by SystemIcon or decoded from bytes. Drawing runs
// through EachIconPixel, which clips and scales while a callback from DrawIconEx or DrawStateW
// mixes the pixel. Handles are looked up under the lock, and a surface has to be made before the
// icon is looked up, because MakeSurface lets the lock go.
bool HasAlpha(const Bitmap* b) {
  if (b == nullptr || b->type != BitmapKind::Dib) return false;
  Pixels px = b->View();
  for (int y = 0; y < b->height; ++y) {
    for (int x = 0; x < b->width; ++x) {
      if ((px.Row(y)[x] >> 24) != 0) return true;
    }
  }
  return false;
}

namespace {

// A copy of a bitmap of the same kind and pixels.
HBITMAP CopyBitmap(HBITMAP source) {
  Bitmap* s = FindBitmap(source);
  if (s == nullptr) return nullptr;
  HBITMAP out = NewBitmap(s->type, s->width, s->height);
  Bitmap* d = FindBitmap(out);
  if (d == nullptr) return nullptr;
  // Flushed before the words are read, and the copy marked dirty after they are written: the order
  // cairo asks for when a surface's memory is touched directly.
  s->Flush();
  d->bottomUp = false;
  Pixels in = s->View(), to = d->View();
  for (int y = 0; y < s->height; ++y) std::copy(in.Row(y), in.Row(y) + s->width, to.Row(y));
  d->MarkDirty();
  return out;
}

Icon* FindIcon(HICON h) { return As<Icon>(h, Kind::Icon); }

}  // namespace

// The icon owns both bitmaps, so a handle given to AdoptIcon must not be removed by anyone else
// afterwards.
Icon::~Icon() {
  Remove(color);
  Remove(mask);
}

// Takes over both handles even when it fails: a missing mask or unequal sizes (a 32 x 32 colour
// with a 32 x 16 mask) removes them and gives null, so callers have nothing to clean up. A null
// colour is allowed and makes a mask-only icon.
HICON AdoptIcon(HBITMAP color, HBITMAP mask, bool shared) {
  Bitmap* c = FindBitmap(color);
  Bitmap* m = FindBitmap(mask);
  if (m == nullptr || (c != nullptr && (c->width != m->width || c->height != m->height))) {
    Remove(color);
    Remove(mask);
    return nullptr;
  }
  auto icon = std::make_unique<Icon>();
  icon->color = color;
  icon->mask = mask;
  icon->width = m->width;
  icon->height = m->height;
  // The centre is only a default, (16, 16) for a 32 x 32 icon; CreateIconIndirect overwrites it.
  icon->hotspot = POINT{m->width / 2, m->height / 2};
  // Decided once, from the pixels as they are now, so the colour bitmap has to be finished before
  // it is adopted. DrawIconEx and DrawStateW choose between alpha and mask by this flag.
  icon->alpha = HasAlpha(c);
  HICON h = static_cast<HICON>(Add(std::move(icon)));
  // Shared icons are handed out again from the caches in SystemIcon and LoadImageW, so the icon
  // and both its bitmaps must outlive any single caller.
  if (shared) {
    KeepForGood(h);
    KeepForGood(color);
    KeepForGood(mask);
  }
  return h;
}

}  // namespace plat::gdi::detail

HICON CreateIconIndirect(const ICONINFO* info) {
  if (info == nullptr) return nullptr;
  Guard g(Lock());
  Bitmap* mask = FindBitmap(info->hbmMask);
  // A null colour handle means a mask-only icon, but one that is given and names no bitmap is an
  // error. The icon is made from copies, so the caller still owns the bitmaps it passed.
  if (mask == nullptr || (info->hbmColor != nullptr && FindBitmap(info->hbmColor) == nullptr)) return nullptr;
  HBITMAP color = nullptr;
  if (info->hbmColor != nullptr) {
    // The colour part as a 32-bit DIB, whatever it was made as.
    Bitmap* c = FindBitmap(info->hbmColor);
    color = NewBitmap(BitmapKind::Dib, c->width, c->height);
    Bitmap* d = FindBitmap(color);
    if (d == nullptr) return nullptr;
    c->Flush();
    Pixels in = c->View(), out = d->View();
    for (int y = 0; y < c->height; ++y) {
      // Only a DIB's top byte can carry alpha. For other kinds it is cleared, so that HasAlpha
      // finds none and the icon is drawn by its mask.
      for (int x = 0; x < c->width; ++x) out.Row(y)[x] = c->type == BitmapKind::Dib ? in.Row(y)[x] : in.Row(y)[x] & 0xFFFFFF;
    }
  }
  HBITMAP m = CopyBitmap(info->hbmMask);
  if (FindBitmap(m) != nullptr && FindBitmap(m)->type != BitmapKind::Mono) {
    // A colour mask: white is transparent.
    Bitmap* mb = FindBitmap(m);
    // Only the copy changes kind; the caller's bitmap stays as it was. Each word then becomes
    // 0xFFFFFF or 0, the two values that let the AND in DrawIconEx keep or clear a whole pixel.
    mb->type = BitmapKind::Mono;
    Pixels px = mb->View();
    for (int y = 0; y < mb->height; ++y) {
      for (int x = 0; x < mb->width; ++x) px.Row(y)[x] = IsLight(PixelColor(px.Row(y)[x])) ? 0xFFFFFF : 0;
    }
  }
  HICON icon = AdoptIcon(color, m, false);
  // Replaces the centre set by AdoptIcon. If the sizes differed, AdoptIcon has already removed
  // both copies and null is returned.
  if (Icon* i = As<Icon>(icon, Kind::Icon)) i->hotspot = POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)};
  return icon;
}

// The bitmaps handed back are fresh copies that the caller must delete; changing them does not
// change the icon. A mask-only icon gives a null hbmColor.
BOOL GetIconInfo(HICON icon, ICONINFO* out) {
  Guard g(Lock());
  Icon* i = FindIcon(icon);
  if (i == nullptr || out == nullptr) return FALSE;
  *out = ICONINFO{TRUE, static_cast<DWORD>(i->hotspot.x), static_cast<DWORD>(i->hotspot.y), CopyBitmap(i->mask),
                  i->color != nullptr ? CopyBitmap(i->color) : nullptr};
  return TRUE;
}

BOOL DestroyIcon(HICON icon) {
  Guard g(Lock());
  Icon* i = FindIcon(icon);
  if (i == nullptr) return FALSE;
  // A stock icon may still be held by others, so destroying it reports success and does nothing.
  if (i->stock) return TRUE;
  return Remove(icon) ? TRUE : FALSE;
}

namespace {

// Calls fn(destination word, icon x, icon y) for each clipped pixel of the icon drawn at x, y, w x h.
template <class Fn>
BOOL EachIconPixel(HDC hdc, int x, int y, int w, int h, const Icon& icon, Fn fn) {
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  std::optional<Target> t = TargetOf(*dc);
  if (!t) return FALSE;
  POINT p = t->LogicalToSurface(*dc, x, y);
  ForEachRun(*t, RECT{p.x, p.y, p.x + w, p.y + h}, [&](int py, int x0, int x1) {
    std::uint32_t* row = t->px.Row(py);
    // Nearest-pixel scaling: a 16-row icon drawn 32 high takes destination row 5 from icon row 5 *
    // 16 / 32 = 2. Measuring from p.y rather than from the clipped run keeps the picture in place
    // when its top is cut off. h and w must be above zero, which the callers ensure by using the
    // icon's own size instead.
    int v = static_cast<int>(static_cast<long>(py - p.y) * icon.height / h);
    for (int px = x0; px < x1; ++px) fn(row[px], static_cast<int>(static_cast<long>(px - p.x) * icon.width / w), v, *t);
  });
  Touched(*dc);
  return TRUE;
}

}  // namespace

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT flags) {
  Guard g(Lock());
  if (Dc* dc = FindDc(hdc)) MakeSurface(*dc);  // first: it lets the lock go
  // Looked up only now: another thread could destroy the icon while MakeSurface has the lock
  // released, and a pointer taken earlier would dangle.
  Icon* i = FindIcon(icon);
  if (i == nullptr || (flags & DI_NORMAL) == 0) return FALSE;
  int w = cx > 0 ? cx : i->width, h = cy > 0 ? cy : i->height;
  Bitmap* color = FindBitmap(i->color);
  Bitmap* mask = FindBitmap(i->mask);
  Pixels cp = color != nullptr ? color->View() : Pixels{}, mp = mask->View();
  // Alpha is used only when image and mask are both asked for; either one alone is drawn as plain
  // words.
  const bool blend = i->alpha && (flags & DI_NORMAL) == DI_NORMAL;
  return EachIconPixel(hdc, x, y, w, h, *i, [&](std::uint32_t& d, int u, int v, const Target& t) {
    std::uint32_t c = color != nullptr ? cp.Row(v)[u] : 0;
    std::uint32_t m = mp.Row(v)[u] & 0xFFFFFF;
    std::uint32_t out;
    if (blend) {
      std::uint32_t a = c >> 24;
      out = 0;
      for (int k = 0; k < 24; k += 8) {
        std::uint32_t sc = (c >> k) & 0xFF, dc8 = (d >> k) & 0xFF;
        // The colour is premultiplied, so it is added unscaled: alpha 128, source 100 and
        // destination 200 give 100 + (200 * 127 + 127) / 255 = 200. The cap at 255 stops a source
        // that is not premultiplied from carrying into the next channel.
        out |= std::min<std::uint32_t>(255, sc + (dc8 * (255 - a) + 127) / 255) << k;
      }
    } else if ((flags & DI_NORMAL) == DI_NORMAL) {
      // Mask 0 replaces the destination with the colour. A white mask keeps it where the colour is
      // black and inverts it where the colour is white.
      out = (d & m) ^ (c & 0xFFFFFF);
    } else if (flags & DI_MASK) {
      out = d & m;
    } else {
      out = c & 0xFFFFFF;
    }
    d = t.mono ? t.Ink(PixelColor(out)) : (out & 0xFFFFFF) | t.alphaBits;
  });
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL DrawStateW(HDC hdc, HBRUSH brush, DRAWSTATEPROC proc, LPARAM data, WPARAM, int x, int y, int cx, int cy, UINT flags) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  UINT kind = flags & 0x000F;
  // Only icons and plain bitmaps are drawn: a callback, or any flag besides the kind and DSS_MONO,
  // is refused before anything is touched.
  if (dc == nullptr || proc != nullptr || (flags & ~(0x000Fu | DSS_MONO)) != 0) return FALSE;
  MakeSurface(*dc);  // first: it lets the lock go
  if (kind == DST_ICON) {
    auto icon = reinterpret_cast<HICON>(data);
    Icon* i = FindIcon(icon);
    if (i == nullptr) return FALSE;
    // DrawIconEx takes the lock again on this thread, so the lock has to be recursive.
    if (!(flags & DSS_MONO)) return DrawIconEx(hdc, x, y, icon, cx, cy, 0, nullptr, DI_NORMAL);
    // The icon's shape in one colour: its opaque pixels (mask 0, or alpha from half up).
    std::optional<COLORREF> c = brush != nullptr ? BrushColor(*dc, brush) : std::optional<COLORREF>(dc->st.text);
    // A brush that yields no colour has nothing to paint, which counts as success.
    if (!c) return TRUE;
    Bitmap* color = FindBitmap(i->color);
    Pixels cp = color != nullptr ? color->View() : Pixels{}, mp = FindBitmap(i->mask)->View();
    return EachIconPixel(hdc, x, y, cx > 0 ? cx : i->width, cy > 0 ? cy : i->height, *i,
                         [&](std::uint32_t& d, int u, int v, const Target& t) {
                           // cp is empty for a mask-only icon, but it is read only when alpha is
                           // set, and HasAlpha is false without a colour bitmap.
                           bool opaque = i->alpha ? (cp.Row(v)[u] >> 24) >= 128 : (mp.Row(v)[u] & 0xFFFFFF) == 0;
                           if (opaque) d = t.Ink(*c);
                         });
  }
  if (kind == DST_BITMAP && !(flags & DSS_MONO)) {
    auto bitmap = reinterpret_cast<HBITMAP>(data);
    Bitmap* b = FindBitmap(bitmap);
    if (b == nullptr) return FALSE;
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    // cx and cy crop and do not stretch: a bitmap 16 wide is drawn 10 wide for cx 10, and 16 wide
    // for cx 40 or 0.
    BOOL ok = old != nullptr && BitBlt(hdc, x, y, cx > 0 ? std::min(cx, b->width) : b->width, cy > 0 ? std::min(cy, b->height) : b->height,
                                       mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    return ok;
  }
  return FALSE;
}

namespace {

// Our own pictures of the system icons at any size: a shape in a colour with a glyph.
HICON SystemIcon(UINT id, int size) {
  // Guarded by the lock LoadImageW holds. Entries are never dropped, but the range check below
  // limits them to five ids at 256 sizes each, and refused requests are not stored.
  static std::map<std::pair<UINT, int>, HICON> made;
  auto key = std::make_pair(id, size);
  if (auto it = made.find(key); it != made.end()) return it->second;
  if (id < 32512 || id > 32516 || size <= 0 || size > 256) return nullptr;
  HBITMAP color = NewBitmap(BitmapKind::Dib, size, size);
  HBITMAP mask = NewBitmap(BitmapKind::Mono, size, size);
  Bitmap* cb = FindBitmap(color);
  Bitmap* mb = FindBitmap(mask);
  Pixels cp = cb->View(), mp = mb->View();
  COLORREF fill = RGB(255, 255, 255), ink = RGB(0, 0, 0);
  const wchar_t* glyph = L"";
  double s = size;
  auto inside = [&](int x, int y) -> bool {
    // Tests the pixel's centre, so the shape is symmetric. At size 32 the centre is 16 and the
    // radius 15, leaving a one-pixel margin.
    double px = x + 0.5, py = y + 0.5, c = s / 2, r = s / 2 - s / 32;
    switch (id) {
      case 32515: {  // a triangle standing on its base
        double top = s / 16, bottom = s - s / 16;
        if (py < top || py > bottom) return false;
        // The half width grows evenly from 0 at the tip: at size 32 the triangle runs from 2 to
        // 30, and at height 16 it is 14 / 28 * 15 = 7.5.
        double half = (py - top) / (bottom - top) * (s / 2 - s / 32);
        return std::abs(px - c) <= half;
      }
      case 32512:  // a window
        return px >= s / 16 && px <= s - s / 16 && py >= s / 8 && py <= s - s / 8;
      default:
        return (px - c) * (px - c) + (py - c) * (py - c) <= r * r;
    }
  };
  switch (id) {
    case 32513: fill = RGB(204, 32, 32), ink = RGB(255, 255, 255), glyph = L"\u00D7"; break;
    case 32514: fill = RGB(32, 96, 204), ink = RGB(255, 255, 255), glyph = L"?"; break;
    case 32515: fill = RGB(250, 200, 32), ink = RGB(0, 0, 0), glyph = L"!"; break;
    case 32516: fill = RGB(32, 96, 204), ink = RGB(255, 255, 255), glyph = L"i"; break;
    default: fill = RGB(255, 255, 255); break;
  }
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      bool in = inside(x, y);
      cp.Row(y)[x] = in ? Word(fill) : 0;
      // Outside the shape a white mask with colour 0 leaves the destination untouched when drawn.
      mp.Row(y)[x] = in ? 0 : 0xFFFFFF;
    }
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, color);
  if (id == 32512) {
    // The window's frame and title bar.
    RECT frame{size / 16, size / 8, size - size / 16, size - size / 8};
    FrameRect(dc, &frame, GetSysColorBrush(COLOR_WINDOWFRAME));
    RECT title{frame.left + 1, frame.top + 1, frame.right - 1, frame.top + 1 + std::max(2, size / 6)};
    FillRect(dc, &title, GetSysColorBrush(COLOR_ACTIVECAPTION));
  } else {
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading: 22 at size 32, and
    // never below 6.
    lf.lfHeight = -std::max(6, size * 11 / 16);
    lf.lfWeight = FW_BOLD;
    std::wcscpy(lf.lfFaceName, L"Arial");
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ink);
    // The triangle is narrow at the top, so its glyph is centred in a box that starts an eighth
    // lower.
    RECT r{0, id == 32515 ? size / 8 : 0, size, size};
    DrawTextW(dc, glyph, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  // Adopted last, since AdoptIcon reads the finished pixels to decide on alpha.
  HICON icon = AdoptIcon(color, mask, true);
  made[key] = icon;
  return icon;
}

// The check mark: a monochrome 13 x 13 picture, 0 where the mark is.
HBITMAP CheckMark() {
  HBITMAP b = NewBitmap(BitmapKind::Mono, 13, 13);
  Pixels px = FindBitmap(b)->View();
  for (int y = 0; y < 13; ++y) std::fill(px.Row(y), px.Row(y) + 13, 0xFFFFFFu);
  for (int x = 3; x <= 9; ++x) {
    // The stroke falls from row 5 at x = 3 to row 7 at x = 5, then climbs to row 3 at x = 9. Each
    // column is three pixels deep, so rows 3 to 9 are used.
    int top = x <= 5 ? 5 + (x - 3) : 7 - (x - 5);
    for (int y = top; y < top + 3; ++y) px.Row(y)[x] = 0;
  }
  FindBitmap(b)->MarkDirty();
  return b;
}

// Pictures larger than this are no pictures the program draws.
constexpr off_t kMaxPictureFile = off_t{64} << 20;

// The bytes of a regular file; empty for a missing, unreadable or oversized
// one, and at once for a FIFO or device, which is never waited on.
std::vector<std::uint8_t> ReadPictureFile(const wchar_t* name) {
  plat::UniqueFd fd = plat::OpenRegularFile(plat::WideToNativePath(name));
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || st.st_size > kMaxPictureFile) return {};
  std::string bytes;
  // Checked again after reading, because the file may have grown since fstat.
  if (!plat::ReadToEnd(fd.Get(), bytes) || bytes.size() > static_cast<std::size_t>(kMaxPictureFile)) return {};
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A resource's name as the module looks it up: its number, or its text.
plat::res::ResourceName NameOf(const wchar_t* name) {
  if (IsIntResource(name)) return plat::res::ResourceName(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
  return plat::res::ResourceName(plat::WideToUtf8String(name));
}

// A bitmap at another size, for LoadImageW asked for one.
HBITMAP Resized(HBITMAP b, int cx, int cy) {
  // Takes over b: the result is either b itself or a new bitmap, with b removed. A side of 0 keeps
  // its own length, so 20 x 10 asked for as 40 by 0 becomes 40 x 10.
  Bitmap* s = FindBitmap(b);
  if (s == nullptr || ((cx <= 0 || cx == s->width) && (cy <= 0 || cy == s->height))) return b;
  int w = cx > 0 ? cx : s->width, h = cy > 0 ? cy : s->height;
  HBITMAP out = NewBitmap(BitmapKind::Dib, w, h);
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HGDIOBJ a = SelectObject(from, b), c = SelectObject(to, out);
  SetStretchBltMode(to, HALFTONE);
  StretchBlt(to, 0, 0, w, h, from, 0, 0, s->width, s->height, SRCCOPY);
  // Both bitmaps leave their DCs first, so that b is not still selected when it is removed.
  SelectObject(from, a);
  SelectObject(to, c);
  DeleteDC(from);
  DeleteDC(to);
  Remove(b);
  return out;
}

}  // namespace

HICON LoadIconW(HINSTANCE module, const wchar_t* name) {
  return static_cast<HICON>(LoadImageW(module, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

HBITMAP LoadBitmapW(HINSTANCE module, const wchar_t* name) {
  return static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, 0));
}

HANDLE LoadImageW(HINSTANCE module, const wchar_t* name, UINT type, int cx, int cy, UINT flags) {
  if (name == nullptr || (type != IMAGE_BITMAP && type != IMAGE_ICON) || cx < 0 || cy < 0) return nullptr;
  // Without LR_DEFAULTSIZE a 0 stays 0, and the decoder then keeps the picture's own size.
  if (type == IMAGE_ICON && (flags & LR_DEFAULTSIZE)) {
    if (cx == 0) cx = 32;
    if (cy == 0) cy = 32;
  }
  if (flags & LR_LOADFROMFILE) {
    if (IsIntResource(name)) return nullptr;
    std::vector<std::uint8_t> bytes = ReadPictureFile(name);  // outside the lock: a slow disk stalls no drawing
    Guard g(Lock());
    if (type == IMAGE_ICON) return DecodeIconBytes(bytes, cx, cy, false);
    return Resized(plat::gdi::DecodeImage(bytes), cx, cy);
  }
  Guard g(Lock());
  if (module == nullptr) {
    if (!IsIntResource(name)) return nullptr;  // the system's pictures go by number
    auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
    if (type == IMAGE_ICON) return SystemIcon(id, cx > 0 ? cx : 32);
    return id == OBM_CHECK ? CheckMark() : nullptr;
  }
  const plat::res::ResourceName resource = NameOf(name);
  std::span<const std::uint8_t> bytes = plat::gdi::ModuleOf(module)->FindData(type == IMAGE_ICON ? "ICON" : "BITMAP", resource);
  if (bytes.empty()) return nullptr;
  if (type == IMAGE_ICON) {
    if (flags & LR_SHARED) {
      // Names compare without case, as the module finds them.
      static std::map<std::tuple<HINSTANCE, UINT, std::string, int, int>, HICON> shared;
      std::string folded = resource.name;
      for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      // The size is part of the key, so one name at 16 x 16 and at 32 x 32 gives two icons.
      // Repeated requests get the same handle.
      auto key = std::make_tuple(module, resource.id, folded, cx, cy);
      if (auto it = shared.find(key); it != shared.end()) return it->second;
      HICON icon = DecodeIconBytes(bytes, cx, cy, true);
      // A failed decode is not remembered, so the next request tries again.
      if (icon != nullptr) shared[key] = icon;
      return icon;
    }
    return DecodeIconBytes(bytes, cx, cy, false);
  }
  return Resized(plat::gdi::DecodeImage(bytes), cx, cy);
}
