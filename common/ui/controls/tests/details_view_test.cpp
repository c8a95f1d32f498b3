// The details view over real windows: its own layout, the row numbering of the three groups with and
// without sections, building the rows twice, ShowDetails laying out only on a change, and the "Reset"
// buttons reaching a derived view through the virtual table (and nothing on a plain view).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/details_view.h"
#include "common/ui/controls/info_panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;

// Drives the details view through a fixture that owns it: Make builds a view from three group
// sizes, Show gives it a window and a layout, and Rows reads the rows container back as pairs of
// row number and letter. The derived class counts the two reset calls and opens BuildRows to the
// tests. The row objects exist from construction but enter the container only with the window, so
// Show comes before any use of Rows. The fixture drops the view before the base teardown runs.
class CResetSpy : public q7::CDetailsView {
 public:
  using CDetailsView::CDetailsView;
  void ResetMetrics() override { ++metrics; }
  void ResetAdvanced() override { ++advanced; }
  void Build() { BuildRows(); }
  int metrics = 0, advanced = 0;
};

class DetailsViewTest : public controlstest::TopLevelTest {
 protected:
  // view_ keeps the ownership, and the raw pointer keeps the derived type for the caller. That
  // pointer is dead after the next Make or after view_.reset().
  template <class View = q7::CDetailsView>
  View* Make(unsigned g, unsigned m, unsigned a) {
    auto view = std::make_unique<View>(g, m, a);
    View* raw = view.get();
    view_ = std::move(view);
    return raw;
  }
  // Can run again on the same view once its window is destroyed, which is how the rebuild test
  // gets its second window.
  void Show() {
    view_->Create(m_top);
    view_->SetItemRect(RECT{0, 0, 550, 600}, 0);
    plat::ui::PumpMessages();
  }
  void TearDown() override {
    view_.reset();
    TopLevelTest::TearDown();
  }
  // The rows container's children as (row number, what it is): 'g', 'm', 'a' for rows, 'M', 'A' for headers.
  std::vector<std::pair<int, char>> Rows() {
    std::vector<std::pair<int, char>> out;
    CVrnWindowlessPanel* rows = view_->GetRowsContainer();
    for (int i = 0; i < rows->GetChildCount(); ++i) {
      IVrnWindow* child = rows->GetChild(i);
      // This is the layout row, not the child index: with groups 2/0/2 the child at index 2 sits
      // in row 3.
      const int row = child->GetLayoutableItem()->GetRow();
      char kind = '?';
      // Rows are told apart by object identity, not by text, since the names start again at 0 in
      // each group.
      for (const auto& r : view_->GetGeneralRows()) if (r.get() == child) kind = 'g';
      for (const auto& r : view_->GetMetricsRows()) if (r.get() == child) kind = 'm';
      for (const auto& r : view_->GetAdvancedRows()) if (r.get() == child) kind = 'a';
      // A header is a child that is no known row, has two children and starts with an info panel
      // bearing the section's title. Whatever else turns up keeps '?' and fails the comparison.
      if (kind == '?' && child->GetChildCount() == 2) {
        auto* bar = dynamic_cast<CVrnInfoPanel*>(child->GetChild(0));
        if (bar && bar->GetText() == L"Metrics") kind = 'M';
        if (bar && bar->GetText() == L"Advanced") kind = 'A';
      }
      out.emplace_back(row, kind);
    }
    return out;
  }
  std::unique_ptr<q7::CDetailsView> view_;
};

TEST_F(DetailsViewTest, TheViewsOwnLayoutAndItsPlaceholders) {
  q7::CDetailsView* v = Make(7, 5, 2);
  // hidden starts at -1 because 0 is the expected answer: a getter that wrote nothing would
  // otherwise pass.
  std::int32_t width = 0, height = 0, hidden = -1, border = 0;
  ASSERT_TRUE(v->GetIntProperty(30, width));
  ASSERT_TRUE(v->GetIntProperty(31, height));
  ASSERT_TRUE(v->GetIntProperty(60, hidden));
  ASSERT_TRUE(v->GetIntProperty(13, border));
  EXPECT_EQ(width, 550);
  // 7 general rows times 21 give 147; the 5 metrics and 2 advanced rows do not count.
  EXPECT_EQ(height, 147) << "21 per general row";
  EXPECT_EQ(hidden, 0) << "hidden children take no space";
  EXPECT_EQ(border, 4);
  EXPECT_EQ(v->GetText(), L"Details");
  EXPECT_EQ(v->IconResource().GetIconId(), 1018);
  EXPECT_EQ(v->GetCaption()->GetText(), L"Item Name");
  EXPECT_EQ(v->GetCaption()->FontResource().GetLogFont().lfHeight, 22);
  EXPECT_EQ(std::wstring(v->GetCaption()->FontResource().GetLogFont().lfFaceName), L"Segoe UI Light");
  EXPECT_EQ(v->GetCaption()->GetTextStyle(), static_cast<std::uint32_t>(SS_CENTER));
  ASSERT_EQ(v->GetGeneralRows().size(), 7u);
  EXPECT_EQ(v->GetGeneralRows()[3]->name->GetText(), L"Name 3");
  EXPECT_EQ(v->GetMetricsRows()[0]->name->GetText(), L"Name 0") << "numbered within its own group";
  EXPECT_TRUE(v->GetGeneralRows()[0]->value->GetText().empty());
  EXPECT_EQ(v->GetGeneralRows()[0]->name->FontResource().GetLogFont().lfWeight, 700);
  EXPECT_EQ(v->GetGeneralRows()[0]->name->GetTextStyle(), static_cast<std::uint32_t>(SS_RIGHT));
  EXPECT_FALSE(v->GetGeneralRows()[0]->value->GetSizeToText());
  EXPECT_EQ(v->GetRowsContainer()->GetChildCount(), 0) << "rows go in once the window exists";
  EXPECT_EQ(v->GetPages()->GetChildCount(), 1) << "the empty first page";
}

TEST_F(DetailsViewTest, RowNumbersHeadersAndButtonsForEachShapeOfGroups) {
  struct Case {
    unsigned g, m, a;
    std::vector<std::pair<int, char>> rows;
    bool metricsButton, advancedButton;
  };
  // General rows take 0 to g-1, the metrics header g, its rows follow from g+1, the advanced
  // header is g+m+1 and its rows start at g+m+2. For 2/2/1 that puts the headers at 2 and 5 and
  // the last row at 6.
  const std::vector<Case> cases = {
      {2, 2, 1, {{0, 'g'}, {1, 'g'}, {2, 'M'}, {3, 'm'}, {4, 'm'}, {5, 'A'}, {6, 'a'}}, true, true},
      // No metrics: its header row (2) stays empty, the advanced rows keep their numbers.
      {2, 0, 2, {{0, 'g'}, {1, 'g'}, {3, 'A'}, {4, 'a'}, {5, 'a'}}, false, true},
      {1, 1, 0, {{0, 'g'}, {1, 'M'}, {2, 'm'}}, true, false},
      {0, 0, 0, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.g << "/" << c.m << "/" << c.a);
    Make(c.g, c.m, c.a);
    Show();
    EXPECT_EQ(Rows(), c.rows);
    // A group without rows has no button and its getter gives null, hence the check inside the
    // loop below.
    EXPECT_EQ(view_->GetMetricsReset() != nullptr, c.metricsButton);
    EXPECT_EQ(view_->GetAdvancedReset() != nullptr, c.advancedButton);
    for (CVrnButton* b : {view_->GetMetricsReset(), view_->GetAdvancedReset()})
      if (b) {
        EXPECT_FALSE(b->IsEnabled()) << "disabled until a derived view enables it";
        EXPECT_EQ(b->GetText(), L"Reset");
      }
    // The old view goes first; otherwise Make would construct the next one while this one still
    // had its window under m_top.
    view_.reset();
  }
}

TEST_F(DetailsViewTest, BuildingTwiceShowsEveryRowAndHeaderOnceAndTheRowsOutliveNothing) {
  auto* v = Make<CResetSpy>(3, 2, 2);
  Show();
  const auto first = Rows();
  // 3 + 2 + 2 rows and two headers.
  ASSERT_EQ(first.size(), 9u);
  v->Build();
  EXPECT_EQ(Rows(), first);
  // A new window for the same view builds them again.
  DestroyWindow(v->GetHwnd());
  plat::ui::PumpMessages();
  Show();
  EXPECT_EQ(Rows(), first);
  for (const auto& row : v->GetGeneralRows()) EXPECT_TRUE(row->name->GetHwnd()) << "rows have windows again";
  // Weak pointers do not keep the rows alive, so they expire only if the view and its container
  // held the last references.
  std::vector<std::weak_ptr<q7::CDetail>> rows;
  for (const auto& r : v->GetGeneralRows()) rows.push_back(r);
  for (const auto& r : v->GetAdvancedRows()) rows.push_back(r);
  view_.reset();  // each row released once (ASan catches a second delete)
  for (const auto& r : rows) EXPECT_TRUE(r.expired());
}

TEST_F(DetailsViewTest, ShowDetailsLaysOutOnlyOnAChange) {
  q7::CDetailsView* v = Make(2, 1, 1);
  v->ShowDetails(false);  // no window yet: stored, no layout
  EXPECT_EQ(v->GetShowRelayouts(), 0);
  EXPECT_FALSE(v->GetRowsContainer()->IsVisible());
  v->ShowDetails(true);
  // The stored state is back to shown before the window is made, and making it must not count as a
  // relayout either.
  Show();
  v->ShowDetails(true);
  EXPECT_EQ(v->GetShowRelayouts(), 0) << "the current state lays nothing out";
  v->ShowDetails(false);
  // From here the counter follows real changes: hiding makes it 1, hiding again leaves it at 1,
  // showing makes it 2.
  EXPECT_EQ(v->GetShowRelayouts(), 1);
  EXPECT_FALSE(IsWindowVisible(v->GetGeneralRows()[0]->name->GetHwnd()));
  v->ShowDetails(false);
  EXPECT_EQ(v->GetShowRelayouts(), 1);
  v->ShowDetails(true);
  EXPECT_EQ(v->GetShowRelayouts(), 2);
}

TEST_F(DetailsViewTest, AClickOnResetReachesTheDerivedViewAndNothingOnAPlainOne) {
  auto* spy = Make<CResetSpy>(1, 1, 1);
  Show();
  ShowWindow(m_top, SW_SHOW);
  // The buttons start disabled, so the test enables them as a derived view would.
  spy->GetMetricsReset()->SetEnabled(true);
  spy->GetAdvancedReset()->SetEnabled(true);
  plat::ui::PumpMessages();
  SendMessageW(spy->GetAdvancedReset()->GetHwnd(), BM_CLICK, 0, 0);
  t::Pump();
  EXPECT_EQ(spy->advanced, 1);
  // Both counters are checked after the first click, so a button wired to the wrong method would
  // show.
  EXPECT_EQ(spy->metrics, 0);
  SendMessageW(spy->GetMetricsReset()->GetHwnd(), BM_CLICK, 0, 0);
  t::Pump();
  EXPECT_EQ(spy->metrics, 1);
  view_.reset();

  q7::CDetailsView* plain = Make(1, 1, 1);
  Show();
  plain->GetMetricsReset()->SetEnabled(true);
  plat::ui::PumpMessages();
  SendMessageW(plain->GetMetricsReset()->GetHwnd(), BM_CLICK, 0, 0);
  t::Pump();
  // Three rows and two headers, as after Show.
  EXPECT_EQ(plain->GetRowsContainer()->GetChildCount(), 5) << "nothing changed";
}

}  // namespace
