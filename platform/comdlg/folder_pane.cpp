/*
 * Fills and drives a tree view of shell folders, reading a level when it is opened. FillRoot
 * inserts the top item and expands it; the tree's notifications reach OnNotify through the parent
 * window, and an expanding item without children is filled there by FillChildren. An item carries
 * its absolute id list in lParam, so the tree itself is the store that ItemIds, FillChildren and
 * SelectIds read from. The parent has to forward notifications to OnNotify, or folders stay empty
 * and the id lists are not freed.
 */
#include "platform/comdlg/folder_pane.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace plat::comdlg::pane {

// The conversion is given no buffer length, so the buffer is sized to PATH_MAX up front.
std::wstring PathOf(LPCITEMIDLIST ids) {
  std::vector<wchar_t> buffer(PATH_MAX);
  return SHGetPathFromIDListW(ids, buffer.data()) ? std::wstring(buffer.data()) : std::wstring();
}

// The list still belongs to the tree item: callers read it or copy it but must not free it, and it
// is good until the item is deleted. Null for a null item or a failed query.
LPITEMIDLIST ItemIds(HWND tree, HTREEITEM item) {
  TVITEMW tv{};
  tv.mask = TVIF_PARAM;
  tv.hItem = item;
  if (item == nullptr || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
  return reinterpret_cast<LPITEMIDLIST>(tv.lParam);
}

// The code picks the relation (TVGN_ROOT, TVGN_CHILD, TVGN_NEXT); null means there is no such
// item, which is how callers end their walks.
HTREEITEM Next(HWND tree, HTREEITEM item, WPARAM code) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// SHGFI_PIDL makes the shell read the first argument as an id list, hence the casts from a path
// type. Two queries are made because the closed and the open picture are separate indices: the
// first serves the normal state, the second the selected one.
HTREEITEM Insert(HWND tree, HTREEITEM parent, LPITEMIDLIST absolute, bool children) {
  SHFILEINFOW file{};
  SHGetFileInfoW(reinterpret_cast<const wchar_t*>(absolute), 0, &file, sizeof file,
                 SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  SHFILEINFOW open{};
  SHGetFileInfoW(reinterpret_cast<const wchar_t*>(absolute), 0, &open, sizeof open,
                 SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_OPENICON);
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
  ins.item.pszText = file.szDisplayName;
  ins.item.iImage = file.iIcon;
  ins.item.iSelectedImage = open.iIcon;
  // A count of 1 shows the expand button although no child exists yet; FillChildren supplies the
  // children when it is used.
  ins.item.cChildren = children ? 1 : 0;
  ins.item.lParam = reinterpret_cast<LPARAM>(absolute);
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  // No item means no TVN_DELETEITEMW later, so the list has to be freed at this point.
  if (item == nullptr) ILFree(absolute);
  return item;
}

// The folder of an absolute list, bound from the Desktop.
IShellFolder* FolderOf(LPCITEMIDLIST absolute) {
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetDesktopFolder(&desktop))) return nullptr;
  // Two bytes are the terminator alone: the empty list is the Desktop itself, so the reference
  // just obtained is handed out instead of binding.
  if (ILGetSize(absolute) == 2) return desktop;
  IShellFolder* folder = nullptr;
  desktop->BindToObject(absolute, nullptr, uuidof<IShellFolder>(), reinterpret_cast<void**>(&folder));
  desktop->Release();
  return folder;
}

// Reads one level: collects the ids, sorts them, then inserts those that are folders. It appends
// without looking for existing children, so a second call on a filled item would double them;
// OnNotify checks for that first.
void FillChildren(HWND tree, HTREEITEM item) {
  LPITEMIDLIST absolute = ItemIds(tree, item);
  IShellFolder* folder = absolute != nullptr ? FolderOf(absolute) : nullptr;
  if (folder == nullptr) return;
  IEnumIDList* list = nullptr;
  if (SUCCEEDED(folder->EnumObjects(tree, SHCONTF_FOLDERS, &list)) && list != nullptr) {
    std::vector<LPITEMIDLIST> ids;
    LPITEMIDLIST id = nullptr;
    ULONG fetched = 0;
    while (list->Next(1, &id, &fetched) == S_OK && fetched == 1) ids.push_back(id);
    // CompareIDs returns its order as a signed 16-bit number in the low word of the HRESULT:
    // 0xFFFF becomes -1, so a goes before b. Sorting has to come before insertion, as Insert
    // appends.
    std::stable_sort(ids.begin(), ids.end(), [folder](LPITEMIDLIST a, LPITEMIDLIST b) {
      return static_cast<std::int16_t>(folder->CompareIDs(0, a, b) & 0xFFFF) < 0;
    });
    for (LPITEMIDLIST child : ids) {
      // In and out: the bits set here are the ones asked for, and the call leaves those the item
      // has.
      ULONG attrs = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
      PCUITEMID_CHILD one[] = {child};
      // The tree needs absolute lists while the enumeration gives ids relative to the folder. The
      // combined list is a new one that passes to Insert, so the relative child is freed in either
      // case.
      LPITEMIDLIST full = ILCombine(absolute, child);
      if (full != nullptr && SUCCEEDED(folder->GetAttributesOf(1, one, &attrs)) && (attrs & SFGAO_FOLDER))
        Insert(tree, item, full, (attrs & SFGAO_HASSUBFOLDER) != 0);
      else
        ILFree(full);
      ILFree(child);
    }
    list->Release();
  }
  folder->Release();
}

// Selects the deepest folder of the list that the tree holds, expanding each level on the way.
void SelectIds(HWND tree, LPCITEMIDLIST target) {
  std::vector<plat::comdlg::ItemId> want;
  if (!plat::comdlg::ParseIdList(target, &want)) return;
  HTREEITEM item = Next(tree, nullptr, TVGN_ROOT);
  std::vector<plat::comdlg::ItemId> rootIds;
  if (item == nullptr || !plat::comdlg::ParseIdList(ItemIds(tree, item), &rootIds)) return;
  // The root must be a prefix of the target, else the selection is left alone. The size test comes
  // first so that the comparison does not run past the end of want.
  if (rootIds.size() > want.size() || !std::equal(rootIds.begin(), rootIds.end(), want.begin(), [](auto& x, auto& y) {
        return x.kind == y.kind && x.name == y.name;
      }))
    return;
  // Under a root with no ids, a target of three ids is matched at levels 0, 1 and 2 against
  // children whose lists hold 1, 2 and 3 ids. Expanding first lets OnNotify read the children that
  // are then searched.
  for (std::size_t level = rootIds.size(); level < want.size(); ++level) {
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    HTREEITEM found = nullptr;
    for (HTREEITEM c = Next(tree, item, TVGN_CHILD); c != nullptr && found == nullptr; c = Next(tree, c, TVGN_NEXT)) {
      std::vector<plat::comdlg::ItemId> ids;
      if (plat::comdlg::ParseIdList(ItemIds(tree, c), &ids) && ids.size() == level + 1 &&
          ids.back().kind == want[level].kind && ids.back().name == want[level].name)
        found = c;
    }
    // The last match stays in item, so a missing subfolder leaves its parent selected.
    if (found == nullptr) break;
    item = found;
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
}

void FillRoot(HWND tree, LPCITEMIDLIST given) {
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(SystemImageList()));
  LPITEMIDLIST root = nullptr;
  // The caller keeps its own list; the clone goes to the tree, which frees it with the item.
  if (given != nullptr) root = ILClone(given);
  else SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &root);
  if (root == nullptr) return;
  HTREEITEM item = Insert(tree, TVI_ROOT, root, true);
  SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

bool OnNotify(HWND tree, NMHDR* header) {
  if (header == nullptr || header->hwndFrom != tree) return false;
  auto* nm = reinterpret_cast<NMTREEVIEWW*>(header);
  if (header->code == TVN_ITEMEXPANDINGW) {
    // Children already present mean the level was read before. On a collapse, TVE_COLLAPSERESET
    // removes them, which frees their lists through TVN_DELETEITEMW and makes the next expansion
    // read the folder again.
    if (nm->action == TVE_EXPAND && Next(tree, nm->itemNew.hItem, TVGN_CHILD) == nullptr)
      FillChildren(tree, nm->itemNew.hItem);
    else if (nm->action == TVE_COLLAPSE)
      SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(nm->itemNew.hItem));
    return true;
  }
  if (header->code == TVN_DELETEITEMW) {
    ILFree(reinterpret_cast<LPITEMIDLIST>(nm->itemOld.lParam));
    return true;
  }
  return false;
}

// Items are appended, so the template holds the controls in the order of the calls.
void AddItem(plat::ui::DialogTemplate& tpl, const wchar_t* cls, const wchar_t* text, int id, DWORD style, short x,
             short y, short cx, short cy) {
  plat::ui::DialogItemTemplate item;
  item.className = cls;
  item.text = text;
  item.id = id;
  item.style = style | WS_VISIBLE;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  tpl.items.push_back(item);
}

}  // namespace plat::comdlg::pane
