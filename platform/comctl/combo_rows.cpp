#include "platform/comctl/combo_rows.h"

#include <algorithm>
#include <cwctype>
#include <utility>

namespace plat::comctl::detail {

namespace {
// ASCII without the locale's call: most texts of a list are.
wint_t Lower(wchar_t c) {
  if (c < 0x80) return static_cast<wint_t>(c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c);
  return std::towlower(static_cast<wint_t>(c));
}
}  // namespace

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const wint_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void ComboRows::Restart() const {
  m_starts.resize(m_chunks.size());
  int at = 0;
  for (std::size_t c = 0; c < m_chunks.size(); ++c) {
    m_starts[c] = at;
    at += static_cast<int>(m_chunks[c].size());
  }
  m_stale = false;
}

void ComboRows::Locate(int index, std::size_t& chunk, std::size_t& offset) const {
  if (m_stale) Restart();
  const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), index);
  chunk = static_cast<std::size_t>(it - m_starts.begin()) - 1;
  offset = static_cast<std::size_t>(index - m_starts[chunk]);
}

ComboRow& ComboRows::At(int index) {
  std::size_t chunk = 0, offset = 0;
  Locate(index, chunk, offset);
  return m_chunks[chunk][offset];
}

void ComboRows::Insert(int index, ComboRow row) {
  if (m_chunks.empty()) {
    m_chunks.emplace_back();
    m_chunks.back().reserve(kChunk);
    m_stale = true;
  }
  std::size_t chunk = 0, offset = 0;
  if (index == m_size) {
    chunk = m_chunks.size() - 1;
    offset = m_chunks[chunk].size();
  } else {
    Locate(index, chunk, offset);
  }
  if (m_chunks[chunk].size() >= kChunk) {
    m_chunks.reserve(m_chunks.size() + 1);  // what may throw, before any row moves
    std::vector<ComboRow> upper;
    upper.reserve(kChunk);
    std::vector<ComboRow>& rows = m_chunks[chunk];
    if (offset == rows.size()) {
      // Appending: a new chunk after the full one.
      m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
      ++chunk;
      offset = 0;
    } else {
      // Inserting: the full chunk splits in halves, so no chunk grows past its size.
      upper.assign(std::make_move_iterator(rows.begin() + kChunk / 2), std::make_move_iterator(rows.end()));
      rows.resize(kChunk / 2);
      m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
      if (offset > kChunk / 2) {
        ++chunk;
        offset -= kChunk / 2;
      }
    }
    m_stale = true;
  }
  std::vector<ComboRow>& target = m_chunks[chunk];
  target.insert(target.begin() + static_cast<std::ptrdiff_t>(offset), std::move(row));
  ++m_size;
  // The chunks after this one start a row later; a split rebuilds them all on the next look-up.
  if (!m_stale)
    for (std::size_t k = chunk + 1; k < m_starts.size(); ++k) ++m_starts[k];
}

void ComboRows::Erase(int index) {
  std::size_t chunk = 0, offset = 0;
  Locate(index, chunk, offset);
  std::vector<ComboRow>& rows = m_chunks[chunk];
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(offset));
  if (rows.empty()) m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(chunk));
  --m_size;
  m_stale = true;
}

void ComboRows::Clear() {
  m_chunks.clear();
  m_starts.clear();
  m_stale = false;
  m_size = 0;
}

int ComboRows::SortedPlace(const std::wstring& text) const {
  // The chunk first, by its first row (those few rows stay in the cache), then the place within it: a
  // search by index would locate each probe's chunk again, log N look-ups of log N steps each.
  if (m_size == 0) return 0;
  if (m_stale) Restart();
  std::size_t lo = 0, hi = m_chunks.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (CompareNoCase(m_chunks[mid].front().text, text) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return 0;  // before the first row
  const std::vector<ComboRow>& rows = m_chunks[lo - 1];
  const auto place = std::upper_bound(rows.begin(), rows.end(), text, [](const std::wstring& t, const ComboRow& row) {
    return CompareNoCase(t, row.text) < 0;
  });
  return m_starts[lo - 1] + static_cast<int>(place - rows.begin());
}

}  // namespace plat::comctl::detail
