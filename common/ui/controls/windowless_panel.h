// A container without a window of its own: it groups controls into a sub-grid
// of its parent's layout. Its children are child windows of the nearest
// windowed ancestor, placed in that ancestor's client coordinates inside the
// rectangle the panel was given. It paints nothing and receives no messages:
// its children's notifications go to the ancestor. UI thread only.
#pragma once

#include "common/ui/controls/container.h"

class CVrnWindowlessPanel : public CVrnContainer {
 public:
  CVrnWindowlessPanel();

  // The nearest windowed ancestor's window; null without a parent.
  HWND GetHwnd() override;
  // Its own stored state, then every child's (there is no window whose hiding would hide them).
  void SetVisible(bool visible) override;
  // Creates nothing: the children's windows go into the parent window, whose handle is the answer.
  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  // The rectangle it was given.
  bool GetClientRect(RECT* rect) override;
  // Keeps the rectangle and arranges the children inside it.
  void SetItemRect(const RECT& rect, UINT flags) override;

  const RECT& GetItemRect() const { return m_itemRect; }

 private:
  RECT m_itemRect{0, 0, 0, 0};  // in the nearest windowed ancestor's client coordinates
};
