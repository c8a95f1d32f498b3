// The menu objects: a process-wide table from handle to items.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/base/last_error.h"
#include "platform/ui/menu.h"
#include "platform/ui/menu_internal.h"

using plat::ui::detail::MenuItemData;

namespace {

// Keeps menus as lists of items in one process-wide table, from which a handle gets its menu.
// Submenus are stored as handles, not pointers, so a handle held by an item is looked up again on
// each descent and may no longer name a menu. Public calls take the table's mutex, find the item
// by position or command id, and then read or change it in place. The mutex isn't recursive:
// helpers that are passed the table expect it held, and a pointer or index they return holds only
// until it is released.
struct Menu {
  bool popup = false;
  std::vector<MenuItemData> items;
};

struct Table {
  std::mutex m;
  std::unordered_map<std::uintptr_t, Menu> menus;
  // Handles are never handed out twice, and lie far above any command id so
  // that a popup item's id (its handle, as by-command lookups see it) meets none.
  std::uintptr_t next = 0x10000000;
};

Table& Menus() {
  static Table* table = new Table;  // outlives static destructors that still free menus
  return *table;
}

std::uintptr_t Key(HMENU menu) { return reinterpret_cast<std::uintptr_t>(menu); }

// The menu under the held lock, or null with ERROR_INVALID_MENU_HANDLE.
Menu* Find(Table& t, HMENU menu) {
  auto it = t.menus.find(Key(menu));
  if (it == t.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// A found item as its menu plus an index; a null menu means nothing was found. The pointer and
// index go stale once the lock is released or the item list changes.
struct Where {
  Menu* menu = nullptr;
  std::size_t index = 0;
  HMENU handle = nullptr;  // the menu holding the item
};

// The item with the command id, the menu's own items before each submenu's, depth first.
Where FindCommand(Table& t, HMENU handle, Menu& menu, UINT id, int depth) {
  // The depth limit ends the search even if the handles form a cycle, which would otherwise
  // recurse without end.
  if (depth > 64) return {};
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    MenuItemData& item = menu.items[i];
    // A submenu is searched at its place in the list, so an id inside it wins over the same id on
    // a later item of this menu: in [submenu{5}, 5] the nested 5 is found. The item that opens a
    // submenu never matches by its own id, and a submenu handle no longer in the table is passed
    // over.
    if (item.sub) {
      auto sub = t.menus.find(Key(item.sub));
      if (sub != t.menus.end())
        if (Where w = FindCommand(t, item.sub, sub->second, id, depth + 1); w.menu) return w;
    } else if (item.id == id && !(item.type & MFT_SEPARATOR)) {
      return {&menu, i, handle};
    }
  }
  return {};
}

// The item addressed by position or command id; with ERROR_MENU_ITEM_NOT_FOUND when there is none.
Where Locate(Table& t, HMENU handle, UINT item, bool byPosition) {
  Menu* menu = Find(t, handle);
  // Find has already set the error for a bad handle, so it isn't overwritten with the item error.
  if (!menu) return {};
  Where w;
  if (byPosition) {
    // A position addresses this menu's own items only; unlike a command id, it never descends into
    // submenus.
    if (item < menu->items.size()) w = {menu, item, handle};
  } else {
    w = FindCommand(t, handle, *menu, item, 0);
  }
  if (!w.menu) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
  return w;
}

// Whether target is menu or lies anywhere below it.
bool Contains(Table& t, HMENU menu, HMENU target, int depth) {
  // A menu counts as containing itself, which is what refuses adding a menu as its own submenu.
  if (menu == target) return true;
  if (depth > 64) return true;  // treat a tree this deep as a cycle
  auto it = t.menus.find(Key(menu));
  if (it == t.menus.end()) return false;
  for (const MenuItemData& item : it->second.items)
    if (item.sub && Contains(t, item.sub, target, depth + 1)) return true;
  return false;
}

// An item from the flags of AppendMenu, InsertMenu and ModifyMenu; false for a
// submenu that is no menu or would contain its own parent.
bool MakeItem(Table& t, HMENU parent, UINT flags, UINT_PTR newItem, const wchar_t* content, MenuItemData* out) {
  MenuItemData item;
  item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  // The kinds are tested in a fixed order: separator, owner-drawn, bitmap, then text. Content is
  // read as a string only in the last case; before that it is a plain value that may not point to
  // characters at all.
  if (flags & MF_SEPARATOR) {
    item.type = MFT_SEPARATOR;
  } else if (flags & MF_OWNERDRAW) {
    item.type = MFT_OWNERDRAW;
    item.data = reinterpret_cast<ULONG_PTR>(content);
  } else if (flags & MF_BITMAP) {
    item.type = MFT_BITMAP;
    item.bitmap = reinterpret_cast<HBITMAP>(const_cast<wchar_t*>(content));
  } else if (content) {
    item.text = content;
  }
  if (flags & MF_POPUP) {
    HMENU sub = reinterpret_cast<HMENU>(newItem);
    if (!t.menus.count(Key(sub))) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return false;
    }
    // The question is asked from the submenu downwards: if the parent can be reached from it,
    // linking the two would close a loop.
    if (Contains(t, sub, parent, 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    item.sub = sub;
  }
  // With MF_POPUP this is the submenu's handle cut to a UINT. GetMenuItemInfoW answers it for
  // MIIM_ID, while GetMenuItemID answers -1 for such an item.
  item.id = static_cast<UINT>(newItem);
  *out = std::move(item);
  return true;
}

HMENU Create(bool popup) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  std::uintptr_t key = t.next++;
  t.menus[key].popup = popup;
  return reinterpret_cast<HMENU>(key);
}

void DestroyLocked(Table& t, HMENU menu, int depth) {
  auto it = t.menus.find(Key(menu));
  if (it == t.menus.end() || depth > 64) return;
  // The items are moved out and the entry erased before descending, since erasing ends the entry's
  // life. It also means that a submenu reached twice is gone the second time and is simply
  // skipped.
  std::vector<MenuItemData> items = std::move(it->second.items);
  t.menus.erase(it);
  for (const MenuItemData& item : items)
    if (item.sub) DestroyLocked(t, item.sub, depth + 1);
}

// The state bits of EnableMenuItem (mask 3) or CheckMenuItem (MF_CHECKED).
DWORD SwapState(HMENU menu, UINT item, UINT flags, UINT mask) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Where w = Locate(t, menu, item, (flags & MF_BYPOSITION) != 0);
  if (!w.menu) return static_cast<DWORD>(-1);
  UINT& state = w.menu->items[w.index].state;
  DWORD before = state & mask;
  // Only bits under the mask change, so MF_BYPOSITION in flags never reaches the state. With state
  // 0x9 (checked, grayed), mask 0x3 and flags 0, the answer is 0x1 and the state becomes 0x8.
  state = (state & ~mask) | (flags & mask);
  return before;
}

void CopyText(const std::wstring& text, MENUITEMINFOW* info) {
  if (info->dwTypeData && info->cch > 0) {
    // One place is kept for the terminator: a five-character text with cch 4 copies three
    // characters, and cch comes back as 3. Without a buffer, cch becomes the full length, 5.
    std::size_t n = std::min<std::size_t>(text.size(), info->cch - 1);
    std::copy_n(text.data(), n, info->dwTypeData);
    info->dwTypeData[n] = L'\0';
    info->cch = static_cast<UINT>(n);
  } else {
    info->cch = static_cast<UINT>(text.size());
  }
}

bool GoodInfo(const MENUITEMINFOW* info) {
  // A larger cbSize is accepted too; only the fields known here are used.
  if (info && info->cbSize >= sizeof(MENUITEMINFOW)) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

HMENU CreateMenu() { return Create(false); }
HMENU CreatePopupMenu() { return Create(true); }

BOOL DestroyMenu(HMENU menu) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  if (!Find(t, menu)) return FALSE;
  DestroyLocked(t, menu, 0);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  // Looks in the table directly rather than through Find, so asking about a handle that is no menu
  // leaves the last error alone.
  return t.menus.count(Key(menu)) ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR newItem, const wchar_t* item) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Menu* m = Find(t, menu);
  MenuItemData made;
  // The Menu pointer stays good across MakeItem, which only reads the table.
  if (!m || !MakeItem(t, menu, flags, newItem, item, &made)) return FALSE;
  m->items.push_back(std::move(made));
  return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR newItem, const wchar_t* item) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Menu* m = Find(t, menu);
  MenuItemData made;
  if (!m || !MakeItem(t, menu, flags, newItem, item, &made)) return FALSE;
  if (flags & MF_BYPOSITION) {
    // A position past the end is clamped: 10 in a menu of three items inserts at 3, which appends.
    std::size_t at = std::min<std::size_t>(position, m->items.size());
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(made));
    return TRUE;
  }
  Where w = FindCommand(t, menu, *m, position, 0);
  if (!w.menu) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // MakeItem checked against the menu passed in, but the command may sit in a nested one. If A
  // holds B and B holds command 5, inserting B before 5 through A passes the first check and is
  // refused here, as B would hold itself.
  if (made.sub && Contains(t, made.sub, w.handle, 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  w.menu->items.insert(w.menu->items.begin() + static_cast<std::ptrdiff_t>(w.index), std::move(made));
  return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR newItem, const wchar_t* item) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Where w = Locate(t, menu, position, (flags & MF_BYPOSITION) != 0);
  MenuItemData made;
  // The parent given is the menu that really holds the item, not the one passed in, so the loop
  // check is right for items found in submenus. The new item replaces the old one whole, and on
  // failure the old one stays as it was.
  if (!w.menu || !MakeItem(t, w.handle, flags, newItem, item, &made)) return FALSE;
  w.menu->items[w.index] = std::move(made);
  return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Where w = Locate(t, menu, position, (flags & MF_BYPOSITION) != 0);
  if (!w.menu) return FALSE;
  w.menu->items.erase(w.menu->items.begin() + static_cast<std::ptrdiff_t>(w.index));
  return TRUE;
}

DWORD EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  return SwapState(menu, item, enable, MF_GRAYED | MF_DISABLED);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) { return SwapState(menu, item, check, MF_CHECKED); }

int GetMenuItemCount(HMENU menu) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Menu* m = Find(t, menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  // A negative position answers null without a lookup, leaving the last error as it was. Null also
  // comes back for an item that has no submenu.
  Where w = position < 0 ? Where{} : Locate(t, menu, static_cast<UINT>(position), true);
  return w.menu ? w.menu->items[w.index].sub : nullptr;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Where w = position < 0 ? Where{} : Locate(t, menu, static_cast<UINT>(position), true);
  if (!w.menu || w.menu->items[w.index].sub) return static_cast<UINT>(-1);
  return w.menu->items[w.index].id;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  if (!GoodInfo(info)) return FALSE;
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Where w = Locate(t, menu, item, byPosition != FALSE);
  if (!w.menu) return FALSE;
  const MenuItemData& it = w.menu->items[w.index];
  const UINT mask = info->fMask;
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it.type;
  if (mask & MIIM_STATE) info->fState = it.state;
  if (mask & MIIM_ID) info->wID = it.id;
  if (mask & MIIM_SUBMENU) info->hSubMenu = it.sub;
  if (mask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it.checked;
    info->hbmpUnchecked = it.unchecked;
  }
  if (mask & MIIM_DATA) info->dwItemData = it.data;
  if (mask & MIIM_BITMAP) info->hbmpItem = it.bitmap;
  // MIIM_STRING gives the text for whatever kind of item; MIIM_TYPE gives it only for string
  // items, leaving dwTypeData and cch untouched for the others.
  if ((mask & MIIM_STRING) || ((mask & MIIM_TYPE) && !(it.type & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW))))
    CopyText(it.text, info);
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  if (!GoodInfo(info)) return FALSE;
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  Where w = Locate(t, menu, item, byPosition != FALSE);
  if (!w.menu) return FALSE;
  const UINT mask = info->fMask;
  // The submenu is checked before any field is written, so a refused call leaves the item
  // unchanged. A null submenu needs no check and just detaches the current one, which stays in the
  // table.
  if ((mask & MIIM_SUBMENU) && info->hSubMenu) {
    if (!t.menus.count(Key(info->hSubMenu))) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    if (Contains(t, info->hSubMenu, w.handle, 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  MenuItemData& it = w.menu->items[w.index];
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) it.type = info->fType;
  // The new type decides here, not the item's earlier one. A null text is stored as an empty
  // string, since a wstring can't be assigned from null.
  if ((mask & MIIM_TYPE) && !(info->fType & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)))
    it.text = info->dwTypeData ? info->dwTypeData : L"";
  if (mask & MIIM_STRING) it.text = info->dwTypeData ? info->dwTypeData : L"";
  if (mask & MIIM_STATE) it.state = info->fState;
  if (mask & MIIM_ID) it.id = info->wID;
  if (mask & MIIM_SUBMENU) it.sub = info->hSubMenu;
  if (mask & MIIM_CHECKMARKS) {
    it.checked = info->hbmpChecked;
    it.unchecked = info->hbmpUnchecked;
  }
  if (mask & MIIM_DATA) it.data = info->dwItemData;
  if (mask & MIIM_BITMAP) it.bitmap = info->hbmpItem;
  return TRUE;
}

int GetMenuStringW(HMENU menu, UINT item, wchar_t* text, int count, UINT flags) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = count > 0 ? text : nullptr;
  info.cch = count > 0 ? static_cast<UINT>(count) : 0;
  // GetMenuItemInfoW takes the lock itself, so it must not be held here. With count 0 or less no
  // buffer is passed, and the result is the full length.
  if (!GetMenuItemInfoW(menu, item, (flags & MF_BYPOSITION) != 0, &info)) return 0;
  return static_cast<int>(info.cch);
}

namespace plat::ui {

std::size_t MenuLiveCount() {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  return t.menus.size();
}

namespace detail {

// Hands out a copy of the items, so the caller can walk them without the lock while other threads
// change the menu; later changes don't show in it. For an unknown handle the output is left
// untouched and no last error is set.
bool MenuItems(HMENU menu, std::vector<MenuItemData>* items) {
  Table& t = Menus();
  std::lock_guard<std::mutex> lock(t.m);
  auto it = t.menus.find(Key(menu));
  if (it == t.menus.end()) return false;
  *items = it->second.items;
  return true;
}

}  // namespace detail
}  // namespace plat::ui
