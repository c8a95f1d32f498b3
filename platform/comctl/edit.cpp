// The edit control: its state behind the window's first extra slot, the
// editing core of edit_text.h, painting, keys, mouse, clipboard, the context
// menu and the balloon.
#include "platform/comctl/edit.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/comctl/commctrl.h"
#include "platform/comctl/control_shared.h"
#include "platform/comctl/edit_text.h"
#include "platform/comctl/tooltips.h"
#include "platform/ui/caret.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/screen.h"
#include "platform/ui/scrollbar.h"

namespace {

using plat::comctl::edit::Advances;
using plat::comctl::edit::Change;
using plat::comctl::edit::EditText;
using plat::comctl::edit::Line;

// Byte offset into the window's extra memory, not an index; RegisterEditClass reserves exactly one
// pointer there through cbWndExtra.
constexpr int kStateSlot = 0;
constexpr int kMarginX = 2;
constexpr int kMarginY = 1;
constexpr int kWheelLines = 3;
constexpr UINT kSelectAllCommand = EM_SETSEL;  // the context menu's Select All

// One per window, made at WM_NCCREATE and deleted at WM_NCDESTROY. The fields depend on each other
// in order: font gives widths and lineHeight, text and widths give adv, adv gives lines, lines
// give maxWidth, and the scroll values are clamped against those. After a change, everything
// further down that chain has to be brought up to date before painting or caret work. adv.of holds
// one entry per character of text.
struct Edit {
  HWND hwnd = nullptr;
  EditText text;
  HFONT font = nullptr;
  int lineHeight = 13;
  int avgChar = 6;
  std::unordered_map<wchar_t, int> widths;  // per character in the current font
  Advances adv;
  // Starts with one empty line because CaretLine's result is used as an index without a check for
  // an empty list.
  std::vector<Line> lines{Line{}};
  int maxWidth = 0;
  int xOffset = 0;           // pixels scrolled to the left
  std::size_t topLine = 0;   // first line shown
  // Bounds what the user and EM_REPLACESEL may insert. SetText and the creation text do not look
  // at it, so the text can already be longer.
  std::size_t limit = kEditMaxLimit;
  bool focus = false;
  bool dragging = false;
  bool modified = false;
  // Set while UpdateBars runs, so that a WM_SIZE caused by a scroll bar does not enter it again.
  bool inBars = false;
  // Measured like CaretX, before scrolling is taken off; -1 means that the next vertical move
  // takes it from the caret.
  int goalX = -1;  // the x that Up and Down keep to
  std::wstring cue;
  bool cueFocused = false;
  // Owned here and destroyed by HideBalloon; null when no balloon is up.
  HWND balloon = nullptr;
};

Edit* StateOf(HWND hwnd) { return reinterpret_cast<Edit*>(GetWindowLongPtrW(hwnd, kStateSlot)); }
DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
bool MultiLine(const Edit& e) { return (Style(e.hwnd) & ES_MULTILINE) != 0; }
bool ReadOnly(const Edit& e) { return (Style(e.hwnd) & ES_READONLY) != 0; }
bool AutoHScroll(const Edit& e) { return (Style(e.hwnd) & ES_AUTOHSCROLL) != 0; }
bool Wraps(const Edit& e) { return MultiLine(e) && !AutoHScroll(e); }
// Asks whether e still belongs to hwnd after a call that may have run foreign handlers. It
// compares the pointer and does not read through it, so it may be asked about a state that has
// been deleted. The caller needs its own copy of hwnd, since e.hwnd can no longer be read by then.
bool Alive(HWND hwnd, const Edit* e) { return IsWindow(hwnd) && StateOf(hwnd) == e; }

HFONT FontOf(const Edit& e) { return e.font ? e.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The client rectangle less the margins. In a window smaller than its margins the right and bottom
// stop at left and top, so width and height do not go negative.
RECT Area(const Edit& e) {
  RECT r{};
  GetClientRect(e.hwnd, &r);
  r.left += kMarginX;
  r.right = std::max(r.left, r.right - kMarginX);
  r.top += kMarginY;
  r.bottom = std::max(r.top, r.bottom - kMarginY);
  return r;
}

int AreaWidth(const Edit& e) {
  RECT a = Area(e);
  return a.right - a.left;
}

// Counts whole lines and gives at least 1, so paging and scrolling still move in a window lower
// than one line. An area 60 high with lines of 13 gives 4.
std::size_t VisibleLines(const Edit& e) {
  RECT a = Area(e);
  return static_cast<std::size_t>(std::max(1, (a.bottom - a.top) / std::max(1, e.lineHeight)));
}

// Takes the line height and average width from the font and empties the width cache, which holds
// for one font only. The advances in adv.of are still the old ones afterwards, so MeasureText and
// Relayout have to follow. With an average width of 6 a tab width of 48 is stored.
void Measure(Edit& e) {
  HDC dc = GetDC(e.hwnd);
  HGDIOBJ old = SelectObject(dc, FontOf(e));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(e.hwnd, dc);
  e.lineHeight = std::max<int>(1, tm.tmHeight);
  e.avgChar = std::max<int>(1, tm.tmAveCharWidth);
  e.adv.tabWidth = 8 * e.avgChar;
  e.widths.clear();
}

// The advances of text[from, to), each character measured once per font.
void MeasureRange(Edit& e, std::size_t from, std::size_t to) {
  const std::wstring& t = e.text.Text();
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  for (std::size_t i = from; i < to; ++i) {
    const wchar_t c = t[i];
    // A surrogate pair is one glyph: its whole width goes to the high half and 0 to the low half.
    // Pairs are measured each time, because the cache is keyed by a single wchar_t.
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF;
    e.adv.of[i] = 0;
    if (!pair) {
      auto it = e.widths.find(c);
      if (it != e.widths.end()) {
        e.adv.of[i] = it->second;
        continue;
      }
    }
    // The device context is fetched at the first character missing from the cache, so typing
    // characters already seen costs no GDI call.
    if (!dc) {
      dc = GetDC(e.hwnd);
      old = SelectObject(dc, FontOf(e));
    }
    SIZE s{};
    GetTextExtentPoint32W(dc, &t[i], pair ? 2 : 1, &s);
    e.adv.of[i] = s.cx;
    if (pair) {
      if (i + 1 < to) e.adv.of[++i] = 0;  // the low half keeps 0
    } else {
      e.widths[c] = s.cx;
    }
  }
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(e.hwnd, dc);
  }
}

// Measures the whole text afresh. It also sets adv.of to the text's size, which MeasureRange
// relies on when it writes by index.
void MeasureText(Edit& e) {
  e.adv.of.assign(e.text.Size(), 0);
  MeasureRange(e, 0, e.text.Size());
}

int LineX(const Edit& e, const Line& l) {
  const int room = AreaWidth(e);
  if (l.width >= room) return 0;
  const DWORD align = Style(e.hwnd) & (ES_CENTER | ES_RIGHT);
  if (align == ES_RIGHT) return room - l.width;
  if (align == ES_CENTER) return (room - l.width) / 2;
  return 0;
}

void Relayout(Edit& e) {
  // A width of -1 is passed when lines do not wrap; otherwise they are laid out to the width of
  // the area.
  e.lines = plat::comctl::edit::Layout(e.text.Text(), e.adv, MultiLine(e), Wraps(e) ? AreaWidth(e) : -1);
  e.maxWidth = 0;
  for (const Line& l : e.lines) e.maxWidth = std::max(e.maxWidth, l.width);
}

// After text[from, from + removed) became inserted characters: only what changed is measured and laid out
// again, so a keystroke costs the same in ten lines as in a hundred thousand.
void Spliced(Edit& e, std::size_t from, std::size_t removed, std::size_t inserted) {
  // One move of the advances after the change, not two.
  auto& of = e.adv.of;
  // Only the difference in length is moved, and the entries left over from the old text are
  // overwritten by MeasureRange below. With from 5, removed 2 and inserted 3, one zero goes in at
  // index 7, then indexes 4 to 8 are measured. This needs adv.of to match the text as it was
  // before the change.
  if (inserted > removed)
    of.insert(of.begin() + static_cast<std::ptrdiff_t>(from + removed), inserted - removed, 0);
  else if (removed > inserted)
    of.erase(of.begin() + static_cast<std::ptrdiff_t>(from + inserted),
             of.begin() + static_cast<std::ptrdiff_t>(from + removed));
  // One before and after as well: a surrogate pair may have formed or parted at either edge.
  MeasureRange(e, from > 0 ? from - 1 : 0, std::min(e.text.Size(), from + inserted + 1));
  // A single line is laid out whole. With several lines the old e.lines are handed over to be
  // patched, so they must still describe the text before the splice.
  if (!MultiLine(e)) {
    Relayout(e);
    return;
  }
  const auto relaid = plat::comctl::edit::Relayout(e.lines, e.text.Text(), e.adv, Wraps(e) ? AreaWidth(e) : -1, from,
                                                   removed, inserted);
  // Every line is walked again only when the widest may have gone and none of the new ones is as wide.
  if (relaid.freshWidest >= e.maxWidth) {
    // Say maxWidth is 200. New lines up to 220 wide raise it to 220; a removed line of 200 with
    // new ones up to 150 forces the walk below; a removed line of 120 with new ones up to 150
    // leaves it at 200.
    e.maxWidth = relaid.freshWidest;
  } else if (relaid.removedWidest >= e.maxWidth) {
    e.maxWidth = 0;
    for (const Line& l : e.lines) e.maxWidth = std::max(e.maxWidth, l.width);
  }
}

std::size_t CaretLine(const Edit& e) { return plat::comctl::edit::LineOf(e.lines, e.text.Caret()); }

// The caret's x within the text, alignment included but neither the left margin nor xOffset;
// callers add the one and take off the other.
int CaretX(const Edit& e) {
  const Line& l = e.lines[CaretLine(e)];
  return LineX(e, l) + plat::comctl::edit::XOf(e.text.Text(), e.adv, l, e.text.Caret());
}

void ClampScroll(Edit& e) {
  const std::size_t visible = VisibleLines(e);
  // The last line that may stand at the top, so that the view ends with the text: 10 lines with 4
  // visible give 6.
  const std::size_t last = e.lines.size() > visible ? e.lines.size() - visible : 0;
  e.topLine = std::min(e.topLine, last);
  if (Wraps(e)) e.xOffset = 0;
  // The extra pixel leaves room for the caret behind the widest line: a width of 150 in an area of
  // 100 allows an offset of up to 51. The inner max keeps the upper bound from falling below 0,
  // which std::clamp requires.
  e.xOffset = std::clamp(e.xOffset, 0, std::max(0, e.maxWidth + 1 - AreaWidth(e)));
}

void UpdateBars(Edit& e) {
  // SetScrollInfo can change the frame and so send WM_SIZE, whose Refresh comes back here; the
  // inner call leaves at once.
  if (e.inBars) return;
  e.inBars = true;
  const DWORD style = Style(e.hwnd);
  if (style & WS_VSCROLL) {
    // The range is inclusive and the page is taken off it, so the thumb's last position equals
    // ClampScroll's: 10 lines and a page of 4 give 9 - 4 + 1 = 6. SIF_DISABLENOSCROLL greys a bar
    // that has nothing to scroll instead of hiding it, which keeps the client width, and with it
    // the wrapping, steady.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0,
                  static_cast<int>(e.lines.size()) - 1, static_cast<UINT>(VisibleLines(e)),
                  static_cast<int>(e.topLine), 0};
    SetScrollInfo(e.hwnd, SB_VERT, &si, TRUE);
  }
  if (style & WS_HSCROLL) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, e.maxWidth,
                  static_cast<UINT>(std::max(1, AreaWidth(e))), e.xOffset, 0};
    SetScrollInfo(e.hwnd, SB_HORZ, &si, TRUE);
  }
  e.inBars = false;
}

void PlaceCaret(Edit& e) {
  // The system caret is shared between windows, so it is moved only while this edit has the focus.
  if (!e.focus) return;
  const RECT a = Area(e);
  const std::size_t line = CaretLine(e);
  // A caret line scrolled off the top is put just above the client area, where it cannot be seen.
  // The test comes first because the difference of the two unsigned numbers would wrap.
  const int y = line < e.topLine ? -e.lineHeight - 1
                                 : a.top + static_cast<int>(line - e.topLine) * e.lineHeight;
  SetCaretPos(a.left + CaretX(e) - e.xOffset, y);
}

// Scrolls so that the caret is in view, a quarter of the width at a time sideways.
void ScrollToCaret(Edit& e) {
  const std::size_t line = CaretLine(e);
  const std::size_t visible = VisibleLines(e);
  if (line < e.topLine) e.topLine = line;
  else if (line >= e.topLine + visible) e.topLine = line - visible + 1;
  if (!Wraps(e)) {
    const int w = std::max(1, AreaWidth(e));
    const int x = CaretX(e);
    if (x < e.xOffset) e.xOffset = std::max(0, x - w / 4);
    else if (x >= e.xOffset + w) e.xOffset = x - w + 1 + w / 4;
  }
  ClampScroll(e);
}

// The common end of each change to text, selection or scrolling. Clamping comes first because the
// bars, the painting and the caret all read topLine and xOffset; callers may therefore leave those
// too large.
void Refresh(Edit& e) {
  ClampScroll(e);
  UpdateBars(e);
  InvalidateRect(e.hwnd, nullptr, TRUE);
  PlaceCaret(e);
}

// Tells the parent; false when the edit went meanwhile.
bool Notify(Edit& e, UINT code) {
  // Copied first because SendMessageW returns only after the parent has handled the notification,
  // and its handler may destroy the edit and with it e.
  HWND hwnd = e.hwnd;
  HWND parent = GetParent(hwnd);
  if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd) & 0xFFFF, code),
                           reinterpret_cast<LPARAM>(hwnd));
  return Alive(hwnd, &e);
}

// After the text changed (measured and laid out again unless laidOut): EN_UPDATE, the new picture,
// EN_CHANGE. False when the edit went.
bool TextChanged(Edit& e, bool scroll, bool laidOut = false) {
  // With laidOut the caller has already run Spliced, and a full measuring would throw that saving
  // away.
  if (!laidOut) {
    MeasureText(e);
    Relayout(e);
  }
  if (scroll) ScrollToCaret(e);
  e.goalX = -1;
  Refresh(e);
  HWND hwnd = e.hwnd;
  // After a false result neither this function nor its caller may touch e again. That is why hwnd
  // is a local copy here.
  if (!Notify(e, EN_UPDATE)) return false;
  InvalidateRect(hwnd, nullptr, TRUE);
  if (!Notify(e, EN_CHANGE)) return false;
  // A handler may have changed the text again; the caret follows what is there now.
  PlaceCaret(e);
  return true;
}

void SelectionMoved(Edit& e) {
  ScrollToCaret(e);
  Refresh(e);
}

void HideBalloon(Edit& e) {
  if (!e.balloon) return;
  HWND tip = e.balloon;
  // Cleared before the window is destroyed, so that a call arriving during DestroyWindow finds no
  // balloon and does not destroy it twice.
  e.balloon = nullptr;
  DestroyWindow(tip);
}

// Replaces the selection as the user does: read-only refuses, the limit cuts, a single line takes the
// first line only. False when nothing changed.
bool UserReplace(Edit& e, std::wstring insert, Change kind) {
  if (ReadOnly(e)) return false;
  if (!MultiLine(e)) {
    const std::size_t br = insert.find_first_of(L"\r\n");
    if (br != std::wstring::npos) insert.resize(br);
  }
  // The selection is about to go, so its length counts as free. With limit 10, size 8 and 3
  // selected, 5 are kept and 5 may come in. Text already over the limit gives room 0 instead of an
  // unsigned wrap.
  const std::size_t kept = e.text.Size() - (e.text.SelMax() - e.text.SelMin());
  const std::size_t room = e.limit > kept ? e.limit - kept : 0;
  bool full = false;
  if (insert.size() > room) {
    std::size_t n = room;
    if (n > 0 && insert[n - 1] >= 0xD800 && insert[n - 1] <= 0xDBFF) --n;  // never half a pair
    // Does not cut between a carriage return and its line feed: Enter with room for one character
    // inserts nothing. insert[n] exists here because the insert is longer than room.
    if (n > 0 && insert[n - 1] == L'\r' && insert[n] == L'\n') --n;
    insert.resize(n);
    full = true;
  }
  if (!AutoHScroll(e) && !MultiLine(e)) {
    // A line that does not scroll takes only what it can show.
    EditText trial = e.text;
    trial.Replace(insert, kind);
    HDC dc = GetDC(e.hwnd);
    HGDIOBJ old = SelectObject(dc, FontOf(e));
    SIZE s{};
    GetTextExtentPoint32W(dc, trial.Text().c_str(), static_cast<int>(trial.Size()), &s);
    SelectObject(dc, old);
    ReleaseDC(e.hwnd, dc);
    // An empty insert passes even if the rest is still too wide, so that text set by the program
    // can always be shortened by the user.
    if (s.cx > AreaWidth(e) && !insert.empty()) {
      Notify(e, EN_MAXTEXT);
      return false;
    }
  }
  // Taken before Replace, which changes the selection; Spliced needs the place and length in the
  // old text.
  const std::size_t from = e.text.SelMin(), removed = e.text.SelMax() - from;
  if (!e.text.Replace(insert, kind)) {
    if (full) Notify(e, EN_MAXTEXT);
    return false;
  }
  // Set before the notifications go out, so a handler that asks EM_GETMODIFY already sees the
  // change.
  e.modified = true;
  Spliced(e, from, removed, insert.size());
  HWND hwnd = e.hwnd;
  // The text did change, so the answer is true even when a handler destroyed the edit; e is not
  // used again on that path.
  if (!TextChanged(e, true, true)) return true;
  if (full && Alive(hwnd, &e)) Notify(e, EN_MAXTEXT);
  return true;
}

void Copy(Edit& e) {
  if (e.text.HasSelection()) plat::comctl::detail::PutClipboardText(e.hwnd, e.text.Selected());
}

void Paste(Edit& e) { UserReplace(e, plat::comctl::detail::ClipboardText(e.hwnd), Change::Other); }

void Clear(Edit& e) { UserReplace(e, std::wstring(), Change::Other); }

void Cut(Edit& e) {
  // Both tests come before Copy. Otherwise a read-only edit would replace the clipboard's content
  // though nothing was cut.
  if (ReadOnly(e) || !e.text.HasSelection()) return;
  Copy(e);
  Clear(e);
}

// The core reports what it put back as a splice, which is laid out the way a typed change is. The
// modified flag is set as well, even when the undo leads back to the starting text.
void Undo(Edit& e) {
  plat::comctl::edit::Splice change;
  if (ReadOnly(e) || !e.text.Undo(&change)) return;
  e.modified = true;
  Spliced(e, change.from, change.removed, change.inserted);
  TextChanged(e, true, true);
}

void SelectAll(Edit& e) {
  e.text.Select(0, e.text.Size());
  SelectionMoved(e);
}

// ---- painting

HBRUSH FieldBrush(const Edit& e, HDC dc, bool* grey) {
  // Read-only and disabled both take the button face and ask the parent with WM_CTLCOLORSTATIC,
  // but only disabled is reported as grey. The default colours are put into dc before the parent
  // is asked, so its handler can replace them; without a brush from it the system one is used.
  const bool disabled = !IsWindowEnabled(e.hwnd);
  const bool plain = ReadOnly(e) || disabled;
  const int back = plain ? COLOR_BTNFACE : COLOR_WINDOW;
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(back));
  HWND parent = GetParent(e.hwnd);
  LRESULT brush = parent ? SendMessageW(parent, plain ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                        reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(e.hwnd))
                         : 0;
  *grey = disabled;
  return brush ? reinterpret_cast<HBRUSH>(brush) : GetSysColorBrush(back);
}

// The characters from a to b of a line with x going on from x0: tabs shown as spaces.
void DrawRun(const Edit& e, HDC dc, const Line& l, std::size_t a, std::size_t b, int left, int y, const RECT& clip) {
  if (b <= a) return;
  const std::wstring& t = e.text.Text();
  int x = plat::comctl::edit::XOf(t, e.adv, l, a);
  const int x0 = x;
  std::wstring run(t, a, b - a);
  std::vector<INT> dx(run.size(), 0);
  for (std::size_t i = a; i < b; ++i) {
    const int w = e.adv.At(t, i, x);
    dx[i - a] = w;
    x += w;
    if (run[i - a] == L'\t') run[i - a] = L' ';
  }
  ExtTextOutW(dc, left + x0, y, ETO_CLIPPED, &clip, run.c_str(), static_cast<UINT>(run.size()), dx.data());
}

void Paint(Edit& e, HDC dc) {
  RECT client{};
  GetClientRect(e.hwnd, &client);
  bool grey = false;
  HBRUSH brush = FieldBrush(e, dc, &grey);
  FillRect(dc, &client, brush);
  // Read back from dc, since the parent may have chosen its own colour in FieldBrush; a disabled
  // edit is grey whatever the parent chose.
  const COLORREF textColor = grey ? GetSysColor(COLOR_GRAYTEXT) : GetTextColor(dc);
  HGDIOBJ oldFont = SelectObject(dc, FontOf(e));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const RECT a = Area(e);
  const RECT clip{a.left, client.top, a.right, client.bottom};
  const std::wstring& t = e.text.Text();
  if (t.empty() && !e.cue.empty() && (!e.focus || e.cueFocused)) {
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    ExtTextOutW(dc, a.left, a.top, ETO_CLIPPED, &clip, e.cue.c_str(), static_cast<UINT>(e.cue.size()), nullptr);
  }
  const bool showSel = e.text.HasSelection() && (e.focus || (Style(e.hwnd) & ES_NOHIDESEL));
  const std::size_t s0 = e.text.SelMin(), s1 = e.text.SelMax();
  // One more than the whole lines, for the line cut off at the bottom.
  const std::size_t shown = VisibleLines(e) + 1;
  for (std::size_t i = e.topLine; i < e.lines.size() && i < e.topLine + shown; ++i) {
    const Line& l = e.lines[i];
    const int y = a.top + static_cast<int>(i - e.topLine) * e.lineHeight;
    if (y >= client.bottom) break;
    const int left = a.left + LineX(e, l) - e.xOffset;
    // Splits the line into before, within and after the selection. A selection of 3 to 12 over a
    // line from 5 to 10 gives 5 and 10, so the whole line is highlighted. Without a shown
    // selection both are l.end: the first run then draws the line and the last one is empty.
    const std::size_t from = showSel ? std::clamp(s0, l.start, l.end) : l.end;
    const std::size_t to = showSel ? std::clamp(s1, l.start, l.end) : l.end;
    SetTextColor(dc, textColor);
    DrawRun(e, dc, l, l.start, from, left, y, clip);
    if (to > from) {
      const int xa = left + plat::comctl::edit::XOf(t, e.adv, l, from);
      const int xb = left + plat::comctl::edit::XOf(t, e.adv, l, to);
      RECT hi{std::max<LONG>(xa, clip.left), y, std::min<LONG>(xb, clip.right), y + e.lineHeight};
      if (hi.right > hi.left) FillRect(dc, &hi, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      DrawRun(e, dc, l, from, to, left, y, clip);
      SetTextColor(dc, textColor);
    }
    DrawRun(e, dc, l, to, l.end, left, y, clip);
  }
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

// ---- input

std::size_t PosFromPoint(const Edit& e, POINT p) {
  const RECT a = Area(e);
  long long line = static_cast<long long>(e.topLine) + (p.y - a.top) / std::max(1, e.lineHeight);
  // Division rounds toward zero, so a point just above the area would count as the top line.
  // Taking the line before it lets an upward drag scroll; at the very top the clamp gives 0.
  if (p.y < a.top) line = static_cast<long long>(e.topLine) - 1;
  line = std::clamp<long long>(line, 0, static_cast<long long>(e.lines.size()) - 1);
  const Line& l = e.lines[static_cast<std::size_t>(line)];
  return plat::comctl::edit::PosAtX(e.text.Text(), e.adv, l, p.x - a.left + e.xOffset - LineX(e, l));
}

bool KeyDown(int vk) { return GetKeyState(vk) < 0; }

// Select takes the anchor first and the caret second. Extending keeps the anchor, otherwise both
// are pos and the selection is gone. Any move without keepGoal forgets the x that Up and Down
// follow.
void MoveTo(Edit& e, std::size_t pos, bool extend, bool keepGoal = false) {
  const int goal = e.goalX;
  e.text.Select(extend ? e.text.Anchor() : pos, pos);
  e.goalX = keepGoal ? goal : -1;
  SelectionMoved(e);
}

void VerticalMove(Edit& e, long long lines, bool extend) {
  if (!MultiLine(e)) {
    // In a single line Up and Down act as Left and Right, one character whatever the count.
    MoveTo(e, lines < 0 ? e.text.Prev(e.text.Caret()) : e.text.Next(e.text.Caret()), extend);
    return;
  }
  if (e.goalX < 0) e.goalX = CaretX(e);
  const long long to = std::clamp<long long>(static_cast<long long>(CaretLine(e)) + lines, 0,
                                             static_cast<long long>(e.lines.size()) - 1);
  const Line& l = e.lines[static_cast<std::size_t>(to)];
  const std::size_t pos = plat::comctl::edit::PosAtX(e.text.Text(), e.adv, l, e.goalX - LineX(e, l));
  MoveTo(e, pos, extend, true);
}

bool OnKey(Edit& e, WPARAM vk) {
  const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
  const std::size_t caret = e.text.Caret();
  const Line& line = e.lines[CaretLine(e)];
  switch (vk) {
    case VK_LEFT:
      // Without Shift or Ctrl an arrow first drops the selection and goes to its near edge, not
      // one character on from the caret.
      if (e.text.HasSelection() && !shift && !ctrl) MoveTo(e, e.text.SelMin(), false);
      else MoveTo(e, ctrl ? e.text.WordLeft(caret) : e.text.Prev(caret), shift);
      return true;
    case VK_RIGHT:
      if (e.text.HasSelection() && !shift && !ctrl) MoveTo(e, e.text.SelMax(), false);
      else MoveTo(e, ctrl ? e.text.WordRight(caret) : e.text.Next(caret), shift);
      return true;
    case VK_HOME:
      // line is a line as laid out, so in wrapped text Home and End stop at the wrap and not at
      // the paragraph's ends.
      MoveTo(e, ctrl ? 0 : line.start, shift);
      return true;
    case VK_END:
      MoveTo(e, ctrl ? e.text.Size() : line.end, shift);
      return true;
    case VK_UP:
      VerticalMove(e, -1, shift);
      return true;
    case VK_DOWN:
      VerticalMove(e, 1, shift);
      return true;
    case VK_PRIOR:
      // A single line swallows Page Up and Page Down: true is returned without a move, so they do
      // not reach DefWindowProcW.
      if (MultiLine(e)) VerticalMove(e, -static_cast<long long>(VisibleLines(e)), shift);
      return true;
    case VK_NEXT:
      if (MultiLine(e)) VerticalMove(e, static_cast<long long>(VisibleLines(e)), shift);
      return true;
    case VK_DELETE:
      if (shift) {
        Cut(e);
      } else if (!ReadOnly(e)) {
        // With nothing selected the character ahead, or with Ctrl the stretch up to WordRight, is
        // selected first and then removed by the same path as a selection. If that selects
        // nothing, no replacement is attempted.
        if (!e.text.HasSelection()) e.text.Select(caret, ctrl ? e.text.WordRight(caret) : e.text.Next(caret));
        if (e.text.HasSelection()) Clear(e);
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

// Ctrl with a letter arrives in WM_CHAR as a control code, which is why the clipboard keys are
// handled here and not in OnKey. Codes below the space that have no case of their own are dropped,
// as is 0x7F.
void OnChar(Edit& e, wchar_t ch) {
  switch (ch) {
    case 0x01:  // Ctrl+A
      SelectAll(e);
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
    case 0x1A:  // Ctrl+Z
      Undo(e);
      return;
    case L'\b': {
      if (ReadOnly(e)) return;
      if (!e.text.HasSelection()) {
        const std::size_t caret = e.text.Caret();
        if (caret == 0) return;
        e.text.Select(e.text.Prev(caret), caret, true);
      }
      // Passed as Erasing while the Delete key goes through Clear as Other, so the editing core
      // can tell the two apart.
      UserReplace(e, std::wstring(), Change::Erasing);
      return;
    }
    case L'\r':
      if (MultiLine(e)) UserReplace(e, L"\r\n", Change::Typing);
      return;
    case L'\t':
      if (MultiLine(e)) UserReplace(e, L"\t", Change::Typing);
      return;
    default:
      break;
  }
  if (ch < L' ' || ch == 0x7F) return;
  // Filters typed characters only; Paste and EM_REPLACESEL go to UserReplace directly.
  if ((Style(e.hwnd) & ES_NUMBER) && !(ch >= L'0' && ch <= L'9')) return;
  UserReplace(e, std::wstring(1, ch), Change::Typing);
}

void ContextMenu(Edit& e, LPARAM lParam) {
  HWND hwnd = e.hwnd;
  if (GetFocus() != hwnd) SetFocus(hwnd);
  // SetFocus runs the focus handlers, including the parent's for EN_SETFOCUS, before it returns.
  if (!Alive(hwnd, &e)) return;
  POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (at.x == -1 && at.y == -1) {
    // From the keyboard: at the caret.
    const RECT a = Area(e);
    const std::size_t line = CaretLine(e);
    at = POINT{a.left + CaretX(e) - e.xOffset,
               a.top + static_cast<int>(line >= e.topLine ? line - e.topLine + 1 : 0) * e.lineHeight};
    ClientToScreen(hwnd, &at);
  }
  const bool ro = ReadOnly(e), sel = e.text.HasSelection();
  const bool all = e.text.SelMin() == 0 && e.text.SelMax() == e.text.Size();
  auto state = [](bool on) { return MF_STRING | (on ? MF_ENABLED : MF_GRAYED); };
  HMENU menu = CreatePopupMenu();
  // The command ids are the message numbers themselves, so the choice can be sent on without a
  // table. A dismissed menu returns 0 and falls to the default case below.
  AppendMenuW(menu, state(!ro && e.text.CanUndo()), WM_UNDO, L"&Undo");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, state(!ro && sel), WM_CUT, L"Cu&t");
  AppendMenuW(menu, state(sel), WM_COPY, L"&Copy");
  AppendMenuW(menu, state(!ro && IsClipboardFormatAvailable(CF_UNICODETEXT)), WM_PASTE, L"&Paste");
  AppendMenuW(menu, state(!ro && sel), WM_CLEAR, L"&Delete");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, state(e.text.Size() > 0 && !all), kSelectAllCommand, L"Select &All");
  const UINT cmd = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd,
                                                    nullptr));
  DestroyMenu(menu);
  // The menu runs its own message loop, in which the edit may be destroyed. From here on only hwnd
  // is used, not e.
  if (!IsWindow(hwnd)) return;
  // Sent, not done here: a class over the edit sees the command as the message it is.
  switch (cmd) {
    case WM_UNDO:
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    case WM_CLEAR:
      SendMessageW(hwnd, cmd, 0, 0);
      break;
    case kSelectAllCommand:
      SendMessageW(hwnd, EM_SETSEL, 0, -1);
      break;
    default:
      break;
  }
}

LRESULT ShowBalloon(Edit& e, const EDITBALLOONTIP* tip) {
  if (tip == nullptr || tip->cbStruct < sizeof(EDITBALLOONTIP)) return FALSE;
  HideBalloon(e);
  // Makes sure the tool tip class is registered before the window is created.
  INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&init);
  HWND balloon = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                 WS_POPUP | TTS_BALLOON | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, e.hwnd, nullptr,
                                 nullptr, nullptr);
  if (!balloon) return FALSE;
  e.balloon = balloon;
  std::wstring text = tip->pszText ? tip->pszText : L"";
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_TRACK | TTF_IDISHWND;
  ti.hwnd = e.hwnd;
  // The edit is registered as a tool under its own handle; EditBalloonWindow finds the balloon by
  // this same pair of hwnd and uId.
  ti.uId = reinterpret_cast<UINT_PTR>(e.hwnd);
  ti.lpszText = text.data();
  SendMessageW(balloon, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(balloon, TTM_SETMAXTIPWIDTH, 0, 300);
  SendMessageW(balloon, TTM_SETTITLEW, static_cast<WPARAM>(std::max(0, tip->ttiIcon)),
               reinterpret_cast<LPARAM>(tip->pszTitle ? tip->pszTitle : L""));
  // The stem points at the bottom of the caret.
  const RECT a = Area(e);
  const std::size_t line = CaretLine(e);
  POINT at{a.left + CaretX(e) - e.xOffset,
           a.top + static_cast<int>(line >= e.topLine ? line - e.topLine + 1 : 1) * e.lineHeight};
  // Keeps the stem within the edit's own width when the caret is scrolled out sideways.
  at.x = std::clamp<LONG>(at.x, 0, std::max<LONG>(0, a.right));
  ClientToScreen(e.hwnd, &at);
  SendMessageW(balloon, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  SendMessageW(balloon, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
  // A balloon above the line (where there is room for it) points at the line's top: its stem would cover the
  // characters on the way to their bottom.
  RECT shown{};
  // The balloon chooses its side itself, so its rectangle is read back after it is shown. With
  // lines of 13 and the first line at 1, the first try aims at 14; if the balloon lies above that,
  // it is aimed at 1 instead.
  if (GetWindowRect(balloon, &shown) && shown.bottom <= at.y + 1) {
    const POINT top{at.x, at.y - e.lineHeight};
    SendMessageW(balloon, TTM_TRACKPOSITION, 0, MAKELPARAM(top.x, top.y));
    // Too little room above the top: below after all, from the bottom as before.
    if (GetWindowRect(balloon, &shown) && shown.top >= top.y) SendMessageW(balloon, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  }
  return TRUE;
}

LRESULT GetSel(const Edit& e, WPARAM wParam, LPARAM lParam) {
  const auto s = static_cast<DWORD>(e.text.SelMin()), t = static_cast<DWORD>(e.text.SelMax());
  // The pointers receive the full positions, while the return value packs both into 16 bits and
  // stops at 0xFFFF: position 70000 is written out whole but returned as 65535. Either pointer may
  // be null.
  if (auto* p = reinterpret_cast<DWORD*>(wParam)) *p = s;
  if (auto* p = reinterpret_cast<DWORD*>(lParam)) *p = t;
  const WORD lo = s > 0xFFFF ? 0xFFFF : static_cast<WORD>(s), hi = t > 0xFFFF ? 0xFFFF : static_cast<WORD>(t);
  return static_cast<LRESULT>(MAKELONG(lo, hi));
}

void SetSel(Edit& e, WPARAM wParam, LPARAM lParam) {
  const auto start = static_cast<long long>(static_cast<std::intptr_t>(wParam));
  const auto end = static_cast<long long>(static_cast<std::intptr_t>(lParam));
  const auto n = static_cast<long long>(e.text.Size());
  if (start == -1) {
    e.text.Select(e.text.Caret(), e.text.Caret());  // no selection; the caret stays
  } else {
    // Any other negative value, and any beyond the end, means the end of the text, so 0 and -1
    // select everything. The order of the two is kept: the second becomes the caret, even when it
    // lies before the first.
    auto clampPos = [&](long long v) { return static_cast<std::size_t>(v < 0 || v > n ? n : v); };
    e.text.Select(clampPos(start), clampPos(end));
  }
  e.goalX = -1;
  // Refresh and not SelectionMoved: setting a selection does not scroll to it. EM_SCROLLCARET does
  // that.
  Refresh(e);
}

LRESULT GetText(const Edit& e, WPARAM count, LPARAM lParam) {
  auto* out = reinterpret_cast<wchar_t*>(lParam);
  if (!out || count == 0) return 0;
  const std::wstring& t = e.text.Text();
  // count includes the terminating zero and the result does not: a count of 5 on "abcdef" copies 4
  // characters and returns 4.
  const std::size_t n = std::min<std::size_t>(t.size(), count - 1);
  std::copy_n(t.data(), n, out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

void SetText(Edit& e, const wchar_t* text) {
  // Null counts as empty text. Neither the limit nor the read-only style applies here, as it is
  // the program and not the user that sets the text.
  e.text.SetText(text ? text : L"");
  e.modified = false;
  e.xOffset = 0;
  e.topLine = 0;
  // Comes last because its notifications may end the edit. It does not scroll to the caret, so the
  // view stays at the beginning as set above.
  TextChanged(e, false);
}

// Computes the wanted position without regard to the end of the text, since Refresh clamps it;
// SB_BOTTOM can simply ask for the line count. A code without a case returns before anything is
// drawn.
void Scroll(Edit& e, int bar, UINT code) {
  if (bar == SB_VERT) {
    long long top = static_cast<long long>(e.topLine);
    const long long page = static_cast<long long>(VisibleLines(e));
    switch (code) {
      case SB_LINEUP: --top; break;
      case SB_LINEDOWN: ++top; break;
      case SB_PAGEUP: top -= page; break;
      case SB_PAGEDOWN: top += page; break;
      case SB_TOP: top = 0; break;
      case SB_BOTTOM: top = static_cast<long long>(e.lines.size()); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        // The tracking position is read from the bar because the one in the message has only 16
        // bits, too few for more than 65535 lines.
        SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
        GetScrollInfo(e.hwnd, SB_VERT, &si);
        top = si.nTrackPos;
        break;
      }
      default: return;
    }
    // Must not be negative before the cast, or the unsigned topLine would become huge and be
    // clamped to the end.
    e.topLine = static_cast<std::size_t>(std::max<long long>(0, top));
  } else {
    int x = e.xOffset;
    const int page = std::max(1, AreaWidth(e));
    switch (code) {
      case SB_LINELEFT: x -= e.avgChar; break;
      case SB_LINERIGHT: x += e.avgChar; break;
      case SB_PAGELEFT: x -= page; break;
      case SB_PAGERIGHT: x += page; break;
      case SB_LEFT: x = 0; break;
      case SB_RIGHT: x = e.maxWidth; break;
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

// Messages before WM_NCCREATE and after WM_NCDESTROY find an empty slot and go to DefWindowProcW.
// Wherever a case sends something that can run foreign code, it either returns without touching e
// or asks Alive first.
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Edit* state = StateOf(hwnd);
  if (state == nullptr) {
    if (message == WM_NCCREATE) {
      auto* e = new Edit;
      e->hwnd = hwnd;
      SetWindowLongPtrW(hwnd, kStateSlot, reinterpret_cast<LONG_PTR>(e));
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  Edit& e = *state;
  switch (message) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      Measure(e);
      // The creation text is there from the start: no notification.
      e.text.SetText(cs && cs->lpszName ? cs->lpszName : L"");
      MeasureText(e);
      Relayout(e);
      UpdateBars(e);
      return 0;
    }
    case WM_NCDESTROY:
      HideBalloon(e);
      // The slot is emptied before the delete, so that callers further up the stack get false from
      // Alive and do not use the freed state.
      SetWindowLongPtrW(hwnd, kStateSlot, 0);
      delete state;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_SETTEXT:
      // Keeps the window's own caption in step; WM_GETTEXT is answered from e.text and not from
      // that caption.
      DefWindowProcW(hwnd, message, wParam, lParam);
      SetText(e, reinterpret_cast<const wchar_t*>(lParam));
      return TRUE;
    case WM_GETTEXT:
      return GetText(e, wParam, lParam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(e.text.Size());
    case WM_SETFONT:
      // The font stays the sender's and is not deleted here. Measure has to come before
      // MeasureText, or widths of the old font would be taken from the cache.
      e.font = reinterpret_cast<HFONT>(wParam);
      Measure(e);
      MeasureText(e);
      Relayout(e);
      if (e.focus) {
        // The caret's height is fixed when it is created, so a new line height needs a new caret.
        CreateCaret(hwnd, nullptr, 1, e.lineHeight);
        ShowCaret(hwnd);
      }
      ClampScroll(e);
      UpdateBars(e);
      PlaceCaret(e);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(e.font);
    case WM_SIZE:
      // A new width changes where wrapped lines break, so the layout comes before Refresh clamps
      // against it.
      Relayout(e);
      Refresh(e);
      return 0;
    case WM_STYLECHANGED:
      if (wParam == static_cast<WPARAM>(GWL_STYLE) && lParam) {
        const auto* ss = reinterpret_cast<const STYLESTRUCT*>(lParam);
        // A scroll bar switched on or off takes its place in the frame now.
        if ((ss->styleOld ^ ss->styleNew) & (WS_VSCROLL | WS_HSCROLL))
          SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        // The frame change above sends messages of its own, during which the edit may go.
        if (!Alive(hwnd, &e)) return 0;
        Relayout(e);
        Refresh(e);
      }
      return 0;
    case WM_ENABLE:
      // Releasing the capture brings WM_CAPTURECHANGED, which ends the drag.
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
      CreateCaret(hwnd, nullptr, 1, e.lineHeight);
      PlaceCaret(e);
      ShowCaret(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      // Last, because the parent's handler may destroy the edit.
      Notify(e, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      e.focus = false;
      HideBalloon(e);
      DestroyCaret();
      InvalidateRect(hwnd, nullptr, TRUE);
      Notify(e, EN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (!MultiLine(e)) return code;
      // Lines want every key but Escape, and Enter only with ES_WANTRETURN: those stay the dialog's (Cancel,
      // the default button). The key is wParam, or the message lParam points at.
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      const WPARAM key = msg && msg->message == WM_KEYDOWN ? msg->wParam : wParam;
      if (key == VK_ESCAPE || (key == VK_RETURN && !(Style(hwnd) & ES_WANTRETURN))) return code;
      return code | DLGC_WANTALLKEYS;
    }
    case WM_KEYDOWN:
      HideBalloon(e);
      if (OnKey(e, wParam)) return 0;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CHAR:
      HideBalloon(e);
      OnChar(e, static_cast<wchar_t>(wParam));
      return 0;
    case WM_LBUTTONDOWN: {
      HideBalloon(e);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // The parent is told of the new focus within SetFocus and may have destroyed the edit there.
      if (!Alive(hwnd, &e)) return 0;
      const std::size_t pos = PosFromPoint(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      MoveTo(e, pos, (wParam & MK_SHIFT) != 0);
      // The button-down sets the anchor through MoveTo; while dragging is set, mouse moves shift
      // only the caret end.
      e.dragging = true;
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (e.dragging && GetCapture() == hwnd) {
        const std::size_t pos = PosFromPoint(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // Movement within the same character changes nothing, so it is not redrawn.
        if (pos != e.text.Caret()) MoveTo(e, pos, true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (e.dragging) {
        e.dragging = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      return 0;
    // Also arrives when another window takes the capture, so a drag cannot outlive it.
    case WM_CAPTURECHANGED:
      e.dragging = false;
      return 0;
    case WM_LBUTTONDBLCLK: {
      HideBalloon(e);
      const auto word = e.text.WordAt(PosFromPoint(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
      e.text.Select(word.first, word.second);
      SelectionMoved(e);
      return 0;
    }
    case WM_MOUSEWHEEL:
      if (!MultiLine(e)) return DefWindowProcW(hwnd, message, wParam, lParam);
      {
        const long long notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        const long long top = static_cast<long long>(e.topLine) - notches * kWheelLines;
        // Two notches up, a delta of 240, go 6 lines back. The caret stays where it is and may
        // leave the view.
        e.topLine = static_cast<std::size_t>(std::max<long long>(0, top));
        Refresh(e);
      }
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
      Scroll(e, message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
      return 0;
    case WM_CONTEXTMENU:
      ContextMenu(e, lParam);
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
      if (e.text.HasSelection()) Clear(e);
      return 0;
    case WM_UNDO:
    case EM_UNDO: {
      // Decided beforehand, since Undo changes what can be undone and its notifications may
      // destroy the edit.
      const bool could = e.text.CanUndo() && !ReadOnly(e);
      Undo(e);
      return could ? TRUE : FALSE;
    }
    case EM_CANUNDO:
      return e.text.CanUndo() ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
      e.text.EmptyUndo();
      return 0;
    case EM_GETSEL:
      return GetSel(e, wParam, lParam);
    case EM_SETSEL:
      SetSel(e, wParam, lParam);
      return 0;
    case EM_SCROLLCARET:
      SelectionMoved(e);
      return TRUE;
    case EM_REPLACESEL: {
      const auto* t = reinterpret_cast<const wchar_t*>(lParam);
      // Goes the user's way: read-only refuses it, the limit cuts it and the parent is notified.
      UserReplace(e, t ? t : L"", Change::Other);
      // A zero wParam means that the replacement cannot be undone; the whole undo state goes,
      // earlier edits included.
      if (!wParam && Alive(hwnd, &e)) e.text.EmptyUndo();
      return 0;
    }
    case EM_LIMITTEXT:
      // 0 and values that are too large mean the maximum. Text already longer than the new limit
      // is not cut.
      e.limit = wParam == 0 || wParam > kEditMaxLimit ? kEditMaxLimit : static_cast<std::size_t>(wParam);
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(e.limit);
    case EM_SETREADONLY: {
      const DWORD style = Style(hwnd);
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
      // Changing the style sends WM_STYLECHANGED first, so the state is checked again; the repaint
      // brings the other background.
      if (Alive(hwnd, &e)) InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETMODIFY:
      return e.modified ? TRUE : FALSE;
    case EM_SETMODIFY:
      e.modified = wParam != 0;
      return 0;
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(e.lines.size());
    case EM_GETFIRSTVISIBLELINE:
      return static_cast<LRESULT>(MultiLine(e) ? e.topLine : 0);
    case EM_LINEINDEX: {
      const auto line = static_cast<std::intptr_t>(wParam);
      if (line == -1) return static_cast<LRESULT>(e.lines[CaretLine(e)].start);
      if (line < 0 || static_cast<std::size_t>(line) >= e.lines.size()) return -1;
      return static_cast<LRESULT>(e.lines[static_cast<std::size_t>(line)].start);
    }
    case EM_LINEFROMCHAR: {
      const auto at = static_cast<std::intptr_t>(wParam);
      return static_cast<LRESULT>(
          plat::comctl::edit::LineOf(e.lines, at < 0 ? e.text.Caret() : static_cast<std::size_t>(at)));
    }
    case EM_LINELENGTH: {
      const auto at = static_cast<std::intptr_t>(wParam);
      // wParam is a character position, not a line number, and a negative one means the caret's
      // line. Beyond the end the length is 0.
      if (at > static_cast<std::intptr_t>(e.text.Size())) return 0;
      const Line& l = e.lines[plat::comctl::edit::LineOf(e.lines, at < 0 ? e.text.Caret()
                                                                          : static_cast<std::size_t>(at))];
      return static_cast<LRESULT>(l.end - l.start);
    }
    case EM_LINESCROLL:
      if (MultiLine(e)) {
        const long long top = static_cast<long long>(e.topLine) + static_cast<std::intptr_t>(lParam);
        e.topLine = static_cast<std::size_t>(std::max<long long>(0, top));
      }
      // wParam counts characters of average width: 3 at a width of 6 moves 18 pixels. A single
      // line scrolls sideways only.
      e.xOffset += static_cast<int>(static_cast<std::intptr_t>(wParam)) * e.avgChar;
      Refresh(e);
      return TRUE;
    case EM_GETRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r) *r = Area(e);
      return 0;
    }
    case EM_POSFROMCHAR: {
      const std::size_t at = std::min<std::size_t>(wParam, e.text.Size());
      const std::size_t line = plat::comctl::edit::LineOf(e.lines, at);
      const Line& l = e.lines[line];
      const RECT a = Area(e);
      const int x = a.left + LineX(e, l) + plat::comctl::edit::XOf(e.text.Text(), e.adv, l, at) - e.xOffset;
      const int y = a.top + (static_cast<int>(line) - static_cast<int>(e.topLine)) * e.lineHeight;
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
    }
    case EM_CHARFROMPOS: {
      const std::size_t pos = PosFromPoint(e, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      const std::size_t line = plat::comctl::edit::LineOf(e.lines, pos);
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(pos), static_cast<WORD>(line)));
    }
    case EM_SETCUEBANNER: {
      const auto* t = reinterpret_cast<const wchar_t*>(lParam);
      e.cue = t ? t : L"";
      e.cueFocused = wParam != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETCUEBANNER: {
      // The buffer is in wParam and its size in lParam, the other way round from WM_GETTEXT. The
      // size includes the terminating zero, and a longer cue is cut.
      auto* out = reinterpret_cast<wchar_t*>(wParam);
      const auto size = static_cast<std::size_t>(lParam);
      if (!out || size == 0) return FALSE;
      const std::size_t n = std::min(e.cue.size(), size - 1);
      std::copy_n(e.cue.data(), n, out);
      out[n] = 0;
      return TRUE;
    }
    case EM_SHOWBALLOONTIP:
      return ShowBalloon(e, reinterpret_cast<const EDITBALLOONTIP*>(lParam));
    case EM_HIDEBALLOONTIP: {
      const bool had = e.balloon != nullptr;
      HideBalloon(e);
      return had ? TRUE : FALSE;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace plat::comctl {

bool RegisterEditClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all, and with it the selection of a
  // word. CS_GLOBALCLASS lets every module of the process create the control by name.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = EditProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_EDITW;
  return RegisterClassExW(&wc) != 0;
}

// Searches the top-level windows and does not read the state slot, so a handle of some other class
// can be passed without its extra memory being taken for an Edit.
HWND EditBalloonWindow(HWND edit) {
  if (!IsWindow(edit)) return nullptr;
  // The balloon is the tool tip that holds the edit as its tool.
  struct Search {
    HWND edit;
    HWND found;
  } search{edit, nullptr};
  EnumWindows(
      [](HWND top, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t name[32] = {};
        GetClassNameW(top, name, 32);
        if (std::wstring(name) != TOOLTIPS_CLASSW) return TRUE;
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = s->edit;
        ti.uId = reinterpret_cast<UINT_PTR>(s->edit);
        // A tool tip that does not know this tool answers FALSE and the search goes on; returning
        // FALSE from the callback ends it at the first match.
        if (!SendMessageW(top, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&ti))) return TRUE;
        s->found = top;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace plat::comctl
