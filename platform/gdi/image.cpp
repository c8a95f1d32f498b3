// Pictures from bytes: BMP and ICO by our own readers, PNG through cairo,
// JPEG and GIF through gdk-pixbuf; and PNG writing. Nothing read from the
// bytes is trusted before it is checked against what is there.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "platform/fs/file_system.h"
#include "platform/gdi/internal.h"

using namespace plat::gdi::detail;

namespace plat::gdi::detail {

namespace {

constexpr std::int64_t kMaxSide = 16384;
constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool Has(std::size_t at, std::size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  std::uint32_t U16(std::size_t at) const { return Has(at, 2) ? b_[at] | b_[at + 1] << 8 : 0; }
  std::uint32_t U32(std::size_t at) const {
    return Has(at, 4) ? std::uint32_t(b_[at]) | std::uint32_t(b_[at + 1]) << 8 | std::uint32_t(b_[at + 2]) << 16 |
                            std::uint32_t(b_[at + 3]) << 24
                      : 0;
  }
  std::int32_t S32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
  const std::uint8_t* At(std::size_t at) const { return b_.data() + at; }
  std::size_t Size() const { return b_.size(); }

 private:
  std::span<const std::uint8_t> b_;
};

// A decoded picture: straight-through words of 0xAARRGGBB, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  bool alpha = false;  // the words' top bytes mean something
  std::vector<std::uint32_t> words;
};

bool SaneSize(std::int64_t w, std::int64_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels; }

int MaskShift(std::uint32_t mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

std::uint32_t Channel(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  std::uint64_t max = mask >> MaskShift(mask);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(255, (std::uint64_t{(v & mask) >> MaskShift(mask)} * 255) / max));
}

// A DIB: the header at 0, then its colour table, and the rows at bitsAt (or
// right after the table when bitsAt is 0). rows: the height to read (an
// icon's header counts its mask too).
std::optional<Picture> ReadDib(const Reader& r, std::size_t bitsAt, int rowsOverride, std::size_t* end) {
  std::uint32_t headerSize = r.U32(0);
  if ((headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124) || !r.Has(0, headerSize)) {
    return std::nullopt;
  }
  std::int64_t width = r.S32(4), height = r.S32(8);
  std::uint32_t planes = r.U16(12), bpp = r.U16(14), compression = r.U32(16), used = r.U32(32);
  bool topDown = height < 0;
  if (height == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  height = rowsOverride > 0 ? rowsOverride : (topDown ? -height : height);
  if (planes != 1 || !SaneSize(width, height)) return std::nullopt;
  std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  std::size_t tableAt = headerSize;
  if (compression == 3) {  // BI_BITFIELDS: masks after a 40-byte header, inside a longer one
    if (bpp != 16 && bpp != 32) return std::nullopt;
    std::size_t at = 40;
    if (!r.Has(at, 12)) return std::nullopt;
    masks[0] = r.U32(at);
    masks[1] = r.U32(at + 4);
    masks[2] = r.U32(at + 8);
    masks[3] = headerSize >= 56 ? r.U32(52) : 0;
    if (headerSize == 40) tableAt += 12;
  } else if (compression != 0) {
    return std::nullopt;  // no run-length or embedded formats
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[3] = 0xFF000000;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    std::uint32_t count = used == 0 ? 1u << bpp : used;
    if (count > (1u << bpp) || !r.Has(tableAt, std::size_t{count} * 4)) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) palette.push_back(r.U32(tableAt + 4 * i) & 0xFFFFFF);
    tableAt += std::size_t{count} * 4;
  }
  std::size_t at = bitsAt != 0 ? bitsAt : tableAt;
  std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  if (!r.Has(at, stride * static_cast<std::size_t>(height))) return std::nullopt;
  Picture p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  p.alpha = bpp == 32 || masks[3] != 0;
  p.words.resize(static_cast<std::size_t>(width) * height);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* row = r.At(at + stride * static_cast<std::size_t>(y));
    std::int64_t outY = topDown ? y : height - 1 - y;
    std::uint32_t* out = p.words.data() + outY * width;
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint32_t v;
      if (bpp <= 8) {
        std::size_t bit = static_cast<std::size_t>(x) * bpp;
        std::uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (index >= palette.size()) return std::nullopt;  // a pixel naming a colour the table lacks
        v = palette[index];
      } else if (bpp == 24) {
        v = std::uint32_t(row[3 * x]) | std::uint32_t(row[3 * x + 1]) << 8 | std::uint32_t(row[3 * x + 2]) << 16;
      } else {
        std::uint32_t raw = bpp == 16 ? std::uint32_t(row[2 * x]) | std::uint32_t(row[2 * x + 1]) << 8
                                      : std::uint32_t(row[4 * x]) | std::uint32_t(row[4 * x + 1]) << 8 |
                                            std::uint32_t(row[4 * x + 2]) << 16 | std::uint32_t(row[4 * x + 3]) << 24;
        v = Channel(raw, masks[0]) << 16 | Channel(raw, masks[1]) << 8 | Channel(raw, masks[2]) | Channel(raw, masks[3]) << 24;
      }
      out[x] = v;
    }
  }
  if (end != nullptr) *end = at + stride * static_cast<std::size_t>(height);
  return p;
}

std::optional<Picture> ReadBmp(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (r.Has(0, 14) && bytes[0] == 'B' && bytes[1] == 'M') {
    std::uint32_t bitsAt = r.U32(10);
    if (bitsAt < 14 || bitsAt >= bytes.size()) return std::nullopt;
    Reader dib(bytes.subspan(14));
    return ReadDib(dib, bitsAt - 14, 0, nullptr);
  }
  return ReadDib(r, 0, 0, nullptr);
}

std::optional<Picture> FromSurface(cairo_surface_t* s) {
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  if (!SaneSize(w, h)) return std::nullopt;
  cairo_format_t f = cairo_image_surface_get_format(s);
  Picture p;
  p.width = w;
  p.height = h;
  p.alpha = f == CAIRO_FORMAT_ARGB32;
  p.words.reserve(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    for (int x = 0; x < w; ++x) p.words.push_back(p.alpha ? row[x] : row[x] & 0xFFFFFF);
  }
  return p;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The surface the PNG library decodes the bytes into, or null. The size from the header first: the library
// would set aside whatever it says.
cairo_surface_t* DecodePng(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0 ||
      !SaneSize(BigEndian32(bytes.data() + 16), BigEndian32(bytes.data() + 20))) {
    return nullptr;
  }
  struct Stream {
    std::span<const std::uint8_t> b;
    std::size_t at = 0;
  } stream{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* st = static_cast<Stream*>(closure);
        if (length > st->b.size() - st->at) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, st->b.data() + st->at, length);
        st->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &stream);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      !SaneSize(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s))) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

std::optional<Picture> ReadPng(std::span<const std::uint8_t> bytes) {
  cairo_surface_t* s = DecodePng(bytes);
  if (s == nullptr) return std::nullopt;
  std::optional<Picture> p = FromSurface(s);
  cairo_surface_destroy(s);
  return p;
}

// The GIF loader sets aside its logical screen, and each frame, before it tells its size: every size the
// file states is checked first (the screen, then each image descriptor, walking the blocks); null when one
// is not sane or the blocks make no GIF. What goes to the loader is the same picture re-blocked: a frame's
// data in sub-blocks of 255 bytes (the loader moves what is left of its input for every sub-block, so a
// frame in 1-byte sub-blocks decoded in quadratic time), comments and plain text left out, and extensions of
// more sub-blocks than any real one has dropped. A file cut short is passed on as far as it goes: the loader
// reports what it could not read.
std::optional<std::vector<std::uint8_t>> SaneGif(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kMaxExtensionBlocks = 64;
  const Reader r(bytes);
  if (!r.Has(0, 13) || !SaneSize(r.U16(6), r.U16(8))) return std::nullopt;
  auto table = [](std::uint8_t flags) -> std::size_t { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; };
  std::size_t at = std::min(bytes.size(), 13 + table(bytes[10]));
  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  out.reserve(bytes.size());
  // The sub-blocks from at up to their terminator, joined; false when the bytes end first.
  std::vector<std::uint8_t> data;
  std::size_t blocks = 0;
  auto readSubBlocks = [&] {
    data.clear();
    blocks = 0;
    while (r.Has(at, 1) && bytes[at] != 0) {
      const std::size_t n = std::min<std::size_t>(bytes[at], bytes.size() - at - 1);
      data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
      at += 1 + bytes[at];
      ++blocks;
    }
    if (!r.Has(at, 1)) return false;
    ++at;
    return true;
  };
  auto writeSubBlocks = [&] {
    for (std::size_t i = 0; i < data.size(); i += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - i);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                 data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    out.push_back(0);
  };
  while (r.Has(at, 1)) {
    switch (bytes[at]) {
      case 0x3B:  // trailer
        out.push_back(0x3B);
        return out;
      case 0x21: {  // extension: label, then sub-blocks, copied as they are (their blocks have meaning)
        const std::size_t start = at;
        if (!r.Has(at, 2)) return std::nullopt;
        const std::uint8_t label = bytes[at + 1];
        at += 2;
        const bool whole = readSubBlocks();
        if (label != 0xFE && label != 0x01 && blocks <= kMaxExtensionBlocks)
          out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())));
        if (!whole) return std::nullopt;
        break;
      }
      case 0x2C: {  // image descriptor: left, top, width, height, flags; then the LZW code size
        if (!r.Has(at, 10)) return std::nullopt;
        const std::int64_t left = r.U16(at + 1), top = r.U16(at + 3), w = r.U16(at + 5), h = r.U16(at + 7);
        if (!SaneSize(w, h) || !SaneSize(left + w, top + h)) return std::nullopt;
        const std::size_t head = std::min(bytes.size() - at, 10 + table(bytes[at + 9]) + 1);
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + head));
        at += head;
        if (!readSubBlocks()) return std::nullopt;
        writeSubBlocks();
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;  // cut short: the loader reports what it could not read
}

// The JPEG loader's scaling leaves an eighth of each side at the least: the frame's stated size is
// checked before it runs.
bool JpegSizeSane(std::span<const std::uint8_t> bytes) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return false;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length < 2) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8 || at + 9 > bytes.size()) return false;
      const std::int64_t h = std::int64_t{bytes[at + 5]} << 8 | bytes[at + 6];
      const std::int64_t w = std::int64_t{bytes[at + 7]} << 8 | bytes[at + 8];
      return SaneSize(w, h);
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // scan data or the end before any frame
    at += 2 + length;
  }
  return false;
}

// What a loader is fed at a time: the GIF loader moves what is left of its input for every sub-block it
// takes, so that a whole file handed over at once decoded in quadratic time; it also goes over the frame's
// data so far at each write, so the pieces are not small either.
constexpr std::size_t kLoaderPiece = 64 * 1024;

// A PNG straight into a DIB section: the surface the library decodes into becomes the section's memory
// (32-bit formats have the section's layout), so an 8192 x 8192 picture is held once, not three times.
HBITMAP PngToDib(std::span<const std::uint8_t> bytes) {
  cairo_surface_t* s = DecodePng(bytes);
  if (s == nullptr) return nullptr;
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  cairo_format_t f = cairo_image_surface_get_format(s);
  if ((f != CAIRO_FORMAT_ARGB32 && f != CAIRO_FORMAT_RGB24) || cairo_image_surface_get_stride(s) != w * 4) {
    // A deep PNG comes in a wider format: painted once into the section's.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    s = argb;
    f = CAIRO_FORMAT_ARGB32;
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_stride(s) != w * 4) {
      cairo_surface_destroy(s);
      return nullptr;
    }
  }
  cairo_surface_flush(s);
  if (f == CAIRO_FORMAT_RGB24) {  // no alpha: the top bytes are left undefined by the library
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i) px[i] &= 0xFFFFFF;
  }
  return AdoptDibSurface(s);  // the section takes the reference
}

// JPEG and GIF (its first frame) through gdk-pixbuf's loaders, fed in pieces, converted row by row into the
// section: the loader's pixels and the section's are the only copies.
HBITMAP PixbufToDib(std::span<const std::uint8_t> bytes, const char* type) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (loader == nullptr) return nullptr;
  // A picture too large is refused as soon as its size is known, before its pixels are set aside.
  bool refused = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer refused) {
                     if (!SaneSize(w, h)) {
                       *static_cast<bool*>(refused) = true;
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                     }
                   }),
                   &refused);
  bool ok = true;
  for (std::size_t at = 0; ok && !refused && at < bytes.size(); at += kLoaderPiece)
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(kLoaderPiece, bytes.size() - at), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok && !refused;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  HBITMAP out = nullptr;
  if (pb != nullptr && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    if (SaneSize(w, h) && n == (alpha ? 4 : 3)) {
      out = NewBitmap(BitmapKind::Dib, w, h);
      if (Bitmap* b = FindBitmap(out)) {
        const guint8* px = gdk_pixbuf_read_pixels(pb);
        auto* words = reinterpret_cast<std::uint32_t*>(b->bits);
        for (int y = 0; y < h; ++y) {
          const guint8* q = px + static_cast<std::ptrdiff_t>(y) * stride;
          std::uint32_t* row = words + static_cast<std::size_t>(y) * w;
          for (int x = 0; x < w; ++x, q += n) {
            const std::uint32_t a = alpha ? q[3] : 0;
            auto pre = [&](std::uint32_t c) { return alpha ? (c * a + 127) / 255 : c; };
            row[x] = a << 24 | pre(q[0]) << 16 | pre(q[1]) << 8 | pre(q[2]);
          }
        }
      }
    }
  }
  g_object_unref(loader);
  return out;
}

bool Starts(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> sig) {
  return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

bool IsPng(std::span<const std::uint8_t> b) { return Starts(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }

HBITMAP ToDib(const Picture& p) {
  HBITMAP h = NewBitmap(BitmapKind::Dib, p.width, p.height);
  if (Bitmap* b = FindBitmap(h)) std::memcpy(b->bits, p.words.data(), p.words.size() * 4);
  return h;
}

HBITMAP DecodeToDib(std::span<const std::uint8_t> b) {
  if (IsPng(b)) return PngToDib(b);
  if (Starts(b, {0xFF, 0xD8, 0xFF})) return JpegSizeSane(b) ? PixbufToDib(b, "jpeg") : nullptr;
  if (Starts(b, {'G', 'I', 'F', '8'})) {
    const std::optional<std::vector<std::uint8_t>> gif = SaneGif(b);
    return gif ? PixbufToDib(*gif, "gif") : nullptr;
  }
  std::optional<Picture> p = ReadBmp(b);
  return p ? ToDib(*p) : nullptr;
}

// Nearest-pixel scaling, for icons asked at another size.
Picture Scaled(const Picture& p, int w, int h) {
  if ((w == p.width && h == p.height) || w <= 0 || h <= 0) return p;
  Picture out{w, h, p.alpha, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out.words.push_back(p.words[static_cast<std::size_t>(y * static_cast<std::int64_t>(p.height) / h) * p.width +
                                  static_cast<std::size_t>(x * static_cast<std::int64_t>(p.width) / w)]);
    }
  }
  return out;
}

}  // namespace

HICON MakeIcon(const Picture& color, const Picture& mask, bool shared);

// An icon of a colour picture and a mask picture (white: transparent).
HICON MakeIcon(const Picture& color, const Picture& mask, bool shared) {
  HBITMAP c = ToDib(color);
  HBITMAP m = NewBitmap(BitmapKind::Mono, mask.width, mask.height);
  Bitmap* mb = FindBitmap(m);
  if (c == nullptr || mb == nullptr) {
    Remove(c);
    Remove(m);
    return nullptr;
  }
  Pixels px = mb->View();
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) px.Row(y)[x] = mask.words[static_cast<std::size_t>(y) * mask.width + x] & 0xFFFFFF;
  }
  mb->MarkDirty();
  return AdoptIcon(c, m, shared);
}

HICON DecodeIconBytes(std::span<const std::uint8_t> bytes, int cx, int cy, bool shared) {
  Reader r(bytes);
  if (!r.Has(0, 6) || r.U16(0) != 0 || r.U16(2) != 1) return nullptr;
  std::uint32_t count = r.U16(4);
  if (count == 0 || !r.Has(6, std::size_t{count} * 16)) return nullptr;
  // The entry of the size asked, else the nearest larger, else the largest.
  std::uint32_t best = 0;
  auto side = [&](std::uint32_t i) { return bytes[6 + 16 * i] == 0 ? 256 : int(bytes[6 + 16 * i]); };
  int want = cx > 0 ? cx : 0;
  for (std::uint32_t i = 1; i < count; ++i) {
    int s = side(i), b = side(best);
    bool better = want == 0 ? s > b : (s >= want && (b < want || s < b)) || (b < want && s > b);
    if (better) best = i;
  }
  std::size_t e = 6 + 16 * best;
  std::uint32_t size = r.U32(e + 8), offset = r.U32(e + 12);
  if (!r.Has(offset, size) || size == 0) return nullptr;
  std::span<const std::uint8_t> image = bytes.subspan(offset, size);
  Picture color, mask;
  if (IsPng(image)) {
    std::optional<Picture> p = ReadPng(image);
    if (!p) return nullptr;
    color = std::move(*p);
    mask = Picture{color.width, color.height, false, {}};
    for (std::uint32_t v : color.words) mask.words.push_back((v >> 24) == 0 ? 0xFFFFFF : 0);
  } else {
    // A DIB whose height counts the colour rows and the mask rows.
    Reader dib(image);
    std::int32_t h2 = dib.S32(8);
    if (h2 <= 0 || h2 % 2 != 0) return nullptr;
    std::size_t end = 0;
    std::optional<Picture> p = ReadDib(dib, 0, h2 / 2, &end);
    if (!p) return nullptr;
    color = std::move(*p);
    std::size_t stride = ((static_cast<std::size_t>(color.width) + 31) / 32) * 4;
    mask = Picture{color.width, color.height, false, {}};
    if (dib.Has(end, stride * static_cast<std::size_t>(color.height))) {
      mask.words.resize(color.words.size());
      for (int y = 0; y < color.height; ++y) {
        const std::uint8_t* row = dib.At(end + stride * static_cast<std::size_t>(color.height - 1 - y));
        for (int x = 0; x < color.width; ++x) {
          mask.words[static_cast<std::size_t>(y) * color.width + x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0;
        }
      }
    } else if (color.alpha) {
      for (std::uint32_t v : color.words) mask.words.push_back((v >> 24) == 0 ? 0xFFFFFF : 0);
    } else {
      return nullptr;  // neither mask nor alpha: the bytes end early
    }
    if (color.alpha) {
      // Icons keep alpha premultiplied, as blending wants it.
      bool any = false;
      for (std::uint32_t v : color.words) any = any || (v >> 24) != 0;
      for (std::uint32_t& v : color.words) {
        std::uint32_t a = any ? v >> 24 : 0;
        auto pre = [&](int shift) { return (((v >> shift) & 0xFF) * a + 127) / 255 << shift; };
        v = any ? a << 24 | pre(16) | pre(8) | pre(0) : v & 0xFFFFFF;
      }
      color.alpha = any;
    }
  }
  int w = cx > 0 ? cx : color.width, h = cy > 0 ? cy : color.height;
  return MakeIcon(Scaled(color, w, h), Scaled(mask, w, h), shared);
}

}  // namespace plat::gdi::detail

namespace plat::gdi {

HBITMAP DecodeImage(std::span<const std::uint8_t> bytes) {
  Guard g(Lock());
  return DecodeToDib(bytes);
}

HICON DecodeIcon(std::span<const std::uint8_t> bytes, int cx, int cy) {
  Guard g(Lock());
  return DecodeIconBytes(bytes, cx, cy, false);
}

bool WritePng(cairo_surface_t* surface, const std::string& path) {
  // A surface in error has nothing to write: the user's file stays as it was.
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
  // The path is the user's: a FIFO or device there must neither block nor be written.
  plat::UniqueFd fd = plat::OpenRegularFileForWriting(path);
  if (!fd.Valid()) return false;
  cairo_surface_flush(surface);
  auto write = [](void* to, const unsigned char* data, unsigned int size) {
    return plat::WriteAll(*static_cast<int*>(to), data, size) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
  };
  int out = fd.Get();
  if (cairo_surface_write_to_png_stream(surface, write, &out) == CAIRO_STATUS_SUCCESS && ::close(fd.Release()) == 0)
    return true;
  // A part of a picture must not pass for one: emptied through the descriptor (a link's file too), and
  // the name removed when it is the file itself.
  if (fd.Valid()) ::ftruncate(fd.Get(), 0);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  return false;
}

bool WritePng(HBITMAP bitmap, const std::string& path) {
  Guard g(Lock());
  Bitmap* b = FindBitmap(bitmap);
  if (b == nullptr) return false;
  b->Flush();
  bool alpha = b->type == BitmapKind::Dib;
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, b->width, b->height);
  Pixels in = b->View();
  auto* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  bool anyAlpha = false;
  for (int y = 0; y < b->height && alpha; ++y) {
    for (int x = 0; x < b->width; ++x) anyAlpha = anyAlpha || (in.Row(y)[x] >> 24) != 0;
  }
  for (int y = 0; y < b->height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < b->width; ++x) row[x] = anyAlpha ? in.Row(y)[x] : in.Row(y)[x] | 0xFF000000u;
  }
  cairo_surface_mark_dirty(s);
  bool ok = WritePng(s, path);
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace plat::gdi
