/*
 * Keeps several pages in one rectangle and switches between them. m_curSel is the index of the
 * selected page and m_shown the page made visible last; the two can differ. Selecting, inserting
 * and adding the first page all go through SetCurSel, which shows the new page before it hides the
 * old one. Without a window only the index is kept, and OnAttach later makes that page visible.
 */
#include "common/ui/controls/switch_panel.h"

#include <algorithm>

void CVrnSwitchPanel::SetEnabled(bool enabled) {
  CVrnPanelBase::SetEnabled(enabled);
  for (IVrnWindow* page : m_children) page->SetEnabled(enabled);
}

int CVrnSwitchPanel::AddChild(IVrnWindow* page) {
  if (!page) return -1;
  page->SetVisible(false);
  const int index = CVrnPanelBase::AddChild(page);
  if (GetChildCount() == 1) SetCurSel(index);
  return index;
}

int CVrnSwitchPanel::InsertChild(int index, IVrnWindow* page) {
  if (!page) return -1;
  page->SetVisible(false);
  IVrnWindow* current = GetCurrentChild();
  const int at = CVrnPanelBase::InsertChild(index, page);
  // With pages A and B and B current at 1, an insertion at 0 moves B to 2; SelectChild finds it
  // there and m_curSel goes from 1 to 2.
  if (current && current != page)
    SelectChild(current);
  else
    SetCurSel(at);
  return at;
}

void CVrnSwitchPanel::RemoveChild(IVrnWindow* page) {
  int i = 0;
  if (!FindChild(page, i)) return;
  const int c = m_curSel;
  // Indices still count the page that is going. Removing page 0 while 2 is current leaves m_curSel
  // at 1. Removing page 0 while it is current shows page 1 and keeps m_curSel at 0, that page's
  // index after the base removal.
  if (i < c) {
    m_curSel = c - 1;
  } else if (i == c && c >= 1) {
    ShowPage(c - 1);
    HidePage(c);
    m_curSel = c - 1;
  } else if (i == c && GetChildCount() < 2) {
    HidePage(0);
    m_curSel = -1;
  } else if (i == c) {
    ShowPage(1);
    HidePage(0);
  }
  if (m_shown == page) m_shown = nullptr;
  CVrnPanelBase::RemoveChild(page);
  SetDefaultChild(GetCurrentChild());
}

void CVrnSwitchPanel::RemoveAllChildren() {
  HidePage(m_curSel);
  CVrnPanelBase::RemoveAllChildren();
  m_curSel = -1;
  m_shown = nullptr;
}

void CVrnSwitchPanel::OnAttach(HWND hwnd) {
  CVrnPanelBase::OnAttach(hwnd);
  ShowPageWindow(m_curSel);
}

void CVrnSwitchPanel::OnDetach() {
  HidePage(m_curSel);
  // The page on view may not be the current one. m_curSel is kept, so a new window shows the same
  // page again.
  if (m_shown) m_shown->SetVisible(false);
  m_shown = nullptr;
  CVrnPanelBase::OnDetach();
}

void CVrnSwitchPanel::Arrange(UINT flags) {
  RECT page{};
  if (!GetClientRect(&page)) page = RECT{};
  for (IVrnWindow* child : m_children)
    if (IVrnLayoutableItem* item = child->GetLayoutableItem()) item->SetItemRect(page, flags & ~kItemRectNoMove);
}

void CVrnSwitchPanel::InvalidateLayout() {
  for (IVrnWindow* child : m_children)
    if (IVrnLayoutableItem* item = child->GetLayoutableItem()) item->InvalidateLayout();
}

void CVrnSwitchPanel::ResetMeasure() {
  // The preferred size is the lower bound. With a preferred size of 0, a border of 2 and pages of
  // 100x50 and 80x90, the result is 104x94.
  SIZE measured{m_preferredWidth, m_preferredHeight};
  for (IVrnWindow* child : m_children) {
    IVrnLayoutableItem* item = child->GetLayoutableItem();
    if (!item) continue;
    item->ResetMeasure();
    SIZE size{};
    item->GetMeasuredSize(&size);
    measured.cx = std::max<LONG>(measured.cx, size.cx + 2 * m_border);
    measured.cy = std::max<LONG>(measured.cy, size.cy + 2 * m_border);
  }
  m_measured = measured;
  m_flags &= ~kFlagMeasureStale;
}

bool CVrnSwitchPanel::GetClientRect(RECT* rect) {
  if (!CVrnPanelBase::GetClientRect(rect)) return false;
  *rect = RECT{rect->left + m_border, rect->top + m_border, rect->right - m_border, rect->bottom - m_border};
  return true;
}

void CVrnSwitchPanel::ShowPageWindow(int index) {
  IVrnWindow* page = GetChild(index);
  if (!m_hWnd || !page) return;
  page->SetVisible(true);
  Shown(page);
}

void CVrnSwitchPanel::ShowPage(int index) {
  IVrnWindow* page = GetChild(index);
  if (!m_hWnd || !page) return;
  // Layout comes before SetVisible, so that a hidden page appears in its final place.
  if (IVrnLayoutableItem* item = page->GetLayoutableItem()) {
    item->InvalidateLayout();
    item->ResetMeasure();
    RECT rect{};
    if (!GetClientRect(&rect)) rect = RECT{};
    item->SetItemRect(rect, 0);
  }
  page->SetVisible(true);
  Shown(page);
}

void CVrnSwitchPanel::Shown(IVrnWindow* page) {
  if (m_shown && m_shown != page) m_shown->SetVisible(false);
  m_shown = page;
}

void CVrnSwitchPanel::SetCurSel(int index) {
  if (index < 0 || index >= GetChildCount()) {
    m_curSel = -1;
  } else if (index == m_curSel) {
    // Selecting the current page again still redoes its layout and brings it back if it was
    // hidden.
    ShowPage(index);
  } else {
    ShowPage(index);
    HidePage(m_curSel);
    m_curSel = index;
  }
  SetDefaultChild(GetCurrentChild());
}

bool CVrnSwitchPanel::SelectChild(IVrnWindow* page) {
  int index = 0;
  if (!FindChild(page, index)) return false;
  SetCurSel(index);
  return true;
}

IVrnWindow* CVrnSwitchPanel::GetCurrentChild() { return GetChild(m_curSel); }

void CVrnSwitchPanel::HidePage(int index) {
  IVrnWindow* page = GetChild(index);
  if (!page) return;
  page->SetVisible(false);
  if (m_shown == page) m_shown = nullptr;
}
