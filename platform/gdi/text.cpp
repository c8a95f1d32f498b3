// Fonts and text: an HFONT is its LOGFONTW with the pango description and
// metrics made from it. pango lays out and renders glyphs (grey antialiasing,
// hinted metrics, 96 DPI) from a fontconfig configuration of our own that
// holds only the fonts of the named Debian packages; lines, prefixes, word
// breaks, ellipses and alignment are our code.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/gdi/internal.h"

namespace plat::gdi::detail {

// The folders of fonts-liberation2, fonts-dejavu-core and fonts-dejavu-extra.
constexpr const char* kFontFolders[] = {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"};

struct Font::Face {
  PangoFontDescription* desc = nullptr;
  int ascent = 0;
  int descent = 0;
  int em = 0;
  int aveChar = 0;
  int maxChar = 0;
  ~Face() {
    if (desc != nullptr) pango_font_description_free(desc);
  }
};

Font::Font() : Object(Kind::Font) {}
Font::~Font() = default;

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
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(c, 96.0);
    pango_context_set_round_glyph_positions(c, TRUE);
    return c;
  }();
  return context;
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
  return "DejaVu Sans";
}

int ToPixels(int units) { return (units + PANGO_SCALE / 2) / PANGO_SCALE; }

void Measure(PangoFontDescription* desc, int em, int* ascent, int* descent) {
  pango_font_description_set_absolute_size(desc, static_cast<double>(em) * PANGO_SCALE);
  PangoFontMetrics* m = pango_context_get_metrics(Context(), desc, nullptr);
  *ascent = ToPixels(pango_font_metrics_get_ascent(m));
  *descent = ToPixels(pango_font_metrics_get_descent(m));
  pango_font_metrics_unref(m);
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
  // Heights come from stored descriptions too: sized in wide arithmetic, so the most negative one cannot
  // overflow, and bounded before they reach an int.
  constexpr double kMaxEm = 2000;
  double em;
  if (lf.lfHeight < 0) {
    em = -static_cast<double>(lf.lfHeight);
  } else if (lf.lfHeight > 0) {
    // A cell height: the em that gives it, from the proportions at a large size.
    int a, d;
    Measure(face->desc, 200, &a, &d);
    em = std::max(1.0, std::round(lf.lfHeight * 200.0 / std::max(1, a + d)));
  } else {
    em = 12;
  }
  face->em = static_cast<int>(std::min(em, kMaxEm));
  Measure(face->desc, face->em, &face->ascent, &face->descent);
  PangoFontMetrics* m = pango_context_get_metrics(Context(), face->desc, nullptr);
  face->aveChar = ToPixels(pango_font_metrics_get_approximate_char_width(m));
  pango_font_metrics_unref(m);
  PangoLayout* layout = pango_layout_new(Context());
  pango_layout_set_font_description(layout, face->desc);
  pango_layout_set_text(layout, "W", -1);
  int w = 0;
  pango_layout_get_pixel_size(layout, &w, nullptr);
  g_object_unref(layout);
  face->maxChar = std::max(w, face->aveChar);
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

using namespace plat::gdi::detail;
using plat::gdi::Kind;

namespace {

const Font& FontIn(const Dc& dc) {
  Font* f = As<Font>(dc.st.font, Kind::Font);
  return f != nullptr ? *f : *As<Font>(StockFont(SYSTEM_FONT), Kind::Font);
}

// A line of text as pango lays it out: the font, its own underline and
// strike-out, and the characters a prefix underlines.
class Line {
 public:
  Line(const Font& font, const std::wstring& text, const std::vector<std::size_t>& underlined = {})
      : face_(FaceOf(font)), layout_(pango_layout_new(Context())) {
    std::string utf8;
    std::vector<int> offsets;  // byte offset of each character
    for (wchar_t c : text) {
      offsets.push_back(static_cast<int>(utf8.size()));
      plat::AppendWideAsUtf8(&c, 1, utf8);
    }
    offsets.push_back(static_cast<int>(utf8.size()));
    pango_layout_set_font_description(layout_, face_.desc);
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
    pango_layout_set_text(layout_, utf8.c_str(), static_cast<int>(utf8.size()));
    PangoTabArray* tabs = pango_tab_array_new(1, TRUE);
    pango_tab_array_set_tab(tabs, 0, PANGO_TAB_LEFT, std::max(1, 8 * face_.aveChar));
    pango_layout_set_tabs(layout_, tabs);
    pango_tab_array_free(tabs);
    PangoAttrList* attrs = pango_attr_list_new();
    const LOGFONTW& lf = font.log;
    if (lf.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    for (std::size_t i : underlined) {
      if (i >= text.size()) continue;
      PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = static_cast<guint>(offsets[i]);
      a->end_index = static_cast<guint>(offsets[i + 1]);
      pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(layout_, attrs);
    pango_attr_list_unref(attrs);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() { g_object_unref(layout_); }

  int Width() const {
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return ToPixels(logical.width);
  }

  // Renders the line with its cell's top left at (x, y) on the surface.
  void Draw(Target& t, int x, int y, COLORREF color) const {
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout_, &ink, &logical);
    int baseline = ToPixels(pango_layout_get_baseline(layout_));
    int inkTop = ink.y - baseline + face_.ascent;
    int x0 = std::min(0, ink.x) - 1, x1 = std::max(logical.width, ink.x + ink.width) + 1;
    int y0 = std::min(0, inkTop) - 1, y1 = std::max(face_.ascent + face_.descent, inkTop + ink.height) + 2;
    int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(mask);
    cairo_move_to(cr, -x0, face_.ascent - y0);
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout_, 0));
    cairo_destroy(cr);
    cairo_surface_flush(mask);
    BlendMask(t, x + x0, y + y0, cairo_image_surface_get_data(mask), cairo_image_surface_get_stride(mask), w, h, color);
    cairo_surface_destroy(mask);
  }

 private:
  const Font::Face& face_;
  PangoLayout* layout_;
};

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
  if (dc == nullptr || dx != nullptr || (text == nullptr && count > 0)) return FALSE;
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
    if (dc->st.bkMode == OPAQUE) FillRuns(*dc, *t, RECT{p.x, p.y, p.x + line.Width(), p.y + f.ascent + f.descent}, dc->st.bk);
    line.Draw(*t, p.x, p.y, dc->st.text);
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
  const Font& font = FontIn(*dc);
  const Font::Face& f = FaceOf(font);
  const int cell = f.ascent + f.descent;
  const int width = rect->right - rect->left;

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
  if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS)) && !(format & DT_CALCRECT)) {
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
  int top = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) {
      top = rect->top + (rect->bottom - rect->top - height) / 2;
    } else if (format & DT_BOTTOM) {
      top = rect->bottom - height;
    }
  }
  const int result = (format & (DT_VCENTER | DT_BOTTOM)) && (format & DT_SINGLELINE) ? top - rect->top + height : height;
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
    int x = rect->left;
    if (format & DT_CENTER) {
      x = rect->left + (width - widths[i]) / 2;
    } else if (format & DT_RIGHT) {
      x = rect->right - widths[i];
    }
    POINT p = t->LogicalToSurface(*dc, x, top + cell * static_cast<int>(i));
    if (dc->st.bkMode == OPAQUE) FillRuns(*dc, *t, RECT{p.x, p.y, p.x + widths[i], p.y + cell}, dc->st.bk);
    if (!lines[i].text.empty()) Line(font, lines[i].text, lines[i].underlined).Draw(*t, p.x, p.y, dc->st.text);
  }
  Touched(*dc);
  return result;
}
