// The tree-list view's items and columns.
#include <algorithm>

#include "common/ui/views/tree_list_view.h"
#include "platform/gdi/gdi.h"

using CItem = CVrnTreeListViewEx::CItem;
using CCell = CVrnTreeListViewEx::CCell;

namespace {

// Null text leaves the new cell's text as it was constructed; assigning a null pointer to the
// string would be undefined.
CCell MakeCell(const wchar_t* text, std::int32_t image, std::int32_t textColor, std::int32_t background) {
  CCell cell;
  if (text) cell.text = text;
  cell.image = image;
  cell.textColor = textColor;
  cell.background = background;
  return cell;
}

// GetText returns a reference, so an index past the last cell needs a string that outlives the
// call.
const std::wstring kNoText;

}  // namespace

// Construction.

CItem::CItem(const std::wstring& text, std::int32_t image, std::int32_t textColor, std::int32_t background) {
  AddCell(text, image, textColor, background);
}

CItem::CItem(const wchar_t* text, std::int32_t image, std::int32_t textColor, std::int32_t background) {
  AddCellText(text, image, textColor, background);
}

// With create the cells exist at once and SetCell can fill them; without it only memory is set
// aside. After CItem(3, false) a SetCell(0, ...) does nothing and AddCell returns 0; after
// CItem(3, true) AddCell returns 3.
CItem::CItem(std::size_t cellCount, bool create) {
  if (create) cells.resize(cellCount);
  else cells.reserve(cellCount);
}

// Deletes the whole subtree but does not touch the parent's list, so an item deleted on its own
// has to be taken out with RemoveChild first.
CItem::~CItem() {
  DeleteChildren();
}

// The topmost ancestor supplies the answer. An item without a parent gets null from this version,
// and that test also keeps the function from calling itself endlessly.
CVrnTreeListViewEx* CItem::GetView() const {
  // Climbs without recursion: a deep tree must not deepen the stack.
  const CItem* top = this;
  while (top->m_parent) top = top->m_parent;
  return top == this ? nullptr : top->GetView();
}

// Cells.

std::size_t CItem::AddCell() {
  cells.emplace_back();
  return cells.size() - 1;
}

// The text travels as a C string, so anything after an embedded null character is dropped. SetCell
// does the same.
std::size_t CItem::AddCell(const std::wstring& text, std::int32_t image, std::int32_t textColor,
                           std::int32_t background) {
  return AddCellText(text.c_str(), image, textColor, background);
}

std::size_t CItem::AddCellText(const wchar_t* text, std::int32_t image, std::int32_t textColor,
                               std::int32_t background) {
  cells.push_back(MakeCell(text, image, textColor, background));
  return cells.size() - 1;
}

// An index past the end is ignored; the vector does not grow.
void CItem::ResetCell(std::size_t index) {
  if (index < cells.size()) cells[index] = CCell{};
}

void CItem::SetCell(std::size_t index, const std::wstring& text, std::int32_t image, std::int32_t textColor,
                    std::int32_t background) {
  SetCellText(index, text.c_str(), image, textColor, background);
}

// Replaces the whole cell, not just its text: image and colours come from the arguments too. An
// index past the end is ignored, so the cell must have been added before.
void CItem::SetCellText(std::size_t index, const wchar_t* text, std::int32_t image, std::int32_t textColor,
                        std::int32_t background) {
  if (index < cells.size()) cells[index] = MakeCell(text, image, textColor, background);
}

// Copies the other item's cells from first on, growing this item where needed but never shrinking
// it. With 2 cells here, 4 there and first = 1, this item grows to 4, cells 1 to 3 are copied,
// cell 0 stays, and 4 is returned: the other item's cell count, not the number copied.
std::size_t CItem::CopyCells(const CItem& other, std::size_t first) {
  if (&other == this) return cells.size();
  if (cells.size() < other.cells.size()) cells.resize(other.cells.size());
  for (std::size_t i = first; i < other.cells.size(); ++i) cells[i] = other.cells[i];
  return other.cells.size();
}

void CItem::RemoveLastCells(std::size_t count) {
  if (count == 0 || cells.empty()) return;
  // The sizes are compared before subtracting because an unsigned difference would wrap: 5 cells
  // less 2 leaves 3, while 2 cells less 5 leaves none.
  cells.resize(count >= cells.size() ? 0 : cells.size() - count);
}

// The reference points into the cell itself, so it lasts only until the cells are changed or
// resized.
const std::wstring& CItem::GetText(std::size_t index) const {
  return index < cells.size() ? cells[index].text : kNoText;
}

// Children.

void CItem::Adopt(CItem* child) {
  child->m_parent = this;
  // An owner without a parent counts as the root, and its children become top-level. The test is
  // made once, at the moment of adoption.
  if (m_parent) child->flags &= ~kTopLevel;
  else child->flags |= kTopLevel;
}

// Takes ownership: DeleteChildren will delete the child. It is not removed from an earlier
// parent's list, so detach it there first, or two parents would hold and delete it. Null and the
// item itself are ignored.
void CItem::AddChild(CItem* child) {
  if (!child || child == this) return;
  Adopt(child);
  m_children.push_back(child);
}

// The returned pointer is for filling in the item; the tree owns it.
CItem* CItem::AddChild(const std::wstring& text, std::int32_t image, std::int32_t textColor,
                       std::int32_t background) {
  auto* child = new CItem(text, image, textColor, background);
  AddChild(child);
  return child;
}

CItem* CItem::AddChild(const wchar_t* text, std::int32_t image, std::int32_t textColor, std::int32_t background) {
  auto* child = new CItem(text, image, textColor, background);
  AddChild(child);
  return child;
}

CItem* CItem::AddChild(std::size_t cellCount, bool create) {
  auto* child = new CItem(cellCount, create);
  AddChild(child);
  return child;
}

// Same ownership rules as AddChild; the existing children each move up one index.
void CItem::InsertFirstChild(CItem* child) {
  if (!child || child == this) return;
  Adopt(child);
  m_children.insert(m_children.begin(), child);
}

// Unlinks without deleting, so the caller owns the child afterwards. The list's rows are not
// touched here.
void CItem::RemoveChild(CItem* child) {
  // The search compares addresses only, so the pointer is not followed until it is known to be one
  // of our children.
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (!child || it == m_children.end()) return;  // not ours: its parent and flags are someone else's
  child->flags &= ~kTopLevel;
  child->m_parent = nullptr;
  m_children.erase(it);
}

// Hands the last child to the caller, who then owns it. The output is cleared first, so an empty
// list yields null rather than an old pointer.
void CItem::PopLastChild(CItem*& child) {
  child = nullptr;
  if (m_children.empty()) return;
  child = m_children.back();
  m_children.pop_back();
  child->flags &= ~kTopLevel;
  child->m_parent = nullptr;
}

// Appends to out without clearing it, and leaves the caller owning the items. Their own children
// stay attached to them.
void CItem::DetachChildren(std::vector<CItem*>& out) {
  // A moved item that kept its parent would reach a deleted one from Expand, Toggle or GetView.
  for (CItem* child : m_children) {
    child->m_parent = nullptr;
    child->flags &= ~kTopLevel;
    out.push_back(child);
  }
  m_children.clear();
}

void CItem::DeleteChildren() {
  std::vector<CItem*> children;
  children.swap(m_children);  // nothing reaches a half-deleted list
  for (CItem* child : children) delete child;
}

// Finding.

CItem* CItem::FindChild(const std::wstring& text, bool fromEnd, std::size_t cell) const {
  // A child with too few cells never matches, not even when the wanted text is empty.
  auto matches = [&](const CItem* child) { return cell < child->cells.size() && child->cells[cell].text == text; };
  // Among children with the same text, searching from the end finds the last one and searching
  // from the start the first.
  if (fromEnd) {
    auto it = std::find_if(m_children.rbegin(), m_children.rend(), matches);
    return it == m_children.rend() ? nullptr : *it;
  }
  auto it = std::find_if(m_children.begin(), m_children.end(), matches);
  return it == m_children.end() ? nullptr : *it;
}

// Compares the data pointers, not what they point to, so null finds a child whose data is null.
CItem* CItem::FindChildByData(const void* wanted, bool fromEnd) const {
  auto matches = [&](const CItem* child) { return child->data == wanted; };
  if (fromEnd) {
    auto it = std::find_if(m_children.rbegin(), m_children.rend(), matches);
    return it == m_children.rend() ? nullptr : *it;
  }
  auto it = std::find_if(m_children.begin(), m_children.end(), matches);
  return it == m_children.end() ? nullptr : *it;
}

// The index is written only when the child is found, and may be null when just the answer matters.
bool CItem::IndexOfChild(const CItem* child, std::size_t* index) const {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  if (index) *index = static_cast<std::size_t>(it - m_children.begin());
  return true;
}

// An item is not its own descendant, so RefreshBranch can remove the rows below a closed item
// without removing the item's own.
bool CItem::IsDescendantOf(const CItem* ancestor) const {
  if (!ancestor) return false;
  for (const CItem* up = m_parent; up; up = up->m_parent)
    if (up == ancestor) return true;
  return false;
}

// Goes by the visible flag alone; the child returned need not have a row yet.
CItem* CItem::GetFirstVisibleChild() const {
  for (CItem* child : m_children)
    if (child->IsVisible()) return child;
  return nullptr;
}

// Walks back from the end, past trailing separators. For the children A, B, separator the results
// are: B gives 1, as the last real item; the separator gives 2; A gives 0. A separator that stands
// before B also gives 0. With no real item in the list the result is 2.
int CItem::GetLastChildState(const CItem* child) const {
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
    if ((*it)->IsSeparator()) {
      if (*it == child) return 2;
      continue;
    }
    return *it == child ? 1 : 0;
  }
  return 2;
}

bool CItem::AnyChildHasFlags(std::int32_t mask) const {
  return std::any_of(m_children.begin(), m_children.end(), [&](const CItem* c) { return c->HasFlags(mask); });
}

// The empty case is excluded by hand because all_of is true for an empty range.
bool CItem::AllChildrenHaveFlags(std::int32_t mask) const {
  return !m_children.empty() &&
         std::all_of(m_children.begin(), m_children.end(), [&](const CItem* c) { return c->HasFlags(mask); });
}

// State.

bool CItem::SetVisible(bool visible) {
  // Changes the flag only and reports whether it changed; the rows follow when the view next
  // rebuilds them.
  if (IsVisible() == visible) return false;
  flags = visible ? (flags | kVisible) : (flags & ~kVisible);
  return true;
}

void CItem::SetExpanded(bool expanded, bool recursive) {
  // Iterative, depth first in child order: a deep tree must not deepen the stack.
  std::vector<CItem*> pending{this};
  while (!pending.empty()) {
    CItem* item = pending.back();
    pending.pop_back();
    // The event fires only for items whose state really changes. Handlers run in the middle of the
    // walk, so they must not delete items still waiting in pending.
    if (item->IsExpanded() != expanded) {
      item->flags = expanded ? (item->flags | kExpanded) : (item->flags & ~kExpanded);
      item->NotifyExpandedChanged();
    }
    if (!recursive) break;
    // Pushed in reverse because the stack gives back the last one first: for children A and B, B
    // is pushed, then A, and A is handled first.
    for (auto it = item->m_children.rbegin(); it != item->m_children.rend(); ++it) pending.push_back(*it);
  }
}

void CItem::Expand(bool recursive) { SetExpanded(true, recursive); }
void CItem::Collapse(bool recursive) { SetExpanded(false, recursive); }

// Flipping always changes the state, so the event fires without a test. SetExpanded then finds
// this item already in its new state and does not fire for it again.
void CItem::Toggle(bool recursive) {
  flags ^= kExpanded;
  NotifyExpandedChanged();
  // The new state carried through the subtree: the item itself is already there.
  if (recursive) SetExpanded(IsExpanded(), true);
}

// An item that belongs to no view changes silently. The arguments live on the stack, so a handler
// must not keep their address.
void CItem::NotifyExpandedChanged() {
  CVrnTreeListViewEx* view = GetView();
  if (!view) return;
  CVrnTreeListViewEx::CItemEventArgs args{view, this};
  view->ExpandedChanged.Fire(&args);
}

void CItem::ScrollIntoView() {
  CVrnTreeListViewEx* view = m_row >= 0 ? GetView() : nullptr;
  if (!view || !view->m_hWnd) return;
  const int top = view->GetTopIndex();
  const int count = view->Ctrl::GetItemCount();
  // The first row past those in full view. With top 10, 5 rows a page and 100 rows this is 15: row
  // 12 needs no scrolling, and row 20 scrolls until row 21 shows, which leaves one row visible
  // beneath it. The last row has none beneath, hence the limit of count - 1.
  const int bottom = std::min(count, top + view->Ctrl::GetCountPerPage());
  if (m_row < top) view->Ctrl::EnsureVisible(m_row, FALSE);
  else if (m_row >= bottom) view->Ctrl::EnsureVisible(std::min(m_row + 1, count - 1), FALSE);
}

// Columns.

CVrnTreeListViewEx::CColumn::CColumn(const std::wstring& title, std::int32_t format)
    : CVrnListViewColumn(title, kFitHeader, 0), textFormat(format) {}

CVrnTreeListViewEx::CColumn::CColumn(const std::wstring& title, int baseWidth, int weight, std::int32_t format)
    : CVrnListViewColumn(title, baseWidth, Weight{weight}), textFormat(format) {}

void CVrnTreeListViewEx::CColumn::SetAutoFit(bool on) {
  // Only the on bit is compared, so a pending fit does not hide that the mode is already set.
  // Switching on also asks for a first fit; switching off drops both bits.
  if (((m_autoFit & kAutoFitOn) != 0) == on) return;
  m_autoFit = on ? (kAutoFitOn | kAutoFitPending) : 0;
  SetSizeMode(on ? kWeighted : kFitContents);
}

void CVrnTreeListViewEx::CColumn::SetAutoFitPending(bool pending) {
  m_autoFit = pending ? (m_autoFit | kAutoFitPending) : (m_autoFit & ~kAutoFitPending);
}

// Measures in the font selected into the device context and leaves width alone on failure. The 12
// is added after the larger value is chosen: with a minimum of 40, a 50 pixel text gives 62 and a
// 20 pixel text gives 52.
bool CVrnTreeListViewEx::CColumn::MeasureSizingText(HDC dc, int& width) {
  if (sizingText.empty()) return false;
  SIZE extent{};
  if (!::GetTextExtentPoint32W(dc, sizingText.c_str(), static_cast<int>(sizingText.size()), &extent)) return false;
  width = std::max<int>(minimumWidth, extent.cx) + 12;
  return true;
}

bool CVrnTreeListViewEx::CColumn::DrawCell(CItem*, HDC, const RECT&) { return true; }
// False lets OnTreeLButtonDown carry on with its own handling; an override that returns true ends
// the click there.
bool CVrnTreeListViewEx::CColumn::OnClick(CItem*, LVHITTESTINFO&) { return false; }

CVrnTreeListViewEx::CColorSwatchColumn::CColorSwatchColumn(const std::wstring& title, std::int32_t format)
    : CColumn(title, format) {
  SetResizable(false);
  SetSizeMode(kWeighted);
  SetBaseWidth(16);
}

bool CVrnTreeListViewEx::CColorSwatchColumn::DrawCell(CItem* item, HDC dc, const RECT& cell) {
  if (shape == kPlain) return true;
  // Cells are numbered by the control's column index, which need not be the column's position in
  // the collection.
  const int index = GetControlIndex();
  // A hidden column (no control index) or an item without this cell: nothing painted, nothing else either.
  if (!item || !dc || index < 0 || static_cast<std::size_t>(index) >= item->cells.size()) return false;
  const std::int32_t colour = item->cells[static_cast<std::size_t>(index)].textColor;
  // The stock DC pen and brush take their colours from the device context, so nothing is created
  // or has to be deleted. The old objects are selected back before returning.
  HGDIOBJ oldPen = ::SelectObject(dc, GetStockObject(DC_PEN));
  HGDIOBJ oldBrush = ::SelectObject(dc, GetStockObject(DC_BRUSH));
  // An unset colour is the row's: the text colour the view paints the row in.
  ::SetDCBrushColor(dc, colour == kNoColor ? ::GetTextColor(dc) : static_cast<COLORREF>(colour));
  ::SetDCPenColor(dc, RGB(128, 128, 128));
  // Centres the swatch: a size of 10 in a cell 40 wide would start 15 from the left. In a cell
  // smaller than the swatch the offset is negative and it reaches over both edges.
  const int left = cell.left + (cell.right - cell.left - kSwatchSize) / 2;
  const int top = cell.top + (cell.bottom - cell.top - kSwatchSize) / 2;
  if (shape == kEllipse) ::Ellipse(dc, left, top, left + kSwatchSize, top + kSwatchSize);
  else ::Rectangle(dc, left, top, left + kSwatchSize, top + kSwatchSize);
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);
  return false;
}

CVrnTreeListViewEx::CImageColumn::CImageColumn(int width) : CColumn(L"  ", width, 0, 0) { SetResizable(false); }

// The position counts in the column collection, not in the control. A column of another type gives
// null.
CVrnTreeListViewEx::CColumn* GetTreeListColumn(CVrnListView& list, int position) {
  return dynamic_cast<CVrnTreeListViewEx::CColumn*>(list.GetColumns().GetAt(position));
}
