// What the menu loop reads of the menu objects.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/menu.h"

namespace plat::ui::detail {

struct MenuItemData {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU sub = nullptr;
  std::wstring text;
  ULONG_PTR data = 0;
  HBITMAP checked = nullptr;
  HBITMAP unchecked = nullptr;
  HBITMAP bitmap = nullptr;
  friend bool operator==(const MenuItemData&, const MenuItemData&) = default;
};

// A copy of the menu's items; false when the handle is no menu.
bool MenuItems(HMENU menu, std::vector<MenuItemData>* items);

}  // namespace plat::ui::detail
