// Image lists over the drawing layer's own bitmaps: every picture is kept as
// premultiplied ARGB32 words, so drawing is one alpha blend whatever the
// list was filled from.
#include "platform/gdi/imagelist.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/gdi/internal.h"

using namespace plat::gdi::detail;

// One list: the cell size and flags set at creation, the pictures, and the background and overlay
// choices that drawing reads later. ILC_MASK in the flags decides whether masks, colour keys and
// backgrounds have any effect.
struct IMAGELIST__ {
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
  COLORREF bk = CLR_NONE;
  std::vector<std::vector<std::uint32_t>> images;  // cx * cy words each, top row first
  // Picture index per overlay slot, with -1 for none. Slot 0 can't be set, because a zero overlay
  // field in a draw style means no overlay.
  int overlays[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool Masked() const { return (flags & ILC_MASK) != 0; }
};

namespace {

// The registry owns every live list and is keyed by the list's own address. It is allocated once
// and never freed, so it outlives static destruction. Callers hold Lock() while they use it or a
// pointer found in it.
std::map<HIMAGELIST, std::unique_ptr<IMAGELIST__>>& Lists() {
  static auto* lists = new std::map<HIMAGELIST, std::unique_ptr<IMAGELIST__>>;
  return *lists;
}

// The handle is only compared as a key and never dereferenced, so a null or unregistered one
// yields nullptr.
IMAGELIST__* FindList(HIMAGELIST h) {
  auto it = Lists().find(h);
  return it == Lists().end() ? nullptr : it->second.get();
}

using Image = std::vector<std::uint32_t>;

std::uint32_t Opaque(std::uint32_t rgb) { return (rgb & 0xFFFFFF) | 0xFF000000u; }

// Channels no larger than the alpha, as premultiplied words must be.
std::uint32_t Premultiplied(std::uint32_t w) {
  std::uint32_t a = w >> 24, out = a << 24;
  // Each channel is capped, not scaled: 0x80FF4020 becomes 0x80804020.
  for (int k = 0; k < 24; k += 8) out |= std::min((w >> k) & 0xFF, a) << k;
  return out;
}

// What makes a pixel of an added bitmap empty.
struct Emptiness {
  Bitmap* mask = nullptr;  // white: empty
  bool keyed = false;
  COLORREF key = 0;
};

// The pictures of a strip: every whole cx-wide part, at least one.
std::vector<Image> Cut(const IMAGELIST__& list, Bitmap& b, const Emptiness& e, int maxParts) {
  b.Flush();
  if (e.mask != nullptr) e.mask->Flush();
  // Masking out the low bit drops ILC_MASK, so a 32-bit list qualifies with or without a mask. In
  // every other case the source's top byte is ignored and pixels start out opaque.
  const bool ownAlpha = (list.flags & 0xFE) == ILC_COLOR32 && HasAlpha(&b);
  // With cx 16, a 40-wide bitmap gives 2 pictures and its last 8 columns are dropped. A 10-wide
  // one still gives 1, whose columns 10 to 15 stay transparent.
  int parts = std::max(1, b.width / list.cx);
  if (maxParts > 0) parts = std::min(parts, maxParts);
  Pixels px = b.View();
  Pixels mp = e.mask != nullptr ? e.mask->View() : Pixels{};
  std::vector<Image> out;
  for (int k = 0; k < parts; ++k) {
    // Starting from zero leaves whatever the bitmap doesn't cover, to the right or below, fully
    // transparent.
    Image img(static_cast<std::size_t>(list.cx) * list.cy, 0);
    for (int y = 0; y < list.cy && y < b.height; ++y) {
      for (int x = 0; x < list.cx; ++x) {
        const int sx = k * list.cx + x;
        if (sx >= b.width) break;
        const std::uint32_t raw = px.Row(y)[sx];
        std::uint32_t w = ownAlpha ? Premultiplied(raw) : Opaque(raw);
        if (list.Masked()) {
          // The key is tested against the raw pixel, since capping the channels to the alpha could
          // already have changed the colour. The top byte takes no part in the match.
          if (e.keyed && (raw & 0xFFFFFF) == Word(e.key)) w = 0;
          // The mask is read at the strip's own coordinates, so it has to be laid out like the
          // strip. Pixels beyond its edges are kept.
          if (e.mask != nullptr && sx < e.mask->width && y < e.mask->height &&
              IsLight(PixelColor(mp.Row(y)[sx])))
            w = 0;
        }
        img[static_cast<std::size_t>(y) * list.cx + x] = w;
      }
    }
    out.push_back(std::move(img));
  }
  return out;
}

// An icon's pixels scaled (nearest) to the list's size.
bool IconImage(const IMAGELIST__& list, HICON handle, Image& out) {
  Icon* icon = As<Icon>(handle, plat::gdi::Kind::Icon);
  if (icon == nullptr) return false;
  Bitmap* color = FindBitmap(icon->color);
  Bitmap* mask = FindBitmap(icon->mask);
  if (mask == nullptr) return false;
  if (color != nullptr) color->Flush();
  mask->Flush();
  Pixels cp = color != nullptr ? color->View() : Pixels{}, mp = mask->View();
  out.assign(static_cast<std::size_t>(list.cx) * list.cy, 0);
  for (int y = 0; y < list.cy; ++y) {
    const int v = static_cast<int>(static_cast<long>(y) * icon->height / list.cy);
    for (int x = 0; x < list.cx; ++x) {
      // Scaling a 32-wide icon to a 16-wide list takes column 10 for x = 5; scaling 16 up to 32
      // takes column 2.
      const int u = static_cast<int>(static_cast<long>(x) * icon->width / list.cx);
      const std::uint32_t c = color != nullptr ? cp.Row(v)[u] : 0;
      std::uint32_t w;
      // An icon with alpha carries its own transparency, so its mask is consulted only when there
      // is none.
      if (icon->alpha)
        w = Premultiplied(c);
      else
        w = IsLight(PixelColor(mp.Row(v)[u])) ? 0 : Opaque(c);
      out[static_cast<std::size_t>(y) * list.cx + x] = w;
    }
  }
  return true;
}

std::uint32_t Over(std::uint32_t p, COLORREF under) {
  const std::uint32_t a = p >> 24, u = Word(under);
  std::uint32_t out = 0xFF000000u;
  // The pixel is already multiplied by its alpha, so only the colour beneath is weighted, with
  // +127 to round. 0x80800000 over white gives red 128 + 127 = 255 and green and blue 127.
  for (int k = 0; k < 24; k += 8) out |= std::min(255u, ((p >> k) & 0xFF) + (((u >> k) & 0xFF) * (255 - a) + 127) / 255) << k;
  return out;
}

// Half-way (or a quarter of the way) from each pixel to the colour, keeping its alpha.
std::uint32_t Towards(std::uint32_t p, COLORREF color, unsigned part4) {
  const std::uint32_t a = p >> 24, c = Word(color);
  std::uint32_t out = a << 24;
  for (int k = 0; k < 24; k += 8) {
    // The colour is first scaled by the pixel's alpha, so the result stays premultiplied and an
    // empty pixel stays empty. With alpha 255, a channel of 200 moving towards 0 becomes 100 for
    // part4 = 2 and 150 for part4 = 1.
    const std::uint32_t mine = (p >> k) & 0xFF, theirs = (((c >> k) & 0xFF) * a + 127) / 255;
    out |= ((mine * (4 - part4) + theirs * part4 + 2) / 4) << k;
  }
  return out;
}

// Blends w x h premultiplied words onto the DC at (x, y).
BOOL Put(HDC hdc, int x, int y, int w, int h, const std::vector<std::uint32_t>& words, BYTE constantAlpha) {
  HBITMAP tile = NewBitmap(BitmapKind::Dib, w, h);
  Bitmap* b = FindBitmap(tile);
  if (b == nullptr) return FALSE;
  Pixels px = b->View();
  for (int r = 0; r < h; ++r) std::copy_n(words.data() + static_cast<std::size_t>(r) * w, w, px.Row(r));
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, tile);
  // AC_SRC_ALPHA expects premultiplied words, which is why every stage before this keeps them so.
  // constantAlpha then fades the whole tile on top of the per-pixel alpha.
  const BOOL ok = AlphaBlend(hdc, x, y, w, h, mem, 0, 0, w, h, BLENDFUNCTION{AC_SRC_OVER, 0, constantAlpha, AC_SRC_ALPHA});
  // The tile must be deselected before it is deleted, as GDI doesn't delete a bitmap that is still
  // selected into a DC.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(tile);
  return ok;
}

BOOL DrawOne(const IMAGELIST__& list, int index, const IMAGELISTDRAWPARAMS& p, bool overlay) {
  const Image& img = list.images[static_cast<std::size_t>(index)];
  const int x0 = std::max(0, p.xBitmap), y0 = std::max(0, p.yBitmap);
  // The crop is limited to the cell: with cx 16 and xBitmap 4, a requested width of 20 becomes 12.
  // A width of 0 means the full cell, and a start past the edge makes w negative, which fails
  // below.
  const int w = std::min(p.cx > 0 ? p.cx : list.cx, list.cx - x0);
  const int h = std::min(p.cy > 0 ? p.cy : list.cy, list.cy - y0);
  if (w <= 0 || h <= 0) return FALSE;
  const UINT style = p.fStyle;
  COLORREF bk = p.rgbBk == CLR_DEFAULT ? list.bk : p.rgbBk;
  // With bk at CLR_NONE the destination shows through empty pixels. An overlay needs this, or its
  // background would cover the picture under it.
  if ((style & ILD_TRANSPARENT) || overlay || !list.Masked()) bk = CLR_NONE;
  COLORREF fg = p.rgbFg == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : p.rgbFg;
  BYTE alpha = (p.fState & ILS_ALPHA) ? static_cast<BYTE>(p.Frame & 0xFF) : 255;
  const unsigned part4 = (style & ILD_BLEND50) ? 2 : (style & ILD_BLEND25) ? 1 : 0;
  const bool tint = part4 != 0 && fg != CLR_NONE;
  // With no foreground colour, the blend becomes a fade: 255 drops to 127 for ILD_BLEND50 and to
  // 191 for ILD_BLEND25.
  if (part4 != 0 && !tint) alpha = static_cast<BYTE>(alpha * (4 - part4) / 4);  // blended with what is there
  std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      std::uint32_t px = img[static_cast<std::size_t>(r + y0) * list.cx + c + x0];
      if (style & ILD_MASK) {
        // Draws the mask itself, white where the picture is empty and black elsewhere. Both are
        // opaque, so tint and background don't apply.
        px = (px >> 24) == 0 ? 0xFFFFFFFFu : 0xFF000000u;
      } else {
        if (tint) px = Towards(px, fg, part4);
        // Tinting comes first, so the background colour itself is not tinted.
        if (bk != CLR_NONE) px = Over(px, bk);
      }
      words[static_cast<std::size_t>(r) * w + c] = px;
    }
  }
  return Put(p.hdcDst, p.x, p.y, w, h, words, alpha);
}

}  // namespace

namespace plat::gdi {

std::size_t ImageListLiveCount() {
  Guard g(Lock());
  return Lists().size();
}

}  // namespace plat::gdi

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int) {
  // The upper limit keeps cx * cy within an int. The initial count is only checked for sign; the
  // list starts with no pictures.
  if (cx <= 0 || cy <= 0 || cx > 32767 || cy > 32767 || initial < 0) return nullptr;
  Guard g(Lock());
  auto list = std::make_unique<IMAGELIST__>();
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  // The handle has to be taken before the move, which leaves list empty.
  HIMAGELIST h = list.get();
  Lists().emplace(h, std::move(list));
  return h;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  Guard g(Lock());
  return Lists().erase(list) == 1 ? TRUE : FALSE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  return l != nullptr ? static_cast<int>(l->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  if (l == nullptr || cx == nullptr || cy == nullptr) return FALSE;
  *cx = l->cx;
  *cy = l->cy;
  return TRUE;
}

namespace {

// Returns the index of the first new picture: a strip of three added to a list of five returns 5
// and fills 5 to 7. The caller holds the lock.
int AddStrip(HIMAGELIST list, HBITMAP image, const Emptiness& e) {
  IMAGELIST__* l = FindList(list);
  Bitmap* b = FindBitmap(image);
  if (l == nullptr || b == nullptr) return -1;
  const int first = static_cast<int>(l->images.size());
  for (Image& img : Cut(*l, *b, e, 0)) l->images.push_back(std::move(img));
  return first;
}

}  // namespace

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  Guard g(Lock());
  Emptiness e;
  e.mask = FindBitmap(mask);
  // A mask handle that doesn't resolve fails the call instead of adding the pictures unmasked.
  if (mask != nullptr && e.mask == nullptr) return -1;
  return AddStrip(list, image, e);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key) {
  Guard g(Lock());
  Bitmap* b = FindBitmap(image);
  if (b == nullptr) return -1;
  Emptiness e;
  e.keyed = true;
  if (key == CLR_DEFAULT) {
    b->Flush();
    // CLR_DEFAULT takes the key from the top-left pixel of the strip, and that one colour serves
    // every picture cut from it.
    key = PixelColor(b->View().Row(0)[0]);
  }
  e.key = key;
  return AddStrip(list, image, e);
}

int ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  // -1 appends; any other index must already exist, so passing the current count is refused.
  if (l == nullptr || i < -1 || i >= static_cast<int>(l->images.size())) return -1;
  Image img;
  if (!IconImage(*l, icon, img)) return -1;
  if (i == -1) {
    l->images.push_back(std::move(img));
    return static_cast<int>(l->images.size()) - 1;
  }
  l->images[static_cast<std::size_t>(i)] = std::move(img);
  return i;
}

BOOL ImageList_Replace(HIMAGELIST list, int i, HBITMAP image, HBITMAP mask) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  Bitmap* b = FindBitmap(image);
  if (l == nullptr || b == nullptr || i < 0 || i >= static_cast<int>(l->images.size())) return FALSE;
  Emptiness e;
  e.mask = FindBitmap(mask);
  if (mask != nullptr && e.mask == nullptr) return FALSE;
  // Only the first cell of a wider bitmap is used. Cut returns at least one picture, so front() is
  // valid.
  l->images[static_cast<std::size_t>(i)] = std::move(Cut(*l, *b, e, 1).front());
  return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST list, int i) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  if (l == nullptr || i < -1 || i >= static_cast<int>(l->images.size())) return FALSE;
  // -1 empties the list. Removing a single picture shifts the later ones down by one.
  if (i == -1)
    l->images.clear();
  else
    l->images.erase(l->images.begin() + i);
  return TRUE;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  if (l == nullptr || overlay < 1 || overlay > 15 || image < 0 || image >= static_cast<int>(l->images.size()))
    return FALSE;
  // Stores an index, not a copy, so replacing that picture also changes the overlay.
  l->overlays[overlay] = image;
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  if (l == nullptr) return CLR_NONE;
  const COLORREF old = l->bk;
  l->bk = color;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  return l != nullptr ? l->bk : CLR_NONE;
}

BOOL ImageList_DrawIndirect(IMAGELISTDRAWPARAMS* p) {
  if (p == nullptr) return FALSE;
  Guard g(Lock());
  IMAGELIST__* l = FindList(p->himl);
  if (l == nullptr || p->i < 0 || p->i >= static_cast<int>(l->images.size())) return FALSE;
  if (!DrawOne(*l, p->i, *p, false)) return FALSE;
  // The overlay slot sits in bits 8 to 11 of the style, so 0x0100 selects slot 1.
  const UINT overlay = (p->fStyle & ILD_OVERLAYMASK) >> 8;
  if (overlay != 0 && (p->fStyle & ILD_MASK) == 0) {
    const int o = l->overlays[overlay];
    // The index was valid when it was set, but pictures may have been removed since, so it is
    // checked again. A failed overlay draw doesn't change the result.
    if (o >= 0 && o < static_cast<int>(l->images.size())) DrawOne(*l, o, *p, true);
  }
  return TRUE;
}

BOOL ImageList_DrawEx(HIMAGELIST list, int i, HDC hdc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                      UINT style) {
  IMAGELISTDRAWPARAMS p{};
  p.cbSize = sizeof p;
  p.himl = list;
  p.i = i;
  p.hdcDst = hdc;
  p.x = x;
  p.y = y;
  p.cx = dx;
  p.cy = dy;
  p.rgbBk = bk;
  p.rgbFg = fg;
  p.fStyle = style;
  return ImageList_DrawIndirect(&p);
}

BOOL ImageList_Draw(HIMAGELIST list, int i, HDC hdc, int x, int y, UINT style) {
  // Zero extents select the whole cell, and CLR_DEFAULT picks the list's background and the system
  // highlight colour.
  return ImageList_DrawEx(list, i, hdc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

HICON ImageList_GetIcon(HIMAGELIST list, int i, UINT) {
  Guard g(Lock());
  IMAGELIST__* l = FindList(list);
  if (l == nullptr || i < 0 || i >= static_cast<int>(l->images.size())) return nullptr;
  const Image& img = l->images[static_cast<std::size_t>(i)];
  HBITMAP color = NewBitmap(BitmapKind::Dib, l->cx, l->cy);
  HBITMAP mask = NewBitmap(BitmapKind::Mono, l->cx, l->cy);
  Bitmap* c = FindBitmap(color);
  Bitmap* m = FindBitmap(mask);
  // Either bitmap can fail on its own, so both handles are released here.
  if (c == nullptr || m == nullptr) {
    Remove(color);
    Remove(mask);
    return nullptr;
  }
  m->Flush();
  Pixels cp = c->View(), mp = m->View();
  for (int y = 0; y < l->cy; ++y) {
    for (int x = 0; x < l->cx; ++x) {
      const std::uint32_t w = img[static_cast<std::size_t>(y) * l->cx + x];
      cp.Row(y)[x] = w;
      // White marks empty pixels, the same convention IconImage reads. Partly transparent pixels
      // count as present.
      mp.Row(y)[x] = (w >> 24) == 0 ? 0xFFFFFF : 0;
    }
  }
  m->MarkDirty();
  return AdoptIcon(color, mask, false);
}
