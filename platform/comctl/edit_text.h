// The editing core of the text controls, without windows: the text, the
// selection (an anchor and the caret end), one level of undo (a run of typing
// or of erasing is one step; undoing again redoes), the character and word
// steps, and the layout of the text into lines from the characters'
// advances. Line breaks are CR LF; positions count UTF-16 units and never
// fall inside a surrogate pair or a CR LF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::comctl::edit {

// What kind of change a replacement is, for the undo steps.
enum class Change { Other, Typing, Erasing };

// Where a change went: text[from, from + removed) became `inserted` characters.
struct Splice {
  std::size_t from = 0, removed = 0, inserted = 0;
};

class EditText {
 public:
  const std::wstring& Text() const { return m_text; }
  std::size_t Size() const { return m_text.size(); }
  std::size_t Anchor() const { return m_anchor; }
  std::size_t Caret() const { return m_caret; }
  std::size_t SelMin() const { return std::min(m_anchor, m_caret); }
  std::size_t SelMax() const { return std::max(m_anchor, m_caret); }
  bool HasSelection() const { return m_anchor != m_caret; }
  std::wstring Selected() const { return m_text.substr(SelMin(), SelMax() - SelMin()); }

  // The whole text anew: the selection goes to the start and undo is emptied.
  void SetText(std::wstring text);
  // Clamped to the text and moved off the middle of a pair; ends a run of
  // typing unless keepRun (a backspace selects what it erases).
  void Select(std::size_t anchor, std::size_t caret, bool keepRun = false);
  // Replaces the selection with text, the caret after it; false when nothing changed.
  bool Replace(std::wstring_view text, Change kind);
  bool CanUndo() const { return m_undo.has_value(); }
  // Takes back the last step (undoing again redoes it); *change says where the text changed.
  bool Undo(Splice* change = nullptr);
  void EmptyUndo() {
    m_undo.reset();
    m_run = Change::Other;
  }

  // One step back or on from pos (a pair and a CR LF are one step).
  std::size_t Prev(std::size_t pos) const;
  std::size_t Next(std::size_t pos) const;
  // The start of the word before pos, and the start of the word after it.
  std::size_t WordLeft(std::size_t pos) const;
  std::size_t WordRight(std::size_t pos) const;
  // The run of word characters (or of spaces) at pos.
  std::pair<std::size_t, std::size_t> WordAt(std::size_t pos) const;
  // pos moved back to a boundary (not inside a pair or a CR LF).
  std::size_t Fix(std::size_t pos) const;

 private:
  // What a step took away and how much it put in at pos, with the selection from before it: a step
  // costs what it changed, not the whole text.
  struct Step {
    std::size_t pos = 0;
    std::wstring removed;
    std::size_t inserted = 0;
    std::size_t anchor = 0, caret = 0;
  };
  std::wstring m_text;
  std::size_t m_anchor = 0, m_caret = 0;
  std::optional<Step> m_undo;
  Change m_run = Change::Other;  // the run the last replacement belongs to
};

// One line of the layout: the characters from start to end are shown; next is
// where the following line starts (after the break, or the same as end at a
// wrap).
struct Line {
  std::size_t start = 0, end = 0, next = 0;
  int width = 0;
};

// The advance of each character at x (a tab goes to the next stop).
struct Advances {
  std::vector<int> of;  // per UTF-16 unit; the low half of a pair 0
  int tabWidth = 32;
  // Inline: the layout asks for every character it lays out.
  int At(const std::wstring& text, std::size_t i, int x) const {
    if (text[i] == L'\t') {
      const int stop = tabWidth > 1 ? tabWidth : 1;
      return (x / stop + 1) * stop - x;
    }
    return i < of.size() ? of[i] : 0;
  }
};

// Splits at CR LF when multiLine (else one line), and wraps at wrapWidth
// pixels (< 0: never) after the last space that fits, or inside a word too
// long for a line. Never empty.
std::vector<Line> Layout(const std::wstring& text, const Advances& adv, bool multiLine, int wrapWidth);
// The lines of the paragraphs from start (a paragraph's first character) to end (a paragraph's end: a CR LF
// or the text's end).
std::vector<Line> LayoutRange(const std::wstring& text, const Advances& adv, bool multiLine, int wrapWidth,
                              std::size_t start, std::size_t end);
// The same, added to the end of out.
void LayoutRangeInto(std::vector<Line>& out, const std::wstring& text, const Advances& adv, bool multiLine,
                     int wrapWidth, std::size_t start, std::size_t end);
// After text[from, from + removed) became inserted characters (adv already follows the text): lays out again
// only the paragraphs the change touched and moves the lines after them.
// The widest of the lines a relayout took out and of those it put in: the caller's widest line stays
// known without a walk over every line.
struct Relaid {
  int removedWidest = 0;
  int freshWidest = 0;
};
Relaid Relayout(std::vector<Line>& lines, const std::wstring& text, const Advances& adv, int wrapWidth,
                std::size_t from, std::size_t removed, std::size_t inserted);
// The index of the line holding pos (the later line where a wrap makes two).
std::size_t LineOf(const std::vector<Line>& lines, std::size_t pos);
// x of pos within its line, and the boundary nearest to x.
int XOf(const std::wstring& text, const Advances& adv, const Line& line, std::size_t pos);
std::size_t PosAtX(const std::wstring& text, const Advances& adv, const Line& line, int x);

}  // namespace plat::comctl::edit
