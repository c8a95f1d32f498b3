/*
 * Holds the text, selection and single undo step of an edit field, and breaks text into measured
 * lines. Edits go through Replace, which swaps the selected range and records how to reverse it;
 * Undo applies that record and leaves its opposite behind. The layout functions keep no state:
 * they take the text and per-character advances, and yield lines sorted by start. After an edit,
 * Relayout needs text and advances already updated but the line list still old. LineOf, XOf and
 * PosAtX then translate between positions, lines and pixels.
 */
#include "platform/comctl/edit_text.h"

#include <algorithm>
#include <climits>

namespace plat::comctl::edit {

namespace {

bool IsHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// CR and LF count as spaces, so the word steps cross line breaks; WordAt has to exclude them
// itself.
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

}  // namespace

void EditText::SetText(std::wstring text) {
  m_text = std::move(text);
  m_anchor = m_caret = 0;
  // The stored step holds offsets into the old text, so it can't outlive it.
  EmptyUndo();
}

std::size_t EditText::Fix(std::size_t pos) const {
  pos = std::min(pos, m_text.size());
  if (pos > 0 && pos < m_text.size()) {
    // One step back is enough, since both kinds of unit are two characters long.
    if (IsLow(m_text[pos]) && IsHigh(m_text[pos - 1])) --pos;
    else if (m_text[pos] == L'\n' && m_text[pos - 1] == L'\r') --pos;
  }
  return pos;
}

void EditText::Select(std::size_t anchor, std::size_t caret, bool keepRun) {
  m_anchor = Fix(anchor);
  m_caret = Fix(caret);
  // Without this, moving the caret away and back to the end of the typed text would let further
  // typing join the old step.
  if (!keepRun) m_run = Change::Other;
}

bool EditText::Replace(std::wstring_view text, Change kind) {
  const std::size_t from = SelMin(), to = SelMax();
  // Returns before the undo step and the run are touched, so an empty replacement costs neither.
  if (from == to && text.empty()) return false;
  // A run of typing (or of erasing backwards) is one undo step; anything else starts a new one.
  const bool typingOn = kind == Change::Typing && m_run == kind && m_undo && from == to &&
                        from == m_undo->pos + m_undo->inserted;
  // Holds when the erased range ends exactly where the previous erasure began. Backspacing twice
  // at the end of "abc" first stores "c" at 2, then erases 1 to 2 and grows the step to "bc" at 1.
  const bool erasingOn = kind == Change::Erasing && m_run == kind && m_undo && text.empty() && to == m_undo->pos &&
                         m_undo->inserted == 0;
  if (typingOn) {
    m_undo->inserted += text.size();
  } else if (erasingOn) {
    m_undo->removed.insert(0, m_text, from, to - from);
    m_undo->pos = from;
  } else {
    // Must run before the text and the caret change below, because it copies the removed
    // characters and the selection as they were.
    m_undo = Step{from, m_text.substr(from, to - from), text.size(), m_anchor, m_caret};
  }
  m_text.replace(from, to - from, text);
  m_anchor = m_caret = from + text.size();
  m_run = kind;
  return true;
}

// Swaps the step for its inverse. After typing "ab" at 3 the step is position 3, nothing removed,
// 2 inserted; undoing deletes those 2 characters and stores position 3, "ab" removed, 0 inserted,
// which the next call puts back.
bool EditText::Undo(Splice* change) {
  if (!m_undo) return false;
  Step step = std::move(*m_undo);
  const std::size_t inserted = std::min(step.inserted, m_text.size() - std::min(step.pos, m_text.size()));
  Step redo{step.pos, m_text.substr(step.pos, inserted), step.removed.size(), m_anchor, m_caret};
  m_text.replace(step.pos, inserted, step.removed);
  if (change) *change = Splice{step.pos, inserted, step.removed.size()};
  m_anchor = Fix(step.anchor);
  m_caret = Fix(step.caret);
  m_undo = std::move(redo);  // undoing again redoes
  // Typing after an undo must start its own step rather than extend the redo record.
  m_run = Change::Other;
  return true;
}

std::size_t EditText::Prev(std::size_t pos) const {
  pos = Fix(pos);
  if (pos == 0) return 0;
  if (pos >= 2 && ((IsLow(m_text[pos - 1]) && IsHigh(m_text[pos - 2])) ||
                   (m_text[pos - 1] == L'\n' && m_text[pos - 2] == L'\r')))
    return pos - 2;
  return pos - 1;
}

std::size_t EditText::Next(std::size_t pos) const {
  pos = Fix(pos);
  if (pos >= m_text.size()) return m_text.size();
  if (pos + 1 < m_text.size() && ((IsHigh(m_text[pos]) && IsLow(m_text[pos + 1])) ||
                                  (m_text[pos] == L'\r' && m_text[pos + 1] == L'\n')))
    return pos + 2;
  return pos + 1;
}

// Skips spaces first, then the word before them: in "ab cd", 5 goes to 3 and 3 goes to 0.
std::size_t EditText::WordLeft(std::size_t pos) const {
  pos = Fix(pos);
  while (pos > 0 && IsSpace(m_text[pos - 1])) --pos;
  while (pos > 0 && !IsSpace(m_text[pos - 1])) --pos;
  return Fix(pos);
}

std::size_t EditText::WordRight(std::size_t pos) const {
  pos = Fix(pos);
  const std::size_t n = m_text.size();
  while (pos < n && !IsSpace(m_text[pos])) ++pos;
  while (pos < n && IsSpace(m_text[pos])) ++pos;
  return Fix(pos);
}

std::pair<std::size_t, std::size_t> EditText::WordAt(std::size_t pos) const {
  const std::size_t n = m_text.size();
  pos = Fix(pos);
  if (n == 0) return {0, 0};
  // At the end of a word the click belongs to it.
  std::size_t at = pos < n ? pos : n - 1;
  // In "ab cd" a click at 2 is on the space, but moves to the "b" and yields 0 to 2.
  if (at > 0 && IsSpace(m_text[at]) && !IsSpace(m_text[at - 1])) --at;
  const bool space = IsSpace(m_text[at]);
  // A line break with no word directly before it gives an empty range.
  if (space && (m_text[at] == L'\r' || m_text[at] == L'\n')) return {pos, pos};
  auto same = [&](wchar_t c) { return IsSpace(c) == space && c != L'\r' && c != L'\n'; };
  std::size_t from = at, to = at;
  while (from > 0 && same(m_text[from - 1])) --from;
  while (to < n && same(m_text[to])) ++to;
  return {Fix(from), Fix(to)};
}

std::vector<Line> Layout(const std::wstring& text, const Advances& adv, bool multiLine, int wrapWidth) {
  return LayoutRange(text, adv, multiLine, wrapWidth, 0, text.size());
}

namespace {

// The width of text[from, to) when it holds no tab and, with wrapWidth >= 0, fits in it: one line then, its
// advances summed many at a time (none is negative, so no part of it goes past the width either). -1 else.
long long WholeWidth(const std::wstring& text, const Advances& adv, std::size_t from, std::size_t to, int wrapWidth) {
  bool tab = false;
  for (std::size_t i = from; i < to; ++i) tab |= text[i] == L'\t';
  // A tab's advance depends on the x it starts at, so a plain sum can't measure it.
  if (tab) return -1;
  long long sum = 0;
  int least = 0;
  const int* of = adv.of.data();
  for (std::size_t i = from, end = std::min(to, adv.of.size()); i < end; ++i) {
    sum += of[i];
    least = std::min(least, of[i]);
  }
  // The sum is kept in 64 bits so that one too large for Line's int width is caught here, before
  // the caller narrows it.
  if (least < 0 || sum > INT_MAX || (wrapWidth >= 0 && sum > wrapWidth)) return -1;
  return sum;
}

}  // namespace

std::vector<Line> LayoutRange(const std::wstring& text, const Advances& adv, bool multiLine, int wrapWidth,
                              std::size_t from, std::size_t to) {
  std::vector<Line> lines;
  LayoutRangeInto(lines, text, adv, multiLine, wrapWidth, from, to);
  return lines;
}

void LayoutRangeInto(std::vector<Line>& lines, const std::wstring& text, const Advances& adv, bool multiLine,
                     int wrapWidth, std::size_t from, std::size_t to) {
  const std::size_t n = text.size();
  std::size_t para = from;
  for (;;) {
    std::size_t paraEnd = n;
    if (multiLine) {
      // Text ending in CR LF gets one more pass with para at n, which adds the empty last line;
      // empty text likewise yields one empty line.
      const std::size_t br = text.find(L"\r\n", para);
      if (br != std::wstring::npos) paraEnd = br;
    }
    // Lines of this paragraph.
    std::size_t start = para;
    const long long whole = WholeWidth(text, adv, para, paraEnd, multiLine ? wrapWidth : -1);
    if (whole >= 0) lines.push_back(Line{para, paraEnd, paraEnd < n ? paraEnd + 2 : n, static_cast<int>(whole)});
    while (whole < 0) {
      int x = 0, breakWidth = 0;
      std::size_t i = start, lastBreak = start;
      bool wrapped = false;
      while (i < paraEnd) {
        const int a = adv.At(text, i, x);
        const bool space = text[i] == L' ' || text[i] == L'\t';
        // Spaces never cause a wrap and may hang past the width. Requiring i > start puts at least
        // one character on each line, so the loop ends even when the width is smaller than a
        // character.
        if (!space && wrapWidth >= 0 && multiLine && x + a > wrapWidth && i > start) {
          // With advances of 10 and a width of 35, "ab cde" overflows at "c" (30 + 10), so the
          // line is cut after the space at 3 with width 30, and "cde" is measured again from x 0.
          const std::size_t cut = lastBreak > start ? lastBreak : i;
          lines.push_back(Line{start, cut, cut, lastBreak > start ? breakWidth : x});
          start = cut;
          wrapped = true;
          break;
        }
        x += a;
        ++i;
        if (space) {
          lastBreak = i;
          breakWidth = x;
        }
      }
      if (wrapped) continue;
      const std::size_t next = paraEnd < n ? paraEnd + 2 : n;
      lines.push_back(Line{start, paraEnd, next, x});
      break;
    }
    if (paraEnd >= std::min(n, to)) break;
    para = paraEnd + 2;
  }
}

// Works on whole paragraphs and always as multi-line. Removing the break from "ab\r\ncd" gives
// start 0, end 4 and delta -2, so the old end is 6: both old lines are replaced by one.
Relaid Relayout(std::vector<Line>& lines, const std::wstring& text, const Advances& adv, int wrapWidth,
                std::size_t from, std::size_t removed, std::size_t inserted) {
  const std::size_t n = text.size();
  // The text before from is as it was: the paragraph there starts after the last CR LF wholly before from.
  std::size_t start = 0;
  // A plain backward scan: rfind of a two-character needle compares at every position.
  for (std::size_t i = std::min(from, n); i >= 2; --i) {
    if (text[i - 1] == L'\n' && text[i - 2] == L'\r') {
      start = i;
      break;
    }
  }
  // And the text after the inserted characters: the first CR LF there ends the last paragraph touched.
  const std::size_t brAfter = text.find(L"\r\n", from + inserted);
  const std::size_t end = brAfter == std::wstring::npos ? n : brAfter;
  const auto delta = static_cast<std::ptrdiff_t>(inserted) - static_cast<std::ptrdiff_t>(removed);
  // The line list still has offsets from before the change, so the end is converted back before it
  // is looked up.
  const std::size_t oldEnd = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(end) - delta);
  const std::size_t first = LineOf(lines, start);
  const std::size_t last = LineOf(lines, oldEnd);
  std::vector<Line> fresh = LayoutRange(text, adv, true, wrapWidth, start, end);
  Relaid relaid;
  for (std::size_t i = first; i <= last && i < lines.size(); ++i)
    relaid.removedWidest = std::max(relaid.removedWidest, lines[i].width);
  for (const Line& l : fresh) relaid.freshWidest = std::max(relaid.freshWidest, l.width);
  // Shifts the untouched lines while the old indices still hold; the erase and insert below would
  // move them.
  for (std::size_t i = last + 1; i < lines.size(); ++i) {
    lines[i].start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines[i].start) + delta);
    lines[i].end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines[i].end) + delta);
    lines[i].next = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines[i].next) + delta);
  }
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first), fresh.begin(), fresh.end());
  return relaid;
}

std::size_t LineOf(const std::vector<Line>& lines, std::size_t pos) {
  auto it = std::upper_bound(lines.begin(), lines.end(), pos, [](std::size_t p, const Line& l) { return p < l.start; });
  if (it == lines.begin()) return 0;
  return static_cast<std::size_t>(it - lines.begin()) - 1;
}

int XOf(const std::wstring& text, const Advances& adv, const Line& line, std::size_t pos) {
  int x = 0;
  // Adds up from the line's start because tab stops are relative to it. A pos beyond line.end
  // gives the full line width.
  for (std::size_t i = line.start; i < std::min(pos, line.end); ++i) x += adv.At(text, i, x);
  return x;
}

std::size_t PosAtX(const std::wstring& text, const Advances& adv, const Line& line, int x) {
  int at = 0;
  for (std::size_t i = line.start; i < line.end; ++i) {
    // The pair is measured as one character, so the result never falls between its halves.
    if (i + 1 < line.end && IsHigh(text[i]) && IsLow(text[i + 1])) {
      const int a = adv.At(text, i, at) + adv.At(text, i + 1, at);
      if (x < at + (a + 1) / 2) return i;
      at += a;
      ++i;
      continue;
    }
    const int a = adv.At(text, i, at);
    // The boundary flips at the middle of the character, rounded up: with an advance of 7, x 3
    // lands before it and x 4 goes on past it.
    if (x < at + (a + 1) / 2) return i;
    at += a;
  }
  // On a wrapped line this is also the next line's start, so LineOf would report the following
  // line for it.
  return line.end;
}

}  // namespace plat::comctl::edit
