// The command bar as far as popup menus need it: it tracks a native menu for
// its callers, owned by a hidden window of its own, and loads the items'
// images (none yet).
#pragma once

#include "common/ui/core/command_handlers.h"
#include "platform/ui/menu.h"

class CVrnPopupMenu;

class CVrnCommandBar {
 public:
  CVrnCommandBar() = default;
  CVrnCommandBar(const CVrnCommandBar&) = delete;
  CVrnCommandBar& operator=(const CVrnCommandBar&) = delete;
  virtual ~CVrnCommandBar();

  // Prepares the images of the popup's items before it is shown.
  virtual void UpdateImages(CVrnPopupMenu* popup);
  // 0 for a handle that is no menu; else TrackPopupMenuEx's result, the bar's own window the owner.
  virtual int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params);

  // The hidden owner of the menus it tracks (made on first need).
  HWND GetOwnerWindow();

 private:
  HWND m_owner = nullptr;
};
