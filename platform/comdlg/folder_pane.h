// The folder pane the common dialogs share: a tree view of the namespace's folders, each item holding
// its absolute id list (TVIF_PARAM, freed on TVN_DELETEITEMW), children read on expansion.
#pragma once

#include <string>

#include "platform/comctl/treeview.h"
#include "platform/comdlg/shell_namespace.h"
#include "platform/ui/dialog.h"

namespace plat::comdlg::pane {

// The file-system path of an absolute list; empty when it has none.
std::wstring PathOf(LPCITEMIDLIST ids);
LPITEMIDLIST ItemIds(HWND tree, HTREEITEM item);
HTREEITEM Next(HWND tree, HTREEITEM item, WPARAM code);
// Takes the list over (freed when the insertion fails).
HTREEITEM Insert(HWND tree, HTREEITEM parent, LPITEMIDLIST absolute, bool children);
// One reference for the caller; null when it cannot be bound.
IShellFolder* FolderOf(LPCITEMIDLIST absolute);
void FillChildren(HWND tree, HTREEITEM item);
// Selects the deepest folder of the list that the tree holds, expanding each level on the way.
void SelectIds(HWND tree, LPCITEMIDLIST target);
// The root (the given folder, else the Desktop), expanded and selected, over the system pictures.
void FillRoot(HWND tree, LPCITEMIDLIST root = nullptr);
// The tree's notifications to the pane's parent: lazy children, collapse reset, freeing. True when handled.
bool OnNotify(HWND tree, NMHDR* header);

// A visible control of the dialogs' templates, in dialog units.
void AddItem(plat::ui::DialogTemplate& tpl, const wchar_t* cls, const wchar_t* text, int id, DWORD style, short x,
             short y, short cx, short cy);

}  // namespace plat::comdlg::pane
