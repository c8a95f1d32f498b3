/*
 * Lets the user pick a folder in a modal dialog and returns its id list. SHBrowseForFolderW first
 * offers the request to an installed dialog provider; if that declines, it creates the dialog from
 * a template built in code and runs a modal loop until done is set in a Browser on its own stack.
 * The dialog procedure finds that Browser through GWLP_USERDATA and hands tree selections and
 * button clicks to the helpers. These end the dialog through Finish, which keeps the first result
 * it is given and leaves the window to the loop.
 */
#include "platform/comdlg/browse_folder.h"
#include "platform/comdlg/commdlg.h"

#include "platform/comdlg/folder_pane.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/comctl/button.h"
#include "platform/comctl/message_box.h"
#include "platform/comctl/modal_loop.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/static_control.h"
#include "platform/comctl/treeview.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"

using namespace plat::comdlg::pane;

namespace {

struct Browser {
  BROWSEINFOW* info = nullptr;
  HWND dialog = nullptr;
  HWND tree = nullptr;
  // False while the dialog is being created, so a selection made by FillRoot updates the edit and
  // the OK button but stays hidden from the callback, which hears BFFM_INITIALIZED first.
  bool initialized = false;
  bool done = false;
  // Owned here until SHBrowseForFolderW returns or frees it; null once done is set means
  // cancelled.
  LPITEMIDLIST result = nullptr;
  std::wstring shownName;  // what the edit got from the last selection
};

// Without a callback the answer is 0, which OnOk takes as leave to close after a failed
// validation.
int Notify(Browser& b, UINT message, LPARAM lParam) {
  return b.info->lpfn != nullptr ? b.info->lpfn(b.dialog, message, lParam, b.info->lParam) : 0;
}

void OnSelection(Browser& b, HTREEITEM item) {
  LPITEMIDLIST ids = ItemIds(b.tree, item);
  if (ids == nullptr) return;
  SHFILEINFOW file{};
  // With SHGFI_PIDL the first argument is an id list, so the cast pointer is not read as text.
  SHGetFileInfoW(reinterpret_cast<const wchar_t*>(ids), 0, &file, sizeof file, SHGFI_PIDL | SHGFI_DISPLAYNAME);
  b.shownName = file.szDisplayName;
  if (HWND edit = GetDlgItem(b.dialog, plat::comdlg::kBrowseEditId)) SetWindowTextW(edit, b.shownName.c_str());
  if (b.info->ulFlags & BIF_RETURNONLYFSDIRS)
    EnableWindow(GetDlgItem(b.dialog, IDOK), PathOf(ids).empty() ? FALSE : TRUE);
  // The callback comes after the OK button has been set, so a BFFM_ENABLEOK it sends from here has
  // the last word.
  if (b.initialized) Notify(b, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(ids));
}

// The first ending counts; anything the loop still dispatches afterwards is too late.
void Finish(Browser& b, LPITEMIDLIST result) {
  if (b.done) {
    // A late list would have no owner, so it is freed and the first result stays.
    ILFree(result);
    return;
  }
  b.result = result;
  b.done = true;
}

void OnOk(Browser& b) {
  LPITEMIDLIST selected = ItemIds(b.tree, Next(b.tree, nullptr, TVGN_CARET));
  HWND edit = GetDlgItem(b.dialog, plat::comdlg::kBrowseEditId);
  std::wstring typed;
  if (edit != nullptr) {
    std::vector<wchar_t> text(PATH_MAX + 1);
    GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
    typed = text.data();
  }
  // An edit still holding the selected folder's display name counts as untouched, and the tree's
  // selection is the answer. It is cloned because the caller will own the result; with nothing
  // selected the dialog stays open.
  if (edit == nullptr || typed == b.shownName) {
    if (selected != nullptr) Finish(b, ILClone(selected));
    return;
  }
  // A typed name: a folder below the selected one, or an absolute path.
  std::wstring target = typed;
  if (typed.empty() || typed[0] != L'/') {
    std::wstring base = selected != nullptr ? PathOf(selected) : std::wstring();
    // The root already ends in the separator: "/" and "a" give "/a", "/home" and "a" give
    // "/home/a". A selection without a path leaves the target empty, which fails the test below.
    target = base.empty() ? std::wstring() : (base == L"/" ? base + typed : base + L"/" + typed);
  }
  struct stat st{};
  const std::string native = plat::WideToNativePath(target);
  // stat follows symbolic links, so a link to a folder passes too.
  if (!target.empty() && target.size() < PATH_MAX && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    Finish(b, ILCreateFromPathW(target.c_str()));
    return;
  }
  // A zero answer closes the dialog as cancelled. Without BIF_VALIDATE the callback is not asked
  // and the dialog just stays open.
  if ((b.info->ulFlags & BIF_VALIDATE) && Notify(b, BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(typed.c_str())) == 0)
    Finish(b, nullptr);
}

void OnNewFolder(Browser& b) {
  HTREEITEM item = Next(b.tree, nullptr, TVGN_CARET);
  const std::wstring parent = PathOf(ItemIds(b.tree, item));
  if (parent.empty()) return;
  std::wstring made;
  // Tries "New Folder", then "New Folder (2)" up to "New Folder (999)". mkdir itself reports a
  // taken name, so there is no gap between testing a name and making it; another error ends the
  // search.
  for (int n = 1; n < 1000 && made.empty(); ++n) {
    std::wstring name = n == 1 ? L"New Folder" : L"New Folder (" + std::to_wstring(n) + L")";
    std::wstring path = parent == L"/" ? parent + name : parent + L"/" + name;
    if (::mkdir(plat::WideToNativePath(path).c_str(), 0777) == 0) made = path;
    else if (errno != EEXIST) break;
  }
  if (made.empty()) {
    MessageBoxW(b.dialog, (L"Can't create a new folder in\n " + plat::PathForDisplay(parent)).c_str(), L"Make New Folder", MB_ICONERROR);
    return;
  }
  // The branch is read again so that it holds the new folder, which is then selected.
  SendMessageW(b.tree, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(item));
  // The reset dropped the item's children. The flag is set again so that the item can be expanded,
  // even if it had no subfolder before.
  TVITEMW tv{};
  tv.mask = TVIF_CHILDREN;
  tv.hItem = item;
  tv.cChildren = 1;
  SendMessageW(b.tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  LPITEMIDLIST ids = ILCreateFromPathW(made.c_str());
  SelectIds(b.tree, ids);
  ILFree(ids);
}

LONG_PTR BrowseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* b = reinterpret_cast<Browser*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (message) {
    case WM_INITDIALOG: {
      b = reinterpret_cast<Browser*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
      b->dialog = dialog;
      b->tree = GetDlgItem(dialog, plat::comdlg::kBrowseTreeId);
      // The user data and the tree handle must be in place first: a selection made while filling
      // comes back as WM_NOTIFY and is matched against them.
      FillRoot(b->tree, b->info->pidlRoot);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (b == nullptr || header->hwndFrom != b->tree) return FALSE;
      auto* nm = reinterpret_cast<NMTREEVIEWW*>(lParam);
      if (!OnNotify(b->tree, header) && header->code == TVN_SELCHANGEDW) OnSelection(*b, nm->itemNew.hItem);
      // The return value only says that the message was handled; the tree reads its answer from
      // DWLP_MSGRESULT, where 0 lets the change go ahead.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (b == nullptr) return FALSE;
      if (LOWORD(wParam) == IDOK) OnOk(*b);
      else if (LOWORD(wParam) == IDCANCEL) Finish(*b, nullptr);
      else if (LOWORD(wParam) == plat::comdlg::kBrowseNewFolderId) OnNewFolder(*b);
      return TRUE;
    case BFFM_SETSELECTIONW: {
      if (b == nullptr || lParam == 0) return TRUE;
      if (wParam) {
        LPITEMIDLIST ids = ILCreateFromPathW(reinterpret_cast<const wchar_t*>(lParam));
        if (ids != nullptr) SelectIds(b->tree, ids);
        ILFree(ids);
      } else {
        SelectIds(b->tree, reinterpret_cast<LPCITEMIDLIST>(lParam));
      }
      return TRUE;
    }
    case BFFM_ENABLEOK:
      // Under BIF_RETURNONLYFSDIRS the next selection change sets the button anew.
      EnableWindow(GetDlgItem(dialog, IDOK), lParam ? TRUE : FALSE);
      return TRUE;
    case BFFM_SETSTATUSTEXTW:
      if (HWND status = GetDlgItem(dialog, plat::comdlg::kBrowseStatusId))
        SetWindowTextW(status, reinterpret_cast<const wchar_t*>(lParam));
      return TRUE;
    case WM_CLOSE:
      if (b != nullptr) Finish(*b, nullptr);
      return TRUE;
    default:
      return FALSE;
  }
}

// Positions are in dialog units. Optional controls are simply left out, and the handlers take a
// null GetDlgItem as "not there".
plat::ui::DialogTemplate MakeTemplate(const BROWSEINFOW& info) {
  plat::ui::DialogTemplate tpl;
  tpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | DS_MODALFRAME | DS_SETFONT;
  tpl.cx = 240;
  tpl.cy = 250;
  tpl.caption = L"Browse For Folder";
  tpl.fontFace = L"MS Shell Dlg";
  auto add = [&tpl](const wchar_t* cls, const wchar_t* text, int id, DWORD style, short x, short y, short cx, short cy) {
    AddItem(tpl, cls, text, id, style, x, y, cx, cy);
  };
  add(WC_STATICW, info.lpszTitle != nullptr ? info.lpszTitle : L"", plat::comdlg::kBrowseTitleId, 0, 8, 6, 224, 18);
  if (info.ulFlags & BIF_STATUSTEXT) add(WC_STATICW, L"", plat::comdlg::kBrowseStatusId, 0, 8, 24, 224, 10);
  add(WC_TREEVIEWW, L"", plat::comdlg::kBrowseTreeId,
      WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 8, 36, 224, 160);
  if (info.ulFlags & BIF_EDITBOX) {
    add(WC_STATICW, L"Folder:", 0, 0, 8, 204, 30, 10);
    add(WC_EDITW, L"", plat::comdlg::kBrowseEditId, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 40, 202, 192, 12);
  }
  if ((info.ulFlags & BIF_NEWDIALOGSTYLE) && !(info.ulFlags & BIF_NONEWFOLDERBUTTON))
    add(WC_BUTTONW, L"&Make New Folder", plat::comdlg::kBrowseNewFolderId, WS_TABSTOP | BS_PUSHBUTTON, 8, 228, 80, 14);
  add(WC_BUTTONW, L"OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 128, 228, 50, 14);
  add(WC_BUTTONW, L"Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 182, 228, 50, 14);
  return tpl;
}

}  // namespace

LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info) {
  if (info == nullptr) return nullptr;
  if (plat::comdlg::IDialogProvider* provider = plat::comdlg::GetDialogProvider()) {
    LPITEMIDLIST chosen = nullptr;
    // True means the provider dealt with the request, so a null list is then a cancel and our own
    // dialog is not shown.
    if (provider->BrowseForFolder(*info, chosen)) return chosen;
  }
  // The control classes must exist before the template's items are created.
  plat::comctl::RegisterButtonClass();
  plat::comctl::RegisterStaticClass();
  plat::comctl::RegisterEditClass();
  plat::comctl::RegisterTreeViewClass();
  Browser b;
  b.info = info;
  HWND owner = info->hwndOwner != nullptr ? GetAncestor(info->hwndOwner, GA_ROOT) : nullptr;
  // Read before the new dialog can take the focus.
  HWND focus = GetFocus();
  HWND dialog = plat::ui::CreateDialogFromTemplate(nullptr, MakeTemplate(*info), owner, &BrowseProc,
                                                   reinterpret_cast<LPARAM>(&b));
  if (dialog == nullptr) return nullptr;
  b.initialized = true;
  Notify(b, BFFM_INITIALIZED, 0);
  const bool quit = !plat::comctl::detail::RunModalDialog(dialog, owner, focus, [&b] { return b.done; });
  if (quit) {
    ILFree(b.result);
    return nullptr;
  }
  if (b.result != nullptr && info->pszDisplayName != nullptr) {
    SHFILEINFOW file{};
    SHGetFileInfoW(reinterpret_cast<const wchar_t*>(b.result), 0, &file, sizeof file, SHGFI_PIDL | SHGFI_DISPLAYNAME);
    // wcsncpy pads with zeros, so the buffer is written to its full 260 characters however short
    // the name is.
    std::wcsncpy(info->pszDisplayName, file.szDisplayName, 259);
    info->pszDisplayName[259] = L'\0';
  }
  return b.result;
}
