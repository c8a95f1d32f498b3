/*
 * Stands in for a window by answering with the parent's handle and a stored rectangle, which
 * SetItemRect records before arranging the children.
 */
#include "common/ui/controls/windowless_panel.h"

CVrnWindowlessPanel::CVrnWindowlessPanel() { m_layout = new CVrnLayout(); }

HWND CVrnWindowlessPanel::GetHwnd() {
  IVrnWindow* parent = GetParent();
  return parent ? parent->GetHwnd() : nullptr;
}

void CVrnWindowlessPanel::SetVisible(bool visible) {
  CVrnContainer::SetVisible(visible);
  for (std::size_t i = 0; i < m_children.size(); ++i) m_children[i]->SetVisible(visible);
}

HWND CVrnWindowlessPanel::CreateWindowHandle(HWND parent) { return parent; }
HWND CVrnWindowlessPanel::CreateAndInit(HWND parent) { return parent; }

bool CVrnWindowlessPanel::GetClientRect(RECT* rect) {
  if (rect) *rect = m_itemRect;
  return true;
}

void CVrnWindowlessPanel::SetItemRect(const RECT& rect, UINT flags) {
  m_itemRect = rect;
  // Children sit in the ancestor's coordinates, so they must follow even when the caller passes
  // kItemRectNoMove.
  Arrange(flags & ~kItemRectNoMove);
}
