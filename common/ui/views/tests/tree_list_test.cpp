// The tree-list view in a panel that hands its notifications back: the rows read back from the list (text,
// indentation, item data) with a trace of the row messages, the items' and columns' tables, the expand boxes,
// arrow keys and typing under injected input, hover expansion and insert drops on the manual clock, the
// colour swatch on a memory DC, and the factory's binding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls/panel.h"
#include "common/ui/controls/tests/test_windows.h"
#include "common/ui/core/ctrl_factory.h"
#include "common/ui/core/window_messages.h"
#include "common/ui/views/register_controls.h"
#include "common/ui/views/tree_list_view.h"
#include "platform/base/clock.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_test.h"

namespace {

namespace t = plat::ui::test;
namespace input = plat::ui::input;
using CItem = CVrnTreeListViewEx::CItem;
using Texts = std::vector<std::string>;

// Cuts each wide character to one char, which is exact only for ASCII. The texts that the tests
// pass through it keep to that.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Records the row messages the list receives as "insert N", "delete N", "delete all", "set N".
class RowTrace {
 public:
  // Subclasses the list's window. The procedure is a static function that finds its object through
  // s_current, so only one trace may exist at a time. Were a second one built before the first is
  // destroyed, the first one's destructor would put the old procedure back and clear s_current,
  // and the second would record nothing.
  explicit RowTrace(HWND list) : m_list(list) {
    s_current = this;
    m_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
  ~RowTrace() {
    // The procedure is put back only while the window still exists, so a trace may outlive the
    // list it watched.
    if (IsWindow(m_list)) SetWindowLongPtrW(m_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_old));
    s_current = nullptr;
  }
  Texts trace;
  // Picks by prefix, keeping the order of arrival. The kind "delete" therefore also returns
  // "delete all", and an empty result for it rules out both.
  Texts Only(const std::string& kind) const {
    Texts out;
    for (const std::string& s : trace)
      if (s.rfind(kind, 0) == 0) out.push_back(s);
    return out;
  }

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    RowTrace* self = s_current;
    // A message is recorded before the list acts on it, so the trace shows the order of sending.
    // Cell writes count for column 0 only, which keeps a row with two columns from appearing twice
    // for one rewrite.
    if (message == LVM_INSERTITEMW && lParam)
      self->trace.push_back("insert " + std::to_string(reinterpret_cast<LVITEMW*>(lParam)->iItem));
    else if (message == LVM_DELETEITEM)
      self->trace.push_back("delete " + std::to_string(wParam));
    else if (message == LVM_DELETEALLITEMS)
      self->trace.push_back("delete all");
    else if (message == LVM_SETITEMW && lParam && reinterpret_cast<LVITEMW*>(lParam)->iSubItem == 0)
      self->trace.push_back("set " + std::to_string(reinterpret_cast<LVITEMW*>(lParam)->iItem));
    return CallWindowProcW(self->m_old, hwnd, message, wParam, lParam);
  }
  static inline RowTrace* s_current = nullptr;
  HWND m_list;
  WNDPROC m_old = nullptr;
};

// Leaves WM_CHAR it is given to the list as "reached the list".
class CProbeTreeList : public CVrnTreeListViewEx {
 public:
  int charsReached = 0;
  // The order of the entries matters: the view's own map runs first, and the counter sees only a
  // WM_CHAR that the view left unhandled. Clearing handled then lets the character go on to the
  // list, so counting does not change what typing does.
  BEGIN_MSG_MAP(CProbeTreeList)
    CHAIN_MSG_MAP(CVrnTreeListViewEx)
    MESSAGE_HANDLER(WM_CHAR, OnCharReached)
  END_MSG_MAP()

 private:
  LRESULT OnCharReached(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++charsReached;
    handled = FALSE;
    return 0;
  }
};

// Receives the view's events and keeps them in the order they came. The tests clear it before the
// step they want to observe.
struct Seen {
  std::vector<CItem*> expanded;
  std::vector<std::pair<int, int>> overs;  // (row, position) asked
  std::vector<int> neighbours;
  void Expanded(CVrnTreeListViewEx::CItemEventArgs* a) { expanded.push_back(a->item); }
  void Over(CVrnListView::CDropArgs* a) {
    overs.emplace_back(a->row, a->position);
    neighbours.push_back(a->neighbour);
    // A drop off the rows is refused, one on a row accepted, so the view goes on to record its
    // drop row and position.
    a->accept = a->row >= 0;
  }
};

class TreeListTest : public controlstest::TopLevelTest {
 protected:
  void SetUp() override {
    TopLevelTest::SetUp();
    plat::SetClock(m_clock);  // presses far apart in time: never a double click
    ::SetWindowPos(m_top, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);
    // The view has no window yet. Tests can set options and fill the tree first and call Show
    // afterwards, or leave Show out when they only need the items.
    m_view = new CProbeTreeList();
    m_view->SetSingleSelection(false);
    m_view->GetColumns().Add(new CVrnTreeListViewEx::CColumn(L"Name", 200, 1, 0));
    m_view->GetColumns().Add(new CVrnTreeListViewEx::CColumn(L"Value", 80, 0, 2));
    m_view->ExpandedChanged.Add(
        new vrn::CEventHandlerImplT<Seen, CVrnTreeListViewEx::CItemEventArgs>(&m_seen, &Seen::Expanded));
  }
  void TearDown() override {
    // The manual clock is taken out first so that it does not stay in force for later tests. A
    // view that was never shown has no panel to own it and is deleted here; a shown one goes with
    // the panel.
    plat::SetClock(nullptr);
    ReleaseCapture();
    if (!m_shown) m_view->Delete();
    m_panel.DestroyWindow();
    TopLevelTest::TearDown();
  }
  void Show(int width = 400, int height = 300) {
    // Set before the view is handed to the panel: if creating the panel fails, the ASSERT leaves
    // this helper early, and TearDown must already know that the view is not its own to delete.
    m_shown = true;
    m_panel.AddChild(m_view);
    ASSERT_NE(m_panel.Create(m_top), nullptr);
    // The panel is made 40 pixels larger each way and the view is then given its exact size, so
    // the tests know how much room the rows have.
    m_panel.SetWindowRect(RECT{0, 0, width + 40, height + 40});
    t::Pump();
    ::SetWindowPos(m_view->m_hWnd, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
    t::Pump();
  }
  CItem& Root() { return m_view->GetRootItem(); }
  // A (a1, a2 (x)), B (b1), C: a2 closed.
  void Fill() {
    // Items start expanded, so A and B are open without further calls and only a2 has to be
    // closed. That gives six visible rows: A 0, a1 1, a2 2, B 3, b1 4, C 5. Many expected row
    // numbers below rest on this layout.
    m_a = Root().AddChild(L"A");
    m_a1 = m_a->AddChild(L"a1");
    m_a2 = m_a->AddChild(L"a2");
    m_x = m_a2->AddChild(L"x");
    m_a2->Collapse(false);
    m_b = Root().AddChild(L"B");
    m_b1 = m_b->AddChild(L"b1");
    m_c = Root().AddChild(L"C");
    // Gives each item a second cell for the Value column. C's differs from the others, so a test
    // can tell that a row shows its own item's cells.
    for (CItem* item : {m_a, m_a1, m_a2, m_x, m_b, m_b1, m_c}) item->AddCell(Narrow(item->GetText()) == "C" ? L"3" : L"v");
    // Closing a2 above has already raised ExpandedChanged, and the tests want to see only their
    // own changes.
    m_seen.expanded.clear();
  }
  // Each row as "TEXT/INDENT", checking that its item data is the item that holds the row.
  Texts Rows() {
    Texts out;
    // The rows are read through the base class's calls, so the result shows what the list holds
    // and not what the item tree would produce.
    const int count = m_view->Ctrl::GetItemCount();
    for (int row = 0; row < count; ++row) {
      wchar_t text[64] = {};
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_INDENT | LVIF_PARAM;
      item.iItem = row;
      item.pszText = text;
      item.cchTextMax = 64;
      m_view->Ctrl::GetItem(&item);
      auto* shown = reinterpret_cast<CItem*>(item.lParam);
      std::string line = Narrow(text) + "/" + std::to_string(item.iIndent);
      // Three ways to be stale: no item in the row's data, an item that believes it is in another
      // row, or a text that differs from the item's. After SetCell without a refresh the list
      // still has "A" while the item says "A changed", which gives "A/0 (stale)". Texts of 64
      // characters or more would be cut by the buffer and count as stale too.
      if (!shown || shown->GetRow() != row || shown->GetText() != text) line += " (stale)";
      out.push_back(line);
    }
    return out;
  }
  // The injected mouse input and the drags take screen coordinates, while the list reports its
  // rectangles relative to its client area.
  POINT Screen(POINT client) {
    ::ClientToScreen(m_view->m_hWnd, &client);
    return client;
  }
  // The middle of the item's expand box (the state picture's slot), screen coordinates.
  POINT Box(CItem* item) {
    RECT icon{};
    m_view->Ctrl::GetItemRect(item->GetRow(), &icon, LVIR_ICON);
    // The state picture is 16 pixels wide and lies directly left of the icon slot, so 8 pixels
    // left of the icon's edge is its middle. This holds at any depth, because the icon moves with
    // the indentation. The item must have a row.
    return Screen(POINT{icon.left - 8, (icon.top + icon.bottom) / 2});
  }
  POINT Label(CItem* item) {
    RECT label{};
    m_view->Ctrl::GetItemRect(item->GetRow(), &label, LVIR_LABEL);
    return Screen(POINT{label.left + 10, (label.top + label.bottom) / 2});
  }
  void Press(POINT at) {
    // A second of manual time passes before each press. Without it, two presses on the same box
    // would come at the same instant and could count as a double click.
    m_clock->Advance(1000);
    t::Click(at);
  }
  void Select(CItem* item) { m_view->SelectItems({item}); }
  std::vector<int> SelectedRows() {
    std::vector<int> rows;
    // Starting from -1 includes row 0, and each search goes on after the row last found, so the
    // result is in ascending row order whatever order the items were selected in.
    for (int r = m_view->Ctrl::GetNextItem(-1, LVNI_SELECTED); r >= 0; r = m_view->Ctrl::GetNextItem(r, LVNI_SELECTED))
      rows.push_back(r);
    return rows;
  }

  std::shared_ptr<plat::ManualClock> m_clock = std::make_shared<plat::ManualClock>(1'000'000);
  CVrnPanel m_panel;
  CProbeTreeList* m_view = nullptr;  // the panel's once shown
  bool m_shown = false;
  Seen m_seen;
  // Plain pointers into the tree, which owns the items. After a test has taken one out and deleted
  // it, or deleted its parent's children, that pointer must not be used again.
  CItem *m_a = nullptr, *m_a1 = nullptr, *m_a2 = nullptr, *m_x = nullptr, *m_b = nullptr, *m_b1 = nullptr,
        *m_c = nullptr;
};

// Construction, options, colours and the glyphs.

TEST_F(TreeListTest, ANewViewHasTreeLinesItsGlyphsAndUnsetColours) {
  EXPECT_EQ(m_view->GetExpanderStyle(), 0);
  HIMAGELIST glyphs = m_view->GetImageListOf(LVSIL_STATE);
  ASSERT_NE(glyphs, nullptr);
  // The pictures are plus, minus and bullet, at indexes 0, 1 and 2, as the pixels checked further
  // down show.
  EXPECT_EQ(ImageList_GetImageCount(glyphs), 3);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(glyphs, &cx, &cy);
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
  EXPECT_TRUE(m_view->expandingEnabled && m_view->glyphFlush && m_view->focusRectangle && m_view->typingAllowed);
  EXPECT_FALSE(m_view->alwaysActive || m_view->insertDrops || m_view->topLevelRowsSpan);
  // -1 means unset. It cannot be mistaken for a colour, since an RGB value never has its top byte
  // set. An unset background falls back to the system's window colour, as checked below.
  EXPECT_EQ(m_view->GetAltRowColor(), -1);
  const auto& c = m_view->GetColors();
  for (std::int32_t v : {c.text, c.background, c.gradientTop, c.gradientBottom, c.inactiveSelection, c.inactiveAlpha,
                         c.activeSelection, c.activeAlpha, c.dropHighlight})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(m_view->GetBackColor(), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(Narrow(Root().GetText()), "Root");
  EXPECT_EQ(Root().GetView(), m_view);
  EXPECT_FALSE(m_view->NeedsRefresh());

  // Entering style 3 removes the glyphs' list, leaving it loads them again; the same style does nothing.
  m_view->SetExpanderStyle(3);
  EXPECT_EQ(m_view->GetImageListOf(LVSIL_STATE), nullptr);
  m_view->SetExpanderStyle(3);
  m_view->SetExpanderStyle(1);
  ASSERT_NE(m_view->GetImageListOf(LVSIL_STATE), nullptr);
  EXPECT_EQ(ImageList_GetImageCount(m_view->GetImageListOf(LVSIL_STATE)), 3);
  m_view->SetExpanderStyle(2);
  EXPECT_EQ(ImageList_GetImageCount(m_view->GetImageListOf(LVSIL_STATE)), 3) << "2 from 1: nothing loaded again";

  // The glyphs are the pictures: the plus box's frame at its corner, its ink in the middle, the key around.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made from the screen's DC and not from the new memory DC: that one starts with a
  // monochrome bitmap, and a bitmap compatible with it would lose the colours compared here.
  HBITMAP canvas = CreateCompatibleBitmap(screen, 48, 16);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, canvas);
  RECT all{0, 0, 48, 16};
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, magenta);
  DeleteObject(magenta);
  // Picture i is drawn at x = 16 * i, so 16 + 8 below is the middle column of the minus and 32 + 8
  // that of the bullet. The magenta underneath shows through wherever a picture is transparent.
  for (int i = 0; i < 3; ++i) ImageList_Draw(m_view->GetImageListOf(LVSIL_STATE), i, dc, 16 * i, 0, ILD_TRANSPARENT);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 255));
  EXPECT_EQ(GetPixel(dc, 4, 4), RGB(128, 128, 128));
  EXPECT_EQ(GetPixel(dc, 8, 6), RGB(0, 0, 0)) << "the plus's upright";
  EXPECT_EQ(GetPixel(dc, 16 + 8, 6), RGB(255, 255, 255)) << "the minus has none";
  EXPECT_EQ(GetPixel(dc, 16 + 8, 8), RGB(0, 0, 0));
  EXPECT_NE(GetPixel(dc, 32 + 8, 8), RGB(255, 0, 255)) << "the bullet";
  // The canvas must be out of the DC before it is deleted, because GDI does not delete a bitmap
  // that is still selected.
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);

  // Colours go into the list once it exists.
  CVrnTreeListViewEx::CColors colours;
  colours.background = static_cast<std::int32_t>(RGB(250, 240, 230));
  colours.text = static_cast<std::int32_t>(RGB(10, 20, 30));
  // Set while there is no window. The view has to keep the colours and send them to the list when
  // Show creates it.
  m_view->SetColors(colours);
  Show();
  EXPECT_EQ(m_view->Ctrl::GetBkColor(), RGB(250, 240, 230));
  // The text background follows the row background; otherwise each label would stand in a box of
  // another colour.
  EXPECT_EQ(static_cast<COLORREF>(::SendMessageW(m_view->m_hWnd, LVM_GETTEXTBKCOLOR, 0, 0)), RGB(250, 240, 230));
  EXPECT_EQ(static_cast<COLORREF>(::SendMessageW(m_view->m_hWnd, LVM_GETTEXTCOLOR, 0, 0)), RGB(10, 20, 30));

  IVrnCtrlFactory& factory = GetCtrlFactory();
  vrn::ui::views::RegisterControls(factory);
  IVrnWindow* made = factory.Create("CVrnTreeListViewEx");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CVrnTreeListViewEx*>(made), nullptr);
  // This view was never given to a panel, so the test releases it itself.
  made->Delete();
}

// The row model.

TEST_F(TreeListTest, RebuildsWriteTheVisibleTreeDepthFirstAndReuseTheRows) {
  Fill();
  Show();
  EXPECT_EQ(Rows(), (Texts{"A/0", "a1/1", "a2/1", "B/0", "b1/1", "C/0"})) << "built when the window came";
  EXPECT_EQ(m_x->GetRow(), -1) << "under a closed branch";
  wchar_t value[8] = {};
  // Row 5 is C and sub-item 1 the Value column, so the second cells are written along with the
  // texts.
  m_view->Ctrl::GetItemText(5, 1, value, 8);
  EXPECT_EQ(std::wstring(value), L"3");

  // Shrunk: the surplus goes from the end, every other row is overwritten in place.
  auto trace = std::make_unique<RowTrace>(m_view->m_hWnd);
  m_view->SetNeedsRefresh();
  EXPECT_TRUE(m_view->NeedsRefresh());
  // RemoveChild only takes the item out of the tree, and deleting it is left to the caller. From
  // here on m_b1 is gone, which is why the loops below leave it out.
  m_b->RemoveChild(m_b1);
  delete m_b1;
  m_a->SetVisible(false);
  m_view->Update(1);
  EXPECT_FALSE(m_view->NeedsRefresh());
  EXPECT_EQ(Rows(), (Texts{"B/0", "C/0"}));
  EXPECT_EQ(trace->Only("insert"), Texts{});
  // Six rows shrink to two, so rows 5 to 2 go. Deleting from the end keeps the numbers of the rows
  // still to be deleted valid; from the front, each deletion would shift them.
  EXPECT_EQ(trace->Only("delete"), (Texts{"delete 5", "delete 4", "delete 3", "delete 2"}));
  for (CItem* hidden : {m_a, m_a1, m_a2, m_x}) EXPECT_EQ(hidden->GetRow(), -1) << "a hidden item and all below it";

  // Grown: new rows only at the end.
  trace.reset();  // one at a time
  trace = std::make_unique<RowTrace>(m_view->m_hWnd);
  m_a->SetVisible(true);
  m_a2->Expand(false);
  m_view->Update(1);
  EXPECT_EQ(Rows(), (Texts{"A/0", "a1/1", "a2/1", "x/2", "B/0", "C/0"}));
  EXPECT_EQ(trace->Only("delete"), Texts{});
  // A, a1, a2, x, B and C need six rows and two exist, so rows 0 and 1 are overwritten and only 2
  // to 5 inserted. B and C move down by being written again and not by inserting above them.
  EXPECT_EQ(trace->Only("insert"), (Texts{"insert 2", "insert 3", "insert 4", "insert 5"}));

  // A root without a visible child: every row goes at once.
  trace.reset();  // one at a time
  trace = std::make_unique<RowTrace>(m_view->m_hWnd);
  for (CItem* top : {m_a, m_b, m_c}) top->SetVisible(false);
  m_view->Update(1);
  EXPECT_EQ(m_view->Ctrl::GetItemCount(), 0);
  EXPECT_EQ(trace->trace, Texts{"delete all"});
  for (CItem* item : {m_a, m_a1, m_a2, m_x, m_b, m_c}) EXPECT_EQ(item->GetRow(), -1);
}

TEST_F(TreeListTest, AppendingWritesOnlyFromTheLastTopLevelItemAndUpdateThreeIsOnlyTheAppend) {
  Fill();
  Show();
  auto trace = std::make_unique<RowTrace>(m_view->m_hWnd);
  // Changes the item only. The row keeps its old text until something writes it again, so the
  // "(stale)" below proves that the append did not touch row 0.
  m_a->SetCell(0, L"A changed");  // a rebuild would show it
  CItem* d = Root().AddChild(L"D");
  d->AddChild(L"d1");
  m_view->Update(3);
  EXPECT_EQ(Rows(), (Texts{"A/0 (stale)", "a1/1", "a2/1", "B/0", "b1/1", "C/0", "D/0", "d1/1"}));
  EXPECT_EQ(trace->Only("delete"), Texts{});
  EXPECT_EQ(trace->Only("insert"), (Texts{"insert 6", "insert 7"}));
  // C in row 5 was the last top-level item shown and is written again, in case children were added
  // to it since. Rows 6 and 7 are inserted first and then filled, hence both an insert and a set
  // for them.
  EXPECT_EQ(trace->Only("set"), (Texts{"set 5", "set 6", "set 7"})) << "from the last top-level item shown";

  // Surplus rows stay with an append; the rebuild then trims them and shows the new text.
  m_b->DeleteChildren();
  // The tree now needs seven rows while the list has eight. The append leaves the count at 8, and
  // the full rebuild brings it down to 7.
  m_view->Update(2);
  EXPECT_EQ(m_view->Ctrl::GetItemCount(), 8);
  m_view->Update(1);
  EXPECT_EQ(Rows(), (Texts{"A changed/0", "a1/1", "a2/1", "B/0", "C/0", "D/0", "d1/1"}));

  // An empty list is rebuilt.
  m_view->Ctrl::DeleteAllItems();
  // With no rows there is no last top-level row to append from, so even this append writes the
  // whole tree.
  m_view->Update(2);
  EXPECT_EQ(m_view->Ctrl::GetItemCount(), 7);
}

TEST_F(TreeListTest, OpeningWritesTheBranchAfterItsItemAndClosingDeletesItsRows) {
  Fill();
  m_a1->AddChild(L"a1.1");
  m_a1->Collapse(false);
  m_a->Collapse(false);
  // The two Collapse calls above were told as well and would otherwise stand first in the list
  // checked below.
  m_seen.expanded.clear();
  Show();
  EXPECT_EQ(Rows(), (Texts{"A/0", "B/0", "b1/1", "C/0"}));
  auto trace = std::make_unique<RowTrace>(m_view->m_hWnd);
  m_view->ToggleItem(m_a, false);
  EXPECT_EQ(m_seen.expanded, std::vector<CItem*>{m_a});
  EXPECT_EQ(Rows(), (Texts{"A/0", "a1/1", "a2/1", "B/0", "b1/1", "C/0"})) << "rows below renumbered";
  // Only the two children are inserted, in the middle of the list. B, b1 and C are not written
  // again, but the row numbers kept in their items must move by two; Rows would mark them stale
  // otherwise.
  EXPECT_EQ(trace->Only("insert"), (Texts{"insert 1", "insert 2"}));
  EXPECT_EQ(trace->Only("delete"), Texts{});

  // Recursive: the whole branch opens, each change told once.
  m_seen.expanded.clear();
  // The first toggle closes A again, so the recursive one has something to open. A therefore
  // appears twice in the events, followed by a1 and a2. The leaves a1.1 and x were already in the
  // expanded state and are not told.
  m_view->ToggleItem(m_a, false);
  m_view->ToggleItem(m_a, true);
  EXPECT_EQ(Rows(), (Texts{"A/0", "a1/1", "a1.1/2", "a2/1", "x/2", "B/0", "b1/1", "C/0"}));
  EXPECT_EQ(m_seen.expanded, (std::vector<CItem*>{m_a, m_a, m_a1, m_a2}));

  trace.reset();  // one at a time
  trace = std::make_unique<RowTrace>(m_view->m_hWnd);
  m_view->ToggleItem(m_a2, false);
  // The rows are A 0, a1 1, a1.1 2, a2 3 and x 4, so closing a2 costs exactly row 4.
  EXPECT_EQ(trace->Only("delete"), Texts{"delete 4"});
  EXPECT_EQ(m_x->GetRow(), -1);
  m_view->ToggleItem(m_a, false);
  EXPECT_EQ(Rows(), (Texts{"A/0", "B/0", "b1/1", "C/0"}));
  // Closing A clears the row numbers of everything below it and not only of its direct children. A
  // number left behind would point at a row that now belongs to another item.
  for (CItem* item : {m_a1, m_a2, m_x}) EXPECT_EQ(item->GetRow(), -1);
  m_view->ToggleItem(nullptr, false);

  // RefreshItem writes the row again, RevealItem opens the way to an item and RedrawItem needs no row.
  m_b1->SetCell(0, L"b1 renamed");
  // SetCell leaves the list alone. RefreshItem writes the one row again, here row 2, because A is
  // closed and b1 comes after A and B.
  m_view->RefreshItem(m_b1);
  EXPECT_EQ(Rows()[2], "b1 renamed/1");
  // x lies under two closed branches, A and a2. It can only have a row if both were opened.
  m_view->RevealItem(m_x, false, 1);
  EXPECT_TRUE(m_a->IsExpanded());
  EXPECT_GE(m_x->GetRow(), 0);
  EXPECT_EQ(Rows()[static_cast<std::size_t>(m_x->GetRow())], "x/2");
  m_view->RedrawItem(nullptr);
  m_view->RefreshItem(nullptr);
  m_view->RevealItem(nullptr, false, 0);
}

TEST_F(TreeListTest, SelectionWorksOnRowsAndRowlessItemsSelectNothing) {
  Fill();
  Show();
  EXPECT_TRUE(m_view->SelectItem(m_b));
  EXPECT_EQ(m_view->GetSelectedItem(), m_b);
  EXPECT_EQ(m_view->GetSelectedIndex(), 3);
  EXPECT_FALSE(m_view->SelectItem(nullptr));
  EXPECT_FALSE(m_view->SelectItem(m_x)) << "no row";
  // An item without a row has row number -1, and a list view takes the index -1 in a state change
  // as all rows. The view must therefore stop such an item before it gets that far. The earlier
  // selection of B is cleared all the same.
  EXPECT_EQ(SelectedRows(), std::vector<int>{}) << "not every row";

  m_view->SelectItems({m_c, m_x, nullptr, m_a1});
  EXPECT_EQ(SelectedRows(), (std::vector<int>{1, 5}));
  // C was passed first, but the mark and the focus go to row 1, so the order of the arguments does
  // not matter. Null and the rowless x are skipped without spoiling the rest.
  EXPECT_EQ(m_view->Ctrl::GetSelectionMark(), 1);
  EXPECT_NE(m_view->Ctrl::GetItemState(1, LVIS_FOCUSED) & LVIS_FOCUSED, 0u) << "the first in row order";
  std::vector<CItem*> selected;
  EXPECT_EQ(m_view->GetSelectedItems(selected), 2);
  EXPECT_EQ(selected, (std::vector<CItem*>{m_a1, m_c}));
  m_view->SelectItems({m_x});
  EXPECT_EQ(SelectedRows(), std::vector<int>{});
  std::vector<CItem*> at;
  EXPECT_TRUE(m_view->GetItemsAtRows({3, 99, 0}, at));
  // The result keeps the order and length of the request: the row that does not exist gives a null
  // in its place, so entry i still answers for row i.
  EXPECT_EQ(at, (std::vector<CItem*>{m_b, nullptr, m_a}));
}

// Items and columns.

TEST_F(TreeListTest, ItemsStartExpandedVisibleWithAnExpanderAndAreTopLevelOnlyUnderTheRoot) {
  CItem loose(L"loose");
  EXPECT_EQ(loose.flags, 0x4A);
  EXPECT_EQ(loose.GetRow(), -1);
  EXPECT_EQ(loose.GetView(), nullptr);
  CItem* top = Root().AddChild(L"top");
  CItem* child = top->AddChild(L"child", 3, 0x112233, 0x445566);
  // Only the lowest bit differs between the two: 0x4B for a child of the root, 0x4A for a deeper
  // item or one without a parent.
  EXPECT_EQ(top->flags, 0x4B);
  EXPECT_EQ(child->flags, 0x4A);
  EXPECT_EQ(child->GetParent(), top);
  EXPECT_EQ(child->GetView(), m_view);
  EXPECT_EQ(child->cells[0].image, 3);
  EXPECT_EQ(child->cells[0].textColor, 0x112233);
  EXPECT_EQ(child->cells[0].background, 0x445566);
  EXPECT_TRUE(child->IsLeafChild());
  EXPECT_TRUE(top->IsLeafChild() == false);
  EXPECT_TRUE(child->IsDescendantOf(&Root()));
  EXPECT_FALSE(top->IsDescendantOf(child));

  // With true the constructor creates that many empty cells. With false, as for the next item, it
  // only reserves room, so the size is 0 and the capacity at least 4.
  CItem* first = new CItem(2, true);
  top->InsertFirstChild(first);
  EXPECT_EQ(top->GetChild(0), first);
  EXPECT_EQ(first->cells.size(), 2u);
  CItem* roomy = top->AddChild(4, false);
  EXPECT_EQ(roomy->cells.size(), 0u);
  EXPECT_GE(roomy->cells.capacity(), 4u);
  std::size_t index = 9;
  EXPECT_TRUE(top->IndexOfChild(roomy, &index));
  // The order is now first, child, roomy, because the first was put in front. The index starts as
  // 9 so that a call that did not write it would show.
  EXPECT_EQ(index, 2u);
  EXPECT_FALSE(top->IndexOfChild(&loose));

  // Find by text, first or last; by data the same.
  CItem* twinA = top->AddChild(L"twin");
  CItem* twinB = top->AddChild(L"twin");
  EXPECT_EQ(top->FindChild(L"twin"), twinA);
  EXPECT_EQ(top->FindChild(L"twin", true), twinB);
  EXPECT_EQ(top->FindChild(L"Twin"), nullptr) << "case counts";
  EXPECT_EQ(top->FindChild(L"twi"), nullptr) << "the whole text";
  int tag = 0;
  twinA->data = &tag;
  twinB->data = &tag;
  EXPECT_EQ(top->FindChildByData(&tag), twinA);
  EXPECT_EQ(top->FindChildByData(&tag, true), twinB);
  // A cell index past some children's cells: those never match, nothing is read outside their cells.
  twinB->AddCell(L"second");
  EXPECT_EQ(top->FindChild(L"second", false, 1), twinB);
  EXPECT_EQ(top->FindChild(L"second", true, 7), nullptr);

  // Flags of the children.
  twinA->flags |= CItem::kMarked;
  EXPECT_TRUE(top->AnyChildHasFlags(CItem::kMarked));
  EXPECT_FALSE(top->AllChildrenHaveFlags(CItem::kMarked));
  EXPECT_TRUE(top->AllChildrenHaveFlags(CItem::kVisible));
  // No children gives false here, unlike the usual reading of "all" over an empty set. Callers may
  // take true to mean that there is at least one child.
  EXPECT_FALSE(loose.AllChildrenHaveFlags(CItem::kVisible)) << "no children";
  // The return value says whether anything changed, so the second identical call gives false.
  EXPECT_TRUE(twinA->SetVisible(false));
  EXPECT_FALSE(twinA->SetVisible(false));
  first->SetVisible(false);
  EXPECT_EQ(top->GetFirstVisibleChild(), child);
  twinA->ResetFlags();
  // Resetting takes the mark away and makes the hidden item visible again, since both are held in
  // the flags.
  EXPECT_EQ(twinA->flags, 0x4A);
}

TEST_F(TreeListTest, CellOperationsAndTheLastChildState) {
  CItem item(L"zero");
  EXPECT_EQ(item.AddCell(), 1u);
  EXPECT_EQ(item.AddCellText(L"two", 5, 1, 2), 2u);
  // The handle is never drawn with. It only has to be non-null, to show that SetCell writes the
  // whole cell anew and does not keep the font or the border.
  item.cells[2].font = reinterpret_cast<HFONT>(1);
  item.cells[2].borderWidth = 2;
  item.SetCell(2, L"two again", 6, 3, 4);
  EXPECT_EQ(item.cells[2].font, nullptr);
  EXPECT_EQ(item.cells[2].borderWidth, 0);
  EXPECT_EQ(item.cells[2].image, 6);
  item.ResetCell(0);
  EXPECT_EQ(item.cells[0].text, L"");
  EXPECT_EQ(item.cells[0].image, -1);
  // An index past the count changes nothing.
  item.SetCell(9, L"nine");
  item.SetCellText(9, nullptr);
  item.ResetCell(9);
  EXPECT_EQ(item.cells.size(), 3u);
  EXPECT_EQ(item.GetCell(3), nullptr);
  // Past the end GetCell gives null, but GetText gives an empty text, so a row can be written
  // without checking how many cells its item has.
  EXPECT_EQ(item.GetText(3), L"");

  CItem other(L"o0");
  other.AddCell(L"o1");
  other.AddCell(L"o2");
  other.AddCell(L"o3");
  // Copies from cell 2 onwards and keeps the cells before it: cell 1 stays empty and does not
  // become "o1". The item grows from three cells to the source's four, and that count is returned.
  EXPECT_EQ(item.CopyCells(other, 2), 4u);
  EXPECT_EQ(item.cells.size(), 4u);
  EXPECT_EQ(item.cells[1].text, L"");
  EXPECT_EQ(item.cells[2].text, L"o2");
  EXPECT_EQ(item.cells[3].text, L"o3");

  struct Case {
    std::size_t cells, remove, left;
  } cases[] = {{3, 0, 3}, {3, 1, 2}, {3, 3, 0}, {3, 7, 0}, {0, 2, 0}};
  // Removing more than there is empties the item. The counts are unsigned, so 3 less 7 must be
  // stopped at 0 and not wrap to a huge size.
  for (const Case& c : cases) {
    CItem cut(c.cells, true);
    cut.RemoveLastCells(c.remove);
    EXPECT_EQ(cut.cells.size(), c.left) << c.cells << " less " << c.remove;
  }

  // A, B and a separator S: 0, 1, 2; only separators: 2; a stranger is not the last.
  CItem parent(L"p");
  CItem* a = parent.AddChild(L"A");
  CItem* b = parent.AddChild(L"B");
  CItem* s = parent.AddChild(L"S");
  s->flags |= CItem::kSeparator;
  EXPECT_EQ(parent.GetLastChildState(a), 0);
  // B gets 1 although S follows it: a separator after the last real child does not take that place
  // from it.
  EXPECT_EQ(parent.GetLastChildState(b), 1);
  EXPECT_EQ(parent.GetLastChildState(s), 2);
  EXPECT_EQ(parent.GetLastChildState(&item), 0);
  CItem lines(L"lines");
  CItem* only = lines.AddChild(L"-");
  only->flags |= CItem::kSeparator;
  EXPECT_EQ(lines.GetLastChildState(only), 2);
}

TEST_F(TreeListTest, ARecursiveToggleTellsEachChangedItemOnce) {
  CItem* top = Root().AddChild(L"top");
  CItem* open = top->AddChild(L"open");
  CItem* shut = top->AddChild(L"shut");
  CItem* deep = shut->AddChild(L"deep");
  deep->Collapse(false);
  shut->Collapse(false);
  top->Collapse(false);
  m_seen.expanded.clear();
  top->Toggle(true);
  // Parents are told before their children. The item that was already open is left out, while deep
  // is told although it has no children, because its state did change.
  EXPECT_EQ(m_seen.expanded, (std::vector<CItem*>{top, shut, deep}));
  EXPECT_TRUE(open->IsExpanded() && shut->IsExpanded() && deep->IsExpanded());
  m_seen.expanded.clear();
  top->Collapse(true);
  EXPECT_EQ(m_seen.expanded, (std::vector<CItem*>{top, open, shut, deep}));
  m_seen.expanded.clear();
  top->Collapse(true);
  top->Expand(false);
  // The second recursive close finds nothing open and tells nobody, so the only event is top's own
  // opening.
  EXPECT_EQ(m_seen.expanded, std::vector<CItem*>{top});
  // Items outside a view tell nobody.
  CItem loose(L"loose");
  loose.AddChild(L"kid");
  loose.Toggle(true);
  EXPECT_EQ(m_seen.expanded.size(), 1u);
}

TEST_F(TreeListTest, TakenOutItemsBelongToTheCallerAndDetachedOnesOutliveTheirOldParent) {
  auto* old = new CItem(L"old parent");
  Root().AddChild(old);
  CItem* one = old->AddChild(L"one");
  CItem* two = old->AddChild(L"two");
  two->AddChild(L"grandchild");
  two->flags |= CItem::kMarked;
  std::vector<CItem*> moved;
  // The children now belong to the caller and their parent pointers are cleared. Deleting the old
  // parent below must neither free them nor leave them pointing at it.
  old->DetachChildren(moved);
  EXPECT_EQ(moved, (std::vector<CItem*>{one, two}));
  EXPECT_EQ(old->GetChildCount(), 0u);
  EXPECT_EQ(two->GetParent(), nullptr);
  EXPECT_EQ(two->flags, 0x4A | CItem::kMarked) << "the other flags kept";
  Root().RemoveChild(old);
  delete old;
  // Toggling, expanding and asking for the view of the moved items reach nothing freed.
  m_seen.expanded.clear();
  // Toggling looks for the view through the parents to report the change. With the parent pointer
  // cleared, the search ends at the item itself and does not walk into the deleted parent.
  two->Toggle(true);
  two->Expand(true);
  EXPECT_EQ(two->GetView(), nullptr);
  CItem* home = Root().AddChild(L"new home");
  home->AddChild(one);
  home->AddChild(two);
  EXPECT_EQ(two->GetParent(), home);
  EXPECT_EQ(two->GetView(), m_view);
  two->Toggle(false);
  // One event only. The two changes made while the item had no view were not told, neither then
  // nor on its return to the tree.
  EXPECT_EQ(m_seen.expanded, std::vector<CItem*>{two});

  // PopLastChild without children gives null; RemoveChild of a stranger leaves it and its parent alone.
  CItem* popped = one;
  one->PopLastChild(popped);
  EXPECT_EQ(popped, nullptr);
  home->PopLastChild(popped);
  EXPECT_EQ(popped, two);
  EXPECT_EQ(two->GetParent(), nullptr);
  EXPECT_FALSE(two->IsTopLevel());
  delete popped;
  CItem stranger(L"stranger");
  one->AddChild(new CItem(L"theirs"));
  home->RemoveChild(&stranger);
  // An item one level further down is not a child either: it stays with its own parent, and no
  // deeper search takes place.
  home->RemoveChild(one->GetChild(0));
  EXPECT_EQ(one->GetChildCount(), 1u);
  EXPECT_EQ(one->GetChild(0)->GetParent(), one);
  home->RemoveChild(one);
  EXPECT_FALSE(one->IsTopLevel());
  EXPECT_EQ(one->GetParent(), nullptr);
  delete one;
  EXPECT_EQ(home->GetChildCount(), 0u);
  // Detached from the root, a top-level item is top level no more.
  std::vector<CItem*> tops;
  Root().DetachChildren(tops);
  ASSERT_EQ(tops, std::vector<CItem*>{home});
  EXPECT_FALSE(home->IsTopLevel());
  EXPECT_EQ(home->GetView(), nullptr);
  // After DetachChildren the root no longer frees this item, so the test has to.
  delete home;
}

TEST_F(TreeListTest, ColumnsTheirSizeModesAutoFitAndHooks) {
  CVrnTreeListViewEx::CColumn header(L"Fitted", 2);
  EXPECT_EQ(header.GetSizeMode(), CVrnListViewColumn::kFitHeader);
  EXPECT_EQ(header.GetBaseWidth(), 0);
  EXPECT_EQ(header.textFormat, 2);
  EXPECT_EQ(header.background, -1);
  EXPECT_EQ(header.imageAlignment, 0);
  CVrnTreeListViewEx::CColumn weighted(L"Weighted", 90, 3, 1);
  EXPECT_EQ(weighted.GetSizeMode(), CVrnListViewColumn::kWeighted);
  EXPECT_EQ(weighted.GetBaseWidth(), 90);
  EXPECT_EQ(weighted.GetWeight(), 3);

  weighted.SetAutoFit(true);
  // Bit 0 is the switch and bit 1 the pending fit, so turning it on gives 3. Clearing pending
  // leaves 1, and turning it on again does not bring pending back. Turning it off gives 0 and the
  // fit-contents mode. Pending can be set alone, which gives 2.
  EXPECT_EQ(weighted.GetAutoFit(), 3);
  EXPECT_EQ(weighted.GetSizeMode(), 0);
  weighted.SetAutoFitPending(false);
  EXPECT_EQ(weighted.GetAutoFit(), 1);
  weighted.SetAutoFit(true);
  EXPECT_EQ(weighted.GetAutoFit(), 1) << "already on: nothing";
  weighted.SetAutoFit(false);
  EXPECT_EQ(weighted.GetAutoFit(), 0);
  EXPECT_EQ(weighted.GetSizeMode(), CVrnListViewColumn::kFitContents);
  weighted.SetAutoFitPending(true);
  EXPECT_EQ(weighted.GetAutoFit(), 2);

  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int width = -1;
  // Without a sizing text the method returns false and leaves the width as it was, hence the -1
  // put in beforehand.
  EXPECT_FALSE(header.MeasureSizingText(dc, width));
  EXPECT_EQ(width, -1);
  header.sizingText = L"00:00:00.000";
  SIZE extent{};
  GetTextExtentPoint32W(dc, header.sizingText.c_str(), static_cast<int>(header.sizingText.size()), &extent);
  ASSERT_GT(extent.cx, 0);
  EXPECT_TRUE(header.MeasureSizingText(dc, width));
  EXPECT_EQ(width, extent.cx + 12);
  header.minimumWidth = extent.cx + 50;
  EXPECT_TRUE(header.MeasureSizingText(dc, width));
  // The 12 pixels of padding are added after the minimum is applied: the larger of the text's
  // width and the minimum is extent + 50, which gives extent + 62.
  EXPECT_EQ(width, extent.cx + 62);
  CItem item(L"x");
  RECT cell{0, 0, 20, 16};
  // True leaves the cell to the list's normal painting, and false means that the column has dealt
  // with it. OnClick works the other way round: false lets the press go on to the list.
  EXPECT_TRUE(header.DrawCell(&item, dc, cell));
  LVHITTESTINFO hit{};
  EXPECT_FALSE(header.OnClick(&item, hit));
  DeleteDC(dc);

  CVrnTreeListViewEx::CColorSwatchColumn swatch(L"Colour", 0);
  EXPECT_FALSE(swatch.IsResizable());
  EXPECT_EQ(swatch.shape, 1);
  EXPECT_EQ(swatch.GetSizeMode(), 0);
  EXPECT_EQ(swatch.GetBaseWidth(), 16);
  CVrnTreeListViewEx::CImageColumn image(32);
  EXPECT_EQ(image.GetText(), L"  ");
  EXPECT_EQ(image.GetBaseWidth(), 32);
  EXPECT_EQ(image.GetWeight(), 0);
  EXPECT_EQ(image.textFormat, 0);
  EXPECT_FALSE(image.IsResizable());

  // The list's columns: tree-list ones found, a plain one and a position past the end give null.
  m_view->GetColumns().Add(new CVrnListViewColumn(L"Plain", 1, 0));
  EXPECT_NE(GetTreeListColumn(*m_view, 0), nullptr);
  EXPECT_EQ(GetTreeListColumn(*m_view, 2), nullptr);
  EXPECT_EQ(GetTreeListColumn(*m_view, 3), nullptr);
  EXPECT_EQ(GetTreeListColumn(*m_view, -1), nullptr);
}

TEST_F(TreeListTest, TheSwatchIsAThirteenPixelFigureCentredInTheCellsColourAndNothingElse) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 40, 20);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, canvas);
  const COLORREF paper = RGB(255, 255, 255), fill = RGB(200, 30, 40), frame = RGB(128, 128, 128);
  auto clear = [&] {
    RECT all{0, 0, 40, 20};
    HBRUSH white = CreateSolidBrush(paper);
    FillRect(dc, &all, white);
    DeleteObject(white);
  };
  CVrnTreeListViewEx::CColorSwatchColumn swatch(L"Colour", 0);
  // The control index picks the item's cell, so the swatch takes its fill from cell 1's
  // background.
  swatch.SetControlIndex(1);
  CItem item(L"name");
  item.AddCell(L"text that must not show", 0, static_cast<std::int32_t>(fill));
  const RECT cell{10, 0, 30, 20};  // 20 x 20: the figure at 13, 3 .. 26, 16
  clear();
  EXPECT_FALSE(swatch.DrawCell(&item, dc, cell)) << "the column painted the cell";
  EXPECT_EQ(GetPixel(dc, 13, 3), frame);
  // The right and bottom edges are exclusive, so 25, 15 is the last pixel of the figure, and 26
  // and 16 are already paper.
  EXPECT_EQ(GetPixel(dc, 25, 15), frame);
  EXPECT_EQ(GetPixel(dc, 19, 9), fill);
  EXPECT_EQ(GetPixel(dc, 12, 9), paper);
  EXPECT_EQ(GetPixel(dc, 26, 9), paper);
  EXPECT_EQ(GetPixel(dc, 19, 2), paper);
  EXPECT_EQ(GetPixel(dc, 19, 16), paper);
  int inked = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) inked += GetPixel(dc, x, y) != paper;
  // Frame and fill together cover 13 * 13 = 169 pixels. A stray pixel of text or picture outside
  // the figure would raise the count.
  EXPECT_EQ(inked, 13 * 13) << "nothing but the figure: no text, no picture";

  swatch.shape = CVrnTreeListViewEx::CColorSwatchColumn::kEllipse;
  clear();
  swatch.DrawCell(&item, dc, cell);
  EXPECT_EQ(GetPixel(dc, 13, 3), paper) << "an ellipse leaves the corners";
  EXPECT_EQ(GetPixel(dc, 19, 9), fill);

  // Without its cell (a hidden column, a short item) nothing is drawn; shape 0 is a plain column.
  clear();
  swatch.SetControlIndex(5);
  EXPECT_FALSE(swatch.DrawCell(&item, dc, cell));
  swatch.SetControlIndex(-1);
  // -1 is the index of a column that is not shown. It must be caught before it is used to look up
  // a cell.
  EXPECT_FALSE(swatch.DrawCell(&item, dc, cell));
  EXPECT_FALSE(swatch.DrawCell(nullptr, dc, cell));
  EXPECT_EQ(GetPixel(dc, 19, 9), paper);
  swatch.shape = CVrnTreeListViewEx::CColorSwatchColumn::kPlain;
  EXPECT_TRUE(swatch.DrawCell(&item, dc, cell));
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
}

// Injected input.

TEST_F(TreeListTest, ClicksOnTheExpandBoxToggleTheBranchAndWithCtrlAllOfIt) {
  Fill();
  Show();
  m_a1->AddChild(L"a1.1")->Collapse(false);
  m_a1->Collapse(false);
  m_view->Update(1);
  // C serves as a witness: if a press on a box reached the list, the selection would move to the
  // row under the pointer.
  Select(m_c);
  Press(Box(m_a));
  EXPECT_FALSE(m_a->IsExpanded());
  EXPECT_EQ(Rows(), (Texts{"A/0", "B/0", "b1/1", "C/0"}));
  EXPECT_EQ(m_view->GetSelectedItem(), m_c) << "the list did not see the press";
  // The press is swallowed, so the list does not take the focus by itself. The view has to set it,
  // or the arrow keys would go elsewhere after a click on a box.
  EXPECT_EQ(::GetFocus(), m_view->m_hWnd);
  Press(Box(m_a));
  EXPECT_EQ(Rows(), (Texts{"A/0", "a1/1", "a2/1", "B/0", "b1/1", "C/0"}));

  // Ctrl: the whole branch.
  Press(Box(m_a));
  t::KeyDown(VK_CONTROL);
  Press(Box(m_a));
  t::KeyUp(VK_CONTROL);
  EXPECT_EQ(Rows(), (Texts{"A/0", "a1/1", "a1.1/2", "a2/1", "x/2", "B/0", "b1/1", "C/0"}));
  t::KeyDown(VK_CONTROL);
  Press(Box(m_a));
  t::KeyUp(VK_CONTROL);
  EXPECT_FALSE(m_a1->IsExpanded() || m_a2->IsExpanded());

  // On a separator, with expanding off, or on a leaf, the press is the list's: it selects the row.
  m_view->ToggleItem(m_a, false);
  struct Case {
    const char* what;
    CItem* item;
    bool separator;
    bool expanding;
  } cases[] = {{"separator", m_b, true, true}, {"expanding off", m_a, false, false}, {"leaf", m_b1, false, true}};
  // Each case puts the flag and the option back and selects C again, so the next one starts from
  // the same state. B has a child and would fold if it were not marked as a separator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.separator) c.item->flags |= CItem::kSeparator;
    m_view->expandingEnabled = c.expanding;
    const bool wasOpen = c.item->IsExpanded();
    const Texts before = Rows();
    Press(Box(c.item));
    EXPECT_EQ(c.item->IsExpanded(), wasOpen);
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(m_view->GetSelectedItem(), c.item);
    c.item->flags &= ~CItem::kSeparator;
    m_view->expandingEnabled = true;
    Select(m_c);
  }

  // The right button on a box is swallowed; elsewhere it reaches the list.
  m_clock->Advance(1000);
  t::Click(Box(m_a), input::Button::Right);
  // A right press that reached the list would have selected A. The branch must also stay open,
  // since only the left button folds.
  EXPECT_EQ(m_view->GetSelectedItem(), m_c);
  EXPECT_TRUE(m_a->IsExpanded());
}

TEST_F(TreeListTest, LeftAndRightWalkAndFoldTheTree) {
  Fill();
  Show();
  ::SetFocus(m_view->m_hWnd);
  struct Step {
    const char* what;
    CItem* selected;
    UINT key;
    bool ctrl;
    CItem* after;
    Texts rows;
  };
  const Texts open{"A/0", "a1/1", "a2/1", "B/0", "b1/1", "C/0"};
  const Texts aShut{"A/0", "B/0", "b1/1", "C/0"};
  // The steps run in one sequence on the same tree and each starts from the rows that the one
  // before left, so they cannot be reordered or dropped singly. Only the selection is set afresh
  // for each step.
  const Step steps[] = {
      {"Left on a leaf child: its parent", m_a1, VK_LEFT, false, m_a, open},
      {"Left on an open item: closes, kept", m_a, VK_LEFT, false, m_a, aShut},
      {"Left on a closed top-level item: nothing", m_a, VK_LEFT, false, m_a, aShut},
      {"Right on a closed item: opens, kept", m_a, VK_RIGHT, false, m_a, open},
      {"Right on an open item: its first visible child", m_a, VK_RIGHT, false, m_a1, open},
      {"Right on a leaf child: nothing", m_a1, VK_RIGHT, false, m_a1, open},
      {"Left on a closed child: its parent", m_a2, VK_LEFT, false, m_a, open},
      {"Left on a top-level leaf: nothing", m_c, VK_LEFT, false, m_c, open},
      {"Ctrl+Left on a top-level leaf: nothing", m_c, VK_LEFT, true, m_c, open},
      {"Ctrl+Right on an open item: the whole branch", m_a, VK_RIGHT, true, m_a,
       {"A/0", "a1/1", "a2/1", "x/2", "B/0", "b1/1", "C/0"}},
      {"Ctrl+Left on a leaf child: its parent's branch closed", m_b1, VK_LEFT, true, m_b,
       {"A/0", "a1/1", "a2/1", "x/2", "B/0", "C/0"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Select(s.selected);
    if (s.ctrl) t::Key(s.key, {VK_CONTROL});
    else t::Key(s.key);
    EXPECT_EQ(m_view->GetSelectedItem(), s.after);
    EXPECT_EQ(Rows(), s.rows);
  }
  // Down is the list's own.
  Select(m_a);
  t::Key(VK_DOWN);
  EXPECT_EQ(m_view->GetSelectedItem(), m_a1);

  // Expanding off: Right goes to the first child, Left to the parent, nothing opens or closes.
  m_view->expandingEnabled = false;
  Select(m_a);
  t::Key(VK_RIGHT);
  EXPECT_EQ(m_view->GetSelectedItem(), m_a1);
  t::Key(VK_LEFT);
  EXPECT_EQ(m_view->GetSelectedItem(), m_a);
  t::Key(VK_LEFT);
  EXPECT_EQ(m_view->GetSelectedItem(), m_a);
  EXPECT_TRUE(m_a->IsExpanded());
  Select(m_b);
  t::Key(VK_RIGHT);
  EXPECT_FALSE(m_b->IsExpanded());
}

TEST_F(TreeListTest, TypingReachesTheListUnlessItIsOff) {
  Fill();
  Show();
  ::SetFocus(m_view->m_hWnd);
  t::Type(L"b");
  EXPECT_EQ(m_view->charsReached, 1);
  m_view->typingAllowed = false;
  // Neither of the two characters may get past the view's own handler, so the count stays at 1.
  // The check after switching typing on again shows that nothing was held back and delivered late.
  t::Type(L"bc");
  EXPECT_EQ(m_view->charsReached, 1);
  m_view->typingAllowed = true;
  t::Type(L"c");
  EXPECT_EQ(m_view->charsReached, 2);
}

TEST_F(TreeListTest, LabelEditsMarkTheirItem) {
  Fill();
  m_view->SetEditLabels(true);
  Show();
  // x has no row at this point, as a2 is closed, and the list can only edit the label of an
  // existing row. The view must open the way first.
  m_view->EditItemLabel(m_x);
  EXPECT_TRUE(m_a2->IsExpanded()) << "revealed first";
  EXPECT_TRUE(m_view->IsEditingLabel());
  EXPECT_TRUE(m_x->HasFlags(CItem::kLabelEditing));
  EXPECT_FALSE(m_a->HasFlags(CItem::kLabelEditing));
  ::SendMessageW(m_view->m_hWnd, LVM_CANCELEDITLABEL, 0, 0);
  t::Pump();
  // A cancelled edit has to clear the mark as well, not only one that was accepted.
  EXPECT_FALSE(m_view->IsEditingLabel());
  EXPECT_FALSE(m_x->HasFlags(CItem::kLabelEditing));
}

// Drags, on the manual clock.

class TreeListDragTest : public TreeListTest {
 protected:
  LRESULT Over(POINT screen) {
    m_drag.Prepare(screen);
    // Sends the message as the drag source would: the process id goes along with a pointer that is
    // valid only within that process.
    return ::SendMessageW(m_view->m_hWnd, WM_VRN_DRAG_OVER, static_cast<WPARAM>(getpid()),
                          reinterpret_cast<LPARAM>(&m_drag));
  }
  void Advance(std::uint64_t ms) {
    // Moving the clock only makes timers due. Pumping then delivers them, so both belong together.
    m_clock->Advance(ms);
    t::Pump();
  }
  POINT RowY(CItem* item, int dy) {
    RECT r{};
    m_view->Ctrl::GetItemRect(item->GetRow(), &r, LVIR_BOUNDS);
    // A negative dy counts from the bottom edge, which is exclusive: -1 is the row's last pixel
    // and -2 the one above it.
    return Screen(POINT{80, dy >= 0 ? r.top + dy : r.bottom + dy});
  }
  CVrnDragDrop m_drag{nullptr};
};

TEST_F(TreeListDragTest, HoveringAClosedBoxForHalfASecondOpensItAndAnotherRowStartsTheWaitAgain) {
  Fill();
  m_a->Collapse(false);
  m_b->Collapse(false);
  Show();
  Over(Box(m_a));
  Advance(499);
  EXPECT_FALSE(m_a->IsExpanded());
  Over(Box(m_b));  // another row: 500 ms from here
  Advance(300);
  Over(Box(m_b));  // the same row: the wait goes on
  // 300 + 199 = 499 ms since the pointer came to B, so one more opens it. Had the second message
  // over the same row started the wait again, B would still be closed after that.
  Advance(199);
  EXPECT_FALSE(m_b->IsExpanded());
  EXPECT_FALSE(m_a->IsExpanded());
  Advance(1);
  EXPECT_TRUE(m_b->IsExpanded());
  EXPECT_EQ(Rows(), (Texts{"A/0", "B/0", "b1/1", "C/0"}));
  Advance(2000);
  EXPECT_FALSE(m_a->IsExpanded()) << "the timer stopped with the expansion";

  // Off the box, on a separator, with expanding off, or leaving: nothing opens.
  Over(Box(m_a));
  // Moving from the box to the label of the same row ends the wait, so the row alone is not enough
  // to keep it going.
  Over(Label(m_a));
  Advance(1000);
  EXPECT_FALSE(m_a->IsExpanded());
  m_a->flags |= CItem::kSeparator;
  Over(Box(m_a));
  Advance(1000);
  EXPECT_FALSE(m_a->IsExpanded());
  m_a->flags &= ~CItem::kSeparator;
  m_view->expandingEnabled = false;
  Over(Box(m_a));
  Advance(1000);
  EXPECT_FALSE(m_a->IsExpanded());
  m_view->expandingEnabled = true;
  // Starts a real wait with no obstacle left, so that the leave message is the only thing that can
  // stop A from opening.
  Over(Box(m_a));
  ::SendMessageW(m_view->m_hWnd, WM_VRN_DRAG_LEAVE, static_cast<WPARAM>(getpid()), reinterpret_cast<LPARAM>(&m_drag));
  Advance(1000);
  EXPECT_FALSE(m_a->IsExpanded());
}

TEST_F(TreeListDragTest, InsertDropsTakeTheBandsAndTheDeeperNeighbourWins) {
  Fill();
  Show();
  m_view->DragOver.Add(new vrn::CEventHandlerImplT<Seen, CVrnListView::CDropArgs>(&m_seen, &Seen::Over));
  struct Case {
    const char* what;
    CItem* item;
    int dy;  // from the top (>= 0) or the bottom (< 0)
    bool insert;
    CItem* target;
    // -1 is before the target, 0 onto it and 1 after it. The neighbour is the row on the other
    // side of the gap, or -1 if there is none or the drop is onto a row.
    int position;
    int neighbour;
  };
  // Rows: A 0, a1 1, a2 2, B 3, b1 4, C 5.
  const Case cases[] = {
      {"middle: onto the row", m_a1, 6, true, m_a1, 0, -1},
      {"top 2 px: before", m_a2, 0, true, m_a2, -1, 1},
      {"second pixel still before", m_a2, 1, true, m_a2, -1, 1},
      {"third pixel onto", m_a2, 2, true, m_a2, 0, -1},
      {"bottom 2 px: after", m_a1, -1, true, m_a1, 1, 2},
      {"bottom of a parent: before its first child", m_b, -2, true, m_b1, -1, 3},
      {"top of the first child: before it", m_b1, 0, true, m_b1, -1, 3},
      {"top of the next parent: after the last child", m_b, 0, true, m_a2, 1, 3},
      {"top of row 0: before it", m_a, 0, true, m_a, -1, -1},
      {"no insert drops: onto", m_a2, 0, false, m_a2, 0, -1},
  };
  // At a gap between rows of different depth the deeper one becomes the target. The top of B lies
  // between a2 (row 2, depth 1) and B (row 3, depth 0), so the result is after row 2 with
  // neighbour 3. The bottom of B gives before row 4, neighbour 3. At equal depth the row under the
  // pointer stays the target.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_view->insertDrops = c.insert;
    m_seen.overs.clear();
    m_seen.neighbours.clear();
    ::SendMessageW(m_view->m_hWnd, WM_VRN_DRAG_LEAVE, static_cast<WPARAM>(getpid()), reinterpret_cast<LPARAM>(&m_drag));
    Over(RowY(c.item, c.dy));
    // The handler must be asked exactly once for each message. The leave message sent before it
    // makes the view forget the previous case's place.
    ASSERT_EQ(m_seen.overs.size(), 1u);
    EXPECT_EQ(m_seen.overs[0], (std::pair<int, int>{c.target->GetRow(), c.position}));
    EXPECT_EQ(m_seen.neighbours[0], c.neighbour);
    // Once the handler accepts, the view's own drop place must match what the handler was asked
    // about, so the row finally used is the deeper one and not the one under the pointer.
    EXPECT_EQ(m_view->GetDropRow(), c.target->GetRow());
    EXPECT_EQ(m_view->GetDropPosition(), c.position);
  }
}

}  // namespace

namespace {

// A column that takes every press on its cells.
class CGreedyColumn : public CVrnTreeListViewEx::CColumn {
 public:
  CGreedyColumn() : CColumn(L"Greedy", 80, 0, 0) {}
  bool OnClick(CItem* item, LVHITTESTINFO& hit) override {
    clicked = item;
    subItem = hit.iSubItem;
    // Returning true takes the press: the list must then neither select the row nor start anything
    // else.
    return true;
  }
  CItem* clicked = nullptr;
  int subItem = -1;
};

struct Paints {
  int pre = 0, post = 0;
  void Pre(CVrnTreeListViewEx::CViewEventArgs*) { ++pre; }
  void Post(CVrnTreeListViewEx::CViewEventArgs*) { ++post; }
};

TEST_F(TreeListTest, AColumnsClickHookTakesThePressAndEveryPaintIsBracketedByItsEvents) {
  auto* greedy = new CGreedyColumn();
  // Added after Name and Value, so it is sub-item 2, the number that the hook must report below.
  // The panel and list are created later, in Show.
  m_view->GetColumns().Add(greedy);
  Paints paints;
  m_view->PrePaint.Add(new vrn::CEventHandlerImplT<Paints, CVrnTreeListViewEx::CViewEventArgs>(&paints, &Paints::Pre));
  m_view->PostPaint.Add(new vrn::CEventHandlerImplT<Paints, CVrnTreeListViewEx::CViewEventArgs>(&paints, &Paints::Post));
  Fill();
  Show();
  Select(m_c);
  RECT cell{};
  m_view->Ctrl::GetSubItemRect(m_b->GetRow(), 2, LVIR_BOUNDS, &cell);
  Press(Screen(POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2}));
  EXPECT_EQ(greedy->clicked, m_b);
  EXPECT_EQ(greedy->subItem, 2);
  EXPECT_EQ(m_view->GetSelectedItem(), m_c) << "consumed: the list did not select";

  // Painting during Show and the click has already raised the counts. They are reset in place
  // because the handlers hold this object's address.
  paints = Paints{};
  ::InvalidateRect(m_view->m_hWnd, nullptr, TRUE);
  ::UpdateWindow(m_view->m_hWnd);
  // One forced repaint must give one pair of events, so a handler that sets something up in the
  // first can rely on undoing it in the second.
  EXPECT_EQ(paints.pre, 1);
  EXPECT_EQ(paints.post, 1);
}

TEST_F(TreeListTest, ArrowKeysArePreTranslatedWhateverWindowTheyAreFor) {
  Fill();
  Show();
  Select(m_a);
  MSG msg{};
  msg.hwnd = m_top;  // not the list
  msg.message = WM_KEYDOWN;
  msg.wParam = VK_LEFT;
  // True tells the caller that the key is used up and must not be dispatched. The view decides by
  // the key alone and acts on its own selected item, although the message names the top window.
  EXPECT_TRUE(m_view->TranslateAcceleratorUp(&msg, false));
  EXPECT_FALSE(m_a->IsExpanded());
  msg.wParam = VK_RIGHT;
  EXPECT_TRUE(m_view->TranslateAcceleratorUp(&msg, false));
  EXPECT_TRUE(m_a->IsExpanded());
  msg.wParam = VK_DOWN;
  EXPECT_FALSE(m_view->TranslateAcceleratorUp(&msg, false)) << "not an arrow of the tree";
  EXPECT_FALSE(m_view->OnArrowKey(VK_UP));
}

TEST_F(TreeListTest, ScrollingAnItemIntoViewShowsOneRowMoreAndRevealCentres) {
  for (int i = 0; i < 100; ++i) Root().AddChild(L"row " + std::to_wstring(i));
  Show(400, 200);
  m_view->Update(1);
  const int page = m_view->Ctrl::GetCountPerPage();
  ASSERT_GT(page, 3);
  // Ten rows below the first page, so it has to be scrolled to, and with 100 rows there is still
  // one under it to show.
  CItem* below = Root().GetChild(static_cast<std::size_t>(page + 10));
  below->ScrollIntoView();
  const int top = m_view->GetTopIndex();
  // The last fully visible row is top + page - 1. It has to be the row after the wanted one, so
  // the item does not stick to the lower edge.
  EXPECT_EQ(top + page - 1, below->GetRow() + 1) << "one more row under it";
  CItem* above = Root().GetChild(2);
  above->ScrollIntoView();
  // Upwards there is no spare row: the item itself becomes the top row.
  EXPECT_EQ(m_view->GetTopIndex(), 2);
  CItem* loose = new CItem(L"no row");
  loose->ScrollIntoView();  // no view, no row: nothing
  delete loose;

  // Centred: half a page beyond the row in the direction it lies.
  CItem* middle = Root().GetChild(60);
  m_view->RevealItem(middle, true, 1);
  const int first = m_view->GetTopIndex();
  EXPECT_LE(first, 60);
  // Row 60 lies below the visible part, so the view scrolls half a page past it. With a page of
  // 10, rows up to at least 65 must be in view, while row 60 is not above the top.
  EXPECT_GE(first + page - 1, 60 + page / 2);
}

}  // namespace
