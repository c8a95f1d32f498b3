// Fake windows, items and containers that the layout tests arrange.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ui/core/layout.h"
#include "common/ui/core/window_interfaces.h"
#include "tests/ui_doubles/null_window.h"

namespace uitest {

// A window that only answers SetFocus (with the handle it is given, null to refuse) and counts the calls.
class FakeWindow : public q7test::ui::CNullWindow {
 public:
  // GetHwnd returns this same value, so setting it changes the window's handle as well as its
  // answer to SetFocus. The code here does nothing with it but hand it back, so a test can use an
  // invented value such as 0x10.
  HWND focusAnswer = nullptr;
  int focusCalls = 0;

  void GetTypeName(std::string& name) override { name = "FakeWindow"; }
  HWND GetHwnd() override { return focusAnswer; }
  HWND SetFocus() override {
    ++focusCalls;
    return focusAnswer;
  }
};

// An item with the window base's defaults (spans 1, size 10 x 10). ResetMeasure
// takes the preferred size, as the window base does.
class FakeItem : public IVrnLayoutableItem {
 public:
  FakeItem() = default;
  // The size given here goes to preferred alone. measured stays 10 x 10 until ResetMeasure copies
  // it over, so an item built as 30 x 12 still reports 10 x 10 before the layout has measured it.
  FakeItem(int column, int row, int width, int height) : column(column), row(row), preferred{width, height} {}
  virtual ~FakeItem() = default;
  // The layout is handed the item's address and gives that same address back from GetItemAt, so a
  // copy would be a different item that no layout knows.
  FakeItem(const FakeItem&) = delete;
  FakeItem& operator=(const FakeItem&) = delete;

  int column = 0, row = 0;
  int spanX = 1, spanY = 1;
  int alignX = 0, alignY = 0;
  int weightX = 0, weightY = 0;
  int indentX = 0, indentY = 0;
  bool visible = true;
  SIZE preferred{10, 10};
  SIZE measured{10, 10};
  // Set by SetItemRect and not cleared again, so it tells whether the item was ever arranged. That
  // is how tests show that a hidden item was skipped.
  bool placed = false;
  RECT rect{};
  UINT rectFlags = 0;
  int invalidations = 0;
  int measures = 0;
  FakeWindow window;

  IVrnWindow* GetWindow() override { return &window; }
  void SetLayoutColumn(int c) override { column = c; }
  int GetLayoutColumn() override { return column; }
  void SetLayoutRow(int r) override { row = r; }
  int GetRow() override { return row; }
  int GetAlignX() override { return alignX; }
  int GetAlignY() override { return alignY; }
  int GetWeightX() override { return weightX; }
  int GetWeightY() override { return weightY; }
  int GetSpanX() override { return spanX; }
  int GetSpanY() override { return spanY; }
  int GetIndentX() override { return indentX; }
  int GetIndentY() override { return indentY; }
  bool IsLayoutVisible() override { return visible; }
  void InvalidateLayout() override { ++invalidations; }
  bool IsLayoutInvalid() override { return false; }
  bool IsLayoutMeasured() override { return true; }
  bool IsLayoutArranged() override { return true; }
  void ResetMeasure() override {
    ++measures;
    measured = preferred;
  }
  SIZE* GetMeasuredSize(SIZE* size) override {
    *size = measured;
    return size;
  }
  // Moves the rectangle to the origin: an item placed at {38, 0, 58, 12} answers {0, 0, 20, 12}.
  // Before the first SetItemRect it writes an empty rectangle and returns false.
  bool GetClientRect(RECT* r) override {
    *r = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
    return placed;
  }
  void SetItemRect(const RECT& r, UINT flags) override {
    placed = true;
    rect = r;
    rectFlags = flags;
  }
};

// A container as an item: it measures its own layout and arranges it in its
// rectangle, with the containers' defaults unless told otherwise.
class FakeContainer : public FakeItem, public IVrnLayoutManager {
 public:
  // The preferred size of 0 x 0 leaves the measured size to the inner layout. A test that raises
  // preferred sets a minimum instead, since ResetMeasure takes the larger of the two in each
  // direction.
  explicit FakeContainer(bool containerDefaults = true) : FakeItem(0, 0, 0, 0) {
    if (containerDefaults) {
      layout.SetInset(4);
      layout.SetInsetSides(0x30);
    }
  }

  CVrnLayout layout;

  CVrnLayout* GetLayout() override { return &layout; }
  void InvalidateLayout() override {
    FakeItem::InvalidateLayout();
    layout.Invalidate();
  }
  void SetColumnLinkOwner(IVrnLayoutManager* owner) override { layout.SetColumnLinkOwner(owner); }
  IVrnLayoutManager* GetColumnLinkOwner() override { return layout.GetColumnLinkOwner(); }
  void SetRowLinkOwner(IVrnLayoutManager* owner) override { layout.SetRowLinkOwner(owner); }
  IVrnLayoutManager* GetRowLinkOwner() override { return layout.GetRowLinkOwner(); }
  void MeasureLayout() override { ResetMeasure(); }
  // Measure has to come before ComputePositions, which adds up the sizes it found. The base
  // version is not called, because it would put preferred in place of the layout's total; the
  // count is therefore raised here.
  void ResetMeasure() override {
    ++measures;
    layout.Measure();
    const SIZE total = layout.ComputePositions();
    measured = {std::max(total.cx, preferred.cx), std::max(total.cy, preferred.cy)};
  }
  // The children are arranged from the container's own origin and not from r's corner.
  // kItemRectNoMove concerns the container itself, so it is taken out of the flags the children
  // get: kItemRectNoMove | 0x2 reaches them as 0x2.
  void SetItemRect(const RECT& r, UINT flags) override {
    FakeItem::SetItemRect(r, flags);
    layout.Arrange({0, 0, r.right - r.left, r.bottom - r.top}, flags & ~kItemRectNoMove);
  }
  bool IsLayoutInvalid() override { return layout.IsInvalid(); }
  bool IsLayoutMeasured() override { return layout.IsMeasured(); }
  bool IsLayoutArranged() override { return layout.IsArranged(); }

  // What the window base's LinkColumnAxis / LinkRowAxis do for two containers.
  void LinkColumns(FakeContainer& other) {
    // A link has two halves: the other container learns its owner, and this layout records the
    // container to measure along with its own.
    other.SetColumnLinkOwner(this);
    layout.AddColumnLink(&other);
  }
  void LinkRows(FakeContainer& other) {
    other.SetRowLinkOwner(this);
    layout.AddRowLink(&other);
  }
};

// Keeps the order of the axes, including the empty one at the end, so two columns of 34 and 24
// read as {34, 24, 0}.
inline std::vector<int> Sizes(const std::vector<CLayoutAxisMetrics>& metrics) {
  std::vector<int> sizes;
  for (const auto& m : metrics) sizes.push_back(m.size);
  return sizes;
}

inline std::vector<int> ColumnSizes(const CVrnLayout& layout) {
  std::vector<CLayoutAxisMetrics> m;
  layout.GetColumnMetrics(m);
  return Sizes(m);
}

inline std::vector<int> RowSizes(const CVrnLayout& layout) {
  std::vector<CLayoutAxisMetrics> m;
  layout.GetRowMetrics(m);
  return Sizes(m);
}

}  // namespace uitest
