// Whether a text matches what the user typed into a search box: each word of
// the search text has to begin a word of the text, ASCII letters compared
// without regard to case.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vrn {

class CTextFilter {
 public:
  explicit CTextFilter(const std::wstring& searchText);
  virtual ~CTextFilter() = default;

  // The search text was empty or spaces only: everything matches.
  bool IsEmpty() const { return m_filterText.empty(); }
  bool Matches(const std::wstring& text) const;

  // Settings a user may change between tests.
  bool matchAnywhere = false;  // a term may start anywhere, not only at a word start
  bool anyTerm = false;        // one occurring term is enough
  std::function<bool(wchar_t)> separatorTest;  // further word separators

  const std::vector<std::wstring>& Terms() const { return m_terms; }

 private:
  bool IsSeparator(wchar_t c) const;

  std::wstring m_filterText;  // trimmed of spaces, each whitespace character a line feed
  std::vector<std::wstring> m_terms;
};

}  // namespace vrn
