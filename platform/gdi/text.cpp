// Fonts and text: an HFONT is its LOGFONTW with the pango description and
// metrics made from it. pango picks the fonts (from a fontconfig configuration
// of our own that holds only the fonts of the named Debian packages) and maps
// characters to glyphs, without kerning or ligatures; FreeType hints each glyph
// fully (stems snapped to whole pixels) and renders it in grey levels, and we
// place the glyphs at whole-pixel advances, so an extent is the sum of its
// characters' advances. Metrics follow GDI's rule from the font's ascent and
// descent; lines, prefixes, underlines, word breaks, ellipses and alignment are
// our code.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

// The folders of fonts-liberation2, fonts-dejavu-core and fonts-dejavu-extra.
constexpr const char* kFontFolders[] = {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"};

struct Size;

struct Font::Face {
  PangoFontDescription* desc = nullptr;
  Size* primary = nullptr;  // the font's own glyphs at its em
  int ascent = 0;
  int descent = 0;
  int em = 0;
  int aveChar = 0;
  int maxChar = 0;
  int underlineRow = 0;  // below the cell's top
  int underlineRows = 1;
  int strikeRow = 0;
  int strikeRows = 1;
  ~Face() {
    if (desc != nullptr) pango_font_description_free(desc);
  }
};

Font::Font() : Object(Kind::Font) {}
Font::~Font() = default;

namespace {

// A glyph as FreeType renders it: grey coverage, its box from the pen position
// on the baseline (top upwards), and its whole-pixel advance.
struct Glyph {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<std::uint8_t> coverage;
};

}  // namespace

// One font file at one pixel size, with the glyphs drawn so far.
struct Size {
  FT_Face face = nullptr;
  bool embolden = false;
  std::unordered_map<unsigned, Glyph> glyphs;
  const Glyph& Get(unsigned index);
};

namespace {

FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

// Bounded: sizes asked by stored descriptions can be many and large.
constexpr std::size_t kMaxCachedBytes = 32u << 20;
std::size_t cachedBytes = 0;
std::map<std::string, std::unique_ptr<Size>>& Sizes() {
  static auto* sizes = new std::map<std::string, std::unique_ptr<Size>>();
  return *sizes;
}

// The file, size and synthesis pango chose for one of its fonts.
Size* SizeOf(PangoFont* font) {
  if (font == nullptr || !PANGO_IS_FC_FONT(font) || Library() == nullptr) return nullptr;
  FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
  FcChar8* file = nullptr;
  int index = 0;
  double pixels = 0;
  FcBool embolden = FcFalse;
  if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return nullptr;
  FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
  FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &pixels);
  FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden);
  FcMatrix* matrix = nullptr;
  bool slanted = FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix != nullptr;
  const long ppem = std::clamp(std::lround(pixels), 1L, 2000L);
  std::string key = std::string(reinterpret_cast<const char*>(file)) + "#" + std::to_string(index) + "#" +
                    std::to_string(ppem) + (embolden ? "b" : "") + (slanted ? "i" : "");
  auto& sizes = Sizes();
  auto it = sizes.find(key);
  if (it != sizes.end()) return it->second.get();
  FT_Face face = nullptr;
  if (FT_New_Face(Library(), reinterpret_cast<const char*>(file), index, &face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem)) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  if (slanted) {
    FT_Matrix m{static_cast<FT_Fixed>(matrix->xx * 0x10000), static_cast<FT_Fixed>(matrix->xy * 0x10000),
                static_cast<FT_Fixed>(matrix->yx * 0x10000), static_cast<FT_Fixed>(matrix->yy * 0x10000)};
    FT_Set_Transform(face, &m, nullptr);
  }
  auto size = std::make_unique<Size>();
  size->face = face;
  size->embolden = embolden;
  return sizes.emplace(std::move(key), std::move(size)).first->second.get();
}

}  // namespace

const Glyph& Size::Get(unsigned index) {
  auto it = glyphs.find(index);
  if (it != glyphs.end()) return it->second;
  if (cachedBytes > kMaxCachedBytes) {
    for (auto& [key, size] : Sizes()) size->glyphs.clear();
    cachedBytes = 0;
  }
  Glyph g;
  // The strong hinting of the bi-level target puts stems and edges on whole
  // pixels; rendered in grey, curves keep their shades.
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_BITMAP) == 0) {
    FT_GlyphSlot slot = face->glyph;
    if (embolden) FT_GlyphSlot_Embolden(slot);
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const FT_Bitmap& b = slot->bitmap;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(b.width);
      g.rows = static_cast<int>(b.rows);
      g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
      for (int y = 0; y < g.rows; ++y) std::memcpy(&g.coverage[static_cast<std::size_t>(y) * g.width], b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch, static_cast<std::size_t>(g.width));
    }
  }
  cachedBytes += g.coverage.size() + sizeof(Glyph);
  return glyphs.emplace(index, std::move(g)).first->second;
}

namespace {

PangoContext* Context() {
  static PangoContext* context = [] {
    // Files one by one: a folder would want a writable cache, and these are few.
    FcConfig* config = FcConfigCreate();
    for (const char* folder : kFontFolders) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".ttf") {
          FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(entry.path().c_str()));
        }
      }
    }
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    FcConfigDestroy(config);
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96.0);
    PangoContext* c = pango_font_map_create_context(map);
    g_object_unref(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(c, 96.0);
    pango_context_set_round_glyph_positions(c, TRUE);
    return c;
  }();
  return context;
}

struct FamilyEntry {
  plat::gdi::FontFamily info;
  std::string utf8;
};

const std::vector<FamilyEntry>& Families() {
  static const std::vector<FamilyEntry> families = [] {
    std::vector<FamilyEntry> out;
    PangoFontFamily** list = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_context_get_font_map(Context()), &list, &count);
    for (int i = 0; i < count; ++i) {
      FamilyEntry e;
      e.utf8 = pango_font_family_get_name(list[i]);
      // The font map's own aliases ("Sans", "Monospace" ...) are no families of the set.
      static const char* const kAliases[] = {"Sans", "Serif", "Monospace", "System-ui", "Cursive", "Fantasy", "Emoji", "Math"};
      if (std::any_of(std::begin(kAliases), std::end(kAliases),
                      [&](const char* a) { return ::strcasecmp(a, e.utf8.c_str()) == 0; }))
        continue;
      e.info.name = plat::Utf8ToWideString(e.utf8);
      PangoFontFace** faces = nullptr;
      int faceCount = 0;
      pango_font_family_list_faces(list[i], &faces, &faceCount);
      for (int j = 0; j < faceCount; ++j) {
        PangoFontDescription* d = pango_font_face_describe(faces[j]);
        const int w = pango_font_description_get_weight(d);
        const bool slanted = pango_font_description_get_style(d) != PANGO_STYLE_NORMAL;
        if (w == PANGO_WEIGHT_NORMAL || w == PANGO_WEIGHT_BOOK) (slanted ? e.info.italic : e.info.regular) = true;
        if (w == PANGO_WEIGHT_BOLD) (slanted ? e.info.boldItalic : e.info.bold) = true;
        pango_font_description_free(d);
      }
      g_free(faces);
      if (e.info.regular || e.info.italic || e.info.bold || e.info.boldItalic) out.push_back(std::move(e));
    }
    g_free(list);
    std::sort(out.begin(), out.end(), [](const FamilyEntry& a, const FamilyEntry& b) { return a.info.name < b.info.name; });
    return out;
  }();
  return families;
}

bool FaceIs(const wchar_t* face, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* n : names) {
    if (::wcscasecmp(face, n) == 0) return true;
  }
  return false;
}

// The installed family (and weight, for a light face) standing for a face name.
const char* FamilyFor(const wchar_t* face, PangoWeight* weight) {
  if (FaceIs(face, {L"MS Shell Dlg", L"MS Shell Dlg 2", L"Tahoma", L"Segoe UI", L"Arial", L"Microsoft Sans Serif"})) {
    return "Liberation Sans";
  }
  if (FaceIs(face, {L"Segoe UI Light"})) {
    *weight = PANGO_WEIGHT_ULTRALIGHT;
    return "DejaVu Sans";
  }
  if (FaceIs(face, {L"Courier New", L"Consolas"})) return "Liberation Mono";
  for (const FamilyEntry& f : Families())
    if (::wcscasecmp(face, f.info.name.c_str()) == 0) return f.utf8.c_str();
  return "DejaVu Sans";
}

int ToPixels(int units) { return (units + PANGO_SCALE / 2) / PANGO_SCALE; }

// The font pango gives for a description at an em of so many pixels.
Size* PrimaryAt(PangoFontDescription* desc, int em) {
  pango_font_description_set_absolute_size(desc, static_cast<double>(em) * PANGO_SCALE);
  PangoFont* font = pango_context_load_font(Context(), desc);
  Size* size = SizeOf(font);
  if (font != nullptr) g_object_unref(font);
  return size;
}

// A font's ascent and descent in its own units as GDI measures the cell (the
// Windows ascent and descent, else the horizontal header's), and its em.
struct Design {
  double ascent = 0.8;
  double descent = 0.2;
  double em = 1;
};

Design DesignOf(const Size* size) {
  Design d;
  if (size == nullptr || size->face->units_per_EM == 0) return d;
  FT_Face f = size->face;
  d.em = f->units_per_EM;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
    d.ascent = os2->usWinAscent;
    d.descent = os2->usWinDescent;
  } else if (f->ascender - f->descender > 0) {
    d.ascent = f->ascender;
    d.descent = -f->descender;
  } else {
    d.ascent = 0.8 * d.em;
    d.descent = 0.2 * d.em;
  }
  return d;
}

HGDIOBJ NewFont(const LOGFONTW& lf, bool stock) {
  auto f = std::make_unique<Font>();
  f->log = lf;
  f->log.lfFaceName[LF_FACESIZE - 1] = L'\0';
  f->stock = stock;
  return Add(std::move(f));
}

LOGFONTW ShellDlg(LONG height, LONG weight) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::wcsncpy(lf.lfFaceName, L"MS Shell Dlg", LF_FACESIZE - 1);
  return lf;
}

}  // namespace

const Font::Face& FaceOf(const Font& font) {
  if (font.face) return *font.face;
  auto face = std::make_unique<Font::Face>();
  const LOGFONTW& lf = font.log;
  PangoWeight weight = lf.lfWeight <= 0 ? PANGO_WEIGHT_NORMAL : static_cast<PangoWeight>(std::clamp<LONG>(lf.lfWeight, 100, 1000));
  const char* family = FamilyFor(lf.lfFaceName, &weight);
  face->desc = pango_font_description_new();
  pango_font_description_set_family(face->desc, family);
  pango_font_description_set_weight(face->desc, weight);
  pango_font_description_set_style(face->desc, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // GDI's rule: a negative height is the em, the cell then the design's
  // ascent and descent at that em, each rounded; a positive height is the
  // cell itself, the em what fills it. Heights come from stored descriptions
  // too: sized in wide arithmetic, so the most negative one cannot overflow,
  // and bounded before they reach an int.
  constexpr double kMaxEm = 2000;
  const Design d = DesignOf(PrimaryAt(face->desc, 100));
  const double cellPerEm = (d.ascent + d.descent) / d.em;
  if (lf.lfHeight > 0) {
    const double cell = std::min(static_cast<double>(lf.lfHeight), std::floor(kMaxEm * cellPerEm));
    face->em = static_cast<int>(std::clamp(std::round(cell / cellPerEm), 1.0, kMaxEm));
    face->ascent = static_cast<int>(std::round(cell * d.ascent / (d.ascent + d.descent)));
    face->descent = static_cast<int>(cell) - face->ascent;
  } else {
    const double em = lf.lfHeight < 0 ? std::min(-static_cast<double>(lf.lfHeight), kMaxEm) : 12;
    face->em = static_cast<int>(em);
    face->ascent = static_cast<int>(std::round(em * d.ascent / d.em));
    face->descent = static_cast<int>(std::round(em * d.descent / d.em));
  }
  if (face->ascent + face->descent < 1) face->ascent = 1;
  face->primary = PrimaryAt(face->desc, face->em);
  // Lines in whole rows: the underline at least a row below the baseline and
  // inside the cell, the strike-out through the middle of a lower-case letter.
  const double scale = face->em / d.em;
  int underlineBelow = 1, underlineRows = 1, strikeAbove = face->ascent / 3, strikeRows = 1;
  if (face->primary != nullptr) {
    FT_Face f = face->primary->face;
    underlineBelow = std::max(1, static_cast<int>(std::lround(-f->underline_position * scale)));
    underlineRows = std::max(1, static_cast<int>(std::lround(f->underline_thickness * scale)));
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 != nullptr && os2->yStrikeoutSize > 0) {
      strikeAbove = static_cast<int>(std::lround(os2->yStrikeoutPosition * scale));
      strikeRows = std::max(1, static_cast<int>(std::lround(os2->yStrikeoutSize * scale)));
    }
  }
  const int cell = face->ascent + face->descent;
  face->underlineRows = std::min(underlineRows, std::max(1, face->descent));
  face->underlineRow = std::clamp(face->ascent + underlineBelow, 0, std::max(0, cell - face->underlineRows));
  face->strikeRows = strikeRows;
  face->strikeRow = std::clamp(face->ascent - strikeAbove, 0, std::max(0, cell - 1));
  pango_font_description_set_absolute_size(face->desc, static_cast<double>(face->em) * PANGO_SCALE);
  PangoFontMetrics* m = pango_context_get_metrics(Context(), face->desc, nullptr);
  face->aveChar = ToPixels(pango_font_metrics_get_approximate_char_width(m));
  pango_font_metrics_unref(m);
  face->maxChar = face->aveChar;
  if (face->primary != nullptr) {
    if (FT_UInt w = FT_Get_Char_Index(face->primary->face, 'W'); w != 0) face->maxChar = std::max(face->maxChar, face->primary->Get(w).advance);
  }
  font.face = std::move(face);
  return *font.face;
}

HGDIOBJ StockFont(int index) {
  static HGDIOBJ system = nullptr, gui = nullptr;
  if (index == SYSTEM_FONT) {
    if (system == nullptr) system = NewFont(ShellDlg(-13, FW_BOLD), true);
    return system;
  }
  if (index == DEFAULT_GUI_FONT) {
    if (gui == nullptr) gui = NewFont(ShellDlg(-11, FW_NORMAL), true);
    return gui;
  }
  return nullptr;
}

}  // namespace plat::gdi::detail

namespace plat::gdi {
const std::vector<FontFamily>& InstalledFontFamilies() {
  static const std::vector<FontFamily> families = [] {
    std::vector<FontFamily> out;
    for (const detail::FamilyEntry& f : detail::Families()) out.push_back(f.info);
    return out;
  }();
  return families;
}
}  // namespace plat::gdi

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace {

const Font& FontIn(const Dc& dc) {
  Font* f = As<Font>(dc.st.font, Kind::Font);
  return f != nullptr ? *f : *As<Font>(StockFont(SYSTEM_FONT), Kind::Font);
}

// A line of text: pango chooses a font for each character and its glyphs,
// which we place at whole-pixel advances (or at the caller's, ExtTextOutW's
// dx) and draw from the glyph cache, with the font's own underline and
// strike-out and the prefix underlines as whole rows in the text colour.
class Line {
 public:
  Line(const Font& font, const std::wstring& text, const std::vector<std::size_t>& underlined = {})
      : font_(font), face_(FaceOf(font)), advances_(text.size(), 0), underlined_(underlined) {
    if (text.empty()) return;
    std::string utf8;
    std::vector<int> offsets;  // byte offset of each character
    for (wchar_t c : text) {
      offsets.push_back(static_cast<int>(utf8.size()));
      plat::AppendWideAsUtf8(&c, 1, utf8);
    }
    PangoLayout* layout = pango_layout_new(Context());
    pango_layout_set_font_description(layout, face_.desc);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("kern 0, liga 0, clig 0"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    // The character each glyph starts, from its cluster's byte offset.
    auto charAt = [&](int byte) {
      return static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), byte) - offsets.begin() - 1);
    };
    const int tab = std::max(1, 8 * face_.aveChar);
    int pen = 0;
    for (GSList* r = pango_layout_get_line_readonly(layout, 0)->runs; r != nullptr; r = r->next) {
      auto* run = static_cast<PangoGlyphItem*>(r->data);
      Size* size = SizeOf(run->item->analysis.font);
      const PangoGlyphString* gs = run->glyphs;
      for (int j = 0; j < gs->num_glyphs; ++j) {
        const PangoGlyphInfo& info = gs->glyphs[j];
        Placed p{size, info.glyph, charAt(run->item->offset + gs->log_clusters[j]), 0};
        if (text[p.ch] == L'\t') {
          p.size = nullptr;
          p.advance = (pen / tab + 1) * tab - pen;
        } else if (info.glyph == PANGO_GLYPH_EMPTY || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || size == nullptr) {
          p.size = nullptr;  // drawn as a box when unknown
          p.advance = ToPixels(info.geometry.width);
        } else {
          p.advance = size->Get(info.glyph).advance;
        }
        pen += p.advance;
        advances_[p.ch] += p.advance;
        glyphs_.push_back(p);
      }
    }
    g_object_unref(layout);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  int Width() const {
    int w = 0;
    for (int a : advances_) w += a;
    return w;
  }

  // Renders the line with its cell's top left at (x, y) on the surface;
  // dx, when given, is the advance of each character. Turned down, the line
  // runs downwards from (x, y) with the tops of its glyphs to the right: the
  // cell lies left of x.
  void Draw(Target& t, int x, int y, COLORREF color, const INT* dx = nullptr, bool down = false) const {
    const int ox = x, oy = y;
    if (down) x = y = 0;  // laid out upright from the origin, each mask turned as it is blended
    std::vector<std::uint8_t> turned;
    auto blend = [&](int left, int top, const std::uint8_t* mask, int stride, int w, int h) {
      if (!down) {
        BlendMask(t, left, top, mask, stride, w, h, color);
        return;
      }
      // The upright pixel (left + c, top + r) lands on (ox - top - r - 1, oy + left + c).
      turned.assign(static_cast<std::size_t>(w) * h, 0);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) turned[static_cast<std::size_t>(c) * h + (h - 1 - r)] = mask[static_cast<std::ptrdiff_t>(r) * stride + c];
      BlendMask(t, ox - top - h, oy + left, turned.data(), h, h, w, color);
    };
    // Each character's x from the line's start, kept within the surface's reach.
    std::vector<int> starts(advances_.size() + 1, 0);
    for (std::size_t i = 0; i < advances_.size(); ++i) {
      const long long next = static_cast<long long>(starts[i]) + (dx != nullptr ? dx[i] : advances_[i]);
      starts[i + 1] = static_cast<int>(std::clamp<long long>(next, -(1 << 24), 1 << 24));
    }
    const int baseline = y + face_.ascent;
    std::size_t previous = SIZE_MAX;
    int pen = 0;
    for (const Placed& p : glyphs_) {
      // Glyphs of one character follow each other; a new character starts at its own place.
      if (p.ch != previous) pen = starts[p.ch];
      previous = p.ch;
      if (p.size != nullptr) {
        const Glyph& g = p.size->Get(p.glyph);
        if (!g.coverage.empty()) blend(x + pen + g.left, baseline - g.top, g.coverage.data(), g.width, g.width, g.rows);
      } else if ((p.glyph & PANGO_GLYPH_UNKNOWN_FLAG) && p.glyph != PANGO_GLYPH_EMPTY && p.advance > 2) {
        // A character no font has: a hollow box in the cell, as a default character.
        const int l = x + pen + 1, r = x + pen + p.advance - 1, top = baseline - face_.ascent * 3 / 4;
        Rows(blend, l, r, top, 1);
        Rows(blend, l, r, baseline - 1, 1);
        for (int row = top; row < baseline; ++row) {
          Rows(blend, l, l + 1, row, 1);
          Rows(blend, r - 1, r, row, 1);
        }
      }
      pen += p.advance;
    }
    const LOGFONTW& lf = font_.log;
    const int end = starts.back();
    if (lf.lfUnderline) Rows(blend, x, x + end, y + face_.underlineRow, face_.underlineRows);
    if (lf.lfStrikeOut) Rows(blend, x, x + end, y + face_.strikeRow, face_.strikeRows);
    for (std::size_t i : underlined_) {
      if (i < advances_.size()) Rows(blend, x + starts[i], x + starts[i + 1], y + face_.underlineRow, 1);
    }
  }

 private:
  struct Placed {
    Size* size;  // null: nothing to draw (a tab, an empty or unknown glyph)
    unsigned glyph;
    std::size_t ch;
    int advance;
  };
  // Whole rows [top, top + rows) from left to right, through the line's blend.
  template <typename Blend>
  static void Rows(Blend& blend, int left, int right, int top, int rows) {
    if (right <= left || rows <= 0) return;
    std::vector<std::uint8_t> full(static_cast<std::size_t>(right - left) * rows, 255);
    blend(left, top, full.data(), right - left, right - left, rows);
  }
  const Font& font_;
  const Font::Face& face_;
  std::vector<int> advances_;  // per character
  std::vector<std::size_t> underlined_;
  std::vector<Placed> glyphs_;  // in visual order
};

// A font turned a quarter clockwise (escapement 270 degrees): its text runs downwards.
bool RunsDown(const Font& font) { return font.log.lfEscapement == 2700 || font.log.lfEscapement == -900; }

std::wstring TextOf(const wchar_t* text, int count) {
  if (text == nullptr) return {};
  return count < 0 ? std::wstring(text) : std::wstring(text, static_cast<std::size_t>(count));
}

// A line of DrawText's input with its prefixes taken out.
struct Prefixed {
  std::wstring text;
  std::vector<std::size_t> underlined;
};

Prefixed TakePrefixes(const std::wstring& in, UINT format) {
  Prefixed out;
  if (format & DT_NOPREFIX) {
    out.text = in;
    return out;
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == L'&' && i + 1 < in.size()) {
      ++i;
      if (in[i] != L'&' && !(format & DT_HIDEPREFIX)) out.underlined.push_back(out.text.size());
    } else if (in[i] == L'&') {
      continue;  // a trailing '&' prefixes nothing
    }
    out.text += in[i];
  }
  return out;
}

std::vector<std::wstring> SplitLines(const std::wstring& text, UINT format) {
  std::vector<std::wstring> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c == L'\r' || c == L'\n') {
      if (format & DT_SINGLELINE) continue;
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
      lines.emplace_back();
      continue;
    }
    lines.back() += c;
  }
  return lines;
}

int WidthOf(const Font& font, const std::wstring& s) { return s.empty() ? 0 : Line(font, s).Width(); }

// Greedy breaking between words; a word wider than the line is broken
// between characters only for DT_EDITCONTROL.
std::vector<std::wstring> BreakWords(const Font& font, const std::wstring& line, int width, UINT format) {
  std::vector<std::wstring> out;
  std::wstring current;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    while (j < line.size() && line[j] == L' ') ++j;
    while (j < line.size() && line[j] != L' ') ++j;
    std::wstring word = line.substr(i, j - i);
    std::wstring candidate = current + word;
    if (current.empty() || WidthOf(font, candidate) <= width) {
      current = candidate;
    } else {
      out.push_back(current);
      std::size_t lead = word.find_first_not_of(L' ');
      current = lead == std::wstring::npos ? std::wstring() : word.substr(lead);
    }
    if ((format & DT_EDITCONTROL) && WidthOf(font, current) > width) {
      // Split the long word itself.
      while (current.size() > 1 && WidthOf(font, current) > width) {
        std::size_t n = 1;
        while (n < current.size() && WidthOf(font, current.substr(0, n + 1)) <= width) ++n;
        out.push_back(current.substr(0, n));
        current.erase(0, n);
      }
    }
    i = j;
  }
  out.push_back(current);
  return out;
}

// Cuts a line that is too wide and ends it with "...": at a character
// (DT_END_ELLIPSIS) or at a word, falling back to characters (DT_WORD_ELLIPSIS).
std::wstring Ellipsize(const Font& font, const std::wstring& line, int width, UINT format) {
  if (WidthOf(font, line) <= width) return line;
  const std::wstring dots = L"...";
  if (format & DT_WORD_ELLIPSIS) {
    for (std::size_t end = line.rfind(L' '); end != std::wstring::npos && end > 0; end = line.rfind(L' ', end - 1)) {
      std::wstring cut = line.substr(0, end);
      while (!cut.empty() && cut.back() == L' ') cut.pop_back();
      if (!cut.empty() && WidthOf(font, cut + dots) <= width) return cut + dots;
      if (end == 0) break;
    }
  }
  for (std::size_t n = line.size(); n > 0; --n) {
    std::wstring cut = line.substr(0, n - 1);
    if (WidthOf(font, cut + dots) <= width) return cut + dots;
  }
  return dots;
}

}  // namespace

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (lf == nullptr) return nullptr;
  Guard g(Lock());
  return static_cast<HFONT>(NewFont(*lf, false));
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* out) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || out == nullptr) return FALSE;
  const Font& font = FontIn(*dc);
  const Font::Face& f = FaceOf(font);
  TEXTMETRICW tm{};
  tm.tmAscent = f.ascent;
  tm.tmDescent = f.descent;
  tm.tmHeight = f.ascent + f.descent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - f.em);
  tm.tmAveCharWidth = f.aveChar;
  tm.tmMaxCharWidth = f.maxChar;
  tm.tmWeight = font.log.lfWeight <= 0 ? FW_NORMAL : font.log.lfWeight;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = L' ';
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = L'?';
  tm.tmBreakChar = L' ';
  tm.tmItalic = font.log.lfItalic ? 1 : 0;
  tm.tmUnderlined = font.log.lfUnderline ? 1 : 0;
  tm.tmStruckOut = font.log.lfStrikeOut ? 1 : 0;
  bool mono = std::strcmp(pango_font_description_get_family(f.desc), "Liberation Mono") == 0;
  tm.tmPitchAndFamily = static_cast<BYTE>((mono ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE);
  tm.tmCharSet = font.log.lfCharSet;
  *out = tm;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, const wchar_t* text, int count, SIZE* out) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || out == nullptr || count < 0 || (text == nullptr && count > 0)) return FALSE;
  const Font& font = FontIn(*dc);
  const Font::Face& f = FaceOf(font);
  out->cx = WidthOf(font, TextOf(text, count));
  out->cy = f.ascent + f.descent;
  return TRUE;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, const wchar_t* text, UINT count, const INT* dx) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || (text == nullptr && count > 0)) return FALSE;
  std::optional<Target> t = TargetOf(*dc);
  if (!t) return FALSE;
  const Font& font = FontIn(*dc);
  const Font::Face& f = FaceOf(font);
  std::wstring s = TextOf(text, static_cast<int>(count));
  RECT r{};
  if (rect != nullptr) {
    POINT a = t->LogicalToSurface(*dc, rect->left, rect->top), b = t->LogicalToSurface(*dc, rect->right, rect->bottom);
    r = RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    if (options & ETO_OPAQUE) FillRuns(*dc, *t, r, dc->st.bk);
    if (options & ETO_CLIPPED) t->clip = Region::Combine(t->clip, Region(r), RGN_AND);
  }
  if (!s.empty()) {
    POINT p = t->LogicalToSurface(*dc, x, y);
    Line line(font, s);
    long width = 0;
    if (dx != nullptr) {
      for (std::size_t i = 0; i < s.size(); ++i) width += dx[i];
    } else {
      width = line.Width();
    }
    const bool down = RunsDown(font);
    const LONG end = static_cast<LONG>(std::min<long>((down ? p.y : p.x) + width, INT32_MAX));
    const int cell = f.ascent + f.descent;
    if (dc->st.bkMode == OPAQUE && width > 0) {
      FillRuns(*dc, *t, down ? RECT{p.x - cell, p.y, p.x, end} : RECT{p.x, p.y, end, p.y + cell}, dc->st.bk);
    }
    line.Draw(*t, p.x, p.y, dc->st.text, dx, down);
  }
  Touched(*dc);
  return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, const wchar_t* text, int count) {
  return count >= 0 && ExtTextOutW(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

int DrawTextW(HDC hdc, const wchar_t* text, int count, RECT* rect, UINT format) {
  Guard g(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || rect == nullptr || (text == nullptr && count != 0)) return 0;
  if (!(format & DT_CALCRECT)) MakeSurface(*dc);  // before the font is taken: it lets the lock go
  const Font& font = FontIn(*dc);
  const Font::Face& f = FaceOf(font);
  const int cell = f.ascent + f.descent;
  // A line of a turned font is laid out upright in the rectangle turned with
  // it (its height the room along the text), then drawn running downwards.
  const bool down = RunsDown(font) && (format & DT_SINGLELINE) && !(format & DT_CALCRECT);
  const RECT box = down ? RECT{0, 0, rect->bottom - rect->top, rect->right - rect->left} : *rect;
  const int width = box.right - box.left;

  // Lines, then breaks, then ellipses; prefixes are taken out per line.
  std::vector<Prefixed> lines;
  for (const std::wstring& raw : SplitLines(TextOf(text, count), format)) {
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
      // Break on the visible text, keeping the prefixes with their characters.
      Prefixed whole = TakePrefixes(raw, format);
      std::size_t at = 0;
      for (std::wstring& part : BreakWords(font, whole.text, width, format)) {
        std::size_t start = whole.text.find(part, at);
        if (start == std::wstring::npos) start = at;
        Prefixed p{part, {}};
        for (std::size_t u : whole.underlined) {
          if (u >= start && u < start + part.size()) p.underlined.push_back(u - start);
        }
        at = start + part.size();
        lines.push_back(std::move(p));
      }
    } else {
      lines.push_back(TakePrefixes(raw, format));
    }
  }
  // Measured as drawn: a caller that sizes with the ellipsis flags then draws gets the cut line's width.
  if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) {
    for (Prefixed& p : lines) {
      std::wstring cut = Ellipsize(font, p.text, width, format);
      if (cut != p.text) {
        std::size_t keep = cut.size() - 3;
        std::erase_if(p.underlined, [&](std::size_t u) { return u >= keep; });
        p.text = std::move(cut);
      }
    }
  }
  std::vector<int> widths;
  int widest = 0;
  for (const Prefixed& p : lines) {
    widths.push_back(WidthOf(font, p.text));
    widest = std::max(widest, widths.back());
  }
  const int height = cell * static_cast<int>(lines.size());
  int top = box.top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      top = box.top + (box.bottom - box.top - height) / 2;
    } else if (format & DT_BOTTOM) {
      top = box.bottom - height;
    }
  }
  const int result = (format & (DT_VCENTER | DT_BOTTOM)) && (format & DT_SINGLELINE) ? top - box.top + height : height;
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }

  std::optional<Target> t = TargetOf(*dc);
  if (!t) return 0;
  POINT a = t->LogicalToSurface(*dc, rect->left, rect->top), b = t->LogicalToSurface(*dc, rect->right, rect->bottom);
  if (!(format & DT_NOCLIP)) t->clip = Region::Combine(t->clip, Region(RECT{a.x, a.y, b.x, b.y}), RGN_AND);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int x = box.left;
    if (format & DT_CENTER) {
      x = box.left + (width - widths[i]) / 2;
    } else if (format & DT_RIGHT) {
      x = box.right - widths[i];
    }
    const int y = top + cell * static_cast<int>(i);
    // Turned, the box's top left is the rectangle's top right.
    POINT p = down ? t->LogicalToSurface(*dc, rect->right - y, rect->top + x) : t->LogicalToSurface(*dc, x, y);
    if (dc->st.bkMode == OPAQUE) {
      FillRuns(*dc, *t, down ? RECT{p.x - cell, p.y, p.x, p.y + widths[i]} : RECT{p.x, p.y, p.x + widths[i], p.y + cell},
               dc->st.bk);
    }
    if (!lines[i].text.empty()) Line(font, lines[i].text, lines[i].underlined).Draw(*t, p.x, p.y, dc->st.text, nullptr, down);
  }
  Touched(*dc);
  return result;
}
