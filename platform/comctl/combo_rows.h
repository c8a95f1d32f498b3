// The combo box's rows, kept in chunks so that inserting in the middle (a sorted list) stays cheap at
// hundreds of thousands of rows: finding a row is a binary search over the chunks' starts, an insertion
// moves at most one chunk's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::comctl::detail {

struct ComboRow {
  std::wstring text;
  std::uintptr_t data = 0;
  int height = 0;  // an owner-drawn variable row's own height; 0 for the combo's row height
};

class ComboRows {
 public:
  int Size() const { return m_size; }
  // index must be in [0, Size()).
  ComboRow& At(int index);
  const ComboRow& At(int index) const { return const_cast<ComboRows*>(this)->At(index); }
  // index in [0, Size()]; may throw std::bad_alloc, leaving the rows as they were.
  void Insert(int index, ComboRow row);
  void Erase(int index);
  void Clear();
  // Where a text goes in a list sorted without case: after every row that sorts before it or equal to it.
  int SortedPlace(const std::wstring& text) const;

  // Calls visit(index, row) for the rows from first on, wrapping round to 0, until it answers false or
  // every row was visited once.
  template <class Visit>
  void VisitFrom(int first, Visit visit) const {
    if (m_size == 0) return;
    if (first < 0 || first >= m_size) first = 0;
    for (int k = 0; k < m_size; ++k) {
      const int i = (first + k) % m_size;
      if (!visit(i, At(i))) return;
    }
  }

 private:
  static constexpr std::size_t kChunk = 512;
  // The chunk holding index and the index's place in it.
  void Locate(int index, std::size_t& chunk, std::size_t& offset) const;
  void Restart() const;

  std::vector<std::vector<ComboRow>> m_chunks;
  mutable std::vector<int> m_starts;  // each chunk's first index, rebuilt after a change
  mutable bool m_stale = false;
  int m_size = 0;
};

// Case-blind order of two texts: negative, zero or positive.
int CompareNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace plat::comctl::detail
