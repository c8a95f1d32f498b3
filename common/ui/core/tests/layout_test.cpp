/*
 * Drives the grid layout with fake items and checks sizes, positions and rectangles down to the
 * pixel. A case adds items, measures, computes positions and arranges, in that order, because each
 * stage works from the results of the one before; invalidating sends the layout back to the start.
 * Most plain cases sit in a table and run on a fresh Grid each. Separate tests cover alignment, a
 * derived layout that shrinks, linked and nested containers, and cells, spans or indents far out
 * of range. Sizes are listed per axis with the empty trailing column or row at the end.
 */
#include "common/ui/core/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <limits>
#include <functional>
#include <ostream>
#include <memory>
#include <vector>

#include "common/ui/core/tests/fakes.h"

using uitest::ColumnSizes;
using uitest::FakeContainer;
using uitest::FakeItem;
using uitest::RowSizes;

namespace {

using Sizes = std::vector<int>;

// One layout case: a fresh layout and the items it is given.
struct Grid {
  CVrnLayout layout;
  // The layout holds plain pointers to the items. Owning them through unique_ptr keeps their
  // addresses, and the references Add returns, unchanged while the vector grows.
  std::vector<std::unique_ptr<FakeItem>> items;

  // tune runs before AddItem because the layout makes its rows and columns from the cell and span
  // the item has when it is added. A span set later would not enlarge the grid.
  FakeItem& Add(int column, int row, int width, int height, const std::function<void(FakeItem&)>& tune = {}) {
    items.push_back(std::make_unique<FakeItem>(column, row, width, height));
    if (tune) tune(*items.back());
    layout.AddItem(items.back().get());
    return *items.back();
  }
  // The same two settings FakeContainer applies: an inset of 4 on the inner sides of neighbouring
  // cells.
  void ContainerDefaults() {
    layout.SetInset(4);
    layout.SetInsetSides(0x30);
  }
  // Measure finds the size of every axis, and ComputePositions then lines the axes up and returns
  // the total, so the order cannot be swapped.
  SIZE Measure() {
    layout.Measure();
    return layout.ComputePositions();
  }
};

struct LayoutCase {
  const char* name;
  std::function<void(Grid&)> run;
};

// The names become parts of test names, so they must be unique and hold letters, digits or
// underscores.
const LayoutCase kCases[] = {
    {"FreshLayoutIsOneByOneAndOneItemMakesTwoByTwo",
     [](Grid& g) {
       // The counts include one empty axis after the last used one. An empty layout is therefore 1
       // x 1, and an item in cell 0,0 makes it 2 x 2.
       EXPECT_EQ(g.layout.GetRowCount(), 1);
       EXPECT_EQ(g.layout.GetColumnCount(), 1);
       EXPECT_TRUE(g.layout.IsInvalid());
       FakeItem& a = g.Add(0, 0, 10, 10);
       EXPECT_EQ(g.layout.GetRowCount(), 2);
       EXPECT_EQ(g.layout.GetColumnCount(), 2);
       EXPECT_EQ(g.layout.GetItemAt(0, 0), &a);
       EXPECT_EQ(g.layout.GetItemAt(1, 1), nullptr);
       // GetItemAt takes the row first and the column second, and answers null for an index
       // outside the grid as well as for an empty cell.
       EXPECT_EQ(g.layout.GetItemAt(-1, 0), nullptr);
       EXPECT_EQ(g.layout.GetItemAt(0, 2), nullptr);
       EXPECT_EQ(a.invalidations, 0);  // adding does not invalidate
     }},
    {"EmptyLayoutMeasuresToTwiceTheMargin",
     [](Grid& g) {
       g.layout.SetMargin(3);
       EXPECT_EQ(g.Measure(), (SIZE{6, 6}));
       EXPECT_TRUE(g.layout.IsMeasured());
     }},
    {"ContainerDefaultsPutNeighboursEightApart",
     [](Grid& g) {
       g.ContainerDefaults();
       FakeItem& a = g.Add(0, 0, 30, 12);
       FakeItem& b = g.Add(1, 0, 20, 12);
       // The first column is 30 and an inset of 4, the second 4 and 20, together 34 + 24 = 58. The
       // outer edges get no inset.
       EXPECT_EQ(g.Measure(), (SIZE{58, 12}));
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{34, 24, 0}));
       g.layout.Arrange({0, 0, 58, 12}, 0);
       EXPECT_TRUE(g.layout.IsArranged());
       EXPECT_EQ(a.rect, (RECT{0, 0, 30, 12}));
       // The second column starts at 34 and its leading inset puts the item at 38, 8 after the
       // first item's right edge.
       EXPECT_EQ(b.rect, (RECT{38, 0, 58, 12}));
     }},
    {"OuterInsetsSpacingAndMarginsAroundNonEmptyAxes",
     [](Grid& g) {
       g.layout.SetInset(2);
       g.layout.SetInsetSides(0x0F);  // outer edges only
       g.layout.SetSpacing(3);
       g.layout.SetSpacingSides(0x3F);
       g.layout.SetMargin(2);
       FakeItem& a = g.Add(0, 0, 10, 10);
       FakeItem& b = g.Add(1, 0, 10, 10);
       FakeItem& c = g.Add(0, 1, 10, 10);
       EXPECT_EQ(g.Measure(), (SIZE{37, 37}));  // 2 + 3 + 12 + 3 + 12 + 3 + 2
       // With outer insets only, each column has an inset on one side: 2 + 10 and 10 + 2. The
       // empty trailing column takes neither inset nor spacing.
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{12, 12, 0}));
       g.layout.Arrange({0, 0, 37, 37}, 0);
       // Margin 2, spacing 3 and inset 2 put the first item at 7. The second column starts at 5 +
       // 12 + 3 = 20 and has no leading inset, so its item starts there too.
       EXPECT_EQ(a.rect, (RECT{7, 7, 17, 17}));
       EXPECT_EQ(b.rect, (RECT{20, 7, 30, 17}));
       EXPECT_EQ(c.rect, (RECT{7, 20, 17, 30}));
       RECT cell{}, insets{};
       // Asks for both rows and both columns as one cell, from 5 to 5 + 12 + 3 + 12 = 32. Insets
       // are reported beside the rectangle and not taken off it.
       EXPECT_TRUE(g.layout.GetCellRect(0, 1, 0, 1, &cell, &insets));
       EXPECT_EQ(cell, (RECT{5, 5, 32, 32}));
       EXPECT_EQ(insets, (RECT{2, 2, 2, 2}));
       EXPECT_TRUE(g.layout.GetItemCellRect(&b, &cell, &insets));
       EXPECT_EQ(cell, (RECT{20, 5, 32, 17}));
       EXPECT_EQ(insets, (RECT{0, 2, 2, 0}));
     }},
    {"ColumnOfOnlyASpanningItemHasNoContentAndNoInset",
     [](Grid& g) {
       g.ContainerDefaults();
       g.layout.SetSpacing(5);
       g.layout.SetSpacingSides(0x10);  // between non-empty columns
       g.Add(0, 0, 30, 10);
       // Needs 50 where the first column has 30, so 20 are missing and each column gets 10. A
       // spanning item widens columns but does not count as their content, and without content the
       // second column gets no inset.
       g.Add(0, 1, 50, 10, [](FakeItem& i) { i.spanX = 2; });
       g.Measure();
       std::vector<CLayoutAxisMetrics> m;
       g.layout.GetColumnMetrics(m);
       ASSERT_EQ(m.size(), 3u);
       EXPECT_EQ(m[1].content, 0);
       EXPECT_EQ(m[1].leadingInset, 0);
       EXPECT_EQ(m[1].trailingInset, 0);
       EXPECT_EQ(m[0].size, 40);  // 30 and half of the 20 missing
       EXPECT_EQ(m[1].size, 10);
       EXPECT_EQ(m[1].position, 40);  // no spacing before a column without content
       EXPECT_EQ(g.layout.ComputePositions().cx, 50);
     }},
    {"SpanSevenShortOverUnweightedColumnsAddsThreeAndFour",
     [](Grid& g) {
       g.Add(0, 0, 10, 10);
       g.Add(1, 0, 10, 10);
       // The two columns offer 20 of the 27 needed. Half of 7 truncates to 3 for the first column,
       // and the last one takes the remaining 4, so nothing is lost to rounding.
       g.Add(0, 1, 27, 10, [](FakeItem& i) { i.spanX = 2; });
       g.Measure();
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{13, 14, 0}));
     }},
    {"SpanOverWeightedColumnsFollowsTheWeights",
     [](Grid& g) {
       g.Add(0, 0, 10, 10, [](FakeItem& i) { i.weightX = 1; });
       g.Add(1, 0, 10, 10, [](FakeItem& i) { i.weightX = 3; });
       // Has no weight, so it keeps its 10 although the span covers it too.
       g.Add(2, 0, 10, 10);
       g.Add(0, 1, 40, 10, [](FakeItem& i) { i.spanX = 3; });
       g.Measure();
       // 10 missing: a quarter (2.5, truncated) to the first, the rest to the last weighted one.
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{12, 18, 10, 0}));
     }},
    {"ExtraWidthWithoutWeightsGoesToTheTrailingEmptyColumn",
     [](Grid& g) {
       FakeItem& a = g.Add(0, 0, 30, 10);
       FakeItem& b = g.Add(1, 0, 20, 10);
       g.Measure();
       g.layout.Arrange({0, 0, 100, 10}, 0);
       // Of the 100 offered the items need 50. Without weights nobody claims the other 50, so the
       // trailing column takes them and the items stay where they were.
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{30, 20, 50}));
       EXPECT_EQ(a.rect, (RECT{0, 0, 30, 10}));
       EXPECT_EQ(b.rect, (RECT{30, 0, 50, 10}));
     }},
    {"ExtraWidthFollowsTheWeights",
     [](Grid& g) {
       FakeItem& a = g.Add(0, 0, 20, 10, [](FakeItem& i) { i.weightX = 1; });
       FakeItem& b = g.Add(1, 0, 20, 10, [](FakeItem& i) { i.weightX = 2; });
       g.Measure();
       g.layout.Arrange({0, 0, 50, 10}, 0);
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{23, 27, 0}));  // 3.33 -> 3, 6.67 -> 7
       EXPECT_EQ(a.rect, (RECT{0, 0, 20, 10}));               // leading: the need, not the cell
       // The first column grew from 20 to 23, which moves the second item, while both items keep
       // their width of 20.
       EXPECT_EQ(b.rect, (RECT{23, 0, 43, 10}));
     }},
    {"ExtraWidthSharesRoundHalvesToEven",
     [](Grid& g) {
       g.Add(0, 0, 20, 10, [](FakeItem& i) { i.weightX = 1; });
       g.Add(1, 0, 20, 10, [](FakeItem& i) { i.weightX = 1; });
       g.Measure();
       // The expected shares depend on the rounding mode of the thread: rounding upward would make
       // 3 out of 2.5. Checking it first keeps such a failure from looking like a layout error.
       ASSERT_EQ(std::fegetround(), FE_TONEAREST);
       g.layout.Arrange({0, 0, 45, 10}, 0);
       // 2.5 -> 2 each; the last one served also gets the 1 that remains.
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{22, 23, 0}));
     }},
    {"NarrowerRectangleShrinksNothing",
     [](Grid& g) {
       g.Add(0, 0, 30, 10, [](FakeItem& i) { i.weightX = 1; });
       FakeItem& b = g.Add(1, 0, 20, 10);
       g.Measure();
       // The rectangle is 10 too narrow and 5 too low, yet the axes keep their measured sizes,
       // even the column with a weight.
       g.layout.Arrange({0, 0, 40, 5}, 0);
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{30, 20, 0}));
       EXPECT_EQ(RowSizes(g.layout), (Sizes{10, 0}));
       EXPECT_EQ(b.rect, (RECT{30, 0, 50, 10}));  // beyond the edge: clipped by the window system
     }},
    {"FlagsAndTheRectangleOriginReachTheItems",
     [](Grid& g) {
       g.ContainerDefaults();
       FakeItem& a = g.Add(0, 0, 10, 10);
       FakeItem& b = g.Add(0, 1, 10, 10);
       g.Measure();
       g.layout.Arrange({100, 200, 110, 228}, 0x14);
       EXPECT_EQ(a.rect, (RECT{100, 200, 110, 210}));
       // The first row is 10 plus its trailing inset of 4, and the second begins with a leading
       // inset of 4, so the item lands at 200 + 18.
       EXPECT_EQ(b.rect, (RECT{100, 218, 110, 228}));
       EXPECT_EQ(b.rectFlags, 0x14u);
     }},
    {"HiddenItemsKeepTheirSpaceByDefault",
     [](Grid& g) {
       FakeItem& a = g.Add(0, 0, 30, 10, [](FakeItem& i) { i.visible = false; });
       g.Add(1, 0, 20, 10);
       // 30 for the hidden item and 20 for the visible one; by default a hidden item is measured
       // and placed like any other.
       EXPECT_EQ(g.Measure().cx, 50);
       g.layout.Arrange({0, 0, 50, 10}, 0);
       EXPECT_TRUE(a.placed);
     }},
    {"HiddenItemsNotLaidOutGiveUpTheirSpace",
     [](Grid& g) {
       // Set before measuring, since this setting decides which items are measured at all. The
       // hidden item's column stays in the grid with size 0.
       g.layout.SetLayoutHidden(false);
       FakeItem& a = g.Add(0, 0, 30, 10, [](FakeItem& i) { i.visible = false; });
       FakeItem& b = g.Add(1, 0, 20, 10);
       EXPECT_EQ(g.Measure().cx, 20);
       EXPECT_EQ(ColumnSizes(g.layout), (Sizes{0, 20, 0}));
       g.layout.Arrange({0, 0, 20, 10}, 0);
       EXPECT_FALSE(a.placed);
       EXPECT_EQ(a.measures, 0);
       EXPECT_EQ(b.rect, (RECT{0, 0, 20, 10}));
     }},
    {"RemovingTheLastRowsOnlyItemCompactsToOneTrailingRow",
     [](Grid& g) {
       FakeItem& a = g.Add(0, 0, 10, 10);
       FakeItem& b = g.Add(0, 1, 10, 10);
       FakeItem stranger;
       g.Measure();
       EXPECT_EQ(g.layout.GetRowCount(), 3);
       // RemoveItem returns how many items it took out. For an item that was not in the layout
       // that is 0, and the measured state survives.
       EXPECT_EQ(g.layout.RemoveItem(&stranger), 0);
       EXPECT_TRUE(g.layout.IsMeasured());  // nothing changed
       // A real removal invalidates the layout and tells the items that remain, which is the one
       // invalidation counted on a.
       EXPECT_EQ(g.layout.RemoveItem(&b), 1);
       EXPECT_EQ(g.layout.GetRowCount(), 2);
       EXPECT_EQ(g.layout.GetItemAt(1, 0), nullptr);
       EXPECT_TRUE(g.layout.IsInvalid());
       EXPECT_EQ(a.invalidations, 1);
       EXPECT_EQ(g.layout.RemoveItem(&a), 1);
       EXPECT_EQ(g.layout.GetRowCount(), 1);
       EXPECT_EQ(g.layout.GetColumnCount(), 1);
     }},
    {"CompactionKeepsEmptyAxesBeforeAFullOne",
     [](Grid& g) {
       FakeItem& a = g.Add(0, 0, 10, 10);
       FakeItem& b = g.Add(0, 2, 10, 10);
       // Rows are dropped from the end only. Row 0 is now empty and row 1 always was, but b keeps
       // index 2, so with the trailing row there are still 4.
       g.layout.RemoveItem(&a);
       EXPECT_EQ(g.layout.GetRowCount(), 4);
       EXPECT_EQ(g.layout.GetItemAt(2, 0), &b);
     }},
    {"RemoveAllStartsOver",
     [](Grid& g) {
       g.Add(2, 3, 10, 10);
       g.Measure();
       g.layout.RemoveAll();
       EXPECT_EQ(g.layout.GetRowCount(), 1);
       EXPECT_EQ(g.layout.GetColumnCount(), 1);
       EXPECT_TRUE(g.layout.GetItems().empty());
       EXPECT_TRUE(g.layout.IsInvalid());
     }},
    {"PositionsAreCachedUntilSomethingMarksThemStale",
     [](Grid& g) {
       g.Add(0, 0, 10, 10);
       g.Measure();
       EXPECT_TRUE(g.layout.ArePositionsCurrent());
       // Positions are computed once and kept, so the next call still returns 10 x 10.
       // SetColumnMetrics marks them stale, and the margin then shows: 30 + 5 + 5 wide and 10 + 5
       // + 5 high.
       g.layout.SetMargin(5);  // applies after the next invalidation
       EXPECT_EQ(g.layout.ComputePositions(), (SIZE{10, 10}));
       std::vector<CLayoutAxisMetrics> m;
       g.layout.GetColumnMetrics(m);
       m[0].size = 30;
       g.layout.SetColumnMetrics(m);
       EXPECT_FALSE(g.layout.ArePositionsCurrent());
       EXPECT_EQ(g.layout.ComputePositions(), (SIZE{40, 20}));
       g.layout.Invalidate();
       // Measuring again replaces the 30 written by hand with the item's own 10, giving 20 in both
       // directions.
       EXPECT_EQ(g.Measure(), (SIZE{20, 20}));
     }},
    {"FreeSpansStopAtAnotherItem",
     [](Grid& g) {
       FakeItem& a = g.Add(2, 0, 10, 10);
       FakeItem b;
       // The arguments are the item, its column and row, and the span wanted across and down. From
       // column 0 the first two columns are free and a stands in the third, so 2 of the 4 are
       // granted.
       EXPECT_EQ(g.layout.GetFreeColumnSpan(&b, 0, 0, 4, 1), 2);
       EXPECT_EQ(g.layout.GetFreeColumnSpan(&a, 0, 0, 4, 1), 4);  // its own cells and the clipped ones are free
       EXPECT_EQ(g.layout.GetFreeColumnSpan(&b, 0, 1, 4, 1), 4);
       // The first cell asked for is already taken, so the answer is 0. One column to the left all
       // 3 rows are granted, though the grid has fewer.
       EXPECT_EQ(g.layout.GetFreeRowSpan(&b, 2, 0, 1, 3), 0);
       EXPECT_EQ(g.layout.GetFreeRowSpan(&b, 1, 0, 1, 3), 3);
     }},
    {"FocusGoesToTheFirstWindowThatTakesItByRowsThenColumns",
     [](Grid& g) {
       // The items are added in a different order from the one in which focus must try them, so a
       // search in order of adding would fail.
       FakeItem& refusing = g.Add(0, 0, 10, 10);
       FakeItem& second = g.Add(0, 1, 10, 10);
       FakeItem& first = g.Add(1, 0, 10, 10);
       EXPECT_EQ(g.layout.FocusFirstItem(), nullptr);  // nobody takes it
       second.window.focusAnswer = reinterpret_cast<HWND>(std::uintptr_t{0x20});
       first.window.focusAnswer = reinterpret_cast<HWND>(std::uintptr_t{0x10});
       EXPECT_EQ(g.layout.FocusFirstItem(), first.window.focusAnswer);  // row 0 before row 1
       // The first call tried all three windows and the second stopped at the one that accepted,
       // so this window was asked once and the refusing one twice.
       EXPECT_EQ(second.window.focusCalls, 1);
       EXPECT_EQ(refusing.window.focusCalls, 2);
     }},
};

// GoogleTest finds this through the argument's namespace and prints the case name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutCases, Run) {
  // Built anew for every case, so no items or settings pass from one row of the table to the next.
  Grid grid;
  GetParam().run(grid);
}

INSTANTIATE_TEST_SUITE_P(Layout, LayoutCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// Alignment inside a cell whose usable width the case sets directly.
struct AlignCase {
  // The first four fields are the input. offset and width are the expected result, with offset
  // counted from the left edge of the cell, so it may be negative.
  int align;
  int indent;
  int measured;
  int usable;
  int offset;
  int width;
};

TEST(LayoutAlign, CodesAndIndentsPlaceTheNeedInTheUsableWidth) {
  // Fill with indent 2 in 15 gives 15 - 2 * 2 = 11. Centring 10 in 15 leaves 5 and starts at 2.
  // Trailing puts 20 in 15 at 15 - 20 = -5, cut to the usable 15; an indent of 3 moves it to -8
  // and narrows it to 12. Code 7 starts at the indent and is 10 - 3 = 7 wide. An indent of 20 in
  // 15 leaves a width of 0, not a negative one.
  const AlignCase cases[] = {
      {kAlignFill, 2, 10, 15, 2, 11},     {kAlignCenter, 0, 10, 15, 2, 10}, {kAlignCenter, 1, 10, 15, 2, 10},
      {kAlignTrailing, 0, 20, 15, -5, 15}, {kAlignTrailing, 3, 20, 15, -8, 12}, {kAlignTrailing, 0, 10, 15, 5, 10},
      {kAlignLeading, 3, 10, 30, 3, 10},  {7, 3, 10, 30, 3, 7},             {kAlignFill, 0, 10, 0, 0, 0},
      {kAlignLeading, 20, 10, 15, 20, 0},
  };
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "align " << c.align << " indent " << c.indent << " need " << c.measured
                                    << " in " << c.usable);
    CVrnLayout layout;
    FakeItem item(0, 0, c.measured, 10);
    item.alignX = c.align;
    item.indentX = c.indent;
    layout.AddItem(&item);
    layout.Measure();
    std::vector<CLayoutAxisMetrics> m;
    layout.GetColumnMetrics(m);
    // Writing the size after Measure sets a usable width that no item asked for. The layout has no
    // insets here, so the column's size is the usable width.
    m[0].size = c.usable;
    layout.SetColumnMetrics(m);
    // An empty rectangle brings no extra width, so the column keeps the size just written.
    // Starting at 100 makes a negative offset easy to tell.
    layout.Arrange({100, 0, 100, 0}, 0);
    EXPECT_EQ(item.rect.left, 100 + c.offset);
    EXPECT_EQ(item.rect.right - item.rect.left, c.width);
  }
}

TEST(LayoutAlign, CentreAndFillAlongRowsCountTheIndentTwice) {
  CVrnLayout layout;
  FakeItem item(0, 0, 10, 10);
  item.alignY = kAlignCenter;
  item.indentY = 4;
  layout.AddItem(&item);
  layout.Measure();
  // The height is 10 with 4 above and 4 below. The width stays 10 because indentX is still 0.
  EXPECT_EQ(layout.ComputePositions(), (SIZE{10, 18}));
}

// A layout that also hands out a shortfall: shares go negative and sizes stop at 0.
class CShrinkingLayout : public CVrnLayout {
 public:
  // The base class hands out extra space but leaves sizes alone when the rectangle is too small.
  // Answering true for every input lets the same code distribute a negative amount.
  bool ShouldExpand(int, int) override { return true; }
};

TEST(LayoutExpand, ADerivedLayoutMayHandOutAShortfallClampedAtZero) {
  CShrinkingLayout layout;
  FakeItem wide(0, 0, 20, 10), narrow(1, 0, 4, 10);
  wide.weightX = narrow.weightX = 1;
  layout.AddItem(&wide);
  layout.AddItem(&narrow);
  layout.Measure();
  layout.Arrange({0, 0, 10, 10}, 0);  // 14 short: -7 each, the narrow column stops at 0
  // 20 - 7 = 13, while 4 - 7 would be -3 and becomes 0. The 3 that the narrow column could not
  // give up are not taken from the wide one, so the total is 13 in a rectangle of 10.
  EXPECT_EQ(ColumnSizes(layout), (Sizes{13, 0, 0}));
  EXPECT_EQ(wide.rect, (RECT{0, 0, 13, 10}));
  EXPECT_EQ(narrow.rect, (RECT{13, 0, 13, 10}));  // no usable width: nothing to show
}

// Two containers whose first columns need 50 and 80 pixels.
struct Linked : ::testing::Test {
  // Built without the container insets, so column sizes equal the items' widths.
  FakeContainer a{false}, b{false};
  FakeItem inA{0, 0, 50, 10}, inB{0, 0, 80, 10}, secondInA{1, 0, 5, 10};
  void SetUp() override {
    a.layout.AddItem(&inA);
    a.layout.AddItem(&secondInA);
    b.layout.AddItem(&inB);
  }
};

TEST_F(Linked, ColumnsTakeTheLargestSizeAndCountOfEither) {
  a.LinkColumns(b);
  EXPECT_EQ(b.GetColumnLinkOwner(), &a);
  EXPECT_EQ(a.GetColumnLinkOwner(), nullptr);
  // Measuring b alone first shows that an earlier measure of its own does not keep the link from
  // working afterwards.
  b.ResetMeasure();  // measured on its own first, by its parent
  EXPECT_EQ(b.measured.cx, 80);
  a.ResetMeasure();
  // b was measured already: the column that equalising added to it keeps its
  // starting size 10, and the largest figures of each index reach both.
  EXPECT_EQ(ColumnSizes(a.layout), (Sizes{80, 5, 10}));
  EXPECT_EQ(ColumnSizes(b.layout), (Sizes{80, 5, 10}));
  EXPECT_FALSE(b.layout.ArePositionsCurrent());
  // 80 + 5 + 10. Before the link a had 50 in its first column, so the larger item in b widens it.
  EXPECT_EQ(a.measured.cx, 95);
  // 90 is less than the 95 the columns need, so no extra width is shared out and the item keeps
  // its 80.
  b.layout.Arrange({0, 0, 90, 10}, 0);
  EXPECT_EQ(inB.rect, (RECT{0, 0, 80, 10}));
}

TEST_F(Linked, RowsAreLinkedTheSameWay) {
  // Sizes are read when measuring, so changing preferred after AddItem still takes effect, unlike
  // a change of cell or span.
  inA.preferred.cy = 30;
  a.LinkRows(b);
  a.ResetMeasure();
  EXPECT_EQ(RowSizes(a.layout), RowSizes(b.layout));
  EXPECT_EQ(RowSizes(b.layout)[0], 30);
  EXPECT_EQ(ColumnSizes(b.layout)[0], 80);  // columns stay apart
  EXPECT_EQ(ColumnSizes(a.layout)[0], 50);
}

TEST_F(Linked, InvalidatingOneInvalidatesTheOther) {
  a.LinkColumns(b);
  // Measures b as well, through the link, though nobody called b itself. The assertion makes sure
  // there is a measured state for the next line to invalidate.
  a.ResetMeasure();
  ASSERT_TRUE(b.layout.IsMeasured());
  a.layout.Invalidate();
  EXPECT_TRUE(b.layout.IsInvalid());
  EXPECT_EQ(inB.invalidations, 1);
  // After this, measuring a no longer reaches b, which keeps the invalid state it got while the
  // link was there.
  a.layout.ClearLinks();
  a.ResetMeasure();
  EXPECT_TRUE(b.layout.IsInvalid());  // no longer measured through a
}

// Each container is both owner and linked in both directions, so following links without a stop
// would not end. Adding items and links has invalidated nothing, so the counts below come from the
// single Invalidate.
TEST_F(Linked, ACycleMeasuresEachOnceAndEnds) {
  a.LinkColumns(b);
  b.LinkColumns(a);
  a.LinkRows(b);
  b.LinkRows(a);
  a.layout.Invalidate();
  EXPECT_EQ(inA.invalidations, 1);
  EXPECT_EQ(inB.invalidations, 2);  // once through each of a's links; the way back to a stops at once
  EXPECT_TRUE(b.layout.IsInvalid());
  a.ResetMeasure();
  // Four links join the two containers, yet one pass measures each item once and still gives both
  // first columns the larger 80.
  EXPECT_EQ(inA.measures, 1);
  EXPECT_EQ(inB.measures, 1);
  EXPECT_EQ(ColumnSizes(a.layout)[0], 80);
  EXPECT_EQ(ColumnSizes(b.layout)[0], 80);
}

TEST(LayoutNesting, AContainerItemIsMeasuredChildFirstAndArrangedParentFirst) {
  CVrnLayout outer;
  FakeContainer inner;  // inset 4 between its columns
  FakeItem left(0, 0, 10, 10), right(1, 0, 10, 10);
  inner.layout.AddItem(&left);
  inner.layout.AddItem(&right);
  inner.alignX = kAlignFill;
  FakeItem other(1, 0, 10, 10);
  outer.AddItem(&inner);
  outer.AddItem(&other);
  outer.Measure();
  // The inner columns are 10 + 4 and 4 + 10, so the container needs 28. The outer layout can know
  // this only after the inner one has been measured.
  EXPECT_EQ(ColumnSizes(outer), (Sizes{28, 10, 0}));
  outer.Arrange({0, 0, 38, 10}, kItemRectNoMove | 0x2);
  EXPECT_EQ(inner.rect, (RECT{0, 0, 28, 10}));
  EXPECT_EQ(inner.rectFlags, kItemRectNoMove | 0x2);
  // Given in the container's own coordinates: the second inner column starts at 14 and its inset
  // of 4 leads to 18.
  EXPECT_EQ(right.rect, (RECT{18, 0, 28, 10}));
  EXPECT_EQ(right.rectFlags, 0x2u);  // the container moves its children itself
}

// Items whose cells and spans fall outside the model: spans count as 1, cells as 0.
TEST(LayoutBadItems, OutOfModelCellsAndSpansStayInsideTheVectors) {
  struct Bad {
    int column, row, spanX, spanY;
  };
  // Zero and negative spans and negative cells, each of which has to end up as one cell at 0,0.
  // The rest of the test therefore expects the same result for every row.
  const Bad cases[] = {{0, 0, 0, 1}, {0, 0, -3, -3}, {-1, 0, 1, 1}, {-4, -9, 0, 0}};
  for (const Bad& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row << " span " << c.spanX << "x" << c.spanY);
    CVrnLayout layout;
    FakeItem bad(c.column, c.row, 20, 20), next(1, 0, 10, 10);
    bad.spanX = c.spanX;
    bad.spanY = c.spanY;
    layout.AddItem(&bad);
    layout.AddItem(&next);
    EXPECT_EQ(layout.GetRowCount(), 2);
    // Column 0, column 1 of the second item, and the empty one at the end; a raw -4 would have no
    // place in the vectors.
    EXPECT_EQ(layout.GetColumnCount(), 3);
    EXPECT_EQ(layout.GetItemAt(0, 0), &bad);
    layout.Measure();
    EXPECT_EQ(layout.ComputePositions(), (SIZE{30, 20}));
    layout.Arrange({0, 0, 30, 20}, 0);
    EXPECT_EQ(bad.rect, (RECT{0, 0, 20, 20}));
    RECT cell{}, insets{};
    EXPECT_TRUE(layout.GetItemCellRect(&bad, &cell, &insets));
    // The queries get the raw numbers too and must correct them in the same way. The bad item
    // finds its own cell free, so it gets 1; for the other item that cell is taken, so it gets 0.
    EXPECT_EQ(layout.GetFreeColumnSpan(&bad, c.column, c.row, c.spanX, c.spanY), 1);
    EXPECT_EQ(layout.GetFreeRowSpan(&bad, c.column, c.row, c.spanX, c.spanY), 1);
    EXPECT_EQ(layout.GetFreeColumnSpan(&next, c.column, c.row, c.spanX, c.spanY), 0);
    // Removal has to clear the corrected cell, or a pointer to the removed item would stay in the
    // grid.
    EXPECT_EQ(layout.RemoveItem(&bad), 1);
    EXPECT_EQ(layout.GetItemAt(0, 0), nullptr);
    EXPECT_EQ(layout.RemoveItem(&next), 1);
    EXPECT_EQ(layout.GetColumnCount(), 1);
  }
}

TEST(LayoutBadItems, ItemsThatMovedAfterAddingAreClippedToTheAxes) {
  CVrnLayout layout;
  FakeItem item(0, 0, 20, 20);
  layout.AddItem(&item);
  // The grid still has the 2 columns made for column 0. Measuring and arranging read the item's
  // present cell, so 7 and the span of 40 have to be cut to what exists.
  item.column = 7;  // changed without being entered again
  item.spanY = 40;
  layout.Measure();
  layout.Arrange({0, 0, 50, 50}, 0);
  EXPECT_TRUE(item.placed);
  RECT cell{}, insets{};
  EXPECT_TRUE(layout.GetItemCellRect(&item, &cell, &insets));
  // Column 5 does not exist, so the call returns false, and the cell rectangle is empty instead of
  // keeping the one from the call before.
  EXPECT_FALSE(layout.GetCellRect(0, 5, 0, 0, &cell, &insets));
  EXPECT_EQ(cell, (RECT{}));
  // The item is found although its present cell is no longer the one it was entered under.
  EXPECT_EQ(layout.RemoveItem(&item), 1);
}

TEST(LayoutBadItems, AxesOfHiddenItemsSurviveCompactionWhenHiddenItemsAreNotLaidOut) {
  CVrnLayout layout;
  layout.SetLayoutHidden(false);
  FakeItem top(0, 0, 10, 10), middle(0, 1, 10, 10), hidden(0, 2, 10, 30);
  hidden.visible = false;
  layout.AddItem(&top);
  layout.AddItem(&middle);
  layout.AddItem(&hidden);
  EXPECT_EQ(layout.RemoveItem(&middle), 1);
  // Rows 0 to 2 and the trailing one. Compaction goes by the items a row holds, visible or not;
  // dropping row 2 would leave the hidden item without a cell when it is shown again.
  EXPECT_EQ(layout.GetRowCount(), 4);  // the hidden item's row stays
  EXPECT_EQ(layout.GetItemAt(2, 0), &hidden);
  layout.Measure();
  EXPECT_EQ(layout.ComputePositions().cy, 10);
  layout.Arrange({0, 0, 10, 10}, 0);
  EXPECT_FALSE(hidden.placed);

  hidden.visible = true;  // shown again: its cell is still there
  // visible is a plain field that tells the layout nothing, so the test has to invalidate before
  // the new state is measured.
  layout.Invalidate();
  layout.Measure();
  // 10 for the first row, 0 for the emptied one and 30 for the item now shown.
  EXPECT_EQ(layout.ComputePositions().cy, 40);
  layout.Arrange({0, 0, 10, 40}, 0);
  EXPECT_EQ(hidden.rect, (RECT{0, 10, 10, 40}));
  EXPECT_EQ(layout.RemoveItem(&top), 1);
  EXPECT_EQ(layout.RemoveItem(&hidden), 1);
  EXPECT_EQ(layout.GetRowCount(), 1);
}

// A description's cell or span of two thousand million (a language pack's damaged number) never makes the
// grid set aside room for it: cells and spans end at the layout's bound, and the items still lay out.
TEST(LayoutBadItems, CellsAndSpansAtTheIntRangeEndAtTheLayoutsBound) {
  struct Huge {
    int column, row, spanX, spanY;
  };
  constexpr int kMax = std::numeric_limits<int>::max();
  // The last two rows combine a cell with a span. From the last allowed cell a span has room for
  // one cell, and 5 plus the largest int would overflow if the two were simply added.
  const Huge cases[] = {{2000000000, 0, 1, 1}, {0, 2000000000, 1, 1}, {0, 0, kMax, 1},       {0, 0, 1, kMax},
                        {kMax, kMax, kMax, kMax}, {kMaxLayoutCells - 1, 0, kMaxLayoutCells, 1}, {5, 5, kMax, kMax}};
  for (const Huge& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row << " span " << c.spanX << "x" << c.spanY);
    CVrnLayout layout;
    FakeItem huge(c.column, c.row, 20, 20), first(0, 0, 10, 10);
    huge.spanX = c.spanX;
    huge.spanY = c.spanY;
    layout.AddItem(&first);
    layout.AddItem(&huge);
    // The bound limits the cells that can be used; the empty trailing axis comes on top of it.
    EXPECT_LE(layout.GetColumnCount(), kMaxLayoutCells + 1);
    EXPECT_LE(layout.GetRowCount(), kMaxLayoutCells + 1);
    const int column = std::min(c.column, kMaxLayoutCells - 1), row = std::min(c.row, kMaxLayoutCells - 1);
    // Cells beyond the bound are moved to the last allowed one. Where both items share cell 0,0,
    // the one added later is found there.
    EXPECT_EQ(layout.GetItemAt(row, column), &huge);
    layout.Measure();
    const SIZE size = layout.ComputePositions();
    layout.Arrange({0, 0, size.cx, size.cy}, 0);
    EXPECT_TRUE(huge.placed);
    EXPECT_TRUE(first.placed);
    EXPECT_EQ(layout.RemoveItem(&huge), 1);
    EXPECT_EQ(layout.RemoveItem(&first), 1);
  }
}

// Indents at the int range: need and placement are taken in 64 bits and saturate (sanitizer builds stop at an
// overflow).
TEST(LayoutAlign, IndentsAtTheIntRangeSaturate) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  // Besides both ends of the range, kMax / 2 + 1 is the smallest indent whose double no longer
  // fits: 1073741824 * 2 is one more than the largest int.
  for (int indent : {kMax, kMin, kMax / 2 + 1}) {
    for (int align : {kAlignLeading, kAlignTrailing, kAlignCenter, kAlignFill}) {
      SCOPED_TRACE(testing::Message() << "indent " << indent << " align " << align);
      CVrnLayout layout;
      FakeItem item(0, 0, 20, 20);
      item.indentX = item.indentY = indent;
      item.alignX = item.alignY = align;
      layout.AddItem(&item);
      layout.Measure();
      const SIZE size = layout.ComputePositions();
      // A negative indent may cancel the item's need, but it must not turn the total negative.
      EXPECT_GE(size.cx, 0);
      layout.Arrange({0, 0, 100, 100}, 0);
      // The subtraction is done in 64 bits because an edge may lie near the end of the int range,
      // where right minus left would itself overflow.
      EXPECT_LE(item.rect.right - std::int64_t(item.rect.left), 100);
    }
  }
}

}  // namespace
