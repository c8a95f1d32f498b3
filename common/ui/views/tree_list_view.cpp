/*
 * Shows a tree of items as the rows of a Windows list-view control. The tree under m_root is the
 * source: its expanded and visible flags decide which items get a row. Each row stores its item's
 * pointer and each item its row number in m_row, -1 for none, and the two must agree. Changing the
 * tree does not change the list by itself, so a rebuild, append or branch refresh has to follow.
 * Key, mouse and drag handlers find the item behind a row, change its state, then refresh the
 * rows.
 */
#include "common/ui/views/tree_list_view.h"

#include <algorithm>
#include <map>

#include "common/app/language.h"
#include "platform/comctl/control_codes.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "res/TreeListGlyphs.h"

using CItem = CVrnTreeListViewEx::CItem;

namespace {

// Stands for "no expander pictures loaded"; SetExpanderStyle loads or removes them when the style
// leaves or enters this value.
constexpr std::int32_t kNoStyle = 3;
constexpr int kInsertBand = 2;  // pixels at a row's top and bottom that mean "before" and "after"
// The erase stages of custom drawing, which the common controls here never send.
constexpr DWORD kPreErase = 0x3;
constexpr DWORD kPostErase = 0x4;

// GetKeyState sets the high bit of its signed result while the key is down, which makes it
// negative.
bool CtrlHeld() { return GetKeyState(VK_CONTROL) < 0; }

// The glyphs join the program's pictures with the first view: the list loads them from there by number,
// and so may the program's other lists.
void AddGlyphs() {
  // A function's static is initialised once, so later views do not add the glyphs again. The comma
  // expression only turns the call into a value to store.
  static const bool added = (AddProgramResources(q7res::TreeListGlyphs()), true);
  static_cast<void>(added);
}

}  // namespace

CVrnTreeListViewEx::CVrnTreeListViewEx() : m_root(new CRootItem(this)) {
  AddGlyphs();
  // Has to come before SetExpanderStyle(0), which loads the pictures only when it is leaving
  // kNoStyle.
  m_expanderStyle = kNoStyle;
  SetExpanderStyle(0);  // the glyphs loaded, tree lines
  DisableExplorerTheme();
  SetBackColor(GetSysColor(COLOR_WINDOW));
}

CVrnTreeListViewEx::~CVrnTreeListViewEx() {
  // The timer goes before the tree, because its handler reads an item through a row.
  StopHoverExpand();
  delete m_root;  // the whole tree; the rows' item data points nowhere from here on
  m_root = nullptr;
}

// Options and colours.

void CVrnTreeListViewEx::SetExpanderStyle(std::int32_t style) {
  // Moving between two styles other than kNoStyle only stores the number, since the pictures are
  // loaded already.
  if (style == m_expanderStyle) return;
  if (m_expanderStyle == kNoStyle) {
    for (UINT picture : {kPlusBoxBitmap, kMinusBoxBitmap, kBulletBitmap}) AddBitmapImages(picture, LVSIL_STATE);
  } else if (style == kNoStyle) {
    RemoveImageList(LVSIL_STATE);
  }
  m_expanderStyle = style;
}

void CVrnTreeListViewEx::SetColors(const CColors& colors) {
  m_colors = colors;
  ApplyColors();
}

void CVrnTreeListViewEx::ApplyColors() {
  // Colours set before the window exists are kept in m_colors, and OnCreated applies them.
  if (!m_hWnd) return;
  // kNoColor means "leave the control's present colour". The text background is set together with
  // the list's, or the text would stand on patches of the old colour.
  if (m_colors.background != kNoColor) {
    Ctrl::SetBkColor(static_cast<COLORREF>(m_colors.background));
    Ctrl::SetTextBkColor(static_cast<COLORREF>(m_colors.background));
  }
  if (m_colors.text != kNoColor) Ctrl::SetTextColor(static_cast<COLORREF>(m_colors.text));
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Items may be added before there is a window; their rows are made here, once the base class has
// finished its own set-up.
void CVrnTreeListViewEx::OnCreated() {
  CVrnListView::OnCreated();
  ApplyColors();
  RebuildRows();
}

// The row model.

CItem* CVrnTreeListViewEx::GetItemAt(int row) {
  if (!m_hWnd || row < 0) return nullptr;
  // The pointer is returned as the row holds it, with no check against the tree. After an item is
  // deleted, its row must be rewritten or removed before it is read here.
  return reinterpret_cast<CItem*>(Ctrl::GetItemData(row));
}

// Returns -1 when the row cannot be read, which is below any real depth.
int CVrnTreeListViewEx::RowIndent(int row) {
  LVITEMW item{};
  item.mask = LVIF_INDENT;
  item.iItem = row;
  return Ctrl::GetItem(&item) ? item.iIndent : -1;
}

// Writes an item into the row it already has; m_row must be set before the call. The depth comes
// from the caller because the item does not store it.
void CVrnTreeListViewEx::SetRowFromItem(CItem* item, int depth) {
  if (!item || !m_hWnd || item->m_row < 0) return;
  const CCell* first = item->GetCell(0);
  LVITEMW row{};
  row.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT;
  row.iItem = item->m_row;
  // LVITEMW has one non-const pointer for both reading and writing; setting an item only reads the
  // text.
  row.pszText = const_cast<wchar_t*>(first ? first->text.c_str() : L"");
  row.iImage = first ? first->image : -1;
  row.lParam = reinterpret_cast<LPARAM>(item);
  row.iIndent = depth;
  Ctrl::SetItem(&row);
  // Column 0 went in with the item above. The others carry just text and image, because a list
  // view keeps the item data and indent for the whole row.
  for (std::size_t i = 1; i < item->cells.size(); ++i) {
    LVITEMW cell{};
    cell.mask = LVIF_TEXT | LVIF_IMAGE;
    cell.iItem = item->m_row;
    cell.iSubItem = static_cast<int>(i);
    cell.pszText = const_cast<wchar_t*>(item->cells[i].text.c_str());
    cell.iImage = item->cells[i].image;
    Ctrl::SetItem(&cell);
  }
}

// Forgets the row numbers of an item and everything beneath it. The control's rows are not deleted
// here.
void CVrnTreeListViewEx::ClearRows(CItem* item) {
  item->m_row = -1;
  ClearChildRows(item);
}

void CVrnTreeListViewEx::ClearChildRows(CItem* item) {
  // Uses its own stack instead of recursion; the order does not matter, as each item just gets -1.
  std::vector<CItem*> pending(item->m_children.begin(), item->m_children.end());
  while (!pending.empty()) {
    CItem* next = pending.back();
    pending.pop_back();
    next->m_row = -1;
    pending.insert(pending.end(), next->m_children.begin(), next->m_children.end());
  }
}

// Gives one item, and the open branch beneath it, the next rows. On entry row is the last row
// used, on return the last one this branch used. Rows up to lastExisting are overwritten, later
// ones inserted: with lastExisting 2 and row 1, the item overwrites row 2 and the next one is
// inserted as row 3.
void CVrnTreeListViewEx::InsertRow(CItem* child, int lastExisting, int depth, int& row) {
  // A hidden item takes its whole branch along, and row stays put so that the next sibling uses
  // the number.
  if (!child->IsVisible()) {
    ClearRows(child);
    return;
  }
  ++row;
  if (row > lastExisting) {
    // The new row carries its first cell already: writing it below then changes nothing.
    const CCell* first = child->GetCell(0);
    LVITEMW insert{};
    insert.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT;
    insert.iItem = row;
    insert.pszText = const_cast<wchar_t*>(first ? first->text.c_str() : L"");
    insert.iImage = first ? first->image : -1;
    insert.lParam = reinterpret_cast<LPARAM>(child);
    insert.iIndent = depth;
    const int given = Ctrl::InsertItem(&insert);
    if (given < 0) {  // the list refused: no row for this branch
      --row;
      ClearRows(child);
      return;
    }
    // The control reports where the row really went, which is what m_row must hold.
    row = given;
  }
  // Must precede SetRowFromItem, which writes to m_row and gives up when it is negative.
  child->m_row = row;
  SetRowFromItem(child, depth);
  // Children follow directly, one level deeper. Below a closed item old row numbers are wiped, or
  // they would point at rows that now show other items.
  if (child->IsExpanded()) InsertRows(child, 0, lastExisting, depth + 1, row);
  else ClearChildRows(child);
}

void CVrnTreeListViewEx::InsertRows(CItem* parent, std::size_t first, int lastExisting, int depth, int& row) {
  for (std::size_t i = first; i < parent->m_children.size(); ++i)
    InsertRow(parent->m_children[i], lastExisting, depth, row);
}

// Overwrites the rows from the top instead of emptying the list first. Selection states belong to
// row numbers here, so callers such as OnArrowKey select their item again afterwards.
void CVrnTreeListViewEx::RebuildRows() {
  if (!m_hWnd) return;
  int lastExisting = Ctrl::GetItemCount() - 1;
  int row = -1;
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  InsertRows(m_root, 0, lastExisting, 0, row);
  // Surplus rows are deleted from the end, so the remaining numbers do not shift: with 10 rows
  // before and row ending at 6, rows 9, 8 and 7 go.
  if (row == -1) {
    Ctrl::DeleteAllItems();
  } else {
    while (lastExisting > row) Ctrl::DeleteItem(lastExisting--);
  }
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Meant for items added at the end of the tree. It redoes the last shown top-level branch and all
// that follows, and deletes no row unless it falls back to RebuildRows.
void CVrnTreeListViewEx::AppendRows() {
  if (!m_hWnd) return;
  const int count = Ctrl::GetItemCount();
  // The last top-level item shown, found from the tree: the last row's item may be gone meanwhile.
  std::size_t from = m_root->m_children.size();
  // The test comes before the decrement, so the unsigned index reaches 0 without wrapping.
  for (std::size_t i = m_root->m_children.size(); i-- > 0;) {
    const CItem* child = m_root->m_children[i];
    // The item's number and the row's pointer must confirm each other; a stale number alone proves
    // nothing.
    if (child->m_row >= 0 && child->m_row < count && GetItemData(child->m_row) == reinterpret_cast<LPARAM>(child)) {
      from = i;
      break;
    }
  }
  if (count == 0 || from == m_root->m_children.size()) {
    RebuildRows();
    return;
  }
  // One before the row to redo, because InsertRow counts up first. If that item is at row 7 with
  // children at 8 and 9, row starts at 6, rows 7 to 9 are overwritten, and the first new row is
  // 10.
  int row = m_root->m_children[from]->m_row - 1;
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  InsertRows(m_root, from, count - 1, 0, row);
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Brings the rows beneath one item in line with its expanded flag, which the caller must have
// changed already.
void CVrnTreeListViewEx::RefreshBranch(CItem* item) {
  if (!m_hWnd || !item) return;
  if (item == m_root) {  // the root has no row: all of them are its branch
    RebuildRows();
    return;
  }
  const int at = item->m_row;
  // Without a row of its own, or a row that shows another item, the branch has no place yet.
  if (at < 0 || GetItemAt(at) != item) return;
  ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
  if (item->IsExpanded()) {
    const CItem* firstChild = item->GetFirstVisibleChild();
    // If the first visible child already sits right below, the branch counts as shown and nothing
    // is inserted; a second pass would duplicate its rows. Children added to a branch that is
    // already open therefore need RebuildRows.
    const bool shown = firstChild && firstChild->m_row == at + 1 && GetItemAt(at + 1) == firstChild;
    if (!shown) {
      const int depth = std::max(0, RowIndent(at));
      int row = at;
      // Passing the item's own row as lastExisting makes every child an insertion. For an item at
      // row 4 with two leaves, rows 5 and 6 are new and the old row 5 becomes 7; the loop below
      // corrects the numbers from there on.
      InsertRows(item, 0, at, depth + 1, row);
      const int count = Ctrl::GetItemCount();
      for (int r = row + 1; r < count; ++r)
        if (CItem* below = GetItemAt(r)) below->m_row = r;
    }
  } else {
    int count = Ctrl::GetItemCount();
    // After a deletion the next row slides into r, so r stays and count shrinks. The loop runs to
    // the end of the list because rows below the branch need new numbers too.
    for (int r = at + 1; r < count;) {
      CItem* below = GetItemAt(r);
      if (below && below->IsDescendantOf(item)) {
        Ctrl::DeleteItem(r);
        below->m_row = -1;
        --count;
      } else {
        if (below) below->m_row = r;
        ++r;
      }
    }
    // Also reaches descendants that the loop above did not meet as rows.
    ClearChildRows(item);
  }
  ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnTreeListViewEx::Update(std::int32_t bits) {
  // Cleared first, so it does not stay set when the missing window ends the call.
  m_updatePending = false;
  if (!m_hWnd) return;
  // Bit 2 appends and overrides bit 1, the full rebuild: 3 only appends. Bit 8 applies the columns
  // and bit 4 repaints, so 9 rebuilds, lays out the columns and then repaints.
  if (bits & 2) {
    AppendRows();
    bits &= ~3;
  }
  if (bits & 1) RebuildRows();
  if (bits & 8) {
    // Column fitting comes with the painting of the rows; the list's own layout applies the columns.
    ::SendMessageW(m_hWnd, WM_SETREDRAW, FALSE, 0);
    GetColumns().Apply(false);
    ::SendMessageW(m_hWnd, WM_SETREDRAW, TRUE, 0);
    bits |= 4;
  }
  if (bits & 4) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Rewrites one row after its cells changed. The indent is read back from the list and written
// again, so the row keeps its depth.
void CVrnTreeListViewEx::RefreshItem(CItem* item) {
  if (!item || !m_hWnd || item->m_row < 0) return;
  LVITEMW row{};
  row.mask = LVIF_PARAM | LVIF_INDENT;
  row.iItem = item->m_row;
  if (!Ctrl::GetItem(&row)) return;
  SetRowFromItem(item, row.iIndent);
}

// Repaints without copying the cells into the row; RefreshItem does that. An item without a row
// has no area of its own, so the whole list is repainted.
void CVrnTreeListViewEx::RedrawItem(CItem* item) {
  if (!item || !m_hWnd) return;
  if (item->m_row < 0) ::InvalidateRect(m_hWnd, nullptr, TRUE);
  else Ctrl::RedrawItems(item->m_row, item->m_row);
}

// The state changes first because RefreshBranch reads it. ExpandedChanged handlers therefore run
// while the rows still show the old state.
void CVrnTreeListViewEx::ToggleItem(CItem* item, bool recursive) {
  if (!item) return;
  item->Toggle(recursive);
  RefreshBranch(item);
}

void CVrnTreeListViewEx::RevealItem(CItem* item, bool partial, int mode) {
  if (!item) return;
  bool opened = false;
  // Opens each closed ancestor without its other branches; one rebuild afterwards covers them all.
  for (CItem* up = item->m_parent; up; up = up->m_parent) {
    if (up->IsExpanded()) continue;
    up->Expand(false);
    opened = true;
  }
  if (!m_hWnd) return;
  if (opened) RebuildRows();
  int row = item->m_row;
  // Still no row after opening the ancestors, as when the item or an ancestor is hidden.
  if (row < 0) return;
  if (mode == 1) {
    // Aims half a page past the item so that it ends up near the middle. With 20 rows a page, top
    // 0 and 100 rows, item 50 scrolls row 60 into view, while item 5 aims at row 0. The limits
    // keep the row inside the list.
    const int half = Ctrl::GetCountPerPage() / 2;
    const int count = Ctrl::GetItemCount();
    row = Ctrl::GetTopIndex() + half < row ? std::min(row + half, count - 1) : std::max(row - half, 0);
    partial = false;
  }
  Ctrl::EnsureVisible(row, partial ? TRUE : FALSE);
}

// The list view needs the focus before it can start a label edit, and the item needs a row, hence
// the order. Row -1 is kept back because it would cancel an edit instead of starting one.
void CVrnTreeListViewEx::EditItemLabel(CItem* item) {
  if (!item || !m_hWnd) return;
  ::SetFocus(m_hWnd);
  RevealItem(item, false, 0);
  if (item->m_row >= 0) Ctrl::EditLabel(item->m_row);
}

// Selection.

bool CVrnTreeListViewEx::SelectItem(CItem* item) {
  if (!m_hWnd || !item) return false;
  if (item->m_row < 0) {  // row -1 would be every row to the list
    ClearSelection();
    return false;
  }
  SelectOnly(item->m_row);
  return true;
}

void CVrnTreeListViewEx::SelectItems(const std::vector<CItem*>& items) {
  if (!m_hWnd) return;
  // Keyed by row, so duplicates merge and the order follows the screen: items at rows 7, 3, 7
  // select 3 and 7, with the focus on 3.
  std::map<int, CItem*> rows;
  const int count = Ctrl::GetItemCount();
  for (CItem* item : items)
    if (item && item->m_row >= 0 && item->m_row < count) rows.emplace(item->m_row, item);
  ClearSelection();
  bool first = true;
  for (const auto& [row, item] : rows) {
    if (first) {
      Ctrl::SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      // The selection mark is where a later Shift selection starts from.
      Ctrl::SetSelectionMark(row);
      first = false;
    } else {
      Ctrl::SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// With several rows selected this is the topmost one.
int CVrnTreeListViewEx::GetSelectedIndex() {
  return m_hWnd ? Ctrl::GetNextItem(-1, LVNI_SELECTED) : -1;
}

CItem* CVrnTreeListViewEx::GetSelectedItem() {
  const int row = GetSelectedIndex();
  return row >= 0 ? GetItemAt(row) : nullptr;
}

// Appends one entry for each row number, in the same order, and null entries are not filtered out.
// The result is also true when items held something before the call.
bool CVrnTreeListViewEx::GetItemsAtRows(const std::vector<int>& rows, std::vector<CItem*>& items) {
  items.reserve(items.size() + rows.size());
  for (int row : rows) items.push_back(GetItemAt(row));
  return !items.empty();
}

// Keys.

bool CVrnTreeListViewEx::OnArrowKey(UINT key) {
  // Returning true swallows the key; false hands it back to the list.
  if (IsEditingLabel()) return true;
  if (key != VK_LEFT && key != VK_RIGHT) return false;
  const bool ctrl = CtrlHeld();
  CItem* selected = GetSelectedItem();
  if (!selected || selected == m_root) return true;
  CItem* target = selected;
  if (key == VK_LEFT) {
    // Left on a leaf moves to its parent. With Ctrl it goes on and closes the parent's whole
    // branch.
    if (selected->IsLeafChild()) {
      target = selected->m_parent;
      // A top-level leaf's parent is the root, which has no row: nothing to go to or to close.
      if (target == m_root) return true;
      if (!ctrl) {
        SelectItems({target});
        return true;
      }
    }
    if (expandingEnabled) {
      // Ctrl also works on a closed item, so that open items deeper inside it are closed as well.
      if (ctrl || target->IsExpanded()) {
        target->Collapse(ctrl);
        RefreshBranch(target);
        // The target is selected because the leaf the user started from may have lost its row.
        SelectItems({target});
        return true;
      }
    }
    if (!target->IsTopLevel() && target->m_parent) SelectItems({target->m_parent});
    return true;
  }
  // Right does nothing on a leaf unless Ctrl is held; then it opens the parent's branch. For a
  // top-level leaf the parent is the root, so the whole tree opens.
  if (selected->IsLeafChild()) {
    if (!ctrl) return true;
    target = selected->m_parent;
  }
  if (expandingEnabled) {
    if (ctrl && target->IsExpanded()) {
      target->Expand(true);
      // RefreshBranch would find the first child in place and insert nothing for the levels opened
      // further down, so all rows are rebuilt.
      RebuildRows();
      SelectItems({selected});
      return true;
    }
    if (!target->IsExpanded()) {
      target->Expand(ctrl);
      RefreshBranch(target);
      SelectItems({selected});
      return true;
    }
  }
  if (CItem* child = target->GetFirstVisibleChild()) SelectItems({child});
  return true;
}

bool CVrnTreeListViewEx::TranslateAcceleratorUp(MSG* msg, bool walk) {
  if (msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_LEFT || msg->wParam == VK_RIGHT)) {
    // The result can be ignored, as OnArrowKey returns true for both of these keys. They do not
    // reach the base class.
    OnArrowKey(static_cast<UINT>(msg->wParam));
    return true;
  }
  return CVrnListView::TranslateAcceleratorUp(msg, walk);
}

LRESULT CVrnTreeListViewEx::OnTreeKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = OnArrowKey(static_cast<UINT>(wParam)) ? TRUE : FALSE;
  return 0;
}

LRESULT CVrnTreeListViewEx::OnTreeChar(UINT, WPARAM, LPARAM, BOOL& handled) {
  // A list view jumps to items as the user types; marking the character handled prevents that.
  handled = typingAllowed ? FALSE : TRUE;
  return 0;
}

// Mouse.

LRESULT CVrnTreeListViewEx::OnTreeLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  // Unless a branch below takes the click, the list gets it and does its usual selecting.
  handled = FALSE;
  LVHITTESTINFO hit{};
  hit.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int row = Ctrl::SubItemHitTest(&hit);
  CItem* item = row >= 0 ? GetItemAt(row) : nullptr;
  if (!item) return 0;
  auto* column = dynamic_cast<CColumn*>(GetColumns().FindByControlIndex(hit.iSubItem));
  // The column under the pointer is asked first; if it takes the click, the expander is not tried.
  if (column && column->OnClick(item, hit)) {
    Ctrl::CancelEditLabel();
    handled = TRUE;
    return 0;
  }
  if (hit.iSubItem == 0 && hit.flags == LVHT_ONITEMSTATEICON && expandingEnabled && !item->IsLeafChild() &&
      !item->IsSeparator()) {
    // An open edit is ended before the toggle adds or removes rows.
    Ctrl::CancelEditLabel();
    ToggleItem(item, CtrlHeld());
    ::SetFocus(m_hWnd);
    handled = TRUE;
  }
  return 0;
}

LRESULT CVrnTreeListViewEx::OnTreeRButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (!expandingEnabled) return 0;
  LVHITTESTINFO hit{};
  hit.pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int row = Ctrl::SubItemHitTest(&hit);
  // A right click on the expander is swallowed, whether or not the item has children; elsewhere
  // the list handles it.
  if (row >= 0 && GetItemAt(row) && hit.iSubItem == 0 && hit.flags == LVHT_ONITEMSTATEICON) {
    Ctrl::CancelEditLabel();
    handled = TRUE;
  }
  return 0;
}

// Drag and drop.

void CVrnTreeListViewEx::StopHoverExpand() {
  // KillTimer just fails when no timer is running, so this can be called at any point of a drag.
  if (m_hWnd) ::KillTimer(m_hWnd, kHoverExpandTimer);
  m_hoverRow = -1;
}

void CVrnTreeListViewEx::OnDragEnter(CVrnDragDrop* drag) {
  CVrnListView::OnDragEnter(drag);
  StopHoverExpand();
}

void CVrnTreeListViewEx::OnDragLeave(CVrnDragDrop* drag) {
  CVrnListView::OnDragLeave(drag);
  StopHoverExpand();
}

void CVrnTreeListViewEx::OnDrop(CVrnDragDrop* drag) {
  CVrnListView::OnDrop(drag);
  StopHoverExpand();
}

void CVrnTreeListViewEx::OnDragOver(CVrnDragDrop* drag) {
  CVrnListView::OnDragOver(drag);
  if (!m_hWnd) return;
  if (expandingEnabled) {
    POINT at = drag->GetPosition();
    ::ScreenToClient(m_hWnd, &at);
    LVHITTESTINFO hit{};
    hit.pt = at;
    const int row = Ctrl::HitTest(&hit);
    // LVHT_ONITEMSTATEICON has the same value as LVHT_ABOVE, so the flag means something only
    // together with a valid row.
    CItem* item = row >= 0 && (hit.flags & LVHT_ONITEMSTATEICON) ? GetItemAt(row) : nullptr;
    if (item && !item->IsSeparator() && !item->IsExpanded()) {
      // While the pointer stays on one row the timer is left running; setting it again on each
      // move would keep putting off its end.
      if (row != m_hoverRow) {  // another row: the wait starts again
        m_hoverRow = row;
        ::SetTimer(m_hWnd, kHoverExpandTimer, kHoverExpandMs, nullptr);
      }
      return;
    }
  }
  StopHoverExpand();
}

LRESULT CVrnTreeListViewEx::OnTreeTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam != kHoverExpandTimer) {
    handled = FALSE;
    return 0;
  }
  // Only the row number was remembered, so the item is looked up and tested again: the row may
  // show something else by now. Leaves are ruled out here, not in OnDragOver.
  CItem* item = m_hoverRow >= 0 ? GetItemAt(m_hoverRow) : nullptr;
  if (item && !item->IsLeafChild() && !item->IsExpanded()) {
    item->Expand(false);
    RefreshBranch(item);
  }
  // A window timer repeats until it is killed; this makes it fire once for each wait.
  StopHoverExpand();
  return 0;
}

void CVrnTreeListViewEx::GetDropTarget(POINT client, UINT hitFlags, int row, CVrnDragDrop* drag, CDropArgs& args) {
  // The base class fills in the target first; what follows only refines it. Position 0 with
  // neighbour -1 means a drop on the row itself.
  CVrnListView::GetDropTarget(client, hitFlags, row, drag, args);
  args.position = 0;
  args.neighbour = -1;
  if (!insertDrops || !(hitFlags & LVHT_ONITEM) || row < 0 || !m_hWnd) return;
  RECT bounds{};
  if (!Ctrl::GetItemRect(row, &bounds, LVIR_BOUNDS)) return;
  int position = 0;
  // For a row from 100 to 120, y of 100 or 101 means before it, 118 or 119 after it, and anything
  // between a drop on it.
  if (client.y >= bounds.top && client.y < bounds.top + kInsertBand) position = -1;
  else if (client.y >= bounds.bottom - kInsertBand && client.y < bounds.bottom) position = 1;
  if (position == 0) return;
  const int neighbour = row + position;
  args.position = position;
  args.neighbour = neighbour;
  // Before the first row or after the last there is nothing to compare with, so the row stays the
  // target and neighbour lies outside the list.
  if (neighbour < 0 || neighbour >= Ctrl::GetItemCount()) return;
  // Between a row and a deeper one the drop goes to the deeper: between a parent and its first child, the child.
  if (RowIndent(neighbour) > RowIndent(row)) {
    // The two rows trade places and the side flips. At the bottom of a parent in row 3 whose child
    // is in row 4, position 1 with neighbour 4 becomes row 4, neighbour 3, position -1: before the
    // child.
    args.row = neighbour;
    args.neighbour = row;
    args.position = neighbour < row ? 1 : -1;
  }
}

// Label edits.

void CVrnTreeListViewEx::OnBeginLabelEdit(CWin32Args* args) {
  // The flag marks the item for as long as its label is edited; OnEndLabelEdit finds it again by
  // row number and clears it.
  if (CItem* item = args ? GetItemAt(static_cast<int>(args->wParam)) : nullptr) item->flags |= CItem::kLabelEditing;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CVrnTreeListViewEx::OnEndLabelEdit(CWin32Args* args) {
  if (CItem* item = args ? GetItemAt(static_cast<int>(args->wParam)) : nullptr) item->flags &= ~CItem::kLabelEditing;
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// Custom draw.

LRESULT CVrnTreeListViewEx::OnPrePaint(int, NMCUSTOMDRAW* cd) {
  // The header's custom draw comes through the same dispatcher; this test keeps the header from
  // firing the list's events.
  if (cd->hdr.hwndFrom != m_hWnd) return CDRF_DODEFAULT;
  CViewEventArgs args{this};
  PrePaint.Fire(&args);
  // Without this answer the control would not send the post-paint stage, and PostPaint would not
  // fire.
  return CDRF_NOTIFYPOSTPAINT;  // the list paints the rows; PostPaint closes the paint
}

LRESULT CVrnTreeListViewEx::OnItemPrePaint(int, NMCUSTOMDRAW*) { return CDRF_DODEFAULT; }

LRESULT CVrnTreeListViewEx::OnPostPaint(int, NMCUSTOMDRAW* cd) {
  if (cd->hdr.hwndFrom != m_hWnd) return CDRF_DODEFAULT;
  CViewEventArgs args{this};
  PostPaint.Fire(&args);
  return CDRF_DODEFAULT;
}

LRESULT CVrnTreeListViewEx::DispatchCustomDraw(NMCUSTOMDRAW* cd, BOOL& handled) {
  const int id = static_cast<int>(cd->hdr.idFrom);
  switch (cd->dwDrawStage) {
    case CDDS_PREPAINT:
      return OnPrePaint(id, cd);
    case CDDS_ITEMPREPAINT:
      return OnItemPrePaint(id, cd);
    case CDDS_POSTPAINT:
      return OnPostPaint(id, cd);
    case kPreErase:
    case kPostErase:
    case CDDS_ITEMPOSTPAINT:
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      return CDRF_DODEFAULT;
    default:
      // A stage not named above goes on to other handlers; those named count as answered here.
      handled = FALSE;
      return 0;
  }
}

LRESULT CVrnTreeListViewEx::OnReflectedCustomDraw(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  // The code is checked before the cast, because only a custom-draw notification has the longer
  // structure behind its header.
  if (!hdr || hdr->code != NM_CUSTOMDRAW) {
    handled = FALSE;
    return 0;
  }
  return DispatchCustomDraw(reinterpret_cast<NMCUSTOMDRAW*>(hdr), handled);
}

LRESULT CVrnTreeListViewEx::OnHeaderCustomDraw(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  HWND header = m_hWnd ? Ctrl::GetHeader() : nullptr;
  // The header is a child of the list and notifies it directly. Notifications from other windows
  // or with other codes are passed on.
  if (!hdr || hdr->code != NM_CUSTOMDRAW || !header || hdr->hwndFrom != header) {
    handled = FALSE;
    return 0;
  }
  return DispatchCustomDraw(reinterpret_cast<NMCUSTOMDRAW*>(hdr), handled);
}
