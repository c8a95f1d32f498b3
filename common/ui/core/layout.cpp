/*
 * Sizes a container's rows and columns from the items entered in them and gives each counted item
 * its rectangle. Items are listed in m_items and also entered in the cells of the row and column
 * vectors, which mirror each other. The course is AddItem, Measure, ComputePositions, Arrange:
 * measuring fills the axis figures, positioning turns them into offsets, and arranging hands out
 * spare space and calls SetItemRect. m_state records how far this has come, and Invalidate sets it
 * back to the start. Linked layouts are measured along and share the largest figures.
 */
#include "common/ui/core/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// An item's cell and spans as the layout reads them: no cell below 0 and no
// span below 1, so nothing addresses an axis or cell outside the vectors; none
// past kMaxLayoutCells either, so no value grows the grid past that bound.
int CellIndex(int value) { return std::clamp(value, 0, kMaxLayoutCells - 1); }
int SpanCount(int value) { return std::clamp(value, 1, kMaxLayoutCells); }

// Sums are taken in 64 bits and stored back saturated, so extreme sizes give
// extreme results instead of overflowing.
std::int32_t Saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Truncates toward zero, saturating where the float is beyond the integers.
std::int64_t TruncateToInt(float value) {
  // NaN is the one value that differs from itself. The clamp would let it through, and converting
  // it to an integer is undefined. The limit below lies just under 2^63, so clamped values fit the
  // result.
  if (!(value == value)) return 0;
  constexpr float kLimit = 9.0e18f;
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

// The nearest whole number in the current rounding mode (start-up sets
// nearest with halves to even).
std::int64_t RoundToInt(float value) { return TruncateToInt(std::nearbyint(value)); }

// The measured size plus the indent once for leading and trailing alignment,
// twice for centre and fill, not at all for other codes.
std::int64_t Need(int measured, int indent, int align) {
  // With 40 measured and an indent of 5, leading gives 45 and centre 50. The indent is widened
  // before doubling so that the product cannot overflow an int.
  std::int64_t need = measured;
  if (align == kAlignLeading || align == kAlignTrailing) need += indent;
  else if (align == kAlignCenter || align == kAlignFill) need += 2 * std::int64_t(indent);
  return need;
}

struct Placement {
  std::int64_t offset;
  std::int64_t size;
};

// Aligns a need inside the usable extent of a cell along one direction.
Placement Align(std::int64_t usable, std::int64_t need, int align, std::int64_t indent) {
  // With usable 100, measured 40 and indent 5, trailing has need 45 and gets size 40 at offset 55,
  // leaving 5 free behind it; centre has need 50 and gets size 40 at offset 30; fill gets size 90
  // at offset 5.
  if (usable <= 0) return {0, 0};
  Placement p{};
  switch (align) {
    case kAlignTrailing:
      p.size = std::min(need, usable) - indent;
      p.offset = usable - need;
      break;
    case kAlignCenter:
      p.size = std::min(need, usable) - 2 * indent;
      p.offset = (usable - p.size) / 2;
      break;
    case kAlignFill:
      p.size = usable - 2 * indent;
      p.offset = indent;
      break;
    default:
      p.size = std::min(need, usable) - indent;
      p.offset = indent;
      break;
  }
  if (p.size < 0) p.size = 0;
  return p;
}

void AddSize(CLayoutAxis* axis, std::int64_t amount) { axis->size = Saturate(std::int64_t(axis->size) + amount); }

bool HoldsAnyItem(const CLayoutAxis* axis) {
  return std::any_of(axis->cells.begin(), axis->cells.end(), [](IVrnLayoutableItem* cell) { return cell != nullptr; });
}

}  // namespace

// Both directions start with one axis, and Compact and RemoveAll also leave at least one.
// ItemRange takes axes.size() - 1 and HandOut takes axes.back(), so an empty vector would break
// both.
CVrnLayout::CVrnLayout() {
  m_rows.push_back(new CLayoutAxis(this, 1));
  m_columns.push_back(new CLayoutAxis(this, 1));
}

CVrnLayout::~CVrnLayout() {
  DeleteAxes(m_rows);
  DeleteAxes(m_columns);
}

void CVrnLayout::DeleteAxes(Axes& axes) {
  for (CLayoutAxis* axis : axes) delete axis;
  axes.clear();
}

bool CVrnLayout::IsCounted(IVrnLayoutableItem* item) const { return m_layoutHidden || item->IsLayoutVisible(); }

// Every row reaches past every column index and every column past every row index.
void CVrnLayout::FitCells() {
  // Cells are added but not cut off, so after Compact a vector can be longer than the other
  // direction has axes. Code that walks cells must allow for that.
  for (CLayoutAxis* row : m_rows)
    if (row->cells.size() < m_columns.size()) row->cells.resize(m_columns.size(), nullptr);
  for (CLayoutAxis* column : m_columns)
    if (column->cells.size() < m_rows.size()) column->cells.resize(m_rows.size(), nullptr);
}

// The cells are fitted only when an axis was added: entering items into a grid that is large enough already
// stays constant time.
void CVrnLayout::EnsureRowCount(std::size_t count) {
  if (m_rows.size() >= count) return;
  while (m_rows.size() < count) m_rows.push_back(new CLayoutAxis(this, m_columns.size()));
  FitCells();
}

void CVrnLayout::EnsureColumnCount(std::size_t count) {
  if (m_columns.size() >= count) return;
  while (m_columns.size() < count) m_columns.push_back(new CLayoutAxis(this, m_rows.size()));
  FitCells();
}

void CVrnLayout::AddItem(IVrnLayoutableItem* item) {
  // The item's cell and spans are read here to fill the grid, while ItemRange asks the item again
  // later, so an item that moves must be removed and entered anew to keep both in step. The state
  // word is left alone: a layout already measured needs Invalidate before Measure takes the new
  // item in.
  if (!item) return;
  const std::size_t column = CellIndex(item->GetLayoutColumn());
  const std::size_t row = CellIndex(item->GetRow());
  // A block reaching past the last cell ends there.
  const std::size_t spanX = std::min<std::size_t>(SpanCount(item->GetSpanX()), kMaxLayoutCells - column);
  const std::size_t spanY = std::min<std::size_t>(SpanCount(item->GetSpanY()), kMaxLayoutCells - row);
  // One axis more than the block needs: the empty one at the end takes the spare space when no
  // axis has a weight. An item at row 0 with span 1 makes two rows.
  EnsureRowCount(row + spanY + 1);
  EnsureColumnCount(column + spanX + 1);
  for (std::size_t r = row; r < row + spanY; ++r)
    for (std::size_t c = column; c < column + spanX; ++c) {
      // Each cell is stored twice, by row and by column, and both must be written together because
      // measuring walks each direction by its own vectors. An item entered later takes over cells
      // already held, though both items stay in m_items.
      m_rows[r]->cells[c] = item;
      m_columns[c]->cells[r] = item;
    }
  m_items.push_back(item);
}

int CVrnLayout::RemoveItem(IVrnLayoutableItem* item) {
  bool found = false;
  if (auto it = std::find(m_items.begin(), m_items.end(), item); it != m_items.end()) {
    m_items.erase(it);
    found = true;
  }
  // The whole grid is searched, not just the cells the item names now, since its row, column or
  // spans may have changed after it was entered.
  for (Axes* axes : {&m_rows, &m_columns})
    for (CLayoutAxis* axis : *axes)
      for (IVrnLayoutableItem*& cell : axis->cells)
        if (cell && cell == item) {
          cell = nullptr;
          found = true;
        }
  if (!found) return 0;
  Compact(m_rows);
  Compact(m_columns);
  Invalidate();
  return 1;
}

// Drops surplus empty axes at the end, keeping one. An axis that still holds
// any item, counted or not, stays: hidden items keep the axes they name.
void CVrnLayout::Compact(Axes& axes) {
  if (axes.size() <= 1) return;
  std::size_t lastFull = axes.size();  // none
  for (std::size_t i = 0; i < axes.size(); ++i)
    if (HoldsAnyItem(axes[i])) lastFull = i;
  std::size_t from, to;  // the axes [from, to) go
  // With no item left, all but the final axis go. Otherwise the final axis stays as the empty one:
  // of six axes with the last item in index 2, indices 3 and 4 go and the old index 5 becomes 3.
  // Its cells are all null, so the cells stored in the other direction still match.
  if (lastFull == axes.size()) {
    from = 0;
    to = axes.size() - 1;
  } else {
    from = lastFull + 1;
    to = axes.size() - 1;
    if (to <= from) return;
  }
  for (std::size_t i = from; i < to; ++i) delete axes[i];
  axes.erase(axes.begin() + from, axes.begin() + to);
}

void CVrnLayout::RemoveAll() {
  DeleteAxes(m_rows);
  DeleteAxes(m_columns);
  // The list is emptied before Invalidate, so the removed items get no InvalidateLayout call;
  // linked containers still do, as the links are kept.
  m_items.clear();
  m_rows.push_back(new CLayoutAxis(this, 1));
  m_columns.push_back(new CLayoutAxis(this, 1));
  Invalidate();
}

IVrnLayoutableItem* CVrnLayout::GetItemAt(int row, int column) const {
  if (row < 0 || column < 0 || std::size_t(row) >= m_rows.size() || std::size_t(column) >= m_columns.size())
    return nullptr;
  const auto& cells = m_columns[column]->cells;
  return std::size_t(row) < cells.size() ? cells[row] : nullptr;
}

// How many axes from `start` of `along` the block can take before one of them
// holds another item in the cells [otherStart, otherStart + otherSpan).
int CVrnLayout::FreeSpan(const Axes& along, IVrnLayoutableItem* item, int start, int span, int otherStart,
                         int otherSpan) {
  // The item's own cells count as free, as do axes past the end of the grid. Starting at column 1
  // with span 3, another item in column 3 gives 2, and one in column 1 gives 0.
  const std::size_t a0 = CellIndex(start), b0 = CellIndex(otherStart);
  const int count = SpanCount(span), across = SpanCount(otherSpan);
  for (int i = 0; i < count; ++i) {
    if (a0 + i >= along.size()) break;
    const auto& cells = along[a0 + i]->cells;
    for (int j = 0; j < across && b0 + j < cells.size(); ++j)
      if (cells[b0 + j] && cells[b0 + j] != item) return i;
  }
  return count;
}

int CVrnLayout::GetFreeColumnSpan(IVrnLayoutableItem* item, int column, int row, int spanX, int spanY) const {
  return FreeSpan(m_columns, item, column, spanX, row, spanY);
}

int CVrnLayout::GetFreeRowSpan(IVrnLayoutableItem* item, int column, int row, int spanX, int spanY) const {
  return FreeSpan(m_rows, item, row, spanY, column, spanX);
}

void CVrnLayout::ClearLinks() {
  m_columnLinkOwner = nullptr;
  m_rowLinkOwner = nullptr;
  m_columnLinks.clear();
  m_rowLinks.clear();
}

void CVrnLayout::Invalidate() {
  if (m_state & kInvalidating) return;  // a cycle of linked containers came back here
  m_state = kInvalidating;              // state 0, positions stale
  // Indexing and reading the size on each pass keeps these loops valid if an InvalidateLayout call
  // changes the lists; an iterator could dangle.
  for (std::size_t i = 0; i < m_items.size(); ++i) m_items[i]->InvalidateLayout();
  for (std::size_t i = 0; i < m_columnLinks.size(); ++i) m_columnLinks[i]->InvalidateLayout();
  for (std::size_t i = 0; i < m_rowLinks.size(); ++i) m_rowLinks[i]->InvalidateLayout();
  m_state &= ~kInvalidating;
}

void CVrnLayout::MeasureAxes(Axes& axes, bool rows, std::vector<IVrnLayoutableItem*>& spanning) {
  const DWORD leadingBit = rows ? kInsetFirstRow : kInsetFirstColumn;
  const DWORD trailingBit = rows ? kInsetLastRow : kInsetLastColumn;
  const DWORD innerBit = rows ? kInsetInnerRows : kInsetInnerColumns;
  const std::int64_t leading = (m_insetSides & leadingBit) ? m_inset : 0;
  const std::int64_t trailing = (m_insetSides & trailingBit) ? m_inset : 0;
  const std::int64_t inner = (m_insetSides & innerBit) ? m_inset : 0;

  std::size_t first = axes.size(), last = axes.size();
  for (std::size_t i = 0; i < axes.size(); ++i) {
    CLayoutAxis* axis = axes[i];
    std::int64_t content = 0;
    float weight = 0.0f;
    // An item that covers several cells of this axis is met once per cell; taking the maximum
    // makes the repeats harmless.
    for (IVrnLayoutableItem* item : axis->cells) {
      if (!item || !IsCounted(item)) continue;
      // The span is judged per direction: an item two columns wide and one row high sets its row's
      // height here and is put off only in the column pass.
      if (SpanCount(rows ? item->GetSpanY() : item->GetSpanX()) < 2) {
        SIZE measured{};
        item->GetMeasuredSize(&measured);
        content = std::max(content, rows ? Need(measured.cy, item->GetIndentY(), item->GetAlignY())
                                          : Need(measured.cx, item->GetIndentX(), item->GetAlignX()));
        weight = std::max(weight, static_cast<float>(rows ? item->GetWeightY() : item->GetWeightX()));
      } else if (std::find(spanning.begin(), spanning.end(), item) == spanning.end()) {
        spanning.push_back(item);
      }
    }
    axis->content = Saturate(content);
    axis->weight = weight;
    if (axis->content > 0) {
      if (first == axes.size()) first = i;
      last = i;
    }
  }
  // A second pass, because the last occupied axis is known only now. With inset 4 on the first and
  // last sides alone, three axes of content 20 become 24, 20 and 24, while a single occupied axis
  // takes both outer insets and becomes 28.
  for (std::size_t i = 0; i < axes.size(); ++i) {
    CLayoutAxis* axis = axes[i];
    if (axis->content <= 0) {
      axis->size = axis->leadingInset = axis->trailingInset = 0;
      continue;
    }
    axis->leadingInset = Saturate(i == first ? leading : inner);
    axis->trailingInset = Saturate(i == last ? trailing : inner);
    axis->size = Saturate(std::int64_t(axis->content) + axis->leadingInset + axis->trailingInset);
  }
}

CVrnLayout::Range CVrnLayout::ItemRange(const Axes& axes, int start, int span) {
  // Clipped to the axes that exist: start 2 and span 5 in a grid of four give 2 to 3.
  const std::size_t first = CellIndex(start);
  const std::size_t last = first + SpanCount(span) - 1;
  const std::size_t end = axes.size() - 1;
  return {std::min(first, end), std::min(last, end)};
}

// Widens the axes of a spanning item until they hold its need.
void CVrnLayout::Distribute(Axes& axes, Range range, int need) {
  const std::size_t span = range.last - range.first + 1;
  if (span < 2) return;
  std::int64_t available = 0;
  float weightSum = 0.0f;
  std::size_t lastWeighted = range.last + 1;
  for (std::size_t i = range.first; i <= range.last; ++i) {
    available += axes[i]->size;
    if (axes[i]->weight > 0.0f) {
      weightSum += axes[i]->weight;
      lastWeighted = i;
    }
  }
  // The item cannot use the outer insets but does cover those between its axes, so just the first
  // leading and the last trailing one come off. Arrange computes the usable extent the same way.
  available -= axes[range.first]->leadingInset;
  available -= axes[range.last]->trailingInset;
  if (available >= need) return;
  const std::int64_t deficit = need - available;
  std::int64_t handed = 0;
  // Weighted axes take the whole deficit. Without insets, sizes 30 and 30 against a need of 100
  // lack 40; weights 1 and 3 give 10 and 30. The last weighted axis gets the remainder, so
  // truncated fractions are not lost.
  if (weightSum > 0.0f) {
    for (std::size_t i = range.first; i <= range.last; ++i) {
      const float weight = axes[i]->weight;
      if (!(weight > 0.0f)) continue;
      if (i == lastWeighted) {
        if (deficit - handed > 0 && handed >= 0) AddSize(axes[i], deficit - handed);
      } else if (std::int64_t share = TruncateToInt(static_cast<float>(deficit) * (weight / weightSum)); share > 0) {
        AddSize(axes[i], share);
        handed += share;
      }
    }
    return;
  }
  // Without weights the deficit is split evenly and the last axis takes the remainder: 40 over
  // three axes gives 13, 13 and 14, and 2 over three gives 0, 0 and 2.
  const std::int64_t share = deficit / static_cast<std::int64_t>(span);
  if (share > 0)
    for (std::size_t i = range.first; i < range.last; ++i) {
      AddSize(axes[i], share);
      handed += share;
    }
  if (deficit - handed > 0) AddSize(axes[range.last], deficit - handed);
}

// Gives this layout and its linked ones the same number of columns (rows),
// and after they were measured the largest figures of each index.
void CVrnLayout::EqualiseLinks(bool columns) {
  const auto& links = columns ? m_columnLinks : m_rowLinks;
  if (links.empty()) return;
  std::vector<CLayoutAxisMetrics> merged;
  if (columns) GetColumnMetrics(merged);
  else GetRowMetrics(merged);
  for (IVrnLayoutManager* link : links) {
    CVrnLayout* other = link->GetLayout();
    if (!other || other == this) continue;
    std::vector<CLayoutAxisMetrics> theirs;
    if (columns) other->GetColumnMetrics(theirs);
    else other->GetRowMetrics(theirs);
    for (std::size_t i = 0; i < merged.size() && i < theirs.size(); ++i) {
      CLayoutAxisMetrics& m = merged[i];
      const CLayoutAxisMetrics& t = theirs[i];
      m.size = std::max(m.size, t.size);
      m.content = std::max(m.content, t.content);
      m.weight = std::max(m.weight, t.weight);
      m.position = std::max(m.position, t.position);
      m.leadingInset = std::max(m.leadingInset, t.leadingInset);
      m.trailingInset = std::max(m.trailingInset, t.trailingInset);
    }
  }
  auto write = [&](CVrnLayout* layout) {
    if (columns) layout->SetColumnMetrics(merged);
    else layout->SetRowMetrics(merged);
  };
  write(this);
  for (IVrnLayoutManager* link : links)
    if (CVrnLayout* other = link->GetLayout()) write(other);
}

void CVrnLayout::Measure() {
  // Only the measured state stops here: after Arrange has grown the axes, a new call rebuilds
  // their sizes from the items.
  if (IsMeasured()) return;
  for (std::size_t i = 0; i < m_items.size(); ++i)
    if (IsCounted(m_items[i])) m_items[i]->ResetMeasure();

  std::vector<IVrnLayoutableItem*> spanning;
  MeasureAxes(m_rows, true, spanning);
  MeasureAxes(m_columns, false, spanning);
  // Spanning items come after both passes because they widen finished sizes, and each one sees
  // what earlier ones added. A direction with span 1 drops out at the start of Distribute.
  for (IVrnLayoutableItem* item : spanning) {
    if (!IsCounted(item)) continue;
    SIZE measured{};
    item->GetMeasuredSize(&measured);
    Distribute(m_columns, ItemRange(m_columns, item->GetLayoutColumn(), item->GetSpanX()),
               Saturate(Need(measured.cx, item->GetIndentX(), item->GetAlignX())));
    Distribute(m_rows, ItemRange(m_rows, item->GetRow(), item->GetSpanY()),
               Saturate(Need(measured.cy, item->GetIndentY(), item->GetAlignY())));
  }
  // Set before the linked containers are measured, so a chain of links that leads back to this
  // call returns at once instead of recursing.
  m_state = (m_state & ~(kStateMask | kPositionsCurrent)) | kStateMeasured;

  auto extend = [this](bool columns) {
    const auto& links = columns ? m_columnLinks : m_rowLinks;
    if (links.empty()) return;
    auto count = [columns](const CVrnLayout* l) { return columns ? l->m_columns.size() : l->m_rows.size(); };
    std::size_t n = count(this);
    for (IVrnLayoutManager* link : links)
      if (CVrnLayout* other = link->GetLayout()) n = std::max(n, count(other));
    auto ensure = [columns, n](CVrnLayout* l) { columns ? l->EnsureColumnCount(n) : l->EnsureRowCount(n); };
    ensure(this);
    for (IVrnLayoutManager* link : links)
      if (CVrnLayout* other = link->GetLayout()) ensure(other);
  };
  // The grids get equal counts first, since EqualiseLinks merges just the indices both sides have.
  // The links are then measured before the merge, because measuring them later would overwrite the
  // shared figures.
  extend(true);
  extend(false);
  for (std::size_t i = 0; i < m_columnLinks.size(); ++i) m_columnLinks[i]->MeasureLayout();
  for (std::size_t i = 0; i < m_rowLinks.size(); ++i) m_rowLinks[i]->MeasureLayout();
  EqualiseLinks(true);
  EqualiseLinks(false);
}

std::int32_t CVrnLayout::PositionAxes(Axes& axes, DWORD firstBit, DWORD lastBit, DWORD betweenBit) {
  auto amount = [this](DWORD bit) -> std::int64_t { return (m_spacingSides & bit) ? m_spacing : 0; };
  // With margin 5, spacing 3 on all sides and sizes 20, 0 (empty) and 30, the positions are 8, 28
  // and 31 and the total is 69. An empty axis gets a position but no gap, so it causes no double
  // spacing.
  std::int64_t pos = m_margin;
  std::int64_t gap = amount(firstBit);
  bool any = false;
  for (CLayoutAxis* axis : axes) {
    if (axis->content > 0) {
      pos += gap;
      gap = amount(betweenBit);
      any = true;
    }
    axis->position = Saturate(pos);
    pos += axis->size;
  }
  if (any) pos += amount(lastBit);
  pos += m_margin;
  return Saturate(pos);
}

SIZE CVrnLayout::ComputePositions() {
  if (!(m_state & kPositionsCurrent)) {
    m_totalWidth = PositionAxes(m_columns, kSpaceBeforeColumns, kSpaceAfterColumns, kSpaceBetweenColumns);
    m_totalHeight = PositionAxes(m_rows, kSpaceBeforeRows, kSpaceAfterRows, kSpaceBetweenRows);
    m_state |= kPositionsCurrent;
  }
  return {m_totalWidth, m_totalHeight};
}

void CVrnLayout::HandOut(Axes& axes, int preferred, int available) {
  // ShouldExpand is virtual, so an override can let through less space than preferred. The extra
  // is then negative, and the clamps to 0 below keep a weighted axis from getting a negative size.
  if (preferred < 0 || !ShouldExpand(preferred, available)) return;
  const std::int64_t extra = std::int64_t(available) - preferred;
  float weightSum = 0.0f;
  for (CLayoutAxis* axis : axes)
    if (axis->weight > 0.0f) weightSum += axis->weight;
  if (weightSum > 0.0f) {
    std::int64_t remaining = extra;
    CLayoutAxis* lastServed = nullptr;
    for (CLayoutAxis* axis : axes) {
      if (!(axis->weight > 0.0f)) continue;
      // Rounded shares need not add up to the extra, and the last served axis settles the
      // difference, which can be negative: 3 over weights 1 and 1 gives 2 and 2, then -1 brings
      // the last to 1.
      const std::int64_t share = RoundToInt(axis->weight / weightSum * static_cast<float>(extra));
      AddSize(axis, share);
      axis->size = std::max(axis->size, 0);
      remaining -= share;
      lastServed = axis;
    }
    AddSize(lastServed, remaining);
    lastServed->size = std::max(lastServed->size, 0);
  } else {
    axes.back()->size = Saturate(extra);  // the empty axis at the end: items keep their sizes
  }
  m_state &= ~kPositionsCurrent;
}

void CVrnLayout::Arrange(const RECT& rect, UINT flags) {
  const SIZE preferred = ComputePositions();
  HandOut(m_columns, preferred.cx, Saturate(std::int64_t(rect.right) - rect.left));
  HandOut(m_rows, preferred.cy, Saturate(std::int64_t(rect.bottom) - rect.top));
  ComputePositions();
  // Set before the items are placed, so an Invalidate that happens during SetItemRect is not
  // overwritten afterwards.
  m_state = (m_state & ~kStateMask) | kStateArranged;

  for (std::size_t i = 0; i < m_items.size(); ++i) {
    IVrnLayoutableItem* item = m_items[i];
    if (!IsCounted(item)) continue;
    RECT cell{}, insets{};
    GetItemCellRect(item, &cell, &insets);
    SIZE measured{};
    item->GetMeasuredSize(&measured);
    const int alignX = item->GetAlignX(), alignY = item->GetAlignY();
    const int indentX = item->GetIndentX(), indentY = item->GetIndentY();
    // In a cell 100 wide with insets 5 and 5, an item measured 40 and centred with indent 5 has 90
    // usable and gets size 40 at offset 25. With the cell at 10 and rect.left 200 it starts at 200
    // + 10 + 5 + 25 = 240.
    const Placement x = Align(std::int64_t(cell.right) - cell.left - insets.left - insets.right,
                              Need(measured.cx, indentX, alignX), alignX, indentX);
    const Placement y = Align(std::int64_t(cell.bottom) - cell.top - insets.top - insets.bottom,
                              Need(measured.cy, indentY, alignY), alignY, indentY);
    const std::int64_t left = std::int64_t(rect.left) + cell.left + insets.left + x.offset;
    const std::int64_t top = std::int64_t(rect.top) + cell.top + insets.top + y.offset;
    item->SetItemRect({Saturate(left), Saturate(top), Saturate(left + x.size), Saturate(top + y.size)}, flags);
  }
}

bool CVrnLayout::GetCellRect(int firstColumn, int lastColumn, int firstRow, int lastRow, RECT* rect,
                             RECT* insets) const {
  RECT r{}, in{};
  auto valid = [](int index, const Axes& axes) { return index >= 0 && std::size_t(index) < axes.size(); };
  const bool ok = valid(firstColumn, m_columns) && valid(lastColumn, m_columns) && valid(firstRow, m_rows) &&
                  valid(lastRow, m_rows);
  if (ok) {
    const CLayoutAxis *c0 = m_columns[firstColumn], *c1 = m_columns[lastColumn];
    const CLayoutAxis *r0 = m_rows[firstRow], *r1 = m_rows[lastRow];
    // Stored positions are read as they are, so ComputePositions must have run since the last
    // change of sizes.
    r = {c0->position, r0->position, Saturate(std::int64_t(c1->position) + c1->size),
         Saturate(std::int64_t(r1->position) + r1->size)};
    in = {c0->leadingInset, r0->leadingInset, c1->trailingInset, r1->trailingInset};
  }
  if (rect) *rect = r;
  if (insets) *insets = in;
  return ok;
}

bool CVrnLayout::GetItemCellRect(IVrnLayoutableItem* item, RECT* rect, RECT* insets) const {
  const Range columns = ItemRange(m_columns, item->GetLayoutColumn(), item->GetSpanX());
  const Range rows = ItemRange(m_rows, item->GetRow(), item->GetSpanY());
  return GetCellRect(int(columns.first), int(columns.last), int(rows.first), int(rows.last), rect, insets);
}

void CVrnLayout::GetRowMetrics(std::vector<CLayoutAxisMetrics>& metrics) const {
  metrics.clear();
  for (const CLayoutAxis* axis : m_rows) metrics.push_back(*axis);
}

void CVrnLayout::GetColumnMetrics(std::vector<CLayoutAxisMetrics>& metrics) const {
  metrics.clear();
  for (const CLayoutAxis* axis : m_columns) metrics.push_back(*axis);
}

void CVrnLayout::SetRowMetrics(const std::vector<CLayoutAxisMetrics>& metrics) {
  // The cast assigns just the figures and leaves cells and owner untouched; axes without a
  // matching entry keep their own.
  for (std::size_t i = 0; i < m_rows.size() && i < metrics.size(); ++i)
    static_cast<CLayoutAxisMetrics&>(*m_rows[i]) = metrics[i];
  m_state &= ~kPositionsCurrent;
}

void CVrnLayout::SetColumnMetrics(const std::vector<CLayoutAxisMetrics>& metrics) {
  for (std::size_t i = 0; i < m_columns.size() && i < metrics.size(); ++i)
    static_cast<CLayoutAxisMetrics&>(*m_columns[i]) = metrics[i];
  m_state &= ~kPositionsCurrent;
}

HWND CVrnLayout::FocusFirstItem() {
  // Cells past the last column are ignored. An item is passed over when it has no window or its
  // window does not take the focus; a spanning item may be asked once per cell.
  for (CLayoutAxis* row : m_rows)
    for (std::size_t c = 0; c < row->cells.size() && c < m_columns.size(); ++c)
      if (IVrnLayoutableItem* item = row->cells[c])
        if (IVrnWindow* window = item->GetWindow())
          if (HWND focused = window->SetFocus()) return focused;
  return nullptr;
}
