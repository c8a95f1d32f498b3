// Containers over real windows: measuring and placing children on the grid, owning them and their windows,
// the child list's operations, the properties, enabling, radio groups, focus and linked axes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/controls/windowless_panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/vrn_custom.h"
#include "platform/ui/ui_test.h"

namespace {

using controlstest::Leaf;
using controlstest::Describe;
using controlstest::PlacedRect;

class ContainerTest : public controlstest::TopLevelTest {};

// Each case builds a windowless root with custom children; the root is measured, then placed at its measured
// size with its origin at (5, 7) in the top-level, where its children's windows land.
struct LayoutCase {
  const char* name;
  // Runs before the root has a window, so the children's windows are made by the root's Create().
  std::function<void(CVrnWindowlessPanel&, std::vector<CVrnCustom*>&)> build;
  SIZE measured;
  std::vector<RECT> rects;  // the children's, relative to the root's origin
};

TEST_F(ContainerTest, MeasuresAndPlacesChildrenOnItsGrid) {
  // Appends to the root and to the list together, so leaves[i] matches rects[i], and l.back() in
  // the cases is the child just added.
  auto add = [](CVrnWindowlessPanel& root, std::vector<CVrnCustom*>& leaves, CVrnCustom* leaf) {
    root.AddChild(leaf);
    leaves.push_back(leaf);
  };
  const std::vector<LayoutCase> cases = {
      {"empty", [](CVrnWindowlessPanel&, std::vector<CVrnCustom*>&) {}, {0, 0}, {}},
      {"border 8 around nothing", [](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>&) { r.SetBorder(8); },
       {16, 16}, {}},
      {"neighbouring columns with the default spacing",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // The default spacing of 4 counts on both sides of the inner edge: 30 + 4 + 4 + 30 = 68,
         // and the second child starts at 38.
         add(r, l, Leaf(30, 20, 0));
         add(r, l, Leaf(30, 20, 1));
       },
       {68, 20},
       {{0, 0, 30, 20}, {38, 0, 68, 20}}},
      {"property 64 = 0: they touch",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         r.SetIntProperty(64, 0);
         add(r, l, Leaf(30, 20, 0));
         add(r, l, Leaf(30, 20, 1));
       },
       {60, 20},
       {{0, 0, 30, 20}, {30, 0, 60, 20}}},
      {"property 60 = 0: a hidden child's row takes no space",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // The hidden middle row and its spacing vanish: 20 + 8 + 20 = 48, with the third child at
         // 28.
         r.SetIntProperty(60, 0);
         add(r, l, Leaf(30, 20, 0, 0));
         add(r, l, Leaf(30, 20, 0, 1));
         l.back()->SetVisible(false);
         add(r, l, Leaf(30, 20, 0, 2));
       },
       {30, 48},
       {{0, 0, 30, 20}, {0, 0, 0, 0}, {0, 28, 30, 48}}},
      {"property 60 = 1: it keeps its row",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // The same children, but the hidden row still counts: 20 + 8 + 20 + 8 + 20 = 76, and the
         // third child moves down to 56.
         r.SetIntProperty(60, 1);
         add(r, l, Leaf(30, 20, 0, 0));
         add(r, l, Leaf(30, 20, 0, 1));
         l.back()->SetVisible(false);
         add(r, l, Leaf(30, 20, 0, 2));
       },
       {30, 76},
       {{0, 0, 30, 20}, {0, 28, 30, 48}, {0, 56, 30, 76}}},
      {"SizeToContent 1 keeps the preferred height",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // The width still comes from the content, 30, while the height is the preferred 12
         // although the child is 40 high.
         r.SetSizeToContent(1);
         r.SetPreferredHeight(12);
         add(r, l, Leaf(30, 40));
       },
       {30, 12},
       {{0, 0, 30, 40}}},  // the grid does not shrink its rows: the content overflows
      {"GapMask 0x10 gaps the columns",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // Spacing is switched off through property 63 so that the gap of 6 stands alone: 30 + 6 +
         // 30 = 66 across, and the rows touch at 20 + 20 = 40.
         r.SetIntProperty(63, 0);
         r.SetIntProperty(21, 0x10);
         r.SetIntProperty(20, 6);
         add(r, l, Leaf(30, 20, 0, 0));
         add(r, l, Leaf(30, 20, 1, 0));
         add(r, l, Leaf(30, 20, 0, 1));
       },
       {66, 40},
       {{0, 0, 30, 20}, {36, 0, 66, 20}, {0, 20, 30, 40}}},
      {"CellSpacingMask 0x10 spaces the rows",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // A spacing of 3 counts on both sides of the line between the rows: 20 + 3 + 3 + 20 = 46,
         // with the second row at 26. The columns get none and touch at 30.
         r.SetIntProperty(63, 0x10);
         r.SetIntProperty(64, 3);
         add(r, l, Leaf(30, 20, 0, 0));
         add(r, l, Leaf(30, 20, 1, 0));
         add(r, l, Leaf(30, 20, 0, 1));
       },
       {60, 46},
       {{0, 0, 30, 20}, {30, 0, 60, 20}, {0, 26, 30, 46}}},
      {"a child spanning two empty columns makes room in them",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // The span is set after the child was added, so the grid has to take up later changes to
         // it. The two columns together hold exactly 100, with no spacing added.
         add(r, l, Leaf(100, 20));
         l.back()->SetSpanX(2);
       },
       {100, 20},
       {{0, 0, 100, 20}}},
      {"border, spacing and gap before the first child",
       [&](CVrnWindowlessPanel& r, std::vector<CVrnCustom*>& l) {
         // The child starts at border 3 + gap 2 + spacing 4 = 9 on both axes. After it comes the
         // border alone, so the root measures 9 + 30 + 3 = 42 by 9 + 20 + 3 = 32.
         r.SetBorder(3);
         r.SetIntProperty(63, 0x03);
         r.SetIntProperty(21, 0x03);
         r.SetIntProperty(20, 2);
         add(r, l, Leaf(30, 20));
       },
       {3 + 2 + 4 + 30 + 3, 3 + 2 + 4 + 20 + 3},
       {{9, 9, 39, 29}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* root = new CVrnWindowlessPanel();
    std::vector<CVrnCustom*> leaves;
    c.build(*root, leaves);
    root->Create(m_top);
    // Some cases change a child after adding it, so the layout and the measured size are both
    // dropped before the size is read.
    root->InvalidateLayout();
    root->ResetMeasure();
    SIZE measured{};
    root->GetMeasuredSize(&measured);
    EXPECT_EQ(measured.cx, c.measured.cx);
    EXPECT_EQ(measured.cy, c.measured.cy);
    root->SetItemRect(RECT{5, 7, 5 + measured.cx, 7 + measured.cy}, 0);
    ASSERT_EQ(leaves.size(), c.rects.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      // A hidden child keeps an entry in rects so that the indexes line up, but its zeros are not
      // compared.
      if (!leaves[i]->IsVisible()) continue;  // not placed
      // The root has no window of its own, so the children's windows hang directly from the
      // top-level and are placed in its coordinates: an expected 38,0,68,20 lands at 43,7,73,27.
      ASSERT_EQ(GetParent(leaves[i]->GetHwnd()), m_top) << i;
      const RECT& e = c.rects[i];
      EXPECT_EQ(Describe(PlacedRect(leaves[i]->GetHwnd())),
                Describe(RECT{5 + e.left, 7 + e.top, 5 + e.right, 7 + e.bottom}))
          << "child " << i;
    }
    root->Delete();
  }
}

TEST_F(ContainerTest, ChildCellsAndRectanglesComeFromTheGrid) {
  // The root is on the stack and owns the two leaves, so the test does not delete them.
  CVrnWindowlessPanel root;
  CVrnCustom* a = Leaf(30, 20, 0, 0);
  CVrnCustom* b = Leaf(40, 10, 1, 1);
  root.AddChild(a);
  root.AddChild(b);
  root.InvalidateLayout();
  root.ResetMeasure();
  // The rectangle is exactly the content: 30 + 8 + 40 = 78 wide and 20 + 8 + 10 = 38 high. Nothing
  // is left over to distribute, so the cells keep their natural places.
  root.SetItemRect(RECT{0, 0, 78, 38}, 0);
  EXPECT_EQ(root.GetColumnCount(), 3);  // an empty column and row follow the last child
  EXPECT_EQ(root.GetRowCount(), 3);
  EXPECT_EQ(root.GetCellWindow(0, 0), a);
  EXPECT_EQ(root.GetCellWindow(1, 1), b);
  // An empty cell inside the grid and a cell beyond its last column give the same answer, so a
  // null result does not tell the two apart.
  EXPECT_EQ(root.GetCellWindow(1, 0), nullptr);
  EXPECT_EQ(root.GetCellWindow(7, 0), nullptr);
  RECT r{};
  ASSERT_TRUE(root.GetCellRect(1, 1, r));  // the cell less the spacing on its inner sides
  EXPECT_EQ(Describe(r), "38,28,78,38");
  ASSERT_TRUE(root.GetChildRect(a, r));
  EXPECT_EQ(Describe(r), "0,0,30,20");
  EXPECT_FALSE(root.GetCellRect(9, 9, r));
  CVrnCustom stranger;
  // A window that is not a child, like a null pointer, must answer false instead of an invented
  // rectangle.
  EXPECT_FALSE(root.GetChildRect(&stranger, r));
  EXPECT_FALSE(root.GetChildRect(nullptr, r));
}

TEST_F(ContainerTest, AContainerWithoutLayoutEngineMeasuresItsPreferredSizeAndHasNoGrid) {
  CVrnPanelBase bare;  // places nothing by grid
  bare.SetPreferredWidth(25);
  bare.SetPreferredHeight(15);
  // The child is far larger than the preferred 25 x 15, so measuring it by mistake would show at
  // once.
  bare.AddChild(Leaf(100, 100));
  bare.InvalidateLayout();
  bare.ResetMeasure();
  SIZE s{};
  bare.GetMeasuredSize(&s);
  EXPECT_EQ(s.cx, 25);
  EXPECT_EQ(s.cy, 15);
  EXPECT_EQ(bare.GetLayoutManager(), nullptr);
  EXPECT_EQ(bare.GetRowCount(), 0);
  EXPECT_EQ(bare.GetCellWindow(0, 0), nullptr);
  RECT r{};
  EXPECT_FALSE(bare.GetCellRect(0, 0, r));
  // With no layout engine there is no work that could be pending: even after InvalidateLayout()
  // the container counts as measured and arranged.
  EXPECT_TRUE(bare.IsLayoutMeasured());
  EXPECT_TRUE(bare.IsLayoutArranged());
  EXPECT_FALSE(bare.IsLayoutInvalid());
}

TEST_F(ContainerTest, RemovingAChildDestroysItsWindowAndHandsItBack) {
  auto* root = new CVrnWindowlessPanel();
  CVrnCustom* kept = Leaf(10, 10, 0);
  CVrnCustom* removed = Leaf(10, 10, 1);
  root->AddChild(kept);
  root->AddChild(removed);
  root->Create(m_top);
  // The handle is kept beforehand, because the removed child answers null afterwards and the old
  // window could no longer be checked.
  HWND window = removed->GetHwnd();
  ASSERT_TRUE(IsWindow(window));
  root->RemoveChild(removed);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(removed->GetHwnd(), nullptr);
  EXPECT_EQ(removed->GetParent(), nullptr);
  EXPECT_EQ(root->GetChildCount(), 1);
  EXPECT_EQ(root->GetCellWindow(1, 0), nullptr);
  // Children in columns 0 and 1 plus the empty one that follows make 3 columns; without the child
  // in column 1 there are 2.
  EXPECT_EQ(root->GetColumnCount(), 2);  // the emptied column at the end went
  // Deletes the kept child along with the root, but must leave the removed one alone, as it is no
  // longer in the list.
  root->Delete();
  // The caller owns it now; the sanitizers report a double deletion or a leak.
  removed->Delete();
}

TEST_F(ContainerTest, RemovingEveryChildEmptiesListAndGridAndDeletesNone) {
  CVrnWindowlessPanel root;
  std::vector<CVrnCustom*> leaves = {Leaf(10, 10, 0), Leaf(10, 10, 1), Leaf(10, 10, 2)};
  for (CVrnCustom* leaf : leaves) root.AddChild(leaf);
  root.Create(m_top);
  // The default child is one of those removed, so the root has to forget it as well, or it would
  // keep a pointer to a window the caller may delete.
  root.SetDefaultChild(leaves[1]);
  root.RemoveAllChildren();
  EXPECT_EQ(root.GetChildCount(), 0);
  // One empty column and one empty row remain, the same trailing pair that follows the last child
  // in a filled grid.
  EXPECT_EQ(root.GetColumnCount(), 1);
  EXPECT_EQ(root.GetRowCount(), 1);
  EXPECT_EQ(root.GetDefaultChild(), nullptr);
  for (CVrnCustom* leaf : leaves) {
    EXPECT_EQ(leaf->GetHwnd(), nullptr);
    EXPECT_EQ(leaf->GetParent(), nullptr);
    // Removal passed ownership to the caller, so the leaves are deleted here and not by the root.
    leaf->Delete();
  }
}

TEST_F(ContainerTest, InsertingClampsTheIndexAndAddingAnswersTheNewIndex) {
  CVrnWindowlessPanel root;
  CVrnCustom* a = Leaf(10, 10);
  CVrnCustom* b = Leaf(10, 10);
  CVrnCustom* c = Leaf(10, 10);
  EXPECT_EQ(root.AddChild(a), 0);
  EXPECT_EQ(root.AddChild(b), 1);
  EXPECT_EQ(root.AddChild(c), 2);
  CVrnCustom* last = Leaf(10, 10);
  // An index past the end means append, and a negative one means the front: 100 becomes 3 here,
  // and -5 becomes 0 further down.
  EXPECT_EQ(root.InsertChild(100, last), 3);
  CVrnCustom* second = Leaf(10, 10);
  EXPECT_EQ(root.InsertChild(1, second), 1);
  CVrnCustom* first = Leaf(10, 10);
  EXPECT_EQ(root.InsertChild(-5, first), 0);
  // Step by step: a b c, then a b c last, then a second b c last, and finally first in front of
  // them.
  const std::vector<IVrnWindow*> order = {first, a, second, b, c, last};
  ASSERT_EQ(root.GetChildCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(root.GetChild(i), order[static_cast<std::size_t>(i)]) << i;
  // Moving a child inside its own container: it leaves its place first.
  EXPECT_EQ(root.InsertChild(0, c), 0);
  EXPECT_EQ(root.GetChild(0), c);
  EXPECT_EQ(root.GetChildCount(), 6);
  // A null child is refused with -1, which cannot be mistaken for a place in the list, and the
  // count stays the same.
  EXPECT_EQ(root.AddChild(nullptr), -1);
  EXPECT_EQ(root.InsertChild(0, nullptr), -1);
  EXPECT_EQ(root.GetChildCount(), 6);
}

TEST_F(ContainerTest, FindingAndReadingChildrenIsBoundedByTheList) {
  CVrnWindowlessPanel root;
  CVrnCustom* a = Leaf(10, 10);
  CVrnCustom* b = Leaf(10, 10);
  root.AddChild(a);
  root.AddChild(b);
  // The value -7 is no possible index, so it shows whether a failed search wrote to the output; it
  // must leave it alone.
  int index = -7;
  EXPECT_TRUE(root.FindChild(b, index));
  EXPECT_EQ(index, 1);
  CVrnCustom stranger;
  index = -7;
  EXPECT_FALSE(root.FindChild(&stranger, index));
  EXPECT_FALSE(root.FindChild(nullptr, index));
  EXPECT_EQ(index, -7);
  for (int outside : {-1, 2, 1000}) EXPECT_EQ(root.GetChild(outside), nullptr) << outside;
  root.RemoveChild(&stranger);  // left untouched
  EXPECT_EQ(root.GetChildCount(), 2);
}

TEST_F(ContainerTest, AChildTakenByAnotherContainerLeavesTheFirst) {
  CVrnWindowlessPanel first, second;
  CVrnCustom* leaf = Leaf(10, 10);
  first.AddChild(leaf);
  first.Create(m_top);
  ASSERT_NE(leaf->GetHwnd(), nullptr);
  // A child has one container at a time. Adding it to the second takes it out of the first one's
  // list and grid and destroys the window it had there.
  second.AddChild(leaf);
  EXPECT_EQ(first.GetChildCount(), 0);
  EXPECT_EQ(first.GetCellWindow(0, 0), nullptr);
  EXPECT_EQ(leaf->GetParent(), &second);
  EXPECT_EQ(leaf->GetHwnd(), nullptr);  // second has no window yet
  second.Create(m_top);
  EXPECT_TRUE(IsWindow(leaf->GetHwnd()));
}

TEST_F(ContainerTest, SwappingExchangesListPlacesOnly) {
  struct Case {
    const char* name;
    int first, second;  // child indexes; -1 none, 3 a stranger
    // Entry i names the child, by its original index, expected at place i: {1, 0, 2} means the
    // first two have changed places.
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {"both", 0, 2, {2, 1, 0}},
      {"first only: with its next sibling", 0, -1, {1, 0, 2}},
      {"second only: with its previous sibling", -1, 2, {0, 2, 1}},
      {"first only, the last child: stays", 2, -1, {0, 1, 2}},
      {"second only, the first child: stays", -1, 0, {0, 1, 2}},
      {"none", -1, -1, {0, 1, 2}},
      {"a stranger", 3, 1, {0, 1, 2}},
      {"the same twice", 1, 1, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVrnWindowlessPanel root;
    std::vector<IVrnWindow*> children;
    for (int i = 0; i < 3; ++i) {
      children.push_back(Leaf(10, 10, i));
      root.AddChild(children.back());
    }
    CVrnCustom stranger;
    // The stranger takes index 3, so that pick(3) finds it. It was not added to the root and lives
    // on the stack, so the root must not touch it.
    children.push_back(&stranger);
    auto pick = [&](int i) -> IVrnWindow* { return i < 0 ? nullptr : children[static_cast<std::size_t>(i)]; };
    root.SwapChildren(pick(c.first), pick(c.second));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(root.GetChild(i), children[static_cast<std::size_t>(c.order[i])]) << i;
    // List order and grid cells are separate: after any of the swaps, the child built for column 0
    // is still found there.
    EXPECT_EQ(root.GetCellWindow(0, 0), children[0]);  // the grid keeps its cells
  }
}

TEST_F(ContainerTest, DeletingAContainerDestroysEachChildWindowOnce) {
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "panel" : "windowless panel");
    // The two panel types have no common pointer type the conditional could choose by itself, so
    // one side is cast to the base.
    CVrnContainer* root = windowed ? static_cast<CVrnContainer*>(new CVrnPanel()) : new CVrnWindowlessPanel();
    auto* inner = new CVrnWindowlessPanel();
    root->AddChild(inner);
    std::vector<CVrnCustom*> leaves = {Leaf(10, 10, 0), Leaf(10, 10, 1)};
    root->AddChild(leaves[0]);
    inner->AddChild(leaves[1]);
    root->Create(m_top);
    // The handles are collected first, since the leaves no longer exist after root->Delete(). One
    // leaf sits directly in the root, the other one level down.
    std::vector<HWND> windows = {leaves[0]->GetHwnd(), leaves[1]->GetHwnd()};
    if (windowed) windows.push_back(root->GetHwnd());
    // The spy starts after the windows exist and before the deletion, so it sees their
    // destruction.
    plat::ui::test::MessageSpy spy;
    root->Delete();
    for (HWND w : windows) {
      EXPECT_FALSE(IsWindow(w));
      // A count of 1 catches both mistakes: a window left for its parent to destroy unseen, and
      // one destroyed twice.
      EXPECT_EQ(spy.Of(w, {WM_DESTROY}).size(), 1u);
    }
  }
}

TEST_F(ContainerTest, PropertiesFollowTheWindowBaseAndRoundTrip) {
  CVrnWindowlessPanel root;
  CVrnCustom plain;
  std::vector<VrnPropertyEntry> base, mine;
  plain.GetPropertyList(base);
  root.GetPropertyList(mine);
  // The order matters as well as the content: the window base's entries come first, and the
  // container's own follow in this sequence.
  std::vector<VrnPropertyEntry> expected = base;
  for (VrnPropertyEntry e : std::vector<VrnPropertyEntry>{
           {13, 'i'}, {60, 'b'}, {63, 'i'}, {64, 'i'}, {21, 'i'}, {20, 'i'}, {65, 's'}, {66, 's'}})
    expected.push_back(e);
  EXPECT_EQ(mine, expected);

  struct IntCase {
    int id;
    // The value read back can differ from the one set: property 60 is a boolean, so 5 comes back
    // as 1.
    std::int32_t defaultValue, set, read;
  };
  for (const IntCase& c : std::vector<IntCase>{
           {13, 0, 9, 9}, {60, 1, 5, 1}, {63, 0x30, 0x0F, 0x0F}, {64, 4, 2, 2}, {21, 0, 0x3F, 0x3F}, {20, 0, 7, 7}}) {
    std::int32_t v = -1;
    ASSERT_TRUE(root.GetIntProperty(c.id, v)) << c.id;
    EXPECT_EQ(v, c.defaultValue) << c.id;
    ASSERT_TRUE(root.SetIntProperty(c.id, c.set)) << c.id;
    ASSERT_TRUE(root.GetIntProperty(c.id, v));
    EXPECT_EQ(v, c.read) << c.id;
  }
  // The loop above left property 13 at 9 and property 63 at 0x0F; the getters must read the same
  // stored values.
  EXPECT_EQ(root.GetBorder(), 9);
  EXPECT_EQ(root.GetCellSpacingMask(), 0x0F);
  // String properties carry UTF-8: the bytes C3 A9 are one character and come back from the wide
  // getter as U+00E9.
  EXPECT_TRUE(root.SetStringProperty(65, "Colonnes \xC3\xA9"));
  EXPECT_TRUE(root.SetStringProperty(66, "Rows"));
  EXPECT_EQ(root.GetColumnLinkName(), L"Colonnes \u00E9");
  std::string text;
  EXPECT_TRUE(root.GetStringProperty(66, text));
  EXPECT_EQ(text, "Rows");
  // The base's ids still reach the base; unknown ones answer false.
  EXPECT_TRUE(root.SetIntProperty(30, 44));
  std::int32_t v = 0;
  EXPECT_TRUE(root.GetIntProperty(30, v));
  EXPECT_EQ(v, 44);
  EXPECT_FALSE(root.SetIntProperty(9999, 1));
  EXPECT_FALSE(root.GetStringProperty(9999, text));
  // A container starts at a preferred size of nothing.
  CVrnWindowlessPanel fresh;
  EXPECT_TRUE(fresh.GetIntProperty(30, v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(fresh.GetIntProperty(31, v));
  EXPECT_EQ(v, 0);
}

TEST_F(ContainerTest, DisablingPassesOverLabelsUnlessTold) {
  for (bool statics : {false, true}) {
    SCOPED_TRACE(statics ? "EnableStatics" : "default");
    CVrnWindowlessPanel root;
    // Set before disabling, because the flag is consulted while SetEnabled() walks the children.
    root.SetEnableStatics(statics);
    auto* label = new CVrnStatic();
    auto* leaf = Leaf(10, 10);
    auto* inner = new CVrnWindowlessPanel();
    auto* nestedLeaf = Leaf(10, 10);
    root.AddChild(label);
    root.AddChild(leaf);
    root.AddChild(inner);
    inner->AddChild(nestedLeaf);
    root.Create(m_top);
    root.SetEnabled(false);
    EXPECT_FALSE(root.IsEnabled());
    // The label stays enabled by default and is disabled when statics are included. The next check
    // asks the window itself, so the object and its window cannot drift apart.
    EXPECT_EQ(label->IsEnabled(), !statics);
    EXPECT_EQ(IsWindowEnabled(label->GetHwnd()) != FALSE, !statics);
    EXPECT_FALSE(leaf->IsEnabled());
    EXPECT_FALSE(IsWindowEnabled(leaf->GetHwnd()));
    // The leaf is two levels down, so disabling has to be passed on through the inner container.
    EXPECT_FALSE(nestedLeaf->IsEnabled());
    root.SetEnabled(true);
    EXPECT_TRUE(leaf->IsEnabled());
    // Enabling must leave the label enabled in both runs, whether or not it was disabled before.
    EXPECT_TRUE(label->IsEnabled());
  }
}

TEST_F(ContainerTest, TheFirstRadioButtonOfEachContainerStartsAGroup) {
  CVrnWindowlessPanel root;
  auto* leaf = Leaf(10, 10);
  auto* first = new CVrnRadioButton();
  auto* second = new CVrnRadioButton();
  auto* inner = new CVrnWindowlessPanel();
  auto* innerRadio = new CVrnRadioButton();
  root.AddChild(leaf);
  root.AddChild(first);
  root.AddChild(second);
  root.AddChild(inner);
  inner->AddChild(innerRadio);
  root.Create(m_top);
  // Compares the style stored in the object with the one on the live window before answering, so a
  // group flag set on one side alone fails here.
  auto grouped = [](CVrnWindow* w) {
    const bool stored = (w->GetStyle() & WS_GROUP) != 0;
    const bool live = (static_cast<DWORD>(GetWindowLongW(w->GetHwnd(), GWL_STYLE)) & WS_GROUP) != 0;
    EXPECT_EQ(stored, live);
    return stored;
  };
  // The leaf comes first in the list but is no radio button, so the group starts at the first
  // radio button after it. The inner container starts its own group, although the outer one
  // already has one.
  EXPECT_FALSE(grouped(leaf));
  EXPECT_TRUE(grouped(first));
  EXPECT_FALSE(grouped(second));
  EXPECT_TRUE(grouped(innerRadio));
}

TEST_F(ContainerTest, FocusGoesToTheDefaultChildElseTheFirstInGridOrder) {
  CVrnWindowlessPanel root;
  auto* right = Leaf(10, 10, 1, 0);
  auto* left = Leaf(10, 10, 0, 0);
  auto* below = Leaf(10, 10, 0, 1);
  root.AddChild(right);  // first in the list, second in the grid
  root.AddChild(left);
  root.AddChild(below);
  // Without windows there is nothing to focus, and null says so.
  EXPECT_EQ(root.SetFocus(), nullptr);  // no windows yet
  root.Create(m_top);
  // Grid order goes by row, then column: left at (0, 0) comes before right at (1, 0), although
  // right was added first.
  EXPECT_EQ(root.SetFocus(), left->GetHwnd());
  EXPECT_EQ(GetFocus(), left->GetHwnd());
  // Once set, the default child wins over grid order, even though below is the last cell in it.
  root.SetDefaultChild(below);
  EXPECT_EQ(root.SetFocus(), below->GetHwnd());
  EXPECT_EQ(GetFocus(), below->GetHwnd());
  CVrnWindowlessPanel empty;
  empty.Create(m_top);
  EXPECT_EQ(empty.SetFocus(), nullptr);
}

TEST_F(ContainerTest, ALinkedContainersColumnsFollowTheOwnersAndANonContainerIsIgnored) {
  CVrnWindowlessPanel owner, follower;
  owner.AddChild(Leaf(80, 10, 0));
  owner.AddChild(Leaf(20, 10, 1));
  follower.AddChild(Leaf(30, 10, 0));
  follower.AddChild(Leaf(50, 10, 1));
  CVrnCustom plain;
  // Neither a plain window nor null has columns to link. Both calls must pass without effect and
  // leave the later link to the follower intact.
  owner.LinkColumnAxis(&plain);
  owner.LinkColumnAxis(nullptr);
  owner.LinkColumnAxis(&follower);
  EXPECT_EQ(follower.GetColumnLinkOwner(), &owner);
  owner.InvalidateLayout();
  EXPECT_TRUE(follower.IsLayoutInvalid());  // the owner's invalidation reaches it
  // The owner is measured before the follower, so that the shared column widths are settled when
  // the follower reads them.
  owner.ResetMeasure();
  SIZE a{}, b{};
  owner.GetMeasuredSize(&a);
  follower.ResetMeasure();
  follower.GetMeasuredSize(&b);
  // Linked columns take the wider of the two sides: max(80, 30) = 80 and max(20, 50) = 50. With
  // the spacing of 4 at the inner edge this is 84 + 54 = 138 for both, where the owner alone would
  // be 80 + 8 + 20 = 108.
  EXPECT_EQ(a.cx, 84 + 54);
  EXPECT_EQ(b.cx, a.cx);
  // Rows alike.
  CVrnWindowlessPanel rows, rowFollower;
  rows.AddChild(Leaf(10, 40, 0, 0));
  rowFollower.AddChild(Leaf(10, 5, 0, 0));
  rows.LinkRowAxis(&rowFollower);
  EXPECT_EQ(rowFollower.GetRowLinkOwner(), &rows);
  rows.InvalidateLayout();
  rows.ResetMeasure();
  rowFollower.ResetMeasure();
  rowFollower.GetMeasuredSize(&b);
  // The follower's own child is 5 high, but its row is stretched to the owner's 40.
  EXPECT_EQ(b.cy, 40);
}

TEST_F(ContainerTest, DepthIsPassedOnOneLevelDeeperToEveryChild) {
  // Windowless panels count no level of their own: only the containers' passing does.
  CVrnWindowlessPanel outer;
  auto* middle = new CVrnWindowlessPanel();
  auto* panel = new CVrnPanel();
  outer.AddChild(middle);
  middle->AddChild(panel);
  // Starting from 0, outer hands 1 to middle and middle hands 2 to the panel. The panel's own
  // level makes 3, the number given as the first argument, and of the three containers it alone
  // has deferred layout.
  outer.AssignLayoutRoots(3, 0);  // the panel receives depth 2 and counts 3
  EXPECT_TRUE(panel->GetDeferredLayout());
  EXPECT_FALSE(outer.GetDeferredLayout());
  EXPECT_FALSE(middle->GetDeferredLayout());
}

}  // namespace
