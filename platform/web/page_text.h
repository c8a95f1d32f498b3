// What the headless engine makes of a document: its title, its text as lines
// (tags stripped, block elements as line breaks, entities decoded, no script
// or style text) with the links on them, and the body's colours. Bounded: a
// page yields at most kMaxLines lines of at most kMaxLineChars characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace plat::web {

inline constexpr std::size_t kMaxLines = 5000;
inline constexpr std::size_t kMaxLineChars = 2000;

struct TextRun {
  std::wstring text;
  std::wstring href;  // empty: plain text
  bool newWindow = false;  // the link's target is "_blank"
};

struct TextLine {
  std::vector<TextRun> runs;
  bool heading = false;
};

struct PageText {
  std::wstring title;
  std::vector<TextLine> lines;
  COLORREF background = 0xFFFFFFFF;  // CLR_INVALID: the default white
  COLORREF text = 0xFFFFFFFF;
  // The line's runs joined.
  static std::wstring LineText(const TextLine& line);
};

// HTML (UTF-8) to text; never fails: whatever is not understood is skipped.
PageText ParseHtml(std::string_view html);
// Plain text, one line per line.
PageText ParsePlainText(std::string_view text);

}  // namespace plat::web
