/*
 * Implements a container window that keeps its children in order in m_children and leaves their
 * placing to an optional CVrnLayout. An added child gives its item to the layout, and its window
 * is created at once or later in OnAttach, when the container has its own. A full pass invalidates
 * the layout, lets ResetMeasure copy the stored settings into it and size the container, and then
 * lets Arrange place the items in the client area. RequestLayout decides whether that pass runs
 * now, is posted, or is left to others.
 */
#include "common/ui/controls/container.h"

#include <algorithm>
#include <iterator>

#include "common/app/conversion.h"
#include "common/ui/controls/radio_button.h"
#include "common/ui/controls/vrn_static.h"
#include "common/ui/core/window_messages.h"

namespace {

// The container's properties, after the window base's.
constexpr VrnPropertyEntry kProperties[] = {
    {13, 'i'}, {60, 'b'}, {63, 'i'}, {64, 'i'}, {21, 'i'}, {20, 'i'}, {65, 's'}, {66, 's'},
};

IVrnLayoutableItem* ItemOf(IVrnWindow* w) { return w ? w->GetLayoutableItem() : nullptr; }

}  // namespace

CVrnContainer::CVrnContainer() {
  m_preferredWidth = 0;  // a container without content measures as nothing
  m_preferredHeight = 0;
  m_measured = SIZE{0, 0};
}

CVrnContainer::~CVrnContainer() {
  // Out of the list first: nothing reaches a child through the container while it is being deleted.
  std::vector<IVrnWindow*> children;
  children.swap(m_children);
  // The container owns its children and deletes them here. A ReleaseChild set off by a deletion
  // finds m_children empty, so it cannot disturb this loop.
  for (IVrnWindow* child : children) child->Delete();
  delete m_layout;
  m_layout = nullptr;
}

CVrnLayout* CVrnContainer::GetLayout() { return m_layout; }

void CVrnContainer::InvalidateLayout() {
  if (m_layout) m_layout->Invalidate();
}

void CVrnContainer::SetColumnLinkOwner(IVrnLayoutManager* owner) {
  // Without a layout the link owners are not remembered, and the getters answer null.
  if (m_layout) m_layout->SetColumnLinkOwner(owner);
}

IVrnLayoutManager* CVrnContainer::GetColumnLinkOwner() { return m_layout ? m_layout->GetColumnLinkOwner() : nullptr; }

void CVrnContainer::SetRowLinkOwner(IVrnLayoutManager* owner) {
  if (m_layout) m_layout->SetRowLinkOwner(owner);
}

IVrnLayoutManager* CVrnContainer::GetRowLinkOwner() { return m_layout ? m_layout->GetRowLinkOwner() : nullptr; }

void CVrnContainer::MeasureLayout() { ResetMeasure(); }

// Without a layout the three answers read as finished: not invalid, measured and arranged, so a
// caller checking them is not held up by this container.
bool CVrnContainer::IsLayoutInvalid() { return m_layout && m_layout->IsInvalid(); }
bool CVrnContainer::IsLayoutMeasured() { return !m_layout || m_layout->IsMeasured(); }
bool CVrnContainer::IsLayoutArranged() { return !m_layout || m_layout->IsArranged(); }

void CVrnContainer::ResetMeasure() {
  if (!m_layout) {
    CVrnWindow::ResetMeasure();
    return;
  }
  // The settings reach the layout here, just before Measure, because the setters only store them.
  // Measuring without this step would use the values of the previous pass.
  m_layout->SetInsetSides(static_cast<DWORD>(m_cellSpacingMask));
  m_layout->SetInset(m_cellSpacing);
  m_layout->SetMargin(m_border);
  m_layout->SetSpacingSides(static_cast<DWORD>(m_gapMask));
  m_layout->SetSpacing(m_gap);
  m_layout->SetLayoutHidden(m_layoutHidden);
  m_layout->Measure();
  const SIZE total = m_layout->ComputePositions();
  SIZE measured{0, 0};
  // m_sizeToContent is 1 for the width, 2 for the height and 3 for both; the preferred size is the
  // lower limit either way. Content of 200 x 80 with mode 1 and a preferred 50 x 100 gives 200 x
  // 100: the content's width and the preferred height.
  if (m_sizeToContent == 1 || m_sizeToContent == 3) measured.cx = total.cx;
  if (m_sizeToContent == 2 || m_sizeToContent == 3) measured.cy = total.cy;
  m_measured = SIZE{std::max<LONG>(measured.cx, m_preferredWidth), std::max<LONG>(measured.cy, m_preferredHeight)};
  m_flags &= ~kFlagMeasureStale;
}

void CVrnContainer::SetItemRect(const RECT& rect, UINT flags) {
  // The container's own window is placed first, because Arrange reads the client rectangle that
  // results.
  CVrnWindow::SetItemRect(rect, flags);
  Arrange(flags);
}

HWND CVrnContainer::SetFocus() {
  // The default child goes before the layout's choice; with neither, nothing is focused and the
  // answer is null.
  if (m_defaultChild) return m_defaultChild->SetFocus();
  return m_layout ? m_layout->FocusFirstItem() : nullptr;
}

int CVrnContainer::Invalidate(bool children) {
  const int result = CVrnWindow::Invalidate(children);
  if (children)
    for (IVrnWindow* child : m_children) child->Invalidate(true);
  return result;
}

bool CVrnContainer::IsContainer() { return true; }

// The null answer is how LinkColumnAxis and LinkRowAxis come to refuse a container without a
// layout as follower.
IVrnLayoutManager* CVrnContainer::GetLayoutManager() { return m_layout ? this : nullptr; }

// Names cross this interface as UTF-8 and are held as wide strings. An id not listed here goes on
// to the window base, as in the other three accessors.
bool CVrnContainer::GetStringProperty(int id, std::string& value) {
  switch (id) {
    case 65: value = WideToUtf8(m_columnLinkName); return true;
    case 66: value = WideToUtf8(m_rowLinkName); return true;
    default: return CVrnWindow::GetStringProperty(id, value);
  }
}

// The ids must agree with kProperties: a new entry there needs a case in both the getter and the
// setter of its type. Entry 60, listed as 'b', travels as an integer of 0 or 1.
bool CVrnContainer::GetIntProperty(int id, std::int32_t& value) {
  switch (id) {
    case 13: value = m_border; return true;
    case 60: value = m_layoutHidden ? 1 : 0; return true;
    case 63: value = m_cellSpacingMask; return true;
    case 64: value = m_cellSpacing; return true;
    case 21: value = m_gapMask; return true;
    case 20: value = m_gap; return true;
    default: return CVrnWindow::GetIntProperty(id, value);
  }
}

bool CVrnContainer::SetStringProperty(int id, const std::string& value) {
  switch (id) {
    case 65: SetColumnLinkName(Utf8ToWide(value)); return true;
    case 66: SetRowLinkName(Utf8ToWide(value)); return true;
    default: return CVrnWindow::SetStringProperty(id, value);
  }
}

// Setting a property stores the value and starts no layout, so a caller can set several and lay
// out once.
bool CVrnContainer::SetIntProperty(int id, std::int32_t value) {
  switch (id) {
    case 13: SetBorder(value); return true;
    case 60: SetLayoutHidden(value != 0); return true;
    case 63: SetCellSpacingMask(value); return true;
    case 64: SetCellSpacing(value); return true;
    case 21: SetGapMask(value); return true;
    case 20: SetGap(value); return true;
    default: return CVrnWindow::SetIntProperty(id, value);
  }
}

void CVrnContainer::GetPropertyList(std::vector<VrnPropertyEntry>& list) {
  CVrnWindow::GetPropertyList(list);
  list.insert(list.end(), std::begin(kProperties), std::end(kProperties));
}

void CVrnContainer::SetEnabled(bool enabled) {
  CVrnWindow::SetEnabled(enabled);
  for (IVrnWindow* child : m_children)
    if (m_enableStatics || !dynamic_cast<CVrnStatic*>(child)) child->SetEnabled(enabled);
}

// The qualified call avoids this class's own AdoptChild, which appends to m_children; InsertChild
// would otherwise list the child twice.
void CVrnContainer::TakeChild(IVrnWindow* child) { CVrnWindow::AdoptChild(child); }

// Gives the layout the item before the child's window is made. While the container has no window,
// none is made for the child either; OnAttach does it later.
void CVrnContainer::Place(IVrnWindow* child) {
  if (m_layout) m_layout->AddItem(ItemOf(child));
  if (HWND hwnd = GetHwnd()) child->Create(hwnd);
}

int CVrnContainer::AddChild(IVrnWindow* child) {
  if (!child) return -1;
  AdoptChild(child);  // it leaves any former place, also one in this container, and comes last
  // Read after the adoption, which may have shortened the list first: adding A again to A, B, C
  // gives B, C, A and the index 2.
  const int index = static_cast<int>(m_children.size()) - 1;
  Place(child);
  return index;
}

int CVrnContainer::InsertChild(int index, IVrnWindow* child) {
  if (!child) return -1;
  TakeChild(child);  // a child of this container leaves its old place first
  const int count = static_cast<int>(m_children.size());
  // Clamped against the list as it is after the child has left it: moving A to 3 in A, B, C finds
  // only B and C, so A goes in at 2. A negative index means the front.
  const int at = std::clamp(index, 0, count);
  m_children.insert(m_children.begin() + at, child);
  Place(child);
  return at;
}

// Takes the child out without deleting it; the object is still used after ReleaseChild to find its
// layout item. A null child or one of another container is ignored. Clearing m_defaultChild keeps
// SetFocus from going to a child that has left.
void CVrnContainer::RemoveChild(IVrnWindow* child) {
  int index = 0;
  if (!FindChild(child, index)) return;
  child->Destroy();
  ReleaseChild(child);
  if (m_layout) m_layout->RemoveItem(ItemOf(child));
  if (m_defaultChild == child) m_defaultChild = nullptr;
}

// Detaches the children but, unlike the destructor, does not delete them. The layout is emptied
// first, so it holds no item of a child whose window is being destroyed.
void CVrnContainer::RemoveAllChildren() {
  if (m_layout) m_layout->RemoveAll();
  for (IVrnWindow* child : m_children) {
    child->Destroy();
    child->SetParent(nullptr);
  }
  m_children.clear();
  m_defaultChild = nullptr;
}

int CVrnContainer::GetChildCount() { return static_cast<int>(m_children.size()); }

// Writes index only when the child is found, so a caller's starting value survives a failure.
bool CVrnContainer::FindChild(IVrnWindow* child, int& index) {
  if (!child) return false;
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  index = static_cast<int>(it - m_children.begin());
  return true;
}

IVrnWindow* CVrnContainer::GetChild(int index) {
  if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
  return m_children[static_cast<std::size_t>(index)];
}

int CVrnContainer::GetRowCount() { return m_layout ? m_layout->GetRowCount() : 0; }
int CVrnContainer::GetColumnCount() { return m_layout ? m_layout->GetColumnCount() : 0; }

IVrnWindow* CVrnContainer::GetCellWindow(int column, int row) {
  // The layout takes the row before the column, the reverse of this method's parameters.
  IVrnLayoutableItem* item = m_layout ? m_layout->GetItemAt(row, column) : nullptr;
  return item ? item->GetWindow() : nullptr;
}

namespace {
// The cells' rectangle moved inward by the four spacings.
RECT Inside(const RECT& cells, const RECT& insets) {
  // Cells of (10, 10, 110, 40) with insets of 4 at the sides and 2 above and below give (14, 12,
  // 106, 38).
  return RECT{cells.left + insets.left, cells.top + insets.top, cells.right - insets.right,
              cells.bottom - insets.bottom};
}
}  // namespace

bool CVrnContainer::GetCellRect(int column, int row, RECT& rect) {
  RECT cells{}, insets{};
  // One cell is asked for as a range whose first and last column, and first and last row, are the
  // same. On failure rect keeps its old contents.
  if (!m_layout || !m_layout->GetCellRect(column, column, row, row, &cells, &insets)) return false;
  rect = Inside(cells, insets);
  return true;
}

bool CVrnContainer::GetChildRect(IVrnWindow* child, RECT& rect) {
  int index = 0;
  RECT cells{}, insets{};
  if (!m_layout || !FindChild(child, index) || !m_layout->GetItemCellRect(ItemOf(child), &cells, &insets))
    return false;
  rect = Inside(cells, insets);
  return true;
}

// A null argument stands for a neighbour: in A, B, C the pair (B, null) swaps B and C, and (null,
// B) swaps A and B. For (C, null) b becomes 3 and for (null, A) a becomes -1; both are out of
// range, so nothing moves, nor does it with two nulls.
void CVrnContainer::SwapChildren(IVrnWindow* first, IVrnWindow* second) {
  const int count = static_cast<int>(m_children.size());
  int a = -1, b = -1;
  if (first && !FindChild(first, a)) return;
  if (second && !FindChild(second, b)) return;
  if (first && !second) b = a + 1;        // its next sibling; none after the last child
  else if (!first && second) a = b - 1;  // its previous sibling; none before the first child
  if (a < 0 || b < 0 || a >= count || b >= count) return;
  std::swap(m_children[static_cast<std::size_t>(a)], m_children[static_cast<std::size_t>(b)]);
}

// Records the link on both sides: the follower learns its owner, and this layout keeps the
// follower. Linking a container to itself is refused, as it would become its own owner.
void CVrnContainer::LinkColumnAxis(IVrnWindow* other) {
  IVrnLayoutManager* follower = other ? other->GetLayoutManager() : nullptr;
  if (!m_layout || !follower || follower == this) return;
  follower->SetColumnLinkOwner(this);
  m_layout->AddColumnLink(follower);
}

void CVrnContainer::LinkRowAxis(IVrnWindow* other) {
  IVrnLayoutManager* follower = other ? other->GetLayoutManager() : nullptr;
  if (!m_layout || !follower || follower == this) return;
  follower->SetRowLinkOwner(this);
  m_layout->AddRowLink(follower);
}

void CVrnContainer::AssignLayoutRoots(int interval, int depth) {
  // The interval goes down unchanged, while the depth grows by one for each level of nesting.
  for (IVrnWindow* child : m_children) child->AssignLayoutRoots(interval, depth + 1);
}

void CVrnContainer::AdoptChild(IVrnWindow* child) {
  if (!child) return;
  TakeChild(child);
  m_children.push_back(child);
}

void CVrnContainer::ReleaseChild(IVrnWindow* child) {
  CVrnWindow::ReleaseChild(child);
  auto it = std::find(m_children.begin(), m_children.end(), child);
  // The child may already be missing from the list, as while the destructor runs, and erasing
  // end() would be undefined.
  if (it != m_children.end()) m_children.erase(it);
}

void CVrnContainer::OnAttach(HWND hwnd) {
  // A child's creation may add or remove children: walk by index over what is there.
  for (std::size_t i = 0; i < m_children.size(); ++i) m_children[i]->Create(hwnd);
}

// The children's windows go but the objects stay listed, so a later OnAttach can create the
// windows again.
void CVrnContainer::OnDetach() {
  for (std::size_t i = 0; i < m_children.size(); ++i) m_children[i]->Destroy();
}

void CVrnContainer::OnCreated() {
  CVrnWindow::OnCreated();
  MarkRadioGroupStart();
}

// Marks the first radio button among the direct children and stops. In a dialog WS_GROUP starts a
// new group, so arrow keys and automatic unchecking do not reach back to the controls before it.
void CVrnContainer::MarkRadioGroupStart() {
  for (IVrnWindow* child : m_children)
    if (auto* radio = dynamic_cast<CVrnRadioButton*>(child)) {
      radio->SetStyle(radio->GetStyle() | WS_GROUP);
      return;
    }
}

// The order matters: Arrange works from what ResetMeasure had the layout compute, and the settings
// stored by the setters take effect on the way.
void CVrnContainer::Relayout() {
  InvalidateLayout();
  ResetMeasure();
  Arrange(0);
}

void CVrnContainer::SetBorder(int border) { m_border = border; }
void CVrnContainer::SetCellSpacing(int spacing) { m_cellSpacing = spacing; }
void CVrnContainer::SetCellSpacingMask(int mask) { m_cellSpacingMask = mask; }
void CVrnContainer::SetGap(int gap) { m_gap = gap; }
void CVrnContainer::SetGapMask(int mask) { m_gapMask = mask; }
// The link names are only stored; LinkColumnAxis and LinkRowAxis make the links from windows, not
// from names.
void CVrnContainer::SetColumnLinkName(const std::wstring& name) { m_columnLinkName = name; }
void CVrnContainer::SetRowLinkName(const std::wstring& name) { m_rowLinkName = name; }
void CVrnContainer::SetLayoutHidden(bool layoutHidden) { m_layoutHidden = layoutHidden; }
void CVrnContainer::SetSizeToContent(int which) { m_sizeToContent = which; }
void CVrnContainer::SetDeferredLayout(bool deferred) { m_deferredLayout = deferred; }
void CVrnContainer::SetEnableStatics(bool enable) { m_enableStatics = enable; }

void CVrnContainer::Arrange(UINT flags) {
  if (!m_layout) return;
  RECT client{};
  if (!GetClientRect(&client)) client = RECT{};
  // kItemRectNoMove concerns the container's own placing in SetItemRect; it is removed here so
  // that the children still get their positions.
  m_layout->Arrange(client, flags & ~kItemRectNoMove);
}

void CVrnContainer::RequestLayout() {
  if (IVrnWindow* parent = GetParent(); parent && parent->IsContainer()) return;  // the parent places it
  if (m_flags & kFlagCreating) return;  // the owner lays the tree out once it is made
  // Posting lets the caller finish a series of changes before the layout runs. Without a window
  // nothing is posted and the request has no effect.
  if (m_deferredLayout) {
    if (HWND hwnd = GetHwnd()) ::PostMessageW(hwnd, WM_VRN_LAYOUT, 0, 0);
    return;
  }
  Relayout();
}
