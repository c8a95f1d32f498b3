// The folder browser of our own: a modal dialog with the namespace's folder tree (lazy, from the Desktop
// or the given root), an optional edit for a typed name, "Make New Folder", OK and Cancel. The callback
// hears BFFM_INITIALIZED once the dialog stands, BFFM_SELCHANGED for every selection after that and
// BFFM_VALIDATEFAILEDW for a typed name that is no folder (non-zero keeps the dialog open). UI thread.
#pragma once

#include "platform/comdlg/shell_namespace.h"

using BFFCALLBACK = int (*)(HWND browser, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;  // null: the Desktop
  wchar_t* pszDisplayName;     // receives the chosen folder's display name (260 characters with the terminator)
  const wchar_t* lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;  // OK only on a folder with a file-system path
inline constexpr UINT BIF_STATUSTEXT = 0x0004;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_VALIDATE = 0x0020;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;

inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_VALIDATEFAILEDW = 4;
inline constexpr UINT BFFM_ENABLEOK = 0x0400 + 101;         // lParam TRUE/FALSE
inline constexpr UINT BFFM_SETSELECTIONW = 0x0400 + 103;    // wParam TRUE: lParam a path; FALSE: an id list
inline constexpr UINT BFFM_SETSTATUSTEXTW = 0x0400 + 104;

namespace plat::comdlg {
// Control ids of the browser's parts.
inline constexpr int kBrowseTitleId = 0x3742;
inline constexpr int kBrowseTreeId = 0x3741;
inline constexpr int kBrowseStatusId = 0x3743;
inline constexpr int kBrowseEditId = 0x3744;
inline constexpr int kBrowseNewFolderId = 0x3746;
}  // namespace plat::comdlg

// The chosen folder's absolute id list (task-allocated; the caller frees it), or null when cancelled.
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info);
