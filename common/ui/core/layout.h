// The grid layout of a container: rows and columns sized from the items'
// measured needs, extra space handed out by weight, each item placed in its
// cells with its alignment and indent. Two containers may share column or row
// sizes (linked axes). UI thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <vector>

#include "common/ui/core/layout_bounds.h"
#include "common/ui/core/window_interfaces.h"
#include "platform/base/types.h"

// The measured figures of one row or column.
struct CLayoutAxisMetrics {
  std::int32_t size = 10;  // extent with both insets
  std::int32_t content = 0;  // largest need of its single-span items; 0 or less: the axis is empty
  float weight = 0.0f;  // largest weight of its single-span items
  std::int32_t position = 0;  // offset from the container's origin
  std::int32_t leadingInset = 0;
  std::int32_t trailingInset = 0;
  friend bool operator==(const CLayoutAxisMetrics&, const CLayoutAxisMetrics&) = default;
};

class CVrnLayout;

// One row (cells indexed by column) or one column (cells indexed by row).
class CLayoutAxis : public CLayoutAxisMetrics {
 public:
  CLayoutAxis(CVrnLayout* owner, std::size_t cellCount) : cells(cellCount, nullptr), owner(owner) {}
  virtual ~CLayoutAxis() = default;

  std::vector<IVrnLayoutableItem*> cells;  // null: a free cell; not owned
  CVrnLayout* owner;
};

// Bits of the inset-sides mask (measuring) ...
inline constexpr DWORD kInsetFirstColumn = 0x01;
inline constexpr DWORD kInsetFirstRow = 0x02;
inline constexpr DWORD kInsetLastColumn = 0x04;
inline constexpr DWORD kInsetLastRow = 0x08;
inline constexpr DWORD kInsetInnerRows = 0x10;
inline constexpr DWORD kInsetInnerColumns = 0x20;
// ... and of the spacing-sides mask (positioning).
inline constexpr DWORD kSpaceBeforeColumns = 0x01;
inline constexpr DWORD kSpaceBeforeRows = 0x02;
inline constexpr DWORD kSpaceAfterColumns = 0x04;
inline constexpr DWORD kSpaceAfterRows = 0x08;
inline constexpr DWORD kSpaceBetweenColumns = 0x10;
inline constexpr DWORD kSpaceBetweenRows = 0x20;

class CVrnLayout {
 public:
  // Layout states (the low four bits of the state word) and its flags.
  static constexpr DWORD kStateInvalid = 0;
  static constexpr DWORD kStateMeasured = 1;
  static constexpr DWORD kStateArranged = 2;
  static constexpr DWORD kStateMask = 0xF;
  static constexpr DWORD kInvalidating = 0x20;
  static constexpr DWORD kPositionsCurrent = 0x40;

  CVrnLayout();
  CVrnLayout(const CVrnLayout&) = delete;
  CVrnLayout& operator=(const CVrnLayout&) = delete;
  virtual ~CVrnLayout();
  // Whether extra space is handed out.
  virtual bool ShouldExpand(int preferred, int available) { return preferred < available; }

  void SetInsetSides(DWORD mask) { m_insetSides = mask; }
  DWORD GetInsetSides() const { return m_insetSides; }
  void SetInset(int pixels) { m_inset = pixels; }
  int GetInset() const { return m_inset; }
  void SetMargin(int pixels) { m_margin = pixels; }
  int GetMargin() const { return m_margin; }
  void SetSpacingSides(DWORD mask) { m_spacingSides = mask; }
  DWORD GetSpacingSides() const { return m_spacingSides; }
  void SetSpacing(int pixels) { m_spacing = pixels; }
  int GetSpacing() const { return m_spacing; }
  void SetLayoutHidden(bool layoutHidden) { m_layoutHidden = layoutHidden; }
  bool GetLayoutHidden() const { return m_layoutHidden; }

  // Enters the item into the cells of its cell and spans (read now) and
  // appends it. Spans below 1 count as 1, negative cells as 0; cells and spans
  // past kMaxLayoutCells end at the last cell.
  void AddItem(IVrnLayoutableItem* item);
  // 0 when the layout held the item nowhere; else 1, after compacting and invalidating.
  int RemoveItem(IVrnLayoutableItem* item);
  void RemoveAll();
  void EnsureRowCount(std::size_t count);
  void EnsureColumnCount(std::size_t count);
  int GetRowCount() const { return static_cast<int>(m_rows.size()); }
  int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
  IVrnLayoutableItem* GetItemAt(int row, int column) const;
  int GetFreeColumnSpan(IVrnLayoutableItem* item, int column, int row, int spanX, int spanY) const;
  int GetFreeRowSpan(IVrnLayoutableItem* item, int column, int row, int spanX, int spanY) const;
  const std::vector<IVrnLayoutableItem*>& GetItems() const { return m_items; }

  void SetColumnLinkOwner(IVrnLayoutManager* owner) { m_columnLinkOwner = owner; }
  IVrnLayoutManager* GetColumnLinkOwner() const { return m_columnLinkOwner; }
  void SetRowLinkOwner(IVrnLayoutManager* owner) { m_rowLinkOwner = owner; }
  IVrnLayoutManager* GetRowLinkOwner() const { return m_rowLinkOwner; }
  void AddColumnLink(IVrnLayoutManager* manager) { m_columnLinks.push_back(manager); }
  void AddRowLink(IVrnLayoutManager* manager) { m_rowLinks.push_back(manager); }
  void ClearLinks();

  void Invalidate();
  DWORD GetState() const { return m_state; }
  bool IsInvalid() const { return (m_state & kStateMask) == kStateInvalid; }
  bool IsMeasured() const { return (m_state & kStateMask) == kStateMeasured; }
  bool IsArranged() const { return (m_state & kStateMask) == kStateArranged; }
  bool ArePositionsCurrent() const { return (m_state & kPositionsCurrent) != 0; }

  void Measure();
  // The total width and height (the container's preferred extent).
  SIZE ComputePositions();
  // Hands out extra space and places every counted item inside the rectangle;
  // the flags go to each item's SetItemRect.
  void Arrange(const RECT& rect, UINT flags);

  // From the start of the first column and row to the end of the last ones;
  // insets: first column's leading (left), first row's leading (top), last
  // column's trailing (right), last row's trailing (bottom). False, with
  // empty rectangles, when an index names no axis.
  bool GetCellRect(int firstColumn, int lastColumn, int firstRow, int lastRow, RECT* rect, RECT* insets) const;
  // The same for the cells the item occupies, clipped to the existing axes.
  bool GetItemCellRect(IVrnLayoutableItem* item, RECT* rect, RECT* insets) const;

  void GetRowMetrics(std::vector<CLayoutAxisMetrics>& metrics) const;
  void GetColumnMetrics(std::vector<CLayoutAxisMetrics>& metrics) const;
  void SetRowMetrics(const std::vector<CLayoutAxisMetrics>& metrics);
  void SetColumnMetrics(const std::vector<CLayoutAxisMetrics>& metrics);

  // The first window, by rows and then columns, that takes the focus.
  HWND FocusFirstItem();

 private:
  using Axes = std::vector<CLayoutAxis*>;
  struct Range {
    std::size_t first;
    std::size_t last;
  };

  bool IsCounted(IVrnLayoutableItem* item) const;
  void FitCells();
  void Compact(Axes& axes);
  void MeasureAxes(Axes& axes, bool rows, std::vector<IVrnLayoutableItem*>& spanning);
  void Distribute(Axes& axes, Range range, int need);
  void EqualiseLinks(bool columns);
  std::int32_t PositionAxes(Axes& axes, DWORD first, DWORD last, DWORD between);
  void HandOut(Axes& axes, int preferred, int available);
  static int FreeSpan(const Axes& along, IVrnLayoutableItem* item, int start, int span, int otherStart,
                      int otherSpan);
  static Range ItemRange(const Axes& axes, int start, int span);
  static void DeleteAxes(Axes& axes);

  DWORD m_insetSides = 0;
  int m_inset = 0;
  int m_margin = 0;
  DWORD m_spacingSides = 0;
  int m_spacing = 0;
  std::vector<IVrnLayoutableItem*> m_items;
  Axes m_rows;
  Axes m_columns;
  std::int32_t m_totalWidth = 0;
  std::int32_t m_totalHeight = 0;
  IVrnLayoutManager* m_columnLinkOwner = nullptr;
  IVrnLayoutManager* m_rowLinkOwner = nullptr;
  std::vector<IVrnLayoutManager*> m_columnLinks;
  std::vector<IVrnLayoutManager*> m_rowLinks;
  DWORD m_state = kStateInvalid;
  bool m_layoutHidden = true;
};
