/*
 * Shows a tree of labelled values in a scrolling two-column list, with an optional description
 * pane below. Painting doubles as layout: it walks the expanded rows, records where each one lies
 * and links it into the visible list, which hit testing and keyboard movement then read. Toggling
 * or removing a row empties that list, so a paint must follow before rows can be found again. The
 * tree holds focus, scroll offset and splitter position; the list window handles the input and
 * reports through SendTreeNotify, where a non-zero answer can refuse an action.
 */
#include "common/ui/views/property_grid.h"

#include <unistd.h>

#include <algorithm>

#include "common/app/string_res.h"
#include "common/ui/core/gradient.h"
#include "platform/comctl/button.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/control_codes.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace {

constexpr int kMinRowHeight = 22;
constexpr int kButtonColumn = 9;
constexpr int kChildIndent = 22;
constexpr int kLabelInset = 5;
// The splitter keeps this distance from both edges of the tree's window.
constexpr int kSplitMargin = 16;
// Pixels on each side of the splitter that still count as a hit: 3 makes a grab zone 7 pixels
// wide.
constexpr int kDividerSlop = 3;
constexpr int kLineStep = 21;
constexpr int kListId = 100;

// Selects an object into a device context for a scope.
class CSelect {
 public:
  // A null object selects nothing, and the destructor then restores nothing. A pen made for the
  // scope may be deleted only after it closes, because GDI does not delete a pen that is still
  // selected.
  CSelect(HDC dc, HGDIOBJ object) : m_dc(dc), m_old(object ? ::SelectObject(dc, object) : nullptr) {}
  ~CSelect() {
    if (m_old) ::SelectObject(m_dc, m_old);
  }
  CSelect(const CSelect&) = delete;
  CSelect& operator=(const CSelect&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

// A window device context of the list with the tree's font, for measuring rows outside a painting.
class CMeasureDC {
 public:
  // Before the list window exists the tree's own window serves; if that is null too, GetDC gives
  // the screen's device context, so rows can still be measured.
  explicit CMeasureDC(CPropTree& tree) : m_window(tree.GetListWindow() ? tree.GetListWindow() : tree.m_hWnd) {
    m_dc = ::GetDC(m_window);
    if (m_dc && tree.GetFont()) m_old = ::SelectObject(m_dc, tree.GetFont());
  }
  ~CMeasureDC() {
    if (!m_dc) return;
    if (m_old) ::SelectObject(m_dc, m_old);
    ::ReleaseDC(m_window, m_dc);
  }
  CMeasureDC(const CMeasureDC&) = delete;
  CMeasureDC& operator=(const CMeasureDC&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HWND m_window;
  HDC m_dc = nullptr;
  HGDIOBJ m_old = nullptr;
};

// Invalidates the whole client area unless it is already pending: adding many rows invalidates once.
void InvalidateWhole(HWND hwnd) {
  RECT pending{}, client{};
  if (::GetUpdateRect(hwnd, &pending, FALSE) && ::GetClientRect(hwnd, &client) && pending.left <= client.left &&
      pending.top <= client.top && pending.right >= client.right && pending.bottom >= client.bottom)
    return;
  ::InvalidateRect(hwnd, nullptr, FALSE);
}

// The edges are half open: rows at 0 to 22 and 22 to 44 only touch and do not intersect.
bool Intersects(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Pre-order from start; false as soon as the visitor says stop.
template <class Visit>
bool Walk(CPropTreeItem* start, Visit&& visit) {
  if (!start) return true;
  if (!visit(start)) return false;
  // The sibling link is read after the child has been visited, so a visitor must not unlink or
  // delete the item it is given. The recursion goes as deep as the tree.
  for (CPropTreeItem* c = start->GetFirstChild(); c; c = c->GetNextSibling())
    if (!Walk(c, visit)) return false;
  return true;
}

}  // namespace

// ---- free drawing functions

void DrawExpandGlyph(HDC dc, int left, int top, bool expanded, COLORREF color) {
  // LineTo stops short of its end point, so the minus covers offsets 2 to 6, centred on 4 in the
  // nine-pixel box.
  HPEN pen = ::CreatePen(PS_SOLID, 1, color);
  {
    CSelect p(dc, pen);
    CSelect b(dc, ::GetStockObject(HOLLOW_BRUSH));
    ::Rectangle(dc, left, top, left + 9, top + 9);
    ::MoveToEx(dc, left + 2, top + 4, nullptr);
    ::LineTo(dc, left + 7, top + 4);
    if (!expanded) {
      ::MoveToEx(dc, left + 4, top + 2, nullptr);
      ::LineTo(dc, left + 4, top + 7);
    }
  }
  ::DeleteObject(pen);
}

void DrawDottedLine(HDC dc, int x, int y, int length) {
  const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
  // Sets every second pixel: a length of 5 sets x, x + 2 and x + 4, and a length of zero or less
  // sets none.
  for (int left = length; left > 0; left -= 2, x += 2) ::SetPixel(dc, x, y, shadow);
}

// ---- items

bool CPropTreeItem::IsTopLevel() const { return m_owner && m_parent == m_owner->GetRootItem(); }

void CPropTreeItem::InvalidateOwner() {
  if (m_owner && m_owner->m_hWnd) InvalidateWhole(m_owner->m_hWnd);
}

// Changes the bit without invalidating anything. Walks over many items, such as SelectSubtree, use
// it and invalidate once at the end; the public setters add the invalidation themselves.
void CPropTreeItem::SetFlag(DWORD flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }

void CPropTreeItem::SetReadOnly(bool on) {
  SetFlag(kReadOnly, on);
  InvalidateOwner();
}
void CPropTreeItem::SetMarked(bool on) {
  SetFlag(kMarked, on);
  InvalidateOwner();
}
void CPropTreeItem::SetExpanded(bool on) {
  SetFlag(kExpanded, on);
  InvalidateOwner();
}
void CPropTreeItem::SetSelected(bool on) {
  SetFlag(kSelected, on);
  InvalidateOwner();
}
void CPropTreeItem::SetTextColor(COLORREF c) {
  m_textColor = c;
  InvalidateOwner();
}
void CPropTreeItem::SetBackColor(COLORREF c) {
  m_backColor = c;
  InvalidateOwner();
}
void CPropTreeItem::SetValueTextColor(COLORREF c) {
  m_valueTextColor = c;
  InvalidateOwner();
}
void CPropTreeItem::SetCollapsible(bool on) {
  if (m_collapsible == on) return;
  m_collapsible = on;
  InvalidateOwner();
}

// The item's own colour wins, then the owner's category or item colour depending on the level, and
// a system colour for an item outside a tree. The value text falls back to this result in turn.
COLORREF CPropTreeItem::GetEffectiveTextColor() const {
  if (m_textColor != kPropNoColor) return m_textColor;
  if (!m_owner) return ::GetSysColor(COLOR_BTNTEXT);
  return IsTopLevel() ? m_owner->CategoryText() : m_owner->ItemText();
}
COLORREF CPropTreeItem::GetEffectiveBackColor() const {
  if (m_backColor != kPropNoColor) return m_backColor;
  if (!m_owner) return ::GetSysColor(COLOR_WINDOW);
  return IsTopLevel() ? m_owner->CategoryBack() : m_owner->ItemBack();
}
COLORREF CPropTreeItem::GetEffectiveValueTextColor() const {
  return m_valueTextColor != kPropNoColor ? m_valueTextColor : GetEffectiveTextColor();
}

// Expects document coordinates, so the caller adds the scroll offset first. An item without
// children has an empty button rectangle and is not hit, even if it is collapsible.
bool CPropTreeItem::HitButton(POINT document) const {
  return m_collapsible && document.x >= m_buttonRect.left && document.x < m_buttonRect.right &&
         document.y >= m_buttonRect.top && document.y < m_buttonRect.bottom;
}

int CPropTreeItem::GetHeight(HDC dc) {
  if (!m_owner || !dc) return kMinRowHeight;
  // A font height of 16 gives 17 and so the minimum of 22; a font height of 25 gives 26.
  return std::max(kMinRowHeight, m_owner->FontHeight(dc) + 1);
}

// Has to add up the same rows that PaintRow paints, or the scroll range would not match the
// document.
int CPropTreeItem::GetSubtreeHeight(HDC dc) {
  int h = GetHeight(dc);
  if (IsExpanded())
    for (CPropTreeItem* c = m_firstChild; c; c = c->m_nextSibling) h += c->GetSubtreeHeight(dc);
  return h;
}

void CPropTreeItem::Activate() {
  m_active = true;
  // Clearing the mark arms Commit for this round of editing.
  m_committed = false;
  OnActivate();
}

void CPropTreeItem::Commit(bool force) {
  m_active = false;
  if (m_committed) return;
  // The mark is set before OnCommit runs, so a second Commit raised from inside it returns at
  // once. If CanCommit refuses and nothing forces it, the mark is cleared again and a later
  // attempt can succeed.
  m_committed = true;
  if (CanCommit() || force) {
    OnCommit();
    if (m_owner) {
      m_owner->SendTreeNotify(PTN_ITEMCHANGED, this);
      // The refresh follows the notification, so OnRefresh runs on the state the handler leaves.
      // It covers this item and its descendants.
      m_owner->RefreshItems(this);
    }
  } else {
    m_committed = false;
  }
}

// x and y are document coordinates; rowTop is the same row in the window: y 100 with a scroll
// offset of 40 paints at 60. The result is the height of the row plus its expanded descendants,
// which the caller adds to find where the next sibling starts.
int CPropTreeItem::PaintRow(HDC dc, const RECT& rc, int x, int y) {
  CPropTree* tree = m_owner;
  const int h = GetHeight(dc);
  const bool top = IsTopLevel();
  const int b = m_collapsible ? kButtonColumn : 0;
  const int split = tree ? tree->GetSplitX() : 0;
  const int rowTop = y - (tree ? tree->GetScrollY() : 0);
  const RECT label{x + b, rowTop, top ? rc.right : split, rowTop + h};
  // The location stays in document coordinates, while m_valueRect below is in window coordinates
  // and is therefore renewed by the paint that follows a scroll.
  m_location = POINT{x, y};
  m_valueRect = top ? RECT{0, 0, 0, 0} : RECT{split + kLabelInset, rowTop, rc.right, rowTop + h - 1};
  // Appending the row before its children gives the list top-to-bottom order, on which the arrow
  // keys and the early stop in ItemAtPoint depend.
  if (tree) tree->AppendVisible(this);

  // Rows outside the painted band are recorded like the others; drawing them would only be clipped away.
  const RECT band{rc.left, rowTop, rc.right, rowTop + h};
  RECT clip{};
  // In OnPaint the target is a memory bitmap whose clip does not reflect the window's update
  // region, so the box saved in m_paintBox decides. Any other device context is asked for its own
  // clip.
  const bool draws = tree && tree->m_painting ? Intersects(band, tree->m_paintBox)
                                              : ::GetClipBox(dc, &clip) != ERROR && Intersects(band, clip);
  if (draws && top) FillSolidRect(dc, band, GetEffectiveBackColor());
  if (m_collapsible && m_firstChild) {
    // Kept in document coordinates for HitButton, while the glyph is drawn at the same place less
    // the scroll offset. A row of 22 puts the button 6 pixels below its top.
    const int bt = y + h / 2 - 5;
    m_buttonRect = RECT{3, bt, 11, bt + 8};
    if (draws) DrawExpandGlyph(dc, 3, rowTop + h / 2 - 5, IsExpanded(), GetEffectiveTextColor());
  } else {
    m_buttonRect = RECT{0, 0, 0, 0};
  }
  if (draws) {
    const int saved = ::SaveDC(dc);
    // A label is cut off at the splitter; a top-level row has no value column and may use the full
    // width.
    if (!top) ::IntersectClipRect(dc, label.left, label.top, label.right, label.bottom);
    if (!m_label.empty() && tree) {
      CSelect font(dc, top ? tree->GetBoldFont() : tree->GetFont());
      const bool enabled = !tree->m_hWnd || ::IsWindowEnabled(tree->m_hWnd);
      ::SetTextColor(dc, enabled ? GetEffectiveTextColor() : ::GetSysColor(COLOR_GRAYTEXT));
      ::SetBkMode(dc, TRANSPARENT);
      RECT text{label.left + kLabelInset, label.top, label.right, label.bottom};
      ::DrawTextW(dc, m_label.c_str(), static_cast<int>(m_label.size()), &text,
                  DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
      if (tree->GetFocusItem() == this) {
        CSelect pen(dc, tree->GetFocusPen());
        CSelect brush(dc, ::GetStockObject(HOLLOW_BRUSH));
        ::Rectangle(dc, b + 1 + 2, label.top + 2, label.right - 2, label.bottom - 2);
      }
      // Centres the measured text by its height: a row of 22 and a text of 16 give a shift of 3.
      const int shift = ((label.bottom - label.top) - (text.bottom - text.top)) / 2;
      text.top += shift;
      text.bottom += shift;
      ::DrawTextW(dc, m_label.c_str(), static_cast<int>(m_label.size()), &text, DT_SINGLELINE | DT_VCENTER);
    }
    ::RestoreDC(dc, saved);
    // The dotted line takes the last pixel line of the row, which is why the value rectangle ends
    // one pixel above the row's bottom.
    DrawDottedLine(dc, b, rowTop + h - 1, rc.right - b + 1);
    if (!top) {
      // A shadow line with a highlight line beside it makes the splitter look engraved. It is
      // drawn row by row because top-level rows have none.
      for (auto [dx, color] : {std::pair{0, COLOR_BTNSHADOW}, std::pair{1, COLOR_BTNHIGHLIGHT}}) {
        HPEN pen = ::CreatePen(PS_SOLID, 1, ::GetSysColor(color));
        {
          CSelect p(dc, pen);
          ::MoveToEx(dc, split + dx, label.top, nullptr);
          ::LineTo(dc, split + dx, label.bottom);
        }
        ::DeleteObject(pen);
      }
      const int valueSaved = ::SaveDC(dc);
      ::IntersectClipRect(dc, m_valueRect.left, m_valueRect.top, m_valueRect.right, m_valueRect.bottom);
      // Only a colour set on the item itself is filled in; otherwise the item background that
      // OnPaint laid down shows through.
      if (m_backColor != kPropNoColor) FillSolidRect(dc, m_valueRect, m_backColor);
      PaintValue(dc, m_valueRect);
      ::RestoreDC(dc, valueSaved);
    }
  }
  int painted = h;
  if (m_firstChild && IsExpanded()) {
    // Children of a top-level row are not indented, and each deeper level adds 22: the first three
    // levels start at 0, 0 and 22.
    const int childX = top ? x : x + kChildIndent;
    for (CPropTreeItem* c = m_firstChild; c; c = c->m_nextSibling) painted += c->PaintRow(dc, rc, childX, y + painted);
  }
  return painted;
}

// ---- the tree

CPropTree::CPropTree(CVrnPropertyGrid* grid)
    : m_grid(grid),
      m_root(new CPropTreeItem()),
      m_categoryBack(::GetSysColor(COLOR_3DLIGHT)),
      m_categoryText(::GetSysColor(COLOR_3DDKSHADOW)),
      m_itemBack(::GetSysColor(COLOR_WINDOW)),
      m_itemText(::GetSysColor(COLOR_BTNTEXT)) {
  // The root is not painted, but GetSubtreeHeight descends only into expanded items: without the
  // flag the document would seem one row high.
  m_root->SetFlag(CPropTreeItem::kExpanded, true);
  const LOGBRUSH brush{BS_SOLID, m_categoryText, 0};
  m_focusPen = ::ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &brush, 0, nullptr);
}

CPropTree::~CPropTree() {
  // The window goes first, while the items and fonts still exist, because messages sent during its
  // destruction can still reach them.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  EmptyVisibleList();
  m_focus = nullptr;
  DestroySubtree(m_root);
  m_root = nullptr;
  // Items whose removal was vetoed below a removed parent hang on no other list, so the walk from
  // the root does not reach them.
  for (CPropTreeItem* kept : m_detached) DestroySubtree(kept);
  m_detached.clear();
  if (m_font) ::DeleteObject(m_font);
  if (m_boldFont) ::DeleteObject(m_boldFont);
  if (m_focusPen) ::DeleteObject(m_focusPen);
}

int CPropTree::FontHeight(HDC dc) {
  // A negative height means not measured yet. A failed measurement returns 0 without being cached,
  // so the next call tries again, and GetHeight's minimum covers the gap.
  if (m_measuredHeight >= 0 && m_measuredFont == m_font) return m_measuredHeight;
  CSelect font(dc, m_font);
  TEXTMETRICW tm{};
  if (!::GetTextMetricsW(dc, &tm)) return 0;
  m_measuredFont = m_font;
  m_measuredHeight = static_cast<int>(tm.tmHeight);
  return m_measuredHeight;
}

void CPropTree::DestroySubtree(CPropTreeItem* item) {
  // Iterative: a deep chain must not exhaust the stack.
  std::vector<CPropTreeItem*> pending{item};
  while (!pending.empty()) {
    CPropTreeItem* i = pending.back();
    pending.pop_back();
    if (!i) continue;
    // The children are queued before their parent is freed, since the links to them lie in it.
    for (CPropTreeItem* c = i->m_firstChild; c; c = c->m_nextSibling) pending.push_back(c);
    delete i;
  }
}

// Appends the item as the last child; a null parent means the root. The tree frees items with
// delete, so the item must come from new, and it must not be in a tree already: its links are
// overwritten, not undone.
CPropTreeItem* CPropTree::AddItem(CPropTreeItem* item, CPropTreeItem* parent) {
  if (!item) return nullptr;
  if (!parent) parent = m_root;
  if (parent->m_lastChild)
    parent->m_lastChild->m_nextSibling = item;
  else
    parent->m_firstChild = item;
  parent->m_lastChild = item;
  item->m_nextSibling = nullptr;
  item->m_parent = parent;
  item->m_owner = this;
  item->m_id = m_nextId++;
  // Sent once the links, owner and id are set, so a handler can already use the item as part of
  // the tree.
  SendTreeNotify(PTN_INSERTITEM, item);
  Repaint();
  return item;
}

// Clears each row's link as well as both ends, so a row that is later hidden or removed cannot
// lead back into an old list.
void CPropTree::EmptyVisibleList() {
  for (CPropTreeItem* v = m_firstVisible; v;) {
    CPropTreeItem* next = v->m_nextVisible;
    v->m_nextVisible = nullptr;
    v = next;
  }
  m_firstVisible = m_lastVisible = nullptr;
}

void CPropTree::AppendVisible(CPropTreeItem* item) {
  item->m_nextVisible = nullptr;
  if (m_lastVisible)
    m_lastVisible->m_nextVisible = item;
  else
    m_firstVisible = item;
  m_lastVisible = item;
}

void CPropTree::RemoveItem(CPropTreeItem* item) {
  RemoveSubtree(item);
  Repaint();
}

// One repaint for the whole removal, by the caller: a repaint per row (two invalidations and the scroll
// bar marked) cost more than unlinking and freeing it.
void CPropTree::RemoveSubtree(CPropTreeItem* item) {
  // A non-zero answer keeps the item and everything below it, since its descendants are then not
  // even asked. Null and the root skip the question for themselves, but their children are still
  // asked one by one.
  if (item && item != m_root && SendTreeNotify(PTN_DELETEITEM, item) != 0) return;
  // Done before anything is freed, because the visible list holds plain pointers to items.
  EmptyVisibleList();
  if (!item) item = m_root;
  for (CPropTreeItem* c = item->m_firstChild; c;) {
    // Read before the call, which may free c.
    CPropTreeItem* next = c->m_nextSibling;
    RemoveSubtree(c);
    c = next;
  }
  // The root keeps what a veto kept; below it, a kept child loses its parent and moves to the detached
  // list, out of every walk.
  if (item == m_root) return;
  for (CPropTreeItem* kept = item->m_firstChild; kept;) {
    CPropTreeItem* next = kept->m_nextSibling;
    kept->m_parent = nullptr;
    kept->m_nextSibling = nullptr;
    m_detached.push_back(kept);
    // The focus may be the kept child itself or lie anywhere below it, so its chain of parents is
    // climbed. Left alone, it would point to a row that no paint can show.
    for (CPropTreeItem* up = m_focus; up; up = up->m_parent)
      if (up == kept) {
        m_focus = nullptr;
        break;
      }
    kept = next;
  }
  item->m_firstChild = item->m_lastChild = nullptr;
  if (CPropTreeItem* parent = item->m_parent) {
    CPropTreeItem* before = nullptr;
    // link is the address of the pointer that leads to the item, either the parent's first child
    // or a sibling's next, so one assignment unlinks both cases. before trails one step behind and
    // becomes the last child if the item was last, or null if it was the only one.
    CPropTreeItem** link = &parent->m_firstChild;
    while (*link && *link != item) {
      before = *link;
      link = &(*link)->m_nextSibling;
    }
    if (*link) {
      *link = item->m_nextSibling;
      if (parent->m_lastChild == item) parent->m_lastChild = before;
    }
  }
  item->m_parent = item->m_nextSibling = nullptr;
  if (m_focus == item) SetFocusItem(nullptr);
  std::erase(m_detached, item);  // a detached item removed by hand is freed once
  delete item;
}

void CPropTree::RemoveAllItems() {
  for (CPropTreeItem* c = m_root->m_firstChild; c;) {
    CPropTreeItem* next = c->m_nextSibling;
    RemoveSubtree(c);
    c = next;
  }
  Repaint();
  // Items added from now on are numbered from 1 again.
  m_nextId = 1;
}

// Leaves the selected flags alone and sends no notification; MoveFocus and FocusRow add both.
// Without a window it only stores the pointer.
void CPropTree::SetFocusItem(CPropTreeItem* item) {
  m_focus = item;
  if (!m_hWnd) return;
  EnsureItemVisible(item);
  InvalidateWhole(m_hWnd);
  // The tree clips its children: the pane shows the new focus only when told.
  if (m_info.m_hWnd) InvalidateWhole(m_info.m_hWnd);
}

// Callers pass the old focus because SetFocusItem overwrites it. The notification goes out only
// for a real change, so Home on the first row stays silent.
void CPropTree::MoveFocus(CPropTreeItem* next, CPropTreeItem* old) {
  SetFocusItem(next);
  SelectSubtree(nullptr, false);
  if (next) next->SetSelected(true);
  if (next != old) SendTreeNotify(PTN_SELCHANGE, next);
}

CPropTreeItem* CPropTree::MoveFocusFirst() {
  MoveFocus(m_firstVisible, m_focus);
  return m_focus;
}

CPropTreeItem* CPropTree::MoveFocusLast() {
  if (CPropTreeItem* last = GetLastVisibleRow()) MoveFocus(last, m_focus);
  return m_focus;
}

CPropTreeItem* CPropTree::MoveFocusUp() {
  CPropTreeItem* old = m_focus;
  // With no focus, Up enters the list from its end.
  if (!old) {
    if (CPropTreeItem* last = GetLastVisibleRow()) MoveFocus(last, old);
    return m_focus;
  }
  CPropTreeItem* before = nullptr;
  // The rows are linked forwards only, so the predecessor is carried along from the head. On the
  // first row it is null and the focus stays put.
  for (CPropTreeItem* v = m_firstVisible; v; before = v, v = v->m_nextVisible)
    if (v == old) {
      if (before) MoveFocus(before, old);
      break;
    }
  return m_focus;
}

CPropTreeItem* CPropTree::MoveFocusDown() {
  CPropTreeItem* old = m_focus;
  // Only links of the current list are followed; a focus the list does not hold starts again at its head.
  CPropTreeItem* next = m_firstVisible;
  if (old)
    for (CPropTreeItem* v = m_firstVisible; v; v = v->m_nextVisible)
      if (v == old) {
        next = v->m_nextVisible;
        break;
      }
  if (next) MoveFocus(next, old);
  return m_focus;
}

bool CPropTree::ForEachItem(CPropTreeItem* start, ItemCallback callback, void* data) {
  if (!start || !callback) return false;
  // The root is passed over without a callback, since it is not an item of the caller's. The
  // result is false when the callback stopped the walk.
  return Walk(start, [&](CPropTreeItem* i) { return i == m_root || callback(this, i, data); });
}

CPropTreeItem* CPropTree::FindItemById(int id) {
  CPropTreeItem* found = nullptr;
  Walk(m_root, [&](CPropTreeItem* i) {
    if (i != m_root && i->m_id == id) found = i;
    return !found;
  });
  return found;
}

void CPropTree::SelectSubtree(CPropTreeItem* start, bool state) {
  Walk(start ? start : m_root, [&](CPropTreeItem* i) {
    if (i != m_root) i->SetFlag(CPropTreeItem::kSelected, state);
    return true;
  });
  if (m_hWnd) InvalidateWhole(m_hWnd);
}

void CPropTree::RefreshItems(CPropTreeItem* start) {
  Walk(start ? start : m_root, [](CPropTreeItem* i) {
    i->OnRefresh();
    return true;
  });
  Repaint();
}

void CPropTree::NotifyItemsMoved() {
  Walk(m_root, [](CPropTreeItem* i) {
    i->OnMove();
    return true;
  });
}

void CPropTree::Repaint() {
  if (!m_hWnd) return;
  InvalidateWhole(m_hWnd);
  if (m_list.m_hWnd) {
    // The scroll bar is only marked here and worked out at the next paint or scroll, so adding a
    // thousand rows measures the tree once, not a thousand times.
    m_list.MarkScrollBarStale();
    InvalidateWhole(m_list.m_hWnd);
  }
}

bool CPropTree::IsVisibleRow(const CPropTreeItem* item) const {
  for (CPropTreeItem* v = m_firstVisible; v; v = v->m_nextVisible)
    if (v == item) return true;
  return false;
}

CPropTreeItem* CPropTree::GetLastVisibleRow() const { return m_lastVisible; }

// Knows only the rows of the last paint. The point is in window coordinates: y 10 with a scroll
// offset of 44 becomes 54 and falls in the row at 44 to 66.
CPropTreeItem* CPropTree::ItemAtPoint(POINT p) {
  if (!m_firstVisible) return nullptr;
  CMeasureDC dc(*this);
  const int y = p.y + m_scrollY;
  for (CPropTreeItem* v = m_firstVisible; v; v = v->m_nextVisible) {
    const int top = v->m_location.y;
    if (top > y) break;  // the list runs down the document
    if (y < top + v->GetHeight(dc.Get())) return v;
  }
  return nullptr;
}

int CPropTree::HitTest(POINT p) {
  CPropTreeItem* row = ItemAtPoint(p);
  if (!row) return HTPT_NOWHERE;
  // The divider is tested before its neighbours: with the splitter at 100, x 97 to 103 is the
  // divider and 104 onwards the value. A top-level row has no divider but still reports HTPT_VALUE
  // on the right, so callers check the level as well.
  if (!row->IsTopLevel() && p.x >= m_splitX - kDividerSlop && p.x <= m_splitX + kDividerSlop) return HTPT_COLUMN;
  if (p.x > m_splitX + kDividerSlop) return HTPT_VALUE;
  if (row->m_collapsible && row->HitButton(POINT{p.x, p.y + m_scrollY})) return HTPT_EXPAND;
  return HTPT_LABEL;
}

void CPropTree::EnsureItemVisible(CPropTreeItem* item) {
  if (!item || !m_list.m_hWnd) return;
  // A row outside the visible list has no current position. Its ancestors are opened and both
  // windows painted at once, because painting is what records m_location.
  if (!IsVisibleRow(item)) {
    for (CPropTreeItem* up = item->m_parent; up && up != m_root; up = up->m_parent)
      up->SetFlag(CPropTreeItem::kExpanded, true);
    Repaint();
    ::UpdateWindow(m_hWnd);
    ::UpdateWindow(m_list.m_hWnd);
    if (!IsVisibleRow(item)) return;  // not painted (hidden window): no position to aim at
  }
  RECT client{};
  ::GetClientRect(m_list.m_hWnd, &client);
  const int H = client.bottom;
  int h = kMinRowHeight;
  {
    CMeasureDC dc(*this);
    h = item->GetHeight(dc.Get());
  }
  const int y = item->m_location.y;
  if (y >= m_scrollY && y < m_scrollY + H - h) return;
  // A row above the view goes to the top edge; one below is placed a row height above the bottom.
  // With a client height of 200, a row of 22 at 400 asks for 400 - 200 + 44 = 244 and appears at
  // 156 to 178, unless Scroll clamps the position.
  m_list.Scroll(SB_THUMBTRACK, y < m_scrollY ? y : y - H + 2 * h);
}

void CPropTree::SetSplitX(int x) {
  if (m_hWnd) {
    // In a window 300 wide the splitter stays between 16 and 284. With an empty client area the
    // upper limit is skipped, as it would push the splitter below zero, and before the window
    // exists the value is stored as given.
    x = std::max(x, kSplitMargin);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (client.right > client.left && client.bottom > client.top) x = std::min(x, client.right - kSplitMargin);
    InvalidateWhole(m_hWnd);
  }
  m_splitX = x;
}

void CPropTree::LayoutPanes(int width, int height) {
  if (!m_showInfo) {
    if (m_list.m_hWnd) ::MoveWindow(m_list.m_hWnd, 0, 0, width, height, TRUE);
    return;
  }
  if (m_list.m_hWnd) ::MoveWindow(m_list.m_hWnd, 0, 0, width, height - m_infoHeight, TRUE);
  if (m_info.m_hWnd) ::MoveWindow(m_info.m_hWnd, 0, height - m_infoHeight, width, m_infoHeight, TRUE);
}

void CPropTree::ShowDescriptionPane(bool on) {
  m_showInfo = on;
  if (!m_hWnd) return;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  LayoutPanes(client.right, client.bottom);
}

void CPropTree::SetInputDisabled(bool on) {
  m_inputDisabled = on;
  if (!m_hWnd) return;
  if (HWND parent = ::GetParent(m_hWnd)) ::EnableWindow(parent, on ? FALSE : TRUE);
}

bool CPropTree::HasKeyboardFocus() const {
  if (!m_hWnd) return false;
  HWND focus = ::GetFocus();
  return focus && (focus == m_hWnd || ::IsChild(m_hWnd, focus));
}

// Returns the parent's answer, or 0 when nothing was sent: no window, no parent, no PTS_NOTIFY
// style or a code outside the list below. Callers take 0 as consent, so a tree without a listener
// works freely.
LRESULT CPropTree::SendTreeNotify(UINT code, CPropTreeItem* item) {
  if (!m_hWnd) return 0;
  if (code == PTN_SELCHANGE) {
    // This event does not depend on the PTS_NOTIFY style; it fires whenever the tree has a window.
    CWin32Args args{m_grid, true, 0, 0, 0};
    m_grid->SelectionChanged.Fire(&args);
  }
  // The codes are negative numbers carried in an unsigned type, so the range tests need the signed
  // value.
  const int c = static_cast<int>(code);
  const bool sent = c == -1112 || (c >= -1110 && c <= -1105) || (c >= -1103 && c <= -1101);
  if (!sent || !(::GetWindowLongW(m_hWnd, GWL_STYLE) & PTS_NOTIFY)) return 0;
  HWND parent = ::GetParent(m_hWnd);
  if (!parent) return 0;
  NMPROPTREE record{};
  record.hdr.hwndFrom = m_hWnd;
  record.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd));
  record.hdr.code = code;
  record.item = item;
  return ::SendMessageW(parent, WM_NOTIFY, record.hdr.idFrom, reinterpret_cast<LPARAM>(&record));
}

void CPropTree::DropHiddenFocus() {
  if (!m_focus) return;
  for (CPropTreeItem* up = m_focus->m_parent; up && up != m_root; up = up->m_parent)
    if (!up->IsExpanded()) {
      // SetFocusItem does not touch the flag, so it is cleared here; otherwise the row would still
      // be selected when its ancestor is opened again.
      m_focus->SetFlag(CPropTreeItem::kSelected, false);
      SetFocusItem(nullptr);
      SendTreeNotify(PTN_SELCHANGE, nullptr);
      if (m_list.m_hWnd) InvalidateWhole(m_list.m_hWnd);
      return;
    }
}

LRESULT CPropTree::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // A position of 0 counts as not set, and the splitter starts in the middle.
  if (m_splitX == 0) m_splitX = client.right / 2;
  // Returning -1 from the creation message makes the window's creation fail, so the tree does not
  // go on without its list.
  if (!m_list.Create(m_hWnd, &client, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL,
                     0, kListId))
    return -1;
  m_list.SetOwner(this);
  if (m_showInfo) {
    const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    if (!InitCommonControlsEx(&init) ||
        !m_info.Create(m_hWnd, &client, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0))
      return -1;
    m_info.SetOwner(this);
  }
  return 0;
}

LRESULT CPropTree::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
  LayoutPanes(LOWORD(lParam), HIWORD(lParam));
  return 0;
}

LRESULT CPropTree::OnInvalidate(UINT, WPARAM, LPARAM, BOOL& handled) {
  InvalidateWhole(m_hWnd);
  handled = FALSE;
  return 0;
}

LRESULT CPropTree::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_list.m_hWnd) ::SetFocus(m_list.m_hWnd);
  return 0;
}

LRESULT CPropTree::OnSetFont(UINT, WPARAM wParam, LPARAM, BOOL&) {
  LOGFONTW lf{};
  // A null or unusable handle leaves the current fonts in place. Otherwise the tree makes its own
  // copies, one of them bold, so the sender keeps ownership of its font.
  if (!wParam || !::GetObjectW(reinterpret_cast<HGDIOBJ>(wParam), sizeof lf, &lf)) return 0;
  if (m_font) ::DeleteObject(m_font);
  if (m_boldFont) ::DeleteObject(m_boldFont);
  m_font = ::CreateFontIndirectW(&lf);
  lf.lfWeight = FW_BOLD;
  m_boldFont = ::CreateFontIndirectW(&lf);
  m_measuredHeight = -1;  // a new handle may reuse the old one's value
  Repaint();
  return 0;
}

// Drag calls pass from the list through the tree to the grid, which fires the events; entering
// arrives there as a drag over.
void CPropTree::OnDragEnter(CVrnDragDrop* drag) { m_grid->OnDragEnter(drag); }
void CPropTree::OnDragOver(CVrnDragDrop* drag) { m_grid->OnDragOver(drag); }
void CPropTree::OnDragLeave(CVrnDragDrop* drag) { m_grid->OnDragLeave(drag); }
void CPropTree::OnDrop(CVrnDragDrop* drag) { m_grid->OnDrop(drag); }

// ---- the row list

CPropTreeList::~CPropTreeList() {
  if (m_backBuffer) ::DeleteObject(m_backBuffer);
}

void CPropTreeList::ResizeBackBuffer(int width, int height) {
  // The bitmap is replaced when either side is too small, and then takes exactly the new size: 800
  // by 600 asked for 900 by 400 becomes 900 by 400. A smaller window goes on using the larger
  // bitmap.
  if (m_backBufferSize.cx >= width && m_backBufferSize.cy >= height) return;
  m_backBufferSize = SIZE{width, height};
  if (m_backBuffer) ::DeleteObject(m_backBuffer);
  HDC screen = ::GetDC(nullptr);
  m_backBuffer = ::CreateBitmap(width, height, static_cast<UINT>(::GetDeviceCaps(screen, PLANES)),
                                static_cast<UINT>(::GetDeviceCaps(screen, BITSPIXEL)), nullptr);
  ::ReleaseDC(nullptr, screen);
}

LRESULT CPropTreeList::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
  ResizeBackBuffer(LOWORD(lParam), HIWORD(lParam));
  if (!m_owner) return 0;
  UpdateScrollBar();
  InvalidateWhole(m_hWnd);
  ::UpdateWindow(m_hWnd);
  // Told only after the immediate paint, because that paint gives the items their new rectangles.
  m_owner->NotifyItemsMoved();
  return 0;
}

void CPropTreeList::UpdateScrollBar() {
  if (!m_owner) return;
  m_scrollStale = false;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const int page = client.bottom + 1;
  int total = 0;
  {
    CMeasureDC dc(*m_owner);
    // The sum includes a row for the root, which is not painted, so the document can scroll
    // slightly past its last row.
    total = m_owner->GetRootItem()->GetSubtreeHeight(dc.Get());
  }
  // When everything fits there is nothing to scroll, and an old offset would leave the first rows
  // out of reach.
  if (total < page) m_owner->m_scrollY = 0;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  si.nMin = 0;
  si.nMax = total;
  si.nPage = static_cast<UINT>(page);
  ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
  // Storing the same position again clamps it to the present width, which may have shrunk.
  m_owner->SetSplitX(m_owner->GetSplitX());
}

void CPropTreeList::Scroll(int code, int position) {
  if (!m_owner) return;
  ::SetFocus(m_hWnd);
  // The limits below come from the scroll bar, so a stale range has to be renewed before the new
  // position is clamped.
  if (m_scrollStale) UpdateScrollBar();
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const int page = client.bottom + 1;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE;
  ::GetScrollInfo(m_hWnd, SB_VERT, &si);
  int y = m_owner->m_scrollY;
  switch (code) {
    case SB_LINEUP: y -= kLineStep; break;
    case SB_LINEDOWN: y += kLineStep; break;
    case SB_PAGEUP: y -= page; break;
    case SB_PAGEDOWN: y += page; break;
    case SB_THUMBTRACK: y = position; break;
    // Other codes keep the position: at the end of a thumb drag, tracking has already brought it
    // there.
    default: break;
  }
  y = std::max(y, si.nMin);
  // With a total of 500 and a client height of 199 the page is 200 and the largest offset 300.
  y = std::min(y, si.nMax - page);  // the second clamp wins
  m_owner->m_scrollY = y;
  ::SetScrollPos(m_hWnd, SB_VERT, y, TRUE);
  InvalidateWhole(m_hWnd);
}

LRESULT CPropTreeList::OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&) {
  Scroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
  return 0;
}

LRESULT CPropTreeList::OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (m_scrollStale) UpdateScrollBar();
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE;
  ::GetScrollInfo(m_hWnd, SB_VERT, &si);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (m_owner && si.nMax - si.nMin >= client.bottom) {
    ::SetFocus(m_hWnd);
    // One line step per message, whatever the size of the wheel delta; only its sign counts, and a
    // negative one means down.
    Scroll(static_cast<short>(HIWORD(wParam)) < 0 ? SB_LINEDOWN : SB_LINEUP, 0);
  }
  return 1;
}

LRESULT CPropTreeList::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps;
  if (m_scrollStale) UpdateScrollBar();  // before painting: it may move the origin
  HDC paint = ::BeginPaint(m_hWnd, &ps);
  if (!paint) return 0;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Emptied here because the PaintRow calls below link every expanded row again.
  if (m_owner) m_owner->EmptyVisibleList();
  HDC mem = ::CreateCompatibleDC(paint);
  HGDIOBJ oldBitmap = m_backBuffer ? ::SelectObject(mem, m_backBuffer) : nullptr;
  {
    CSelect brush(mem, ::GetStockObject(DC_BRUSH));
    ::SetDCBrushColor(mem, m_owner ? m_owner->ItemBack() : ::GetSysColor(COLOR_WINDOW));
    ::PatBlt(mem, 0, 0, client.right, client.bottom, PATCOPY);
  }
  if (m_owner) {
    const RECT rc{client.left + 2, client.top + 2, client.right - 2, client.bottom - 2};
    const int saved = ::SaveDC(mem);
    ::IntersectClipRect(mem, rc.left, rc.top, rc.right, rc.bottom);
    RECT box{};
    ::GetClipBox(paint, &box);
    m_owner->m_painting = true;
    // The update region's box, cut to the area inside the border. Window and bitmap share one
    // origin, so the same coordinates serve for skipping rows and for the copy at the end.
    m_owner->m_paintBox = RECT{std::max(box.left, rc.left), std::max(box.top, rc.top), std::min(box.right, rc.right),
                               std::min(box.bottom, rc.bottom)};
    int y = 0;
    // All expanded rows are walked even for a small update, since hit testing needs the complete
    // list.
    for (CPropTreeItem* c = m_owner->GetRootItem()->GetFirstChild(); c; c = c->GetNextSibling())
      y += c->PaintRow(mem, rc, 0, y);
    m_owner->m_painting = false;
    ::RestoreDC(mem, saved);
  }
  RECT box{};
  ::GetClipBox(paint, &box);
  ::BitBlt(paint, box.left, box.top, box.right - box.left, box.bottom - box.top, mem, box.left, box.top, SRCCOPY);
  // The bitmap stays with the list for the next paint, so it is taken out before its device
  // context is deleted.
  if (oldBitmap) ::SelectObject(mem, oldBitmap);
  ::DeleteDC(mem);
  // A painting during a split drag puts the bar back where it painted, so that the next erase still matches.
  if (m_tracking) {
    RECT bar{m_trackX - 1, 0, m_trackX + 2, client.bottom};
    ::PatBlt(paint, bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top, PATINVERT);
  }
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CPropTreeList::OnSetCursor(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (!m_owner || LOWORD(lParam) != HTCLIENT) return 0;
  POINT at{};
  ::GetCursorPos(&at);
  ::ScreenToClient(m_hWnd, &at);
  // Anywhere but over the divider the message stays unhandled, and default processing sets the
  // usual cursor.
  if (m_owner->HitTest(at) != HTPT_COLUMN) return 0;
  static HCURSOR split = ::LoadCursorW(nullptr, IDC_VRN_COLSPLIT);
  ::SetCursor(split);
  handled = TRUE;
  return TRUE;
}

LRESULT CPropTreeList::OnSetFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (!m_owner) return 0;
  // Gives the keys a row to start from. A click into a tree without a focus row can therefore
  // report the first row before the clicked one, since OnLButtonDown sets the focus before it
  // handles the row.
  if (!m_owner->GetFocusItem()) m_owner->MoveFocusFirst();
  CWin32HWNDArgs args;
  args.sender = m_owner->GetGrid();
  args.other = reinterpret_cast<HWND>(wParam);
  m_owner->GetGrid()->OnSetFocus.Fire(&args);
  InvalidateWhole(m_hWnd);
  return 0;
}

LRESULT CPropTreeList::OnKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (!m_owner) return 0;
  CWin32HWNDArgs args;
  args.sender = m_owner->GetGrid();
  args.other = reinterpret_cast<HWND>(wParam);
  m_owner->GetGrid()->OnKillFocus.Fire(&args);
  InvalidateWhole(m_hWnd);
  return 0;
}

void CPropTreeList::RaiseMouse(vrn::CEvent<CWin32PosArgs>& event, LPARAM lParam) {
  POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  CWin32PosArgs args(m_owner->GetGrid(), at, 0);
  event.Fire(&args);
}

// Inverting the same pixels twice restores them, so each bar drawn must be erased by a second call
// with the same x.
void CPropTreeList::DrawTrackBar(int x) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  HDC dc = ::GetDC(m_hWnd);
  if (!dc) return;
  ::PatBlt(dc, x - 1, 0, 3, client.bottom, PATINVERT);
  ::ReleaseDC(m_hWnd, dc);
}

void CPropTreeList::FocusRow(CPropTreeItem* row) {
  // Read before SetFocusItem overwrites it, so that clicking the focused row again sends no
  // selection change.
  CPropTreeItem* old = m_owner->GetFocusItem();
  m_owner->SelectSubtree(nullptr, false);
  m_owner->SetFocusItem(row);
  if (row) row->SetSelected(true);
  InvalidateWhole(m_hWnd);
  if (row != old) m_owner->SendTreeNotify(PTN_SELCHANGE, row);
}

void CPropTreeList::Toggle(CPropTreeItem* row) {
  if (!row || !row->GetFirstChild() || m_owner->SendTreeNotify(PTN_ITEMEXPANDING, row) != 0) return;
  row->SetFlag(CPropTreeItem::kExpanded, !(row->GetFlags() & CPropTreeItem::kExpanded));
  // The old list still holds the rows being hidden. It is emptied, the range recalculated and the
  // window painted at once, so that the list is complete again before the next click or key asks
  // for a row.
  m_owner->EmptyVisibleList();
  UpdateScrollBar();
  InvalidateWhole(m_hWnd);
  ::UpdateWindow(m_hWnd);
  m_owner->DropHiddenFocus();
}

LRESULT CPropTreeList::OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (!m_owner || m_owner->IsInputDisabled()) return 0;
  RaiseMouse(m_owner->GetGrid()->OnLButtonDown, lParam);
  // Tested after the event, so a handler that disables the tree also stops the click.
  if (!::IsWindowEnabled(m_owner->m_hWnd)) return 0;
  ::SetFocus(m_hWnd);
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int hit = m_owner->HitTest(p);
  if (hit == HTPT_COLUMN) {
    if (m_owner->SendTreeNotify(PTN_COLUMNCLICK, nullptr) != 0) return 0;
    m_tracking = true;
    ::SetCapture(m_hWnd);
    // The first bar is drawn where the splitter stands; each later move erases at m_trackX before
    // drawing at the new place.
    m_trackX = m_owner->GetSplitX();
    DrawTrackBar(m_trackX);
    return 0;
  }
  CPropTreeItem* row = m_owner->ItemAtPoint(p);
  if (hit == HTPT_EXPAND) {
    Toggle(row);
    return 0;
  }
  if (!row) {
    m_owner->SelectSubtree(nullptr, false);
    m_owner->SetFocusItem(nullptr);
    m_owner->SendTreeNotify(PTN_SELCHANGE, nullptr);
    InvalidateWhole(m_hWnd);
    return 0;
  }
  FocusRow(row);
  // The parent is asked before the read-only test, so PTN_PROPCLICK reaches it for read-only rows
  // too. Only a row that passes every test starts editing.
  if (hit == HTPT_VALUE && !row->IsTopLevel() && m_owner->SendTreeNotify(PTN_PROPCLICK, row) == 0 &&
      !row->IsReadOnly())
    row->Activate();
  return 0;
}

LRESULT CPropTreeList::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  if (!m_tracking) {
    handled = FALSE;
    return 0;
  }
  DrawTrackBar(m_trackX);
  // With the mouse captured the pointer may leave the window, so x can be negative or beyond the
  // right edge; SetSplitX clamps it on release.
  m_trackX = GET_X_LPARAM(lParam);
  DrawTrackBar(m_trackX);
  return 0;
}

LRESULT CPropTreeList::OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (!m_owner) return 0;
  RaiseMouse(m_owner->GetGrid()->OnLButtonUp, lParam);
  if (!m_tracking) return 0;
  DrawTrackBar(m_trackX);
  // Cleared before the invalidation, or the next paint would draw the bar again with nothing left
  // to erase it.
  m_tracking = false;
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  m_owner->SetSplitX(GET_X_LPARAM(lParam));
  m_owner->NotifyItemsMoved();
  InvalidateWhole(m_hWnd);
  return 0;
}

LRESULT CPropTreeList::OnLButtonDblClk(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (!m_owner) return 0;
  RaiseMouse(m_owner->GetGrid()->OnLButtonDblClk, lParam);
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  CPropTreeItem* row = m_owner->ItemAtPoint(p);
  if (!row || !row->GetFirstChild()) return 0;
  const int hit = m_owner->HitTest(p);
  // A double click on a value does not toggle its row. The second press arrives here and not in
  // OnLButtonDown, so two quick presses on the glyph toggle twice and end where they began.
  if (hit == HTPT_COLUMN || (hit == HTPT_VALUE && !row->IsTopLevel())) return 0;
  if (hit != HTPT_EXPAND) FocusRow(row);
  Toggle(row);
  return 0;
}

LRESULT CPropTreeList::OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (!m_owner) return 0;
  if (!::IsWindowEnabled(m_owner->m_hWnd)) {
    handled = TRUE;
    return 0;
  }
  ::SetFocus(m_hWnd);
  POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(m_hWnd, &p);
  if (m_owner->HitTest(p) != HTPT_LABEL) return 0;
  CPropTreeItem* row = m_owner->ItemAtPoint(p);
  // Only the label of a row without children raises the event, which carries the row's pointer as
  // its LPARAM. Unless a handler marks it handled, default processing goes on.
  if (!row || row->GetFirstChild()) return 0;
  CWin32Args args{m_owner->GetGrid(), false, 0, reinterpret_cast<LPARAM>(row), 0};
  m_owner->GetGrid()->ItemContextMenu.Fire(&args);
  if (args.handled) handled = TRUE;
  return 0;
}

LRESULT CPropTreeList::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (!m_owner || m_owner->IsInputDisabled() || !::IsWindowEnabled(m_owner->m_hWnd)) return 0;
  CVrnPropertyGrid* grid = m_owner->GetGrid();
  if (grid->KeyDown.HasHandlers()) {
    CWin32Args args{grid, true, wParam, 0, 0};
    grid->KeyDown.Fire(&args);
    if (args.handled) return 0;
  }
  CPropTree& tree = *m_owner;
  // Read after the event, because a handler may have moved the focus.
  CPropTreeItem* focus = tree.GetFocusItem();
  auto up = [&] {
    if (tree.MoveFocusUp()) InvalidateWhole(m_hWnd);
  };
  auto down = [&] {
    if (tree.MoveFocusDown()) InvalidateWhole(m_hWnd);
  };
  switch (wParam) {
    case VK_TAB:
      if (::GetAsyncKeyState(VK_SHIFT) < 0)
        tree.MoveFocusUp();
      else
        tree.MoveFocusDown();
      InvalidateWhole(m_hWnd);
      break;
    case VK_RETURN:
      if (focus && !focus->IsTopLevel() && !focus->IsReadOnly()) focus->Activate();
      break;
    case VK_END:
      if (tree.MoveFocusLast()) InvalidateWhole(m_hWnd);
      break;
    case VK_HOME:
      if (tree.MoveFocusFirst()) InvalidateWhole(m_hWnd);
      break;
    case VK_LEFT:
    case VK_RIGHT: {
      if (!focus) break;
      const bool left = wParam == VK_LEFT;
      // Left closes an open row and Right opens a closed one. In every other case, a refusal
      // included, they act as Up and Down: Right on an open row moves to its first child. The
      // notification is sent before the other tests, so it also goes out for rows without
      // children.
      if (tree.SendTreeNotify(PTN_ITEMEXPANDING, focus) == 0 && focus->GetFirstChild() &&
          focus->IsExpanded() == left && focus->IsCollapsible()) {
        focus->SetFlag(CPropTreeItem::kExpanded, !left);
        tree.EmptyVisibleList();
        UpdateScrollBar();
        InvalidateWhole(m_hWnd);
        ::UpdateWindow(m_hWnd);
        tree.DropHiddenFocus();
      } else if (left) {
        up();
      } else {
        down();
      }
      break;
    }
    case VK_UP: up(); break;
    case VK_DOWN: down(); break;
    default: break;
  }
  return 0;
}

LRESULT CPropTreeList::OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (!m_owner || m_owner->IsInputDisabled() || !::IsWindowEnabled(m_owner->m_hWnd)) return 0;
  CWin32Args args{m_owner->GetGrid(), true, wParam, 0, 0};
  m_owner->GetGrid()->KeyUp.Fire(&args);
  return 0;
}

LRESULT CPropTreeList::OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL&) {
  LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
  if (!m_owner) return code;
  const CPropTreeItem* focus = m_owner->GetFocusItem();
  const bool shift = ::GetAsyncKeyState(VK_SHIFT) < 0;
  // Tab is claimed while there is a row to move to. On the last row, or the first with Shift, it
  // is left to the dialog, which goes on to the next control; an empty tree compares null with
  // null and lets Tab through as well.
  if (wParam == VK_RETURN ||
      (wParam == VK_TAB && (shift ? focus != m_owner->GetFirstVisibleRow() : focus != m_owner->GetLastVisibleRow())))
    code |= DLGC_WANTALLKEYS;
  return code;
}

void CPropTreeList::OnDragEnter(CVrnDragDrop* drag) {
  if (m_owner) m_owner->OnDragEnter(drag);
}
void CPropTreeList::OnDragOver(CVrnDragDrop* drag) {
  if (m_owner) m_owner->OnDragOver(drag);
}
void CPropTreeList::OnDragLeave(CVrnDragDrop* drag) {
  if (m_owner) m_owner->OnDragLeave(drag);
}
void CPropTreeList::OnDrop(CVrnDragDrop* drag) {
  if (m_owner) m_owner->OnDrop(drag);
}

// ---- the description pane

LRESULT CPropTreeInfo::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (!dc) return 0;
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  {
    CSelect brush(dc, ::GetSysColorBrush(COLOR_BTNFACE));
    ::PatBlt(dc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, PATCOPY);
  }
  ::DrawEdge(dc, &rc, BDR_SUNKENOUTER, BF_RECT);
  rc = RECT{rc.left + 4, rc.top + 4, rc.right - 4, rc.bottom - 4};
  if (m_owner) {
    const bool enabled = !m_owner->m_hWnd || ::IsWindowEnabled(m_owner->m_hWnd);
    ::SetTextColor(dc, ::GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    ::SetBkMode(dc, TRANSPARENT);
    const CPropTreeItem* focus = m_owner->GetFocusItem();
    const std::wstring title = focus ? focus->GetLabel() : LoadStringResource(IDS_PROPGRID_NOSEL_TITLE);
    const std::wstring text = focus ? focus->GetDescription() : LoadStringResource(IDS_PROPGRID_NOSEL_TEXT);
    // The first of the two drawing calls only measures: it shrinks the rectangle to the title, and
    // its bottom then tells where the description starts, whatever the font.
    RECT titleRect{rc.left, rc.top, rc.right, rc.bottom};
    {
      CSelect font(dc, m_owner->GetBoldFont());
      ::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &titleRect, DT_CALCRECT | DT_SINGLELINE);
      ::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &titleRect, DT_SINGLELINE);
    }
    RECT body{rc.left, titleRect.bottom, rc.right, rc.bottom};
    CSelect font(dc, m_owner->GetFont());
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &body, DT_WORDBREAK);
  }
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

// ---- the framework control

CVrnPropertyGrid::CVrnPropertyGrid() : m_tree(new CPropTree(this)) {
  SetPreferredWidth(120);
  SetPreferredHeight(200);
  SetTabStop(true);
  // Called before the window exists, so OnCreate does not create the pane at all.
  m_tree->ShowDescriptionPane(false);
}

CVrnPropertyGrid::~CVrnPropertyGrid() {
  // The tree object handles the messages of this window, so the window has to go before the tree
  // is deleted.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  delete m_tree;
  for (auto* e : {&SelectionChanged, &KeyDown, &KeyUp, &ItemContextMenu}) e->Clear();
  DragOver.Clear();
  Drop.Clear();
}

HWND CVrnPropertyGrid::CreateWindowHandle(HWND parent) {
  const RECT empty{0, 0, 0, 0};
  HWND h = m_tree->Create(parent, &empty, nullptr, GetStyle() | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, GetExStyle());
  if (!h) return nullptr;
  // The grid has no window of its own: it subclasses the tree's and shares the handle. If that
  // fails the window is destroyed, since the caller gets null and could not do it.
  if (!SubclassWindow(h)) {
    ::DestroyWindow(h);
    return nullptr;
  }
  return h;
}

bool CVrnPropertyGrid::TranslateAcceleratorUp(MSG* msg, bool walk) {
  if (msg && msg->message == WM_KEYDOWN) {
    if (msg->wParam == VK_TAB) return m_tabAccelerator && ImplBase::TranslateAcceleratorUp(msg, walk);
    // The range from VK_SPACE to VK_DOWN is contiguous and holds space, Page Up, Page Down, End,
    // Home and the arrows. Returning false leaves them and Enter to the list's own key handling.
    if (msg->wParam == VK_RETURN || (msg->wParam >= VK_SPACE && msg->wParam <= VK_DOWN)) return false;
  }
  return ImplBase::TranslateAcceleratorUp(msg, walk);
}

CPropTreeItem* CVrnPropertyGrid::FindItemByData(std::uint32_t value) {
  CPropTreeItem* root = m_tree->GetRootItem();
  CPropTreeItem* found = nullptr;
  Walk(root, [&](CPropTreeItem* i) {
    // The argument is widened to 64 bits, so user data above the 32-bit range does not match. The
    // first match in tree order wins, and collapsed rows are searched too.
    if (i != root && i->GetUserData() == static_cast<std::uint64_t>(value)) found = i;
    return !found;
  });
  return found;
}

LRESULT CVrnPropertyGrid::OnGridKey(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const bool down = message == WM_KEYDOWN;
  CWin32Args args{this, true, wParam, lParam, down ? 1 : 0};
  (down ? KeyDown : KeyUp).Fire(&args);
  const bool consumed = down ? args.result == 0 : args.result == 0;
  handled = consumed ? TRUE : FALSE;
  return 0;
}

void CVrnPropertyGrid::OnDragEnter(CVrnDragDrop* drag) { OnDragOver(drag); }
void CVrnPropertyGrid::OnDragOver(CVrnDragDrop* drag) {
  CPropGridDragArgs args{drag, false};
  DragOver.Fire(&args);
}
void CVrnPropertyGrid::OnDragLeave(CVrnDragDrop*) {}
void CVrnPropertyGrid::OnDrop(CVrnDragDrop* drag) {
  CPropGridDragArgs args{drag, false};
  Drop.Fire(&args);
}
