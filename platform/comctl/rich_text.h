// The character formats of the rich edit's text, without windows: a table of
// the distinct formats and the runs that use them. A run starts where the
// previous one ends; a change costs the runs it touches (and the move of those
// after it), so appending at the end costs the same in a long text as in a short one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/comctl/rich_edit.h"

namespace plat::comctl::rich {

struct Format {
  COLORREF color = 0;
  bool autoColor = true;  // the window text colour
  COLORREF back = 0;
  bool autoBack = true;  // the control's background
  bool bold = false, italic = false, underline = false;
  LONG height = 0;    // twips; 0: the control's font
  std::wstring face;  // empty: the control's font
  bool operator==(const Format&) const = default;
};

// f with the fields cf's mask names (the CHARFORMAT2W ones only when cbSize holds them).
Format Apply(Format f, const CHARFORMATW& cf);
// Every field of f into out, the mask naming them all.
void Describe(const Format& f, CHARFORMAT2W& out);

struct Run {
  std::size_t start = 0;
  std::uint32_t format = 0;
};

struct FormatHash {
  std::size_t operator()(const Format& f) const;
};

class Runs {
 public:
  Runs();
  std::uint32_t Intern(const Format& f);
  // Intern(Apply(FormatOf(base), cf)), the last few answers kept: a terminal sets one of a few formats
  // before every line it appends.
  std::uint32_t Applied(std::uint32_t base, const CHARFORMATW& cf);
  const Format& FormatOf(std::uint32_t id) const { return m_formats[id]; }
  std::size_t FormatCount() const { return m_formats.size(); }

  std::size_t Size() const { return m_size; }
  const std::vector<Run>& All() const { return m_runs; }
  // The index of the run holding pos (the last run for the end).
  std::size_t IndexAt(std::size_t pos) const;
  std::uint32_t FormatAt(std::size_t pos) const { return m_runs[IndexAt(pos)].format; }
  std::size_t RunEnd(std::size_t index) const {
    return index + 1 < m_runs.size() ? m_runs[index + 1].start : m_size;
  }

  // n characters in one format.
  void Reset(std::size_t n, std::uint32_t format);
  // [from, from + removed) became the runs of fresh (starts relative to from, the first at 0) covering
  // inserted characters.
  void Splice(std::size_t from, std::size_t removed, const std::vector<Run>& fresh, std::size_t inserted);
  void Splice(std::size_t from, std::size_t removed, std::size_t inserted, std::uint32_t format);
  // The fields cf names, over [from, to).
  void Restyle(std::size_t from, std::size_t to, const CHARFORMATW& cf);

 private:
  // Splits the run at pos so that a run starts there; its index.
  std::size_t SplitAt(std::size_t pos);
  // Joins equal neighbours among runs [first, last].
  void Merge(std::size_t first, std::size_t last);

  // What Apply reads of a CHARFORMATW without a face (a face is not kept).
  struct Change {
    std::uint32_t base = 0xFFFFFFFFu;
    DWORD mask = 0, effects = 0;
    COLORREF color = 0, back = 0;
    LONG height = 0;
    WORD weight = 0;
    bool two = false;
    std::uint32_t result = 0;
    bool Same(const Change& o) const {
      return base == o.base && mask == o.mask && effects == o.effects && color == o.color && back == o.back &&
             height == o.height && weight == o.weight && two == o.two;
    }
  };
  Change m_applied[4];
  std::size_t m_nextApplied = 0;

  std::vector<Format> m_formats;
  std::unordered_map<Format, std::uint32_t, FormatHash> m_ids;
  std::vector<Run> m_runs;
  std::size_t m_size = 0;
};

// Text with its runs, as a stream or the RTF reader builds it.
struct Styled {
  std::wstring text;
  std::vector<Run> runs;         // starts into text, the first at 0
  std::vector<Format> formats;   // what the runs' format numbers mean
  // Appends text in f (one run for each change of format).
  void Add(const std::wstring& more, const Format& f);
  void Add(wchar_t ch, const Format& f);

 private:
  std::uint32_t Id(const Format& f);
  std::unordered_map<Format, std::uint32_t, FormatHash> m_ids;  // formats by value: a colour per character stays linear
  std::size_t m_known = 0;  // how many of formats the map holds
};

// Whether text holds a CR or LF that is not part of a CR LF; NormalizeBreaks makes each of them CR LF.
bool HasLoneBreak(std::wstring_view text);
std::wstring NormalizeBreaks(std::wstring_view text);

}  // namespace plat::comctl::rich
