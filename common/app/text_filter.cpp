/*
 * Splits a search text into lowercase terms once, then tests any number of texts against them. The
 * settings are read during each test, so changing them needs no new filter.
 */
#include "common/app/text_filter.h"

#include <cwctype>

#include "common/app/conversion.h"
#include "common/app/helpers.h"

namespace vrn {

CTextFilter::CTextFilter(const std::wstring& searchText) : m_filterText(searchText) {
  // Only spaces are trimmed: a leading tab still makes an empty first term.
  TrimChar(m_filterText, L' ');
  for (wchar_t& c : m_filterText)
    if (std::iswspace(static_cast<wint_t>(c))) c = L'\n';
  SplitText(m_filterText, std::wstring(L"\n"), m_terms);
  for (std::wstring& term : m_terms) ToLowerAscii(term);
}

bool CTextFilter::IsSeparator(wchar_t c) const {
  return matchAnywhere || c == L'.' || c == L'_' || std::iswspace(static_cast<wint_t>(c)) ||
         (separatorTest && separatorTest(c));
}

bool CTextFilter::Matches(const std::wstring& text) const {
  if (m_filterText.empty()) return true;
  std::wstring lower = text;
  ToLowerAscii(lower);
  bool answer = true;
  int matched = 0;
  for (std::size_t t = 0; t < m_terms.size() && answer; ++t) {
    const std::wstring& term = m_terms[t];
    bool found = false;
    // A hit inside a word is passed over and the search goes on one character later: for "ab" in
    // "xab ab", position 1 fails and position 4 passes.
    for (std::size_t pos = lower.find(term); pos != std::wstring::npos; pos = lower.find(term, pos + 1)) {
      if (pos == 0 || IsSeparator(lower[pos - 1])) {
        found = true;
        ++matched;
        break;
      }
    }
    // With anyTerm a miss is fatal only at the last term with nothing matched before; otherwise
    // the first miss ends the loop.
    if (!found) answer = anyTerm && (matched > 0 || t + 1 < m_terms.size());
  }
  return answer;
}

}  // namespace vrn
