// The rich edit control: its state behind the window's first extra slot, the
// editing core of edit_text.h for the text, the selection and the line layout,
// the runs of rich_text.h for the formats, painting of the lines in view,
// keys, mouse, links, the clipboard and the streams.
#include "platform/comctl/rich_edit.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/comctl/control_shared.h"
#include "platform/comctl/edit_text.h"
#include "platform/comctl/rich_text.h"
#include "platform/comctl/rtf_reader.h"
#include "platform/ui/caret.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace {

using plat::comctl::LinkRange;
using plat::comctl::edit::Advances;
using plat::comctl::edit::Change;
using plat::comctl::edit::EditText;
using plat::comctl::edit::Line;
using plat::comctl::rich::Format;
using plat::comctl::rich::Run;
using plat::comctl::rich::Runs;
using plat::comctl::rich::Styled;

// Offset of the Rich pointer in the window's extra bytes; the class registration reserves room for
// exactly one pointer.
constexpr int kStateSlot = 0;
constexpr int kMarginX = 2;
constexpr int kMarginY = 1;
constexpr int kWheelLines = 3;
// The most bytes offered to a stream callback in one call.
constexpr std::size_t kStreamChunk = 4096;
constexpr COLORREF kLinkColor = RGB(0, 0, 255);

// Set by FailRichEditLoad to make LoadRichEditLibrary answer false.
std::atomic<bool> g_failLoad{false};

// A font the runs use: formats that differ only in colour or underline share one.
struct FontSlot {
  // In twentieths of a point, as SlotOf's conversion by 1440 to the inch shows; 0 stands for the
  // height of the control's own font.
  LONG height = 0;
  bool bold = false, italic = false;
  std::wstring face;
  HFONT font = nullptr;  // owned unless it is the control's own
  bool owned = false;
  int lineHeight = 13, ascent = 10, avgChar = 6;
  std::vector<int> narrow;  // advances of U+0000..U+00FF, -1 until measured
  std::unordered_map<wchar_t, int> wide;
  // The one advance of every printable ASCII character (a fixed-pitch font), kNotUniform when they differ,
  // kUnknown until a run of them is measured.
  int ascii = kUnknown;
  // The two negative marks are kept apart so that a proportional font is examined once and not
  // again for each run.
  static constexpr int kUnknown = -2, kNotUniform = -1;
};

// Whether text[0, n) is printable ASCII only: a count the compiler does many characters at a time.
bool PrintableAscii(const wchar_t* text, std::size_t n) {
  // One unsigned comparison checks both ends: 0x1F - 0x20 wraps to a huge value, 0x7E - 0x20 is
  // exactly 0x5E and passes, 0x7F gives 0x5F and fails. There is no early exit, which keeps the
  // loop simple to vectorise. An empty range counts as printable.
  std::uint32_t outside = 0;
  for (std::size_t i = 0; i < n; ++i) outside |= static_cast<std::uint32_t>(text[i]) - 0x20u > 0x5Eu;
  return outside == 0;
}

// All state of one control. Three things must stay in step with the text: runs covers it with
// formats, adv.of holds one advance per character, and lines holds at least one line. A change
// therefore goes through the text, the runs and Relaid or LayoutAll in that order, and only then
// is the parent told by TextChanged.
struct Rich {
  HWND hwnd = nullptr;
  // False once the window went: what a notification's receiver did is seen without asking the window layer.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  DWORD style = 0;
  EditText text;
  Runs runs;
  // An id in the format table of runs. It is used for whole new texts; characters already there
  // keep their own formats when it changes.
  std::uint32_t defaultFormat = 0;
  std::optional<std::uint32_t> insertFormat;  // what an empty selection gives the next insertion
  HFONT font = nullptr;                       // WM_SETFONT's
  std::vector<FontSlot> slots;
  std::vector<int> slotOf;  // per format id, -1 until asked
  Advances adv;
  // Starts with one empty line, so that looking up the caret's line works before any text was set.
  std::vector<Line> lines{Line{}};
  // The widest line in pixels. While maxWidthStale is set it may be too large, so it is read
  // through MaxWidth.
  int maxWidth = 0;
  bool maxWidthStale = false;
  std::size_t topLine = 0;
  int xOffset = 0;
  // Counted in wchar_t units, in which a line break takes two.
  std::size_t limit = kEditMaxLimit;
  DWORD eventMask = ENM_NONE;
  bool autoUrl = false;
  bool systemBack = true;
  COLORREF back = 0;
  bool focus = false;
  bool dragging = false;
  bool modified = false;
  // Keeps UpdateBars from entering itself when a changed scroll bar sends a size message back to
  // the control.
  bool inBars = false;
  bool redraw = true;          // WM_SETREDRAW: while off, scrolling and the bars wait for it to come on
  bool pendingScroll = false;  // the caret is to be brought into view once redrawing is on
  bool viewStale = false;
  std::size_t uniformFormats = 0;  // how many formats the uniform check below looked at
  int uniformSlot = -1;            // the one font of every format, else -1
  // The x that Up, Down and the page keys aim for, so that passing through a short line does not
  // lose the column; -1 when no vertical move is going on.
  int goalX = -1;
  CHARRANGE told{0, 0};  // the selection EN_SELCHANGE last reported
};

Rich* StateOf(HWND hwnd) { return reinterpret_cast<Rich*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
// The style as WM_CREATE and WM_STYLECHANGED told it: asked for at every step of a change, so kept here.
DWORD Style(const Rich& e) { return e.style; }
bool MultiLine(const Rich& e) { return (Style(e) & ES_MULTILINE) != 0; }
bool ReadOnly(const Rich& e) { return (Style(e) & ES_READONLY) != 0; }
// A multi-line rich edit wraps at its width unless it has a horizontal scroll bar.
bool Wraps(const Rich& e) { return MultiLine(e) && !(Style(e) & WS_HSCROLL); }
// Asked after a call that may run foreign code. The state pointer is compared as well, because the
// handle could by then belong to another window.
bool Alive(HWND hwnd, const Rich* e) { return IsWindow(hwnd) && StateOf(hwnd) == e; }
HFONT ControlFont(const Rich& e) {
  return e.font ? e.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The client area without the margins. It never turns inside out: a client 3 wide gives left 2 and
// right max(2, 1) = 2, an empty width.
RECT Area(const Rich& e) {
  RECT r{};
  GetClientRect(e.hwnd, &r);
  r.left += kMarginX;
  r.right = std::max(r.left, r.right - kMarginX);
  r.top += kMarginY;
  r.bottom = std::max(r.top, r.bottom - kMarginY);
  return r;
}

int AreaWidth(const Rich& e) {
  const RECT a = Area(e);
  return a.right - a.left;
}

// The wrap width in the layout's terms, where -1 means that lines are not wrapped.
int WrapWidth(const Rich& e) { return Wraps(e) ? AreaWidth(e) : -1; }

// ---- fonts and advances

void DropFonts(Rich& e) {
  // Only fonts made by SlotOf are deleted; the control's own font belongs to whoever set it. The
  // slot numbers and the uniform check refer to the slots, so they are cleared along with them.
  for (FontSlot& s : e.slots)
    if (s.owned) DeleteObject(s.font);
  e.slots.clear();
  e.slotOf.clear();
  e.uniformFormats = 0;
  e.uniformSlot = -1;
}

// Reads the metrics through a borrowed device context and puts the old font back before the
// release. The lower bounds of 1 keep a line from having no height. The 256 entries of -1 mark
// advances still to be measured.
void MeasureSlot(const Rich& e, FontSlot& s) {
  HDC dc = GetDC(e.hwnd);
  HGDIOBJ old = SelectObject(dc, s.font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(e.hwnd, dc);
  s.lineHeight = std::max<int>(1, tm.tmHeight);
  s.ascent = std::max<int>(0, tm.tmAscent);
  s.avgChar = std::max<int>(1, tm.tmAveCharWidth);
  s.narrow.assign(256, -1);
}

// Maps a format to its font in three steps: by the remembered slot number, by a slot with the same
// font fields, or by making a new slot. A new slot may move the vector, so a reference from here
// holds only until the next call that could add one.
FontSlot& SlotOf(Rich& e, std::uint32_t format) {
  if (format < e.slotOf.size() && e.slotOf[format] >= 0) return e.slots[static_cast<std::size_t>(e.slotOf[format])];
  if (e.slotOf.size() <= format) e.slotOf.resize(format + 1, -1);
  const Format& f = e.runs.FormatOf(format);
  for (std::size_t i = 0; i < e.slots.size(); ++i) {
    const FontSlot& s = e.slots[i];
    if (s.height == f.height && s.bold == f.bold && s.italic == f.italic && s.face == f.face) {
      e.slotOf[format] = static_cast<int>(i);
      return e.slots[i];
    }
  }
  FontSlot s;
  s.height = f.height;
  s.bold = f.bold;
  s.italic = f.italic;
  s.face = f.face;
  LOGFONTW base{};
  GetObjectW(ControlFont(e), sizeof base, &base);
  // A format that asks for nothing beyond the control's own font borrows it instead of creating a
  // copy.
  const bool plain = f.height == 0 && f.face.empty() && f.bold == (base.lfWeight >= FW_BOLD) &&
                     f.italic == (base.lfItalic != 0);
  if (plain) {
    s.font = ControlFont(e);
  } else {
    LOGFONTW lf = base;
    // Converts to pixels at 96 to the inch: 240 becomes 240 * 96 / 1440 = 16. The negative sign
    // makes GDI take it as character height without internal leading.
    if (f.height > 0) lf.lfHeight = -MulDiv(f.height, 96, 1440);
    lf.lfWeight = f.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = f.italic ? 1 : 0;
    lf.lfUnderline = 0;  // drawn by the control, so that links and runs share one font
    if (!f.face.empty()) {
      // The name field is cleared first and at most LF_FACESIZE - 1 characters are copied, so a
      // long face name is cut and still ends in a null.
      std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), L'\0');
      std::copy_n(f.face.data(), std::min<std::size_t>(f.face.size(), LF_FACESIZE - 1), lf.lfFaceName);
    }
    s.font = CreateFontIndirectW(&lf);
    s.owned = s.font != nullptr;
    // When the font cannot be made, the control's own is drawn with instead; owned is then false,
    // so DropFonts leaves it alone.
    if (!s.font) s.font = ControlFont(e);
  }
  MeasureSlot(e, s);
  e.slots.push_back(std::move(s));
  e.slotOf[format] = static_cast<int>(e.slots.size() - 1);
  return e.slots.back();
}

// What the measure saw of a range: its advances summed, and whether it holds nothing the layout must look at
// character by character (a tab, a CR or LF, a negative advance).
struct Measured {
  // Wide enough for the sum over a long paragraph, which need not fit an int.
  long long width = 0;
  bool plain = true;
};

// The advances of text[from, to), each character measured once per font.
Measured MeasureRange(Rich& e, std::size_t from, std::size_t to) {
  const std::wstring& t = e.text.Text();
  // Writes one advance per character into adv.of, which must already have the text's length.
  // Widths come from the per-font caches, so text made of characters seen before needs no device
  // context at all.
  to = std::min(to, t.size());
  Measured seen;
  if (from >= to) return seen;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  HFONT selected = nullptr;
  const wchar_t* text = t.data();
  int* out = e.adv.of.data();
  // Gets the device context at the first unknown character only. The font it held then is
  // remembered once and selected back at the end, however many fonts were used between.
  auto measure = [&](FontSlot& s, const wchar_t* ch) {
    if (!dc) dc = GetDC(e.hwnd);
    if (selected != s.font) {
      HGDIOBJ was = SelectObject(dc, s.font);
      if (!old) old = was;
      selected = s.font;
    }
    SIZE size{};
    GetTextExtentPoint32W(dc, ch, 1, &size);
    return static_cast<int>(size.cx);
  };
  std::size_t run = e.runs.IndexAt(from);
  for (std::size_t i = from; i < to; ++run) {
    const std::size_t end = std::min(to, e.runs.RunEnd(run));
    FontSlot& s = SlotOf(e, e.runs.All()[run].format);
    int* narrow = s.narrow.data();  // the common characters by index, the rest in a map
    // A line of printable ASCII in a fixed-pitch font: one advance for all (learnt, once, by measuring them all).
    constexpr std::size_t kAsciiRun = 16;
    // The quick way for long ASCII stretches. In a fixed-pitch font, 80 characters of 8 pixels are
    // filled in as 80 equal advances and a width of 640, without a lookup for each.
    if (end - i >= kAsciiRun && s.ascii != FontSlot::kNotUniform && PrintableAscii(text + i, end - i)) {
      if (s.ascii == FontSlot::kUnknown) {
        // Marked as not uniform first and raised only if all 95 printable characters turn out
        // equally wide, so a proportional font is tried a single time.
        s.ascii = FontSlot::kNotUniform;
        for (wchar_t c = 0x20; c < 0x7F; ++c) {
          int& known = narrow[static_cast<std::size_t>(c)];
          if (known < 0) known = measure(s, &c);
        }
        const int first = narrow[0x20];
        if (first >= 0 && std::all_of(narrow + 0x21, narrow + 0x7F, [first](int w) { return w == first; }))
          s.ascii = first;
      }
      if (s.ascii >= 0) {
        std::fill(out + i, out + end, s.ascii);
        seen.width += static_cast<long long>(end - i) * s.ascii;
        i = end;
        continue;
      }
    }
    for (; i < end; ++i) {
      const wchar_t c = text[i];
      int w = 0;
      // Characters below 256 are found by index; the others go through the font's map and are
      // measured when first met.
      if (static_cast<std::uint32_t>(c) < 256) {
        int& known = narrow[static_cast<std::size_t>(c)];
        if (known < 0) known = measure(s, &text[i]);
        w = known;
      } else {
        auto it = s.wide.find(c);
        w = it != s.wide.end() ? it->second : (s.wide[c] = measure(s, &text[i]));
      }
      out[i] = w;
      seen.width += w;
      // Plain & is used instead of && so that the loop has no extra branches. The quick way above
      // needs no such test, since printable ASCII has no tabs or breaks and its advance was
      // checked to be non-negative.
      seen.plain &= (c != L'\t') & (c != L'\r') & (c != L'\n') & (w >= 0);
    }
  }
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(e.hwnd, dc);
  }
  return seen;
}

// Goes over all lines, so it is kept for full layouts and for MaxWidth when the stored width is in
// doubt.
void WidestAgain(Rich& e) {
  e.maxWidth = 0;
  for (const Line& l : e.lines) e.maxWidth = std::max(e.maxWidth, l.width);
  e.maxWidthStale = false;
}

// Everything measured and laid out anew (a new text, font or width).
void LayoutAll(Rich& e) {
  // The advances get the text's length before measuring, since MeasureRange writes into them by
  // position.
  e.adv.of.assign(e.text.Size(), 0);
  // A tab is eight average characters of the first font in use: with an average of 6, that is 48
  // pixels.
  e.adv.tabWidth = 8 * (e.slots.empty() ? SlotOf(e, e.defaultFormat).avgChar : e.slots.front().avgChar);
  MeasureRange(e, 0, e.text.Size());
  e.lines = plat::comctl::edit::Layout(e.text.Text(), e.adv, MultiLine(e), WrapWidth(e));
  WidestAgain(e);
}

// After text[from, from + removed) became inserted characters: only the change is measured and only
// the paragraphs it touched are laid out again, so an append costs the same at 100,000 lines as at ten.
void Relaid(Rich& e, std::size_t from, std::size_t removed, std::size_t inserted) {
  // Shifts the advances so that there is again one per character. Only the difference is inserted
  // or erased: when 5 characters at 10 become 2, the entries 12 to 14 go, and the two left over
  // are measured anew below.
  auto& of = e.adv.of;
  if (inserted > removed)
    of.insert(of.begin() + static_cast<std::ptrdiff_t>(from + removed), inserted - removed, 0);
  else if (removed > inserted)
    of.erase(of.begin() + static_cast<std::ptrdiff_t>(from + inserted),
             of.begin() + static_cast<std::ptrdiff_t>(from + removed));
  // Paragraphs appended after the last one (a terminal's lines): the lines before stay as they are, only
  // the last one now goes on after its break.
  const std::wstring& t = e.text.Text();
  // Example: appending a break and "def" to "abc" gives from 3 and inserted 5. The last line ends
  // at 3, its next becomes 5, and the new line runs from 5 to 8.
  if (MultiLine(e) && removed == 0 && from + inserted == t.size() && inserted >= 2 && t[from] == L'\r' &&
      t[from + 1] == L'\n' && e.lines.back().end == from) {
    // The break is measured apart from the rest, since its CR and LF would make the tail count as
    // not plain.
    MeasureRange(e, from, from + 2);
    const Measured tail = MeasureRange(e, from + 2, t.size());
    e.lines.back().next = from + 2;
    // One paragraph without tabs that fits the width is one line, as the layout would make it, without
    // going over its characters again.
    const int wrap = WrapWidth(e);
    // The bound of INT_MAX comes first because the width is narrowed to an int for the line.
    if (tail.plain && tail.width <= INT_MAX && (wrap < 0 || tail.width <= wrap)) {
      e.lines.push_back(Line{from + 2, t.size(), t.size(), static_cast<int>(tail.width)});
      e.maxWidth = std::max(e.maxWidth, e.lines.back().width);
      return;
    }
    // The layout appends to the lines, so only those from the old count on can raise the widest
    // width.
    const std::size_t old = e.lines.size();
    plat::comctl::edit::LayoutRangeInto(e.lines, t, e.adv, true, wrap, from + 2, t.size());
    for (std::size_t i = old; i < e.lines.size(); ++i) e.maxWidth = std::max(e.maxWidth, e.lines[i].width);
    return;
  }
  MeasureRange(e, from, from + inserted);
  // A single-line control has one line, so it is laid out whole; the advances outside the change
  // are reused.
  if (!MultiLine(e)) {
    e.lines = plat::comctl::edit::Layout(e.text.Text(), e.adv, false, -1);
    WidestAgain(e);
    return;
  }
  // The widest line may be among those that go (a paragraph's later lines wrap anew too): then it is
  // looked for again when asked, unless a new one is as wide.
  const auto relaid = plat::comctl::edit::Relayout(e.lines, e.text.Text(), e.adv, WrapWidth(e), from, removed, inserted);
  // Example: the widest line of 500 goes and the new ones reach 300. The stored 500 stays as an
  // upper bound and is marked stale, which spares a pass over all lines on each edit.
  if (relaid.removedWidest >= e.maxWidth && relaid.freshWidest < e.maxWidth) e.maxWidthStale = true;
  e.maxWidth = std::max(e.maxWidth, relaid.freshWidest);
}

int MaxWidth(Rich& e) {
  // The pass over all lines happens here, when the width is really needed.
  if (e.maxWidthStale) WidestAgain(e);
  return e.maxWidth;
}

// ---- lines on screen

struct LineMetrics {
  int height = 13, ascent = 10;
};

// When every format uses one font (a terminal's colours), every line has its metrics.
const FontSlot* UniformSlot(Rich& e) {
  // Only formats added since the last check are looked at. DropFonts sets the count back to 0, so
  // a new control font has them all checked again.
  if (e.uniformFormats != e.runs.FormatCount()) {
    // Called for its side effect: each format gets its slot, and a single slot in the end means a
    // single font.
    for (std::size_t id = e.uniformFormats; id < e.runs.FormatCount(); ++id) SlotOf(e, static_cast<std::uint32_t>(id));
    e.uniformFormats = e.runs.FormatCount();
    e.uniformSlot = e.slots.size() == 1 ? 0 : -1;
  }
  return e.uniformSlot >= 0 ? &e.slots[static_cast<std::size_t>(e.uniformSlot)] : nullptr;
}

LineMetrics MetricsOf(Rich& e, std::size_t index) {
  if (const FontSlot* one = UniformSlot(e)) return LineMetrics{one->lineHeight, one->ascent};
  const Line& l = e.lines[index];
  // Takes the largest ascent and height among the runs on the line, so that text of different
  // sizes shares one baseline and fits the line.
  LineMetrics m{0, 0};
  std::size_t run = e.runs.IndexAt(l.start);
  // An empty line still looks one position ahead, so that the run at its start gives it a height.
  const std::size_t end = std::max(l.end, l.start + 1);
  for (; run < e.runs.All().size() && e.runs.All()[run].start < end; ++run) {
    const FontSlot& s = SlotOf(e, e.runs.All()[run].format);
    m.ascent = std::max(m.ascent, s.ascent);
    m.height = std::max(m.height, s.lineHeight);
  }
  if (m.height == 0) {
    const FontSlot& s = SlotOf(e, e.runs.FormatAt(l.start));
    m = LineMetrics{s.lineHeight, s.ascent};
  }
  return m;
}

// How many lines from first fit wholly in the area (at least one).
std::size_t LinesFitting(Rich& e, std::size_t first) {
  const RECT a = Area(e);
  // Example: lines of 13 in an area of 40 add up to 39 for three, so the answer is 3. A line
  // taller than the area still counts as one, which keeps page moves from standing still.
  int y = a.top;
  std::size_t n = 0;
  for (std::size_t i = first; i < e.lines.size(); ++i) {
    y += MetricsOf(e, i).height;
    if (y > a.bottom) break;
    ++n;
  }
  return std::max<std::size_t>(1, n);
}

// The first line of the last page: the lines from there to the end fill the area.
std::size_t LastTop(Rich& e, std::size_t bottomLine) {
  const RECT a = Area(e);
  int room = a.bottom - a.top - MetricsOf(e, bottomLine).height;
  std::size_t top = bottomLine;
  while (top > 0) {
    const int h = MetricsOf(e, top - 1).height;
    if (room < h) break;
    room -= h;
    --top;
  }
  return top;
}

int LineX(const Rich& e, const Line& l) {
  const int room = AreaWidth(e);
  // A line that fills the area or is wider begins at 0, where scrolling can reach its start.
  // Otherwise a centred line of 60 in a room of 100 begins at 20.
  if (l.width >= room) return 0;
  const DWORD align = Style(e) & (ES_CENTER | ES_RIGHT);
  if (align == ES_RIGHT) return room - l.width;
  if (align == ES_CENTER) return (room - l.width) / 2;
  return 0;
}

std::size_t CaretLine(const Rich& e) { return plat::comctl::edit::LineOf(e.lines, e.text.Caret()); }

// Measured from the left of the text area, without the margin and before the horizontal scroll;
// PlaceCaret applies both.
int CaretX(const Rich& e) {
  const Line& l = e.lines[CaretLine(e)];
  return LineX(e, l) + plat::comctl::edit::XOf(e.text.Text(), e.adv, l, e.text.Caret());
}

// The top of a line in client coordinates (only lines from the top line on are asked for).
int LineTop(Rich& e, std::size_t index) {
  // Adds up heights from the top line, which is why its cost depends on the lines in view and not
  // on the length of the text.
  int y = Area(e).top;
  for (std::size_t i = e.topLine; i < index && i < e.lines.size(); ++i) y += MetricsOf(e, i).height;
  return y;
}

void ClampScroll(Rich& e) {
  if (e.lines.empty()) e.lines.push_back(Line{});
  // Stops scrolling at the last full page, so no empty space opens below the text while there are
  // lines above to fill it.
  e.topLine = std::min(e.topLine, LastTop(e, e.lines.size() - 1));
  // A wrapped text has nothing to scroll sideways. Otherwise the extra pixel in the limit leaves
  // room for the caret after the last character of the widest line.
  if (Wraps(e)) e.xOffset = 0;
  else e.xOffset = std::clamp(e.xOffset, 0, std::max(0, MaxWidth(e) + 1 - AreaWidth(e)));
}

void UpdateBars(Rich& e) {
  if (e.inBars) return;
  e.inBars = true;
  const DWORD style = Style(e);
  if (style & WS_VSCROLL) {
    // The range ends at the last line's index and the page is the number of lines that fit, so 100
    // lines with 10 in view let the thumb reach 99 - 10 + 1 = 90.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0,
                  static_cast<int>(e.lines.size()) - 1, static_cast<UINT>(LinesFitting(e, e.topLine)),
                  static_cast<int>(e.topLine), 0};
    SetScrollInfo(e.hwnd, SB_VERT, &si, TRUE);
  }
  if (style & WS_HSCROLL) {
    // The range from 0 to the widest width, less the page, ends at the same offset that
    // ClampScroll allows.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, MaxWidth(e),
                  static_cast<UINT>(std::max(1, AreaWidth(e))), e.xOffset, 0};
    SetScrollInfo(e.hwnd, SB_HORZ, &si, TRUE);
  }
  e.inBars = false;
}

void PlaceCaret(Rich& e) {
  if (!e.focus) return;
  const std::size_t line = CaretLine(e);
  const RECT a = Area(e);
  // The system caret cannot be left out of view by a flag here, so it is parked just below or just
  // above the area when its line is scrolled away. A line only partly visible at the bottom still
  // gets its true place.
  int y = a.bottom + 1;  // below the area: hidden
  if (line < e.topLine) y = a.top - MetricsOf(e, line).height - 1;
  else if (line - e.topLine <= LinesFitting(e, e.topLine)) y = LineTop(e, line);
  SetCaretPos(a.left + CaretX(e) - e.xOffset, y);
}

void ScrollToCaret(Rich& e) {
  // With redrawing off the wish is only noted; WM_SETREDRAW carries it out, so many appends in a
  // row cost one scroll.
  if (!e.redraw) {
    e.pendingScroll = true;
    return;
  }
  const std::size_t line = CaretLine(e);
  // A line above the view becomes the top line; one below becomes the last that fits. A line
  // already in view does not move the text.
  if (line < e.topLine) e.topLine = line;
  else if (line >= e.topLine + LinesFitting(e, e.topLine)) e.topLine = LastTop(e, line);
  if (!Wraps(e)) {
    // Jumps a quarter of the width further than needed, so that typing at the edge does not scroll
    // at each character. With a width of 200 and no offset, a caret at 210 sets the offset to 61
    // and shows at 149.
    const int w = std::max(1, AreaWidth(e));
    const int x = CaretX(e);
    if (x < e.xOffset) e.xOffset = std::max(0, x - w / 4);
    else if (x >= e.xOffset + w) e.xOffset = x - w + 1 + w / 4;
  }
  ClampScroll(e);
}

void Refresh(Rich& e) {
  // While redrawing is off nothing is clamped or shown; turning it on calls this again.
  if (!e.redraw) {
    e.viewStale = true;
    return;
  }
  e.viewStale = false;
  // The order matters: the bars report the clamped position, and the caret is placed for the final
  // scroll.
  ClampScroll(e);
  UpdateBars(e);
  InvalidateRect(e.hwnd, nullptr, TRUE);
  PlaceCaret(e);
}

// ---- notifications (each only when its bit of the event mask is set); false when the control went

// Who hears of a change: looked up once for the notifications of one change, not once for each.
struct Listener {
  HWND parent = nullptr;
  UINT_PTR id = 0;
};

Listener ListenerOf(const Rich& e) {
  // Without a parent the id is 0 and the senders leave the message out.
  HWND parent = GetParent(e.hwnd);
  return Listener{parent, parent ? static_cast<UINT_PTR>(GetDlgCtrlID(e.hwnd)) : 0};
}

bool Command(Rich& e, const Listener& to, UINT code, DWORD bit) {
  if (!(e.eventMask & bit) || !to.parent) return true;
  // The flag is copied to the stack because the receiver may destroy the control, and e with it;
  // the copy is still readable afterwards. On false the caller must not touch e again.
  const std::shared_ptr<bool> alive = e.alive;
  SendMessageW(to.parent, WM_COMMAND, MAKEWPARAM(to.id & 0xFFFF, code), reinterpret_cast<LPARAM>(e.hwnd));
  return *alive;
}

// Looks the parent up only when the event bit is set. It answers true when nothing was sent, as
// nothing can have happened to the control.
bool Command(Rich& e, UINT code, DWORD bit) { return !(e.eventMask & bit) || Command(e, ListenerOf(e), code, bit); }

// Hands back the parent's answer, or 0 without a parent. It does not say whether the control
// survived; callers that go on must find that out themselves.
LRESULT Notify(Rich& e, const Listener& to, NMHDR& header, UINT code) {
  header.hwndFrom = e.hwnd;
  header.idFrom = to.id;
  header.code = code;
  return to.parent ? SendMessageW(to.parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

LRESULT Notify(Rich& e, NMHDR& header, UINT code) { return Notify(e, ListenerOf(e), header, code); }

bool SelectionTold(Rich& e, const Listener* to = nullptr) {
  const CHARRANGE now{static_cast<LONG>(e.text.SelMin()), static_cast<LONG>(e.text.SelMax())};
  // Compared with what was last told, so a change that ends with the same selection sends nothing.
  if (now.cpMin == e.told.cpMin && now.cpMax == e.told.cpMax) return true;
  // Recorded before the message goes out and also when the event is off. A handler that moves the
  // selection is thus compared with the new state, and turning the event on later does not report
  // an old move.
  e.told = now;
  if (!(e.eventMask & ENM_SELCHANGE)) return true;
  const std::shared_ptr<bool> alive = e.alive;
  SELCHANGE sc{};
  sc.chrg = now;
  sc.seltyp = now.cpMin == now.cpMax ? SEL_EMPTY : SEL_TEXT;
  Notify(e, to ? *to : ListenerOf(e), sc.nmhdr, EN_SELCHANGE);
  return *alive;
}

// After the text changed: EN_UPDATE, the new picture, EN_CHANGE, EN_SELCHANGE. False when the control went.
bool TextChanged(Rich& e, bool scroll) {
  if (scroll) ScrollToCaret(e);
  // Editing ends a run of vertical moves, so the next Up or Down takes its column from the new
  // caret.
  e.goalX = -1;
  // Scroll position, bars and caret are settled before the parent hears of the change, so a
  // handler that asks for them gets current answers.
  Refresh(e);
  // The parent is looked up only if one of the three events could be sent.
  const Listener to = e.eventMask & (ENM_UPDATE | ENM_CHANGE | ENM_SELCHANGE) ? ListenerOf(e) : Listener{};
  if (!Command(e, to, EN_UPDATE, ENM_UPDATE)) return false;
  if (!Command(e, to, EN_CHANGE, ENM_CHANGE)) return false;
  if (!SelectionTold(e, &to)) return false;
  // The handlers may have changed the focus or the selection, so the caret is placed once more.
  PlaceCaret(e);
  return true;
}

void Select(Rich& e, std::size_t anchor, std::size_t caret) {
  const std::size_t a = e.text.Anchor(), c = e.text.Caret();
  e.text.Select(anchor, caret);
  // A format chosen for an empty selection belongs to that place and is forgotten when the caret
  // moves. Setting the same selection again keeps it.
  if (e.text.Anchor() != a || e.text.Caret() != c) e.insertFormat.reset();
}

void SelectionMoved(Rich& e) {
  // The notification comes last because the control may be gone after it; callers that continue
  // check Alive first.
  ScrollToCaret(e);
  Refresh(e);
  SelectionTold(e);
}

// ---- changes of the text

// The format of what is inserted at the selection.
std::uint32_t InsertionFormat(const Rich& e) {
  // A format set for the empty selection comes first. Then a selection, or a caret at the very
  // start, takes the format of the character there, and otherwise that of the character before:
  // typing at the end of a bold word stays bold.
  if (e.insertFormat) return *e.insertFormat;
  if (e.text.Size() == 0) return e.runs.All().front().format;
  const std::size_t at = e.text.SelMin();
  if (e.text.HasSelection() || at == 0) return e.runs.FormatAt(at);
  return e.runs.FormatAt(at - 1);
}

// [from, from + removed) becomes styled text (runs of interned formats); the caret goes after it.
void Splice(Rich& e, std::size_t from, std::size_t removed, const std::wstring& text, const std::vector<Run>& runs) {
  e.text.Select(from, from + removed);
  // Read back from the selection, so that the runs and the layout work with the range the text
  // really took.
  from = e.text.SelMin();
  removed = e.text.SelMax() - from;
  if (!e.text.Replace(text, Change::Other)) return;
  e.text.EmptyUndo();  // no Part undoes a rich edit: nothing is kept
  // The runs are replaced before Relaid, which looks up each character's font through them.
  e.runs.Splice(from, removed, runs, text.size());
  e.insertFormat.reset();
  e.modified = true;
  Relaid(e, from, removed, text.size());
}

// The whole text anew, in the default format unless runs say otherwise.
void Reset(Rich& e, std::wstring text, const std::vector<Run>* runs = nullptr) {
  // The length is taken before the text is moved away.
  const std::size_t n = text.size();
  e.text.SetText(std::move(text));
  // Everything starts in the default format, and given runs are laid over it. An empty list
  // therefore leaves plain text in the default format.
  e.runs.Reset(n, e.defaultFormat);
  if (runs && !runs->empty()) e.runs.Splice(0, n, *runs, n);
  e.insertFormat.reset();
  e.xOffset = 0;
  e.topLine = 0;
  // Measures and lays out but tells nobody; the callers follow up with TextChanged. WM_CREATE does
  // not, as nothing changed for the parent yet.
  LayoutAll(e);
}

// A Styled numbers its formats in its own table. Each run is given the matching id in the
// control's table, so that its format can be found there once the Styled is gone.
std::vector<Run> Intern(Rich& e, const Styled& s) {
  std::vector<Run> runs;
  runs.reserve(s.runs.size());
  for (const Run& r : s.runs) runs.push_back(Run{r.start, e.runs.Intern(s.formats[r.format])});
  return runs;
}

// What the user types or pastes and EM_REPLACESEL: read-only refuses (unless forced), the limit cuts,
// a single line keeps its first line. False when nothing changed.
bool UserReplace(Rich& e, std::wstring_view given, bool force = false) {
  if (ReadOnly(e) && !force) return false;
  // Copied only when it changes (most appends are taken as they come).
  std::wstring normalized;
  std::wstring_view insert = given;
  // The view now points into the local string, which lives until the end of the function; text
  // without lone breaks is used in place.
  if (plat::comctl::rich::HasLoneBreak(insert)) insert = normalized = plat::comctl::rich::NormalizeBreaks(insert);
  if (!MultiLine(e)) {
    const std::size_t br = insert.find(L"\r\n");
    if (br != std::wstring::npos) insert = insert.substr(0, br);
  }
  // The selection is about to go and does not count: with a limit of 10, a text of 8 and 3
  // selected, 5 are kept and 5 may come in. A text already over the limit leaves a room of 0, not
  // a wrapped huge number.
  const std::size_t kept = e.text.Size() - (e.text.SelMax() - e.text.SelMin());
  const std::size_t room = e.limit > kept ? e.limit - kept : 0;
  if (insert.size() > room) {
    std::size_t n = room;
    // Here n is smaller than the length of the insertion, so looking at the character after the
    // cut stays inside it.
    if (n > 0 && insert[n - 1] == L'\r' && insert[n] == L'\n') --n;  // never half a break
    insert = insert.substr(0, n);
  }
  // An empty insertion over a selection is a deletion, which is how Erase works; without a
  // selection there is nothing to do.
  if (insert.empty() && !e.text.HasSelection()) return false;
  // Format and range are read before the text is replaced, because replacing moves the selection
  // they come from.
  const std::uint32_t format = InsertionFormat(e);
  const std::size_t from = e.text.SelMin(), removed = e.text.SelMax() - from;
  if (!e.text.Replace(insert, Change::Other)) return false;
  e.text.EmptyUndo();
  e.runs.Splice(from, removed, insert.size(), format);
  e.insertFormat.reset();
  e.modified = true;
  Relaid(e, from, removed, insert.size());
  return true;
}

void Copy(Rich& e) {
  // Without a selection the clipboard keeps what it had.
  if (e.text.HasSelection()) plat::comctl::detail::PutClipboardText(e.hwnd, e.text.Selected());
}

void Paste(Rich& e) {
  // Read-only, the limit and the breaks are handled by UserReplace; the parent is told only when
  // something really changed.
  if (UserReplace(e, plat::comctl::detail::ClipboardText(e.hwnd))) TextChanged(e, true);
}

void Erase(Rich& e) {
  if (UserReplace(e, std::wstring())) TextChanged(e, true);
}

void Cut(Rich& e) {
  // Checked before copying, so a cut in a read-only control leaves the clipboard alone too.
  if (ReadOnly(e) || !e.text.HasSelection()) return;
  Copy(e);
  Erase(e);
}

// ---- formats

void SetFormat(Rich& e, WPARAM which, const CHARFORMATW* cf) {
  // These fields can change how wide or tall characters are. Colour and underline cannot, so they
  // only need a repaint.
  const DWORD resizing = CFM_SIZE | CFM_FACE | CFM_BOLD | CFM_WEIGHT | CFM_ITALIC;
  const bool measure = (cf->dwMask & resizing) != 0;
  auto restyled = [&](std::size_t from, std::size_t to) {
    // Passing the same count as removed and inserted makes Relaid measure the range again without
    // shifting what follows.
    e.runs.Restyle(from, to, *cf);
    if (measure && to > from) Relaid(e, from, to - from, to - from);
    Refresh(e);
  };
  if (which & SCF_ALL) {
    // Without characters there is nothing to restyle, so the format is put on the empty text's
    // run, where InsertionFormat finds it for the first insertion.
    if (e.text.Size() == 0) {
      const std::uint32_t f = e.runs.Applied(e.runs.All().front().format, *cf);
      e.runs.Reset(0, f);
    }
    restyled(0, e.text.Size());
  } else if (which & SCF_SELECTION) {
    if (!e.text.HasSelection()) {
      // Nothing on screen changes: the format waits for the next insertion. It builds on a format
      // already waiting, so setting bold and then italic gives both.
      e.insertFormat = e.runs.Applied(InsertionFormat(e), *cf);
      return;
    }
    restyled(e.text.SelMin(), e.text.SelMax());
  } else {
    e.defaultFormat = e.runs.Applied(e.defaultFormat, *cf);
    // An empty text takes the new default at once, while a text with characters keeps the formats
    // it has.
    if (e.text.Size() == 0) e.runs.Reset(0, e.defaultFormat);
    if (measure) LayoutAll(e);
    Refresh(e);
  }
}

void GetFormat(const Rich& e, WPARAM which, CHARFORMATW* out) {
  CHARFORMAT2W all{};
  if (which == SCF_DEFAULT) {
    plat::comctl::rich::Describe(e.runs.FormatOf(e.defaultFormat), all);
  } else {
    // The first character of the selection is the reference the other runs are compared with;
    // without a selection it is the format the next typed character would get.
    const std::uint32_t first = e.text.HasSelection() ? e.runs.FormatAt(e.text.SelMin()) : InsertionFormat(e);
    const Format& f = e.runs.FormatOf(first);
    plat::comctl::rich::Describe(f, all);
    // Links are found in the text when it is drawn and are not kept in the formats, so no answer
    // is given about them.
    all.dwMask &= ~CFM_LINK;
    // A field that differs within the selection is left out of the mask.
    for (std::size_t i = e.runs.IndexAt(e.text.SelMin());
         e.text.HasSelection() && i < e.runs.All().size() && e.runs.All()[i].start < e.text.SelMax(); ++i) {
      // Example: a selection over a bold and a plain run of the same size loses CFM_BOLD from the
      // mask and keeps CFM_SIZE.
      const Format& g = e.runs.FormatOf(e.runs.All()[i].format);
      if (g.autoColor != f.autoColor || g.color != f.color) all.dwMask &= ~CFM_COLOR;
      if (g.bold != f.bold) all.dwMask &= ~CFM_BOLD;
      if (g.italic != f.italic) all.dwMask &= ~CFM_ITALIC;
      if (g.underline != f.underline) all.dwMask &= ~CFM_UNDERLINE;
      if (g.height != f.height) all.dwMask &= ~CFM_SIZE;
      if (g.face != f.face) all.dwMask &= ~CFM_FACE;
      if (g.autoBack != f.autoBack || g.back != f.back) all.dwMask &= ~CFM_BACKCOLOR;
    }
  }
  // Callers may pass the short or the long structure. The long one is filled and only as much as
  // the caller has is copied; its cbSize is put in first because the copy overwrites that field.
  const UINT size = std::min<UINT>(out->cbSize, sizeof(CHARFORMAT2W));
  all.cbSize = out->cbSize;
  std::memcpy(static_cast<void*>(out), &all, size);
}

// ---- painting

struct Segment {
  std::size_t from, to;
};

// Draws [a, b) of one line. The range must have one format, one selection state and one link state
// throughout, since they are looked up or passed once; the cuts made by Paint see to that.
void DrawSegment(Rich& e, HDC dc, const Line& l, std::size_t a, std::size_t b, int left, int y, int ascent,
                 int lineHeight, const RECT& clip, bool selected, bool link) {
  const std::wstring& t = e.text.Text();
  const Format& f = e.runs.FormatOf(e.runs.FormatAt(a));
  const FontSlot& s = SlotOf(e, e.runs.FormatAt(a));
  int x = plat::comctl::edit::XOf(t, e.adv, l, a);
  const int x0 = x;
  std::wstring run(t, a, b - a);
  std::vector<INT> dx(run.size(), 0);
  for (std::size_t i = a; i < b; ++i) {
    // The advance is asked for together with the current x, because a tab's width depends on where
    // it starts.
    const int w = e.adv.At(t, i, x);
    dx[i - a] = w;
    x += w;
    // A tab is drawn as a blank with the tab's full advance, so no glyph for the control character
    // appears.
    if (run[i - a] == L'\t') run[i - a] = L' ';
  }
  // Held to the text area on both sides, so that backgrounds and underlines of a scrolled line do
  // not run into the margins.
  RECT box{std::max<LONG>(left + x0, clip.left), y, std::min<LONG>(left + x, clip.right), y + lineHeight};
  // The selection's background hides the format's own. With an automatic background nothing is
  // filled, as Paint has already coloured the whole client area.
  if (selected) FillRect(dc, &box, GetSysColorBrush(COLOR_HIGHLIGHT));
  else if (!f.autoBack && box.right > box.left) {
    HBRUSH brush = CreateSolidBrush(f.back);
    FillRect(dc, &box, brush);
    DeleteObject(brush);
  }
  // The selection colour wins over the link colour, and that over the format's own.
  const COLORREF color = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                         : link   ? kLinkColor
                         : f.autoColor ? GetSysColor(COLOR_WINDOWTEXT)
                                       : f.color;
  SetTextColor(dc, color);
  // Not selected back here; Paint restores the font it found after the last line.
  SelectObject(dc, s.font);
  const int baseline = y + ascent;
  // Lowers a smaller font onto the shared baseline: with a line ascent of 16 and a font ascent of
  // 10, its text starts 6 pixels below the line's top.
  ExtTextOutW(dc, left + x0, baseline - s.ascent, ETO_CLIPPED, &clip, run.c_str(), static_cast<UINT>(run.size()),
              dx.data());
  if ((f.underline || link) && box.right > box.left) {
    // Drawn by hand, one pixel high, one below the baseline, because the fonts are made without
    // underline.
    RECT under{box.left, baseline + 1, box.right, baseline + 2};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &under, brush);
    DeleteObject(brush);
  }
}

void Paint(Rich& e, HDC dc) {
  RECT client{};
  GetClientRect(e.hwnd, &client);
  // A background set by EM_SETBKGNDCOLOR is used as it is; the system one also shows whether the
  // control is enabled.
  const COLORREF back = e.systemBack ? GetSysColor(IsWindowEnabled(e.hwnd) ? COLOR_WINDOW : COLOR_BTNFACE) : e.back;
  HBRUSH brush = CreateSolidBrush(back);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(e));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const RECT a = Area(e);
  // Cuts the text at the side margins but not at the top and bottom, so a partly visible last line
  // still reaches the window's edge.
  const RECT clip{a.left, client.top, a.right, client.bottom};
  const std::wstring& t = e.text.Text();
  // Without the focus the selection stays invisible unless ES_NOHIDESEL is set.
  const bool showSel = e.text.HasSelection() && (e.focus || (Style(e) & ES_NOHIDESEL));
  const std::size_t s0 = e.text.SelMin(), s1 = e.text.SelMax();
  int y = a.top;
  std::vector<std::size_t> cuts;
  // Starts at the top line and stops at the first line below the client area, so a long text costs
  // no more than a short one.
  for (std::size_t i = e.topLine; i < e.lines.size() && y < client.bottom; ++i) {
    const Line& l = e.lines[i];
    const LineMetrics m = MetricsOf(e, i);
    const int left = a.left + LineX(e, l) - e.xOffset;
    // The line breaks where the format, the selection or a link begins or ends.
    cuts.assign({l.start, l.end});
    for (std::size_t r = e.runs.IndexAt(l.start); r < e.runs.All().size() && e.runs.All()[r].start < l.end; ++r)
      cuts.push_back(std::max(l.start, e.runs.All()[r].start));
    if (showSel) {
      cuts.push_back(std::clamp(s0, l.start, l.end));
      cuts.push_back(std::clamp(s1, l.start, l.end));
    }
    std::vector<LinkRange> links;
    // A link may go on past the wrapped line, which is why its ends are clamped to the line before
    // they become cuts.
    if (e.autoUrl && l.end > l.start) links = plat::comctl::FindLinks(t, l.start, l.end);
    for (const LinkRange& k : links) {
      cuts.push_back(std::clamp(k.from, l.start, l.end));
      cuts.push_back(std::clamp(k.to, l.start, l.end));
    }
    // Sorted and without doubles, neighbouring cuts enclose the segments. A line from 10 to 30
    // with a format beginning at 18 and a selection from 15 to 25 gives 10, 15, 18, 25, 30: four
    // segments. An empty line leaves a single cut and draws nothing.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::size_t from = cuts[c], to = cuts[c + 1];
      // The selection's ends are cuts themselves, so a segment lies wholly inside or wholly
      // outside it.
      const bool selected = showSel && from >= s0 && to <= s1;
      const bool link = std::any_of(links.begin(), links.end(), [&](const LinkRange& k) { return from >= k.from && to <= k.to; });
      DrawSegment(e, dc, l, from, to, left, y, m.ascent, m.height, clip, selected, link);
    }
    y += m.height;
  }
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

// ---- input

std::size_t LineAtY(Rich& e, int y) {
  const RECT a = Area(e);
  // Above the area the line before the top is answered, so dragging the mouse upwards out of the
  // control scrolls a line at a time. Below the last line it is the last one.
  if (y < a.top) return e.topLine > 0 ? e.topLine - 1 : 0;
  int top = a.top;
  for (std::size_t i = e.topLine; i < e.lines.size(); ++i) {
    top += MetricsOf(e, i).height;
    if (y < top) return i;
  }
  return e.lines.size() - 1;
}

std::size_t PosFromPoint(Rich& e, POINT p) {
  const RECT a = Area(e);
  const Line& l = e.lines[LineAtY(e, p.y)];
  // Turns the client x into the line's own: the margin off, the scroll offset on, and the start of
  // an aligned line off.
  return plat::comctl::edit::PosAtX(e.text.Text(), e.adv, l, p.x - a.left + e.xOffset - LineX(e, l));
}

// The link under a client point, when detection is on and the point is over a link's characters.
std::optional<LinkRange> LinkAt(Rich& e, POINT p) {
  if (!e.autoUrl) return std::nullopt;
  const RECT a = Area(e);
  const std::size_t index = LineAtY(e, p.y);
  // LineAtY answers the nearest line even for a point above or below the text, so such points are
  // refused here.
  if (p.y < a.top || p.y >= LineTop(e, index) + MetricsOf(e, index).height) return std::nullopt;
  const Line& l = e.lines[index];
  const int x = p.x - a.left + e.xOffset - LineX(e, l);
  // The empty space to the right of a line's end belongs to no character, even when the line ends
  // in a link.
  if (x < 0 || x >= l.width) return std::nullopt;
  // The character under x, not the boundary nearest to it.
  int at = 0;
  std::size_t pos = l.start;
  for (; pos < l.end; ++pos) {
    // With two characters of 8 pixels, x = 7 is still on the first one, although the boundary
    // after it is nearer.
    const int w = e.adv.At(e.text.Text(), pos, at);
    if (x < at + w) break;
    at += w;
  }
  if (pos >= l.end) return std::nullopt;
  for (const LinkRange& k : plat::comctl::FindLinks(e.text.Text(), pos, pos + 1))
    if (pos >= k.from && pos < k.to) return k;
  return std::nullopt;
}

// EN_LINK for a mouse message over a link; true when the parent took the message.
bool OfferLink(Rich& e, UINT message, WPARAM wParam, LPARAM lParam) {
  // Tested first, as searching for links costs time on each mouse move.
  if (!(e.eventMask & ENM_LINK)) return false;
  const auto link = LinkAt(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  if (!link) return false;
  ENLINK el{};
  el.msg = message;
  el.wParam = wParam;
  el.lParam = lParam;
  el.chrg = CHARRANGE{static_cast<LONG>(link->from), static_cast<LONG>(link->to)};
  // The parent's handler may have destroyed the control, so callers that continue check Alive.
  return Notify(e, el.nmhdr, EN_LINK) != 0;
}

// The high bit of the key state means held down, which makes the value negative.
bool KeyDown(int vk) { return GetKeyState(vk) < 0; }

void MoveTo(Rich& e, std::size_t pos, bool extend, bool keepGoal = false) {
  const int goal = e.goalX;
  // Extending keeps the anchor and moves only the caret; otherwise both go to the new place and
  // the selection is empty.
  Select(e, extend ? e.text.Anchor() : pos, pos);
  // Set before SelectionMoved, after which the control may no longer exist.
  e.goalX = keepGoal ? goal : -1;
  SelectionMoved(e);
}

void VerticalMove(Rich& e, long long lines, bool extend) {
  if (!MultiLine(e)) return;
  // Only the first of several vertical moves takes the column. With a caret at 120, moving down
  // over a line of 40 and on to a long one brings it back to 120.
  if (e.goalX < 0) e.goalX = CaretX(e);
  // Clamped to the first and last line, so a page move near the end goes to the last line instead
  // of failing.
  const long long to = std::clamp<long long>(static_cast<long long>(CaretLine(e)) + lines, 0,
                                             static_cast<long long>(e.lines.size()) - 1);
  const Line& l = e.lines[static_cast<std::size_t>(to)];
  // The goal includes the alignment of the line it came from, so the start of the target line is
  // taken off.
  MoveTo(e, plat::comctl::edit::PosAtX(e.text.Text(), e.adv, l, e.goalX - LineX(e, l)), extend, true);
}

// Answers true when the key was used up, and also when it had no effect, as Delete in a read-only
// control; only unknown keys go on to the default procedure.
bool OnKey(Rich& e, WPARAM vk) {
  const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
  const std::size_t caret = e.text.Caret();
  const Line line = e.lines[CaretLine(e)];
  const auto page = static_cast<long long>(LinesFitting(e, e.topLine));
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT: {
      const bool left = vk == VK_LEFT;
      // A plain arrow drops the selection and goes to its edge on that side instead of moving one
      // character from the caret.
      if (e.text.HasSelection() && !shift && !ctrl) MoveTo(e, left ? e.text.SelMin() : e.text.SelMax(), false);
      else if (ctrl) MoveTo(e, left ? e.text.WordLeft(caret) : e.text.WordRight(caret), shift);
      else MoveTo(e, left ? e.text.Prev(caret) : e.text.Next(caret), shift);
      return true;
    }
    case VK_HOME:
      // Home and End work on the line as wrapped on screen, and with Ctrl on the whole text.
      MoveTo(e, ctrl ? 0 : line.start, shift);
      return true;
    case VK_END:
      MoveTo(e, ctrl ? e.text.Size() : line.end, shift);
      return true;
    case VK_UP:
    case VK_DOWN:
      VerticalMove(e, vk == VK_UP ? -1 : 1, shift);
      return true;
    case VK_PRIOR:
    case VK_NEXT:
      VerticalMove(e, vk == VK_PRIOR ? -page : page, shift);
      return true;
    case VK_DELETE:
      if (shift) {
        Cut(e);
      } else if (!ReadOnly(e)) {
        // Deleting without a selection first selects what is to go. At the end of the text Next
        // leaves nothing selected, and the check below ends it there.
        if (!e.text.HasSelection()) Select(e, caret, ctrl ? e.text.WordRight(caret) : e.text.Next(caret));
        if (e.text.HasSelection()) Erase(e);
      }
      return true;
    case VK_INSERT:
      if (ctrl) Copy(e);
      else if (shift) Paste(e);
      return true;
    default:
      return false;
  }
}

void OnChar(Rich& e, WPARAM wParam) {
  const auto ch = static_cast<wchar_t>(wParam);
  // Ctrl with a letter arrives as a control character: A as 1, C as 3, V as 0x16, X as 0x18.
  switch (ch) {
    case 0x01:  // Ctrl+A
      Select(e, 0, e.text.Size());
      SelectionMoved(e);
      return;
    case 0x03:  // Ctrl+C
      Copy(e);
      return;
    case 0x16:  // Ctrl+V
      Paste(e);
      return;
    case 0x18:  // Ctrl+X
      Cut(e);
      return;
    case L'\b':
      if (ReadOnly(e)) return;
      if (!e.text.HasSelection()) {
        if (e.text.Caret() == 0) return;
        // How far back this reaches is left to Prev; a caret at 0 was turned away above, so there
        // is something to select.
        Select(e, e.text.Prev(e.text.Caret()), e.text.Caret());
      }
      Erase(e);
      return;
    case L'\r':
      // Enter is stored as CR and LF, the form the other inputs are brought to. A single-line
      // control ignores it.
      if (MultiLine(e) && UserReplace(e, L"\r\n")) TextChanged(e, true);
      return;
    case L'\t':
      if (MultiLine(e) && UserReplace(e, L"\t")) TextChanged(e, true);
      return;
    default:
      break;
  }
  // Drops the control characters not handled above, among them 0x7F, which Ctrl+Backspace sends.
  if (ch < L' ' || ch == 0x7F) return;
  // Applies to typed characters only; pasted text does not come this way.
  if ((Style(e) & ES_NUMBER) && !(ch >= L'0' && ch <= L'9')) return;
  if (UserReplace(e, std::wstring(1, ch))) TextChanged(e, true);
}

// ---- messages with records

LRESULT GetTextRange(const Rich& e, TEXTRANGEW* range) {
  if (!range || !range->lpstrText) return 0;
  const auto n = static_cast<long long>(e.text.Size());
  // The ends are brought into the text, and a negative end means the end of the text, so 0 and -1
  // ask for all of it. The caller's buffer must hold the range and a terminating null, since its
  // size is not passed.
  const long long from = std::clamp<long long>(range->chrg.cpMin, 0, n);
  const long long to = range->chrg.cpMax < 0 ? n : std::min<long long>(range->chrg.cpMax, n);
  if (to <= from) {
    range->lpstrText[0] = 0;
    return 0;
  }
  std::copy_n(e.text.Text().data() + from, to - from, range->lpstrText);
  range->lpstrText[to - from] = 0;
  return static_cast<LRESULT>(to - from);
}

void SetSelection(Rich& e, long long start, long long end) {
  const auto n = static_cast<long long>(e.text.Size());
  if (start < 0) {
    // Both ends go to the caret, which drops the selection without moving.
    Select(e, e.text.Caret(), e.text.Caret());  // no selection; the caret stays
  } else {
    // Negative and too large values both become the end of the text, so 0 and -1 select
    // everything. The first value is the anchor and the second the caret, so 5 and 2 leave the
    // caret at 2.
    auto clampPos = [&](long long v) { return static_cast<std::size_t>(v < 0 || v > n ? n : v); };
    Select(e, clampPos(start), clampPos(end));
  }
  e.goalX = -1;
  SelectionMoved(e);
}

// The bytes of a stream: asked for in chunks, never more than the callback was offered; stops at the end,
// at an error (kept in dwError) or once most bytes came.
std::string ReadStream(EDITSTREAM& es, std::size_t most) {
  std::string bytes;
  std::vector<BYTE> chunk(kStreamChunk);
  es.dwError = 0;
  while (bytes.size() < most) {
    // The last request shrinks to what is still wanted, so the result does not exceed the given
    // most.
    const auto ask = static_cast<LONG>(std::min<std::size_t>(kStreamChunk, most - bytes.size()));
    LONG got = 0;
    const DWORD error = es.pfnCallback(es.dwCookie, chunk.data(), ask, &got);
    if (error != 0) {
      // The bytes received before the error are kept and returned.
      es.dwError = error;
      break;
    }
    if (got < 0 || got > ask) {
      es.dwError = kStreamErrorOverrun;  // what it claims to have written is not in the buffer it had
      break;
    }
    // No error and no bytes is the callback's way to say that the stream has ended.
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(got));
  }
  return bytes;
}

LRESULT StreamIn(Rich& e, WPARAM flags, EDITSTREAM* es) {
  if (!es || !es->pfnCallback) return 0;
  const bool selection = (flags & SFF_SELECTION) != 0;
  // Replacing the whole text keeps nothing, so the full limit is available; replacing the
  // selection keeps the text around it.
  const std::size_t kept = selection ? e.text.Size() - (e.text.SelMax() - e.text.SelMin()) : 0;
  const std::size_t room = e.limit > kept ? e.limit - kept : 0;
  const bool rtf = (flags & SF_RTF) != 0;
  const bool unicode = !rtf && (flags & SF_UNICODE) != 0;
  // Plain text takes a byte (or two) per character: no more is asked for than the limit holds.
  const std::size_t most = rtf ? SIZE_MAX : (unicode ? room * 2 : room);
  const std::string bytes = ReadStream(*es, most);
  // Read as the starting format for RTF and as the only format for plain text.
  const std::uint32_t base = selection ? InsertionFormat(e) : e.defaultFormat;
  Styled styled;
  // Bytes announced as RTF that do not look like it are taken as plain text instead of being
  // refused.
  if (rtf && plat::comctl::rtf::IsRtf(bytes)) {
    plat::comctl::rtf::Result read = plat::comctl::rtf::Read(bytes, e.runs.FormatOf(base));
    // An error the callback reported is not overwritten by the reader's complaint.
    if (read.faulted && es->dwError == 0) es->dwError = kStreamErrorBadRtf;
    styled = std::move(read.styled);
  } else {
    std::wstring text = unicode ? plat::Utf16LeToWide(bytes.data(), bytes.size()) : std::wstring();
    if (!unicode) plat::AppendCodePageAsWide(bytes.data(), bytes.size(), plat::CP_1252, text);
    styled.Add(plat::comctl::rich::NormalizeBreaks(text), e.runs.FormatOf(base));
  }
  if (styled.text.size() > room) {
    // RTF was read without a bound, and normalised breaks can make plain text longer, so the limit
    // is applied here. A cut between CR and LF moves back by one, and runs that begin past the new
    // end are dropped down to the last.
    std::size_t n = room;
    if (n > 0 && styled.text[n - 1] == L'\r' && n < styled.text.size() && styled.text[n] == L'\n') --n;
    styled.text.resize(n);
    while (!styled.runs.empty() && styled.runs.back().start >= n && styled.runs.size() > 1) styled.runs.pop_back();
  }
  const std::vector<Run> runs = Intern(e, styled);
  // Counted before the text may be moved into Reset.
  const auto count = static_cast<LRESULT>(styled.text.size());
  if (selection) Splice(e, e.text.SelMin(), e.text.SelMax() - e.text.SelMin(), styled.text, runs);
  else Reset(e, std::move(styled.text), &runs);
  TextChanged(e, selection);
  return count;
}

LRESULT SetTextEx(Rich& e, const SETTEXTEX* how, LPARAM lParam) {
  // Without a record the whole text is replaced by Unicode text.
  const DWORD flags = how ? how->flags : ST_DEFAULT;
  const UINT codePage = how ? how->codepage : kCodePageUnicode;
  std::wstring text;
  Styled styled;
  const std::uint32_t base = (flags & ST_SELECTION) ? InsertionFormat(e) : e.defaultFormat;
  if (codePage == kCodePageUnicode) {
    const auto* t = reinterpret_cast<const wchar_t*>(lParam);
    styled.Add(plat::comctl::rich::NormalizeBreaks(t ? t : L""), e.runs.FormatOf(base));
  } else {
    const auto* b = reinterpret_cast<const char*>(lParam);
    const std::string bytes = b ? b : "";
    // RTF is recognised only in byte text; Unicode text is taken as it stands.
    if (plat::comctl::rtf::IsRtf(bytes)) {
      styled = plat::comctl::rtf::Read(bytes, e.runs.FormatOf(base)).styled;
    } else {
      // Code page 437 is read as such, and other values are read as Windows-1252.
      plat::AppendCodePageAsWide(bytes.data(), bytes.size(), codePage == 437 ? plat::CP_437 : plat::CP_1252, text);
      styled.Add(plat::comctl::rich::NormalizeBreaks(text), e.runs.FormatOf(base));
    }
  }
  const std::vector<Run> runs = Intern(e, styled);
  if (flags & ST_SELECTION) Splice(e, e.text.SelMin(), e.text.SelMax() - e.text.SelMin(), styled.text, runs);
  else Reset(e, std::move(styled.text), &runs);
  // Splice has just set the flag; text put in by this message counts as unmodified, and this is
  // settled before the parent hears of it.
  e.modified = false;
  TextChanged(e, (flags & ST_SELECTION) != 0);
  return 1;
}

LRESULT GetText(const Rich& e, WPARAM count, LPARAM lParam) {
  auto* out = reinterpret_cast<wchar_t*>(lParam);
  if (!out || count == 0) return 0;
  const std::wstring& t = e.text.Text();
  // The count includes the terminating null: with 5, a text of 7 characters gives its first 4 and
  // the answer 4.
  const std::size_t n = std::min<std::size_t>(t.size(), count - 1);
  std::copy_n(t.data(), n, out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

void Scroll(Rich& e, int bar, UINT code) {
  e.pendingScroll = false;  // where code scrolls to counts, not where the caret was
  if (bar == SB_VERT) {
    long long top = static_cast<long long>(e.topLine);
    const auto page = static_cast<long long>(LinesFitting(e, e.topLine));
    switch (code) {
      case SB_LINEUP: --top; break;
      case SB_LINEDOWN: ++top; break;
      case SB_PAGEUP: top -= page; break;
      case SB_PAGEDOWN: top += page; break;
      case SB_TOP: top = 0; break;
      case SB_BOTTOM: top = static_cast<long long>(LastTop(e, e.lines.size() - 1)); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        // The thumb position is asked for because the message itself carries only 16 bits, too few
        // for a long text.
        SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
        GetScrollInfo(e.hwnd, SB_VERT, &si);
        top = si.nTrackPos;
        break;
      }
      default: return;
    }
    // Only the lower end is held here; Refresh brings a value past the last page back through
    // ClampScroll.
    e.topLine = static_cast<std::size_t>(std::max<long long>(0, top));
  } else {
    int x = e.xOffset;
    const int page = std::max(1, AreaWidth(e));
    switch (code) {
      case SB_LINELEFT: x -= 8; break;
      case SB_LINERIGHT: x += 8; break;
      case SB_PAGELEFT: x -= page; break;
      case SB_PAGERIGHT: x += page; break;
      case SB_LEFT: x = 0; break;
      // Further than the offset can go; ClampScroll reduces it to the rightmost one.
      case SB_RIGHT: x = MaxWidth(e); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
        GetScrollInfo(e.hwnd, SB_HORZ, &si);
        x = si.nTrackPos;
        break;
      }
      default: return;
    }
    e.xOffset = x;
  }
  Refresh(e);
}

LRESULT LineIndex(Rich& e, WPARAM wParam) {
  const auto line = static_cast<std::intptr_t>(wParam);
  // The value -1 asks for the line with the caret, while other lines that do not exist are
  // answered with -1.
  if (line == -1) return static_cast<LRESULT>(e.lines[CaretLine(e)].start);
  if (line < 0 || static_cast<std::size_t>(line) >= e.lines.size()) return -1;
  return static_cast<LRESULT>(e.lines[static_cast<std::size_t>(line)].start);
}

LRESULT LineLength(Rich& e, WPARAM wParam) {
  const auto at = static_cast<std::intptr_t>(wParam);
  // The parameter is a character position, not a line number, and a negative one means the caret's
  // line. The length does not include the line break.
  if (at > static_cast<std::intptr_t>(e.text.Size())) return 0;
  const Line& l =
      e.lines[plat::comctl::edit::LineOf(e.lines, at < 0 ? e.text.Caret() : static_cast<std::size_t>(at))];
  return static_cast<LRESULT>(l.end - l.start);
}

LRESULT PosFromChar(Rich& e, POINTL* out, LPARAM at) {
  if (!out) return 0;
  // Positions outside the text are answered as its nearest end.
  const std::size_t pos = std::min<std::size_t>(static_cast<std::size_t>(std::max<LPARAM>(0, at)), e.text.Size());
  const std::size_t line = plat::comctl::edit::LineOf(e.lines, pos);
  const Line& l = e.lines[line];
  const RECT a = Area(e);
  out->x = a.left + LineX(e, l) + plat::comctl::edit::XOf(e.text.Text(), e.adv, l, pos) - e.xOffset;
  if (line >= e.topLine) {
    out->y = LineTop(e, line);
  } else {
    int y = a.top;
    for (std::size_t i = line; i < e.topLine; ++i) y -= MetricsOf(e, i).height;
    out->y = y;
  }
  return 0;
}

LRESULT RichProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The state is made at WM_NCCREATE, and messages before that or after WM_NCDESTROY take the
  // default path.
  Rich* state = StateOf(hwnd);
  if (state == nullptr) {
    if (message == WM_NCCREATE) {
      auto* e = new Rich;
      e->hwnd = hwnd;
      SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(e));
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  // Dangles once the window is destroyed, which a parent may do from within a notification. Cases
  // that go on after one must ask Alive first.
  Rich& e = *state;
  switch (message) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // Must be read before the first layout, which depends on the multi-line and scroll bar bits.
      e.style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
      e.defaultFormat = e.runs.All().front().format;
      // The window's name becomes the first text, and no notification is sent for it.
      Reset(e, plat::comctl::rich::NormalizeBreaks(cs && cs->lpszName ? cs->lpszName : L""));
      UpdateBars(e);
      return 0;
    }
    // The flag goes false first, since a notification still on the stack may hold a copy and look
    // at it after the state is deleted. The slot is emptied before the delete, so later messages
    // find no state.
    case WM_NCDESTROY:
      *e.alive = false;
      DropFonts(e);
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      delete state;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SETTEXT: {
      const auto* t = reinterpret_cast<const wchar_t*>(lParam);
      Reset(e, plat::comctl::rich::NormalizeBreaks(t ? t : L""));
      // Cleared before the notifications, so a handler that asks sees an unmodified text.
      e.modified = false;
      TextChanged(e, false);
      return TRUE;
    }
    case WM_GETTEXT:
      return GetText(e, wParam, lParam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(e.text.Size());
    case WM_SETFONT:
      // The old slots may borrow the old font and hold its widths, so they go before the new one
      // is set; LayoutAll then measures everything again.
      DropFonts(e);
      e.font = reinterpret_cast<HFONT>(wParam);
      LayoutAll(e);
      if (e.focus) {
        // The caret's height comes from its line, so it is made anew for the new font. A new caret
        // starts hidden and has to be shown.
        CreateCaret(hwnd, nullptr, 1, MetricsOf(e, CaretLine(e)).height);
        ShowCaret(hwnd);
      }
      ClampScroll(e);
      UpdateBars(e);
      PlaceCaret(e);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(e.font);
    case WM_SETREDRAW:
      e.redraw = wParam != 0;
      DefWindowProcW(hwnd, message, wParam, lParam);
      if (e.redraw && Alive(hwnd, &e)) {
        // The scroll that was put off comes first, as Refresh then clamps and draws the final
        // position once.
        if (e.pendingScroll) {
          e.pendingScroll = false;
          ScrollToCaret(e);
        }
        Refresh(e);
      }
      return 0;
    case WM_SIZE:
      // Only wrapped lines depend on the width. The advances are still right, so the text is laid
      // out again but not measured.
      if (Wraps(e)) {
        e.lines = plat::comctl::edit::Layout(e.text.Text(), e.adv, true, WrapWidth(e));
        WidestAgain(e);
      }
      Refresh(e);
      return 0;
    case WM_STYLECHANGED:
      if (wParam == static_cast<WPARAM>(GWL_STYLE) && lParam) {
        const auto* ss = reinterpret_cast<const STYLESTRUCT*>(lParam);
        // Refreshes the copy that Style answers from; the tests below and the layout rely on it.
        e.style = ss->styleNew;
        // A scroll bar is part of the window frame, which changes only when the frame is
        // calculated again.
        if ((ss->styleOld ^ ss->styleNew) & (WS_VSCROLL | WS_HSCROLL))
          SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        if (!Alive(hwnd, &e)) return 0;
        // These bits decide whether and where lines wrap, so only they call for a new layout.
        if ((ss->styleOld ^ ss->styleNew) & (ES_MULTILINE | WS_HSCROLL)) {
          e.lines = plat::comctl::edit::Layout(e.text.Text(), e.adv, MultiLine(e), WrapWidth(e));
          WidestAgain(e);
        }
        Refresh(e);
      }
      return 0;
    case WM_ENABLE:
      // A disabled control gets no button-up, so a drag is ended here; losing the capture clears
      // dragging.
      if (!wParam && e.dragging) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint fills every pixel
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        Paint(e, dc);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(e, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SETFOCUS:
      e.focus = true;
      // The caret takes the height of its line, is placed, and only then shown, so it does not
      // flash at an old position.
      CreateCaret(hwnd, nullptr, 1, MetricsOf(e, CaretLine(e)).height);
      PlaceCaret(e);
      ShowCaret(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      // With the full mask as its bit, this goes out as soon as any event is turned on.
      Command(e, EN_SETFOCUS, ~DWORD{0});
      return 0;
    case WM_KILLFOCUS:
      e.focus = false;
      DestroyCaret();
      InvalidateRect(hwnd, nullptr, TRUE);
      Command(e, EN_KILLFOCUS, ~DWORD{0});
      return 0;
    case WM_GETDLGCODE: {
      const LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (!MultiLine(e)) return code;
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      // Takes the key from the message when one is passed, else from wParam.
      const WPARAM key = msg && msg->message == WM_KEYDOWN ? msg->wParam : wParam;
      // Leaves Escape to the dialog, and Enter too unless ES_WANTRETURN is set, so that its
      // default buttons keep working.
      if (key == VK_ESCAPE || (key == VK_RETURN && !(Style(e) & ES_WANTRETURN))) return code;
      return code | DLGC_WANTALLKEYS;
    }
    case WM_KEYDOWN:
      if (OnKey(e, wParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CHAR:
      OnChar(e, wParam);
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT && reinterpret_cast<HWND>(wParam) == hwnd) {
        POINT p{};
        GetCursorPos(&p);
        ScreenToClient(hwnd, &p);
        SetCursor(LoadCursorW(nullptr, LinkAt(e, p) ? IDC_HAND : IDC_IBEAM));
        return TRUE;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_LBUTTONDOWN: {
      // The parent has the first say on a link. When it takes the click, neither the focus nor the
      // caret changes.
      if (OfferLink(e, message, wParam, lParam) || !Alive(hwnd, &e)) return 0;
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // Both the focus change and the caret move notify the parent, so each is followed by this
      // check.
      if (!Alive(hwnd, &e)) return 0;
      MoveTo(e, PosFromPoint(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), (wParam & MK_SHIFT) != 0);
      if (!Alive(hwnd, &e)) return 0;
      e.dragging = true;
      // With the capture the drag goes on when the mouse leaves the window.
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (e.dragging && GetCapture() == hwnd) {
        const std::size_t pos = PosFromPoint(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // Small moves within one character change nothing, and skipping them saves a repaint and a
        // scroll check.
        if (pos != e.text.Caret()) MoveTo(e, pos, true);
        return 0;
      }
      OfferLink(e, message, wParam, lParam);
      return 0;
    case WM_LBUTTONUP:
      if (e.dragging) {
        // Cleared before the release, which sends WM_CAPTURECHANGED back to this procedure.
        e.dragging = false;
        if (GetCapture() == hwnd) ReleaseCapture();
        if (!Alive(hwnd, &e) || e.text.HasSelection()) return 0;  // a drag that selected is no click
      }
      OfferLink(e, message, wParam, lParam);
      return 0;
    case WM_CAPTURECHANGED:
      e.dragging = false;
      return 0;
    case WM_LBUTTONDBLCLK: {
      if (OfferLink(e, message, wParam, lParam) || !Alive(hwnd, &e)) return 0;
      // The word is found from the position nearest to the click and selected with the caret at
      // its end.
      const auto word = e.text.WordAt(PosFromPoint(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
      Select(e, word.first, word.second);
      SelectionMoved(e);
      return 0;
    }
    case WM_MOUSEWHEEL:
      if (!MultiLine(e)) return DefWindowProcW(hwnd, message, wParam, lParam);
      {
        const long long notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        // Two notches away from the user give 2 * 3 = 6 lines up. Going past the first line stops
        // at 0, and Refresh stops it at the last page.
        const long long top = static_cast<long long>(e.topLine) - notches * kWheelLines;
        e.topLine = static_cast<std::size_t>(std::max<long long>(0, top));
        Refresh(e);
      }
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
      Scroll(e, message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
      return 0;

    case WM_CUT:
      Cut(e);
      return 0;
    case WM_COPY:
      Copy(e);
      return 0;
    case WM_PASTE:
      Paste(e);
      return 0;
    case WM_CLEAR:
      // Goes through UserReplace, so a read-only control keeps its text.
      if (e.text.HasSelection()) Erase(e);
      return 0;
    case WM_UNDO:
    case EM_UNDO:
    case EM_CANUNDO:
      return FALSE;
    case EM_EMPTYUNDOBUFFER:
      return 0;
    case EM_GETSEL: {
      const auto s = static_cast<DWORD>(e.text.SelMin()), t = static_cast<DWORD>(e.text.SelMax());
      if (auto* p = reinterpret_cast<DWORD*>(wParam)) *p = s;
      if (auto* p = reinterpret_cast<DWORD*>(lParam)) *p = t;
      // The answer holds 16 bits for each end, and larger positions are capped at 0xFFFF; the
      // pointers get the full values.
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min<DWORD>(s, 0xFFFF)), static_cast<WORD>(std::min<DWORD>(t, 0xFFFF))));
    }
    case EM_SETSEL:
      // The signed cast keeps -1 negative, which SetSelection reads as no selection or as the end
      // of the text.
      SetSelection(e, static_cast<std::intptr_t>(wParam), static_cast<std::intptr_t>(lParam));
      return 0;
    case EM_EXGETSEL:
      if (auto* r = reinterpret_cast<CHARRANGE*>(lParam))
        *r = CHARRANGE{static_cast<LONG>(e.text.SelMin()), static_cast<LONG>(e.text.SelMax())};
      return 0;
    case EM_EXSETSEL: {
      const auto* r = reinterpret_cast<const CHARRANGE*>(lParam);
      if (!r) return static_cast<LRESULT>(e.text.SelMax());
      SetSelection(e, r->cpMin, r->cpMax);
      return static_cast<LRESULT>(e.text.SelMax());
    }
    case EM_SCROLLCARET:
      SelectionMoved(e);
      return 0;
    case EM_REPLACESEL: {
      const auto* t = reinterpret_cast<const wchar_t*>(lParam);
      // Code may write into a read-only rich edit; only the user may not.
      if (UserReplace(e, t ? t : L"", true)) TextChanged(e, true);
      return 0;
    }
    case EM_SETTEXTEX:
      return SetTextEx(e, reinterpret_cast<const SETTEXTEX*>(wParam), lParam);
    case EM_GETTEXTRANGE:
      return GetTextRange(e, reinterpret_cast<TEXTRANGEW*>(lParam));
    case EM_LIMITTEXT:
    case EM_EXLIMITTEXT: {
      const std::uintptr_t n = message == EM_LIMITTEXT ? wParam : static_cast<std::uintptr_t>(lParam);
      // Zero means the largest limit. A text already longer is not cut; it only takes no more.
      e.limit = n == 0 || n > kEditMaxLimit ? kEditMaxLimit : static_cast<std::size_t>(n);
      return 0;
    }
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(e.limit);
    case EM_SETREADONLY: {
      const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
      // Set on the window itself, so that others who read the style see it too. The kept copy is
      // read again once the window has survived the change.
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
      if (!Alive(hwnd, &e)) return TRUE;
      e.style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETMODIFY:
      return e.modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      e.modified = wParam != 0;
      return 0;
    case EM_AUTOURLDETECT:
      e.autoUrl = wParam != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_GETAUTOURLDETECT:
      return e.autoUrl ? TRUE : FALSE;
    case EM_SETCHARFORMAT: {
      const auto* cf = reinterpret_cast<const CHARFORMATW*>(lParam);
      // GetFormat and SetFormat access at least the fields of CHARFORMATW, so a shorter record is
      // refused.
      if (!cf || cf->cbSize < sizeof(CHARFORMATW)) return FALSE;
      SetFormat(e, wParam, cf);
      return TRUE;
    }
    case EM_GETCHARFORMAT: {
      auto* cf = reinterpret_cast<CHARFORMATW*>(lParam);
      if (!cf || cf->cbSize < sizeof(CHARFORMATW)) return 0;
      GetFormat(e, wParam, cf);
      return static_cast<LRESULT>(cf->dwMask);
    }
    case EM_SETBKGNDCOLOR: {
      // Answers the previous colour: the window colour if the system's was in use, else the one
      // that was set.
      const COLORREF old = e.systemBack ? GetSysColor(COLOR_WINDOW) : e.back;
      e.systemBack = wParam != 0;
      e.back = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case EM_GETEVENTMASK:
      return static_cast<LRESULT>(e.eventMask);
    case EM_SETEVENTMASK: {
      const DWORD old = e.eventMask;
      e.eventMask = static_cast<DWORD>(lParam);
      return static_cast<LRESULT>(old);
    }
    case EM_STREAMIN:
      return StreamIn(e, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_SHOWSCROLLBAR:
      ShowScrollBar(hwnd, static_cast<int>(wParam), lParam ? TRUE : FALSE);
      if (!Alive(hwnd, &e)) return 0;
      // Showing a bar changes the window's style bits, and UpdateBars goes by the kept copy.
      e.style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
      Refresh(e);
      return 0;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(e.lines.size());
    case EM_GETFIRSTVISIBLELINE:
      return static_cast<LRESULT>(e.topLine);
    case EM_LINEINDEX:
      return LineIndex(e, wParam);
    case EM_LINELENGTH:
      return LineLength(e, wParam);
    case EM_LINEFROMCHAR:
    case EM_EXLINEFROMCHAR: {
      // One message carries the position in wParam and the other in lParam; a negative one means
      // the caret.
      const auto at = static_cast<std::intptr_t>(message == EM_LINEFROMCHAR ? static_cast<LPARAM>(wParam) : lParam);
      return static_cast<LRESULT>(
          plat::comctl::edit::LineOf(e.lines, at < 0 ? e.text.Caret() : static_cast<std::size_t>(at)));
    }
    case EM_POSFROMCHAR:
      return PosFromChar(e, reinterpret_cast<POINTL*>(wParam), lParam);
    case EM_CHARFROMPOS: {
      const auto* p = reinterpret_cast<const POINTL*>(lParam);
      if (!p) return 0;
      return static_cast<LRESULT>(PosFromPoint(e, POINT{p->x, p->y}));
    }
    case EM_GETRECT:
      if (auto* r = reinterpret_cast<RECT*>(lParam)) *r = Area(e);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

bool LoadRichEditLibrary() {
  // May be called repeatedly: once the class is registered, the lookup below finds it and answers
  // true.
  if (g_failLoad) return false;
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(nullptr, MSFTEDIT_CLASS, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Without CS_DBLCLKS the control would get no WM_LBUTTONDBLCLK, and so no selection by word.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = RichProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
  wc.lpszClassName = MSFTEDIT_CLASS;
  return RegisterClassExW(&wc) != 0;
}

namespace test {

void FailRichEditLoad(bool on) {
  g_failLoad = on;
  // Registering has no effect on a class already there, so it is taken away as well and new
  // controls cannot be created.
  if (on) UnregisterClassW(MSFTEDIT_CLASS, nullptr);
}

std::vector<RichRun> RichEditRuns(HWND richEdit) {
  std::vector<RichRun> out;
  if (!IsWindow(richEdit)) return out;
  Rich* e = StateOf(richEdit);
  if (!e || e->hwnd != richEdit) return out;
  const auto& runs = e->runs.All();
  const std::vector<LinkRange> links =
      e->autoUrl ? FindLinks(e->text.Text(), 0, e->text.Size()) : std::vector<LinkRange>{};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t from = runs[i].start, to = e->runs.RunEnd(i);
    // Split where links begin and end, so that their parts carry CFE_LINK.
    std::vector<std::size_t> cuts{from, to};
    for (const LinkRange& k : links) {
      // Only boundaries strictly inside the run are added, since its own ends are already in the
      // list.
      if (k.from > from && k.from < to) cuts.push_back(k.from);
      if (k.to > from && k.to < to) cuts.push_back(k.to);
    }
    std::sort(cuts.begin(), cuts.end());
    // A run from 0 to 20 with a link from 5 to 12 gives three records: 0 to 5, 5 to 12 with
    // CFE_LINK, and 12 to 20. The second half of the condition and the break below make an empty
    // run yield exactly one record.
    for (std::size_t c = 0; c + 1 < cuts.size() || (c == 0 && from == to); ++c) {
      RichRun r;
      r.from = cuts[c];
      r.to = c + 1 < cuts.size() ? cuts[c + 1] : to;
      rich::Describe(e->runs.FormatOf(runs[i].format), r.format);
      for (const LinkRange& k : links)
        if (r.from >= k.from && r.to <= k.to && r.to > r.from) r.format.dwEffects |= CFE_LINK;
      out.push_back(r);
      if (from == to) break;
    }
  }
  return out;
}

}  // namespace test

}  // namespace plat::comctl
