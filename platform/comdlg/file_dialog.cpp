/*
 * Runs the open and save dialogs over the native file system: a folder tree, a list of matching
 * files, a name edit and a type box. RunFileDialog validates the request, asks the provider, then
 * builds the window and loops until FileDialog::done is set. FileProc keeps that stack-held
 * FileDialog in the window's user data; picking a folder or type refills the list, and OK goes
 * through OnOk, which writes the result with Answer. CFileDialog wraps the two calls and reaches
 * its object through lCustData.
 */
#include "platform/comdlg/file_dialog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/logical_compare.h"
#include "platform/base/unicode.h"
#include "platform/comctl/button.h"
#include "platform/comctl/combobox.h"
#include "platform/comctl/edit.h"
#include "platform/comctl/listbox.h"
#include "platform/comctl/message_box.h"
#include "platform/comctl/modal_loop.h"
#include "platform/comctl/static_control.h"
#include "platform/comdlg/folder_pane.h"
#include "platform/fs/wildcard.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/dialog.h"
#include "platform/ui/screen.h"
#include "platform/ui/input.h"

using namespace plat::comdlg::pane;

namespace {

// One row of the type box: the text shown and the wildcards behind it. Its index in
// FileDialog::filters is also its row in the box.
struct Filter {
  std::wstring text;
  std::vector<std::wstring> patterns;
};

struct FileDialog {
  OPENFILENAMEW* info = nullptr;
  bool save = false;
  HWND dialog = nullptr, tree = nullptr, list = nullptr, name = nullptr, type = nullptr;
  std::vector<Filter> filters;
  std::wstring folder;  // the shown folder
  // The names the list shows, row by row, as paths (NativePathToWide: the exact bytes, which the list shows
  // readably), and the one last picked from the list.
  std::vector<std::wstring> names;
  // OnOk compares the edit's text with this name's readable form; if they are equal, it uses these
  // exact characters in place of the typed ones.
  std::wstring picked;
  // Ends the modal loop when true. With chosen still false, the call returns FALSE.
  bool done = false;
  bool chosen = false;
};

// Reads pairs of strings, each ended by a null, up to an empty text. "Text\0*.txt;*.log\0\0" gives
// one filter with text "Text" and the patterns "*.txt" and "*.log": the first piece is cut at 5,
// the second runs from 6 to the end at 11, and start 12 stops the loop.
std::vector<Filter> ParseFilters(const wchar_t* spec) {
  std::vector<Filter> out;
  if (spec == nullptr) return out;
  while (*spec != L'\0') {
    Filter f;
    f.text = spec;
    spec += f.text.size() + 1;
    std::wstring patterns = spec;
    spec += patterns.size() + 1;
    std::size_t start = 0;
    while (start <= patterns.size()) {
      std::size_t end = patterns.find(L';', start);
      if (end == std::wstring::npos) end = patterns.size();
      // Skips empty pieces, so a doubled or trailing semicolon adds no pattern.
      if (end > start) f.patterns.push_back(patterns.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(std::move(f));
    if (patterns.empty() && *spec == L'\0') break;
  }
  return out;
}

// Adds a slash only where one is needed: "/" and "a" give "/a", "/home" and "a" give "/home/a". An
// empty folder leaves the name as it is.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() || folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

// Follows symbolic links, so a link to a folder counts as a folder. False means the path could not
// be examined, not only that it is absent.
bool Stat(const std::wstring& path, struct stat* st) {
  return ::stat(plat::WideToNativePath(path).c_str(), st) == 0;
}

// Null when the box has no selection or no filters, which FillList takes as "show every file". The
// pointer is into d.filters and holds only while that vector is unchanged.
const Filter* CurrentFilter(FileDialog& d) {
  const auto index = static_cast<int>(SendMessageW(d.type, CB_GETCURSEL, 0, 0));
  return index >= 0 && static_cast<std::size_t>(index) < d.filters.size() ? &d.filters[index] : nullptr;
}

// The shown folder's files that match the current type, in the logical order.
void FillList(FileDialog& d) {
  // The list, names and picked are cleared together: names is indexed by list row, and a name
  // picked in the old list must not stand for one in the new.
  SendMessageW(d.list, LB_RESETCONTENT, 0, 0);
  d.names.clear();
  d.picked.clear();
  const Filter* filter = CurrentFilter(d);
  struct Entry {
    std::wstring name, shown;
  };
  std::vector<Entry> entries;
  if (DIR* dir = ::opendir(plat::WideToNativePath(d.folder).c_str())) {
    while (dirent* e = ::readdir(dir)) {
      // Leaves out "." and ".." along with all other dot files.
      if (e->d_name[0] == '.') continue;
      if (!plat::comdlg::EntryIsFile(::dirfd(dir), e->d_name, e->d_type)) continue;
      const std::wstring name = plat::NativePathToWide(e->d_name);
      // Without a filter everything matches; with one, at least one pattern must, so a filter that
      // has no patterns shows nothing.
      bool match = filter == nullptr;
      if (filter != nullptr)
        for (const auto& p : filter->patterns) match = match || plat::WildcardMatch(p, name);
      if (match) entries.push_back({name, plat::PathForDisplay(name)});
    }
    ::closedir(dir);
  }
  // Sorts before anything is added, because the list box keeps insertion order and row n must be
  // names[n]. Names that compare equal stay in the order the directory gave them.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return plat::base::CompareLogical(plat::WideToUtf16(a.shown), plat::WideToUtf16(b.shown)) < 0;
  });
  for (Entry& e : entries) {
    SendMessageW(d.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.shown.c_str()));
    d.names.push_back(std::move(e.name));
  }
}

// Changes the shown folder and refills the list from it, using whichever type is selected at that
// moment.
void OnFolderSelected(FileDialog& d, HTREEITEM item) {
  const std::wstring path = PathOf(ItemIds(d.tree, item));
  if (path.empty()) return;  // a virtual folder keeps the shown one
  d.folder = path;
  FillList(d);
}

// The buffer starts as zeros, so a window without text gives an empty string. Longer text is cut
// at PATH_MAX characters.
std::wstring Text(HWND window) {
  std::vector<wchar_t> buffer(PATH_MAX + 1);
  GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

// Writes the answer; false (with FNERR_BUFFERTOOSMALL) when it does not fit.
bool Answer(FileDialog& d, const std::wstring& path) {
  OPENFILENAMEW* info = d.info;
  // nMaxFile counts the terminating null too: a path of 10 characters needs room for 11.
  if (info->lpstrFile == nullptr || path.size() + 1 > info->nMaxFile) {
    if (info->lpstrFile != nullptr && info->nMaxFile >= 2) {
      // As the system does: the first two characters tell the size needed.
      const auto need = static_cast<WORD>(std::min<std::size_t>(path.size() + 1, 0xFFFF));
      std::memcpy(info->lpstrFile, &need, sizeof need);
    }
    plat::comdlg::detail::SetDialogError(FNERR_BUFFERTOOSMALL);
    return false;
  }
  std::wmemcpy(info->lpstrFile, path.c_str(), path.size() + 1);
  // The offsets count characters from the start of the path. "/a/b.txt" has its slash at 2 and its
  // dot at 4, so the file offset is 3 and the extension 5. "/a/.rc" gets extension 0, as its dot
  // is at the offset and not after it, and so does "/a.b/c", whose dot belongs to the folder.
  const std::size_t slash = path.rfind(L'/');
  const std::size_t offset = slash == std::wstring::npos ? 0 : slash + 1;
  info->nFileOffset = static_cast<WORD>(std::min<std::size_t>(offset, 0xFFFF));
  const std::size_t dot = path.rfind(L'.');
  info->nFileExtension =
      static_cast<WORD>(dot != std::wstring::npos && dot > offset ? std::min<std::size_t>(dot + 1, 0xFFFF) : 0);
  if (info->lpstrFileTitle != nullptr && info->nMaxFileTitle > 0) {
    const std::wstring title = path.substr(offset);
    // A long title is cut to leave room for the null. The check for a size above 0 keeps the
    // subtraction from wrapping round.
    const std::size_t n = std::min<std::size_t>(title.size(), info->nMaxFileTitle - 1);
    std::wmemcpy(info->lpstrFileTitle, title.c_str(), n);
    info->lpstrFileTitle[n] = L'\0';
  }
  return true;
}

// MakeTemplate, WM_INITDIALOG and OnOk all ask this, so the box is read and set only when the
// template created it.
bool HasReadOnlyBox(const OPENFILENAMEW& info, bool save) { return !save && !(info.Flags & OFN_HIDEREADONLY); }

// Turns the typed name into a path and either ends the dialog or returns with it still open: for
// an empty name, a folder, a missing file that must exist, or a refused overwrite. The default
// extension is added before the existence checks so that they look at the final name.
void OnOk(FileDialog& d) {
  if (d.done) return;  // ended already: what the loop still dispatches is too late
  std::wstring typed = Text(d.name);
  if (typed.empty()) return;
  // The name shown for the row picked stands for that file's own bytes.
  if (!d.picked.empty() && typed == plat::PathForDisplay(d.picked)) typed = d.picked;
  // A name starting with a slash is taken as a full path; anything else is relative to the shown
  // folder.
  std::wstring path = typed[0] == L'/' ? typed : Join(d.folder, typed);
  struct stat st{};
  if (Stat(path, &st) && S_ISDIR(st.st_mode)) {  // a folder: shown, not chosen
    LPITEMIDLIST ids = ILCreateFromPathW(path.c_str());
    if (ids != nullptr) SelectIds(d.tree, ids);
    ILFree(ids);
    SetWindowTextW(d.name, L"");
    return;
  }
  const std::size_t slash = path.rfind(L'/');
  // Looks for a dot only after the last slash. With the extension "txt", "/a.d/notes" becomes
  // "/a.d/notes.txt", while "/a.d/notes.bak" stays as typed.
  if (d.save && d.info->lpstrDefExt != nullptr && d.info->lpstrDefExt[0] != L'\0' &&
      path.find(L'.', slash == std::wstring::npos ? 0 : slash + 1) == std::wstring::npos)
    path += std::wstring(L".") + d.info->lpstrDefExt;
  // Asks again because the path may have gained an extension since the folder check.
  const bool exists = Stat(path, &st);
  if (!d.save && (d.info->Flags & OFN_FILEMUSTEXIST) && !exists) {
    MessageBoxW(d.dialog, (plat::PathForDisplay(path) + L"\nFile not found.\nCheck the file name and try again.").c_str(),
                d.info->lpstrTitle != nullptr ? d.info->lpstrTitle : L"Open", MB_ICONWARNING);
    return;
  }
  if (d.save && exists && (d.info->Flags & OFN_OVERWRITEPROMPT)) {
    const std::wstring text = plat::PathForDisplay(path) + L" already exists.\nDo you want to replace it?";
    if (MessageBoxW(d.dialog, text.c_str(), d.info->lpstrTitle != nullptr ? d.info->lpstrTitle : L"Save As",
                    MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
  }
  // When the path does not fit, the dialog still ends; the call then returns FALSE and the error
  // code set by Answer tells it from a cancel.
  d.chosen = Answer(d, path);
  // The box counts rows from 0 and nFilterIndex from 1, so row 0 is reported as 1.
  if (d.chosen && !d.filters.empty())
    d.info->nFilterIndex = static_cast<DWORD>(SendMessageW(d.type, CB_GETCURSEL, 0, 0) + 1);
  if (d.chosen && HasReadOnlyBox(*d.info, d.save)) {
    if (SendMessageW(GetDlgItem(d.dialog, plat::comdlg::kFileReadOnlyId), BM_GETCHECK, 0, 0) == BST_CHECKED)
      d.info->Flags |= OFN_READONLY;
    else
      d.info->Flags &= ~OFN_READONLY;
  }
  d.done = true;
}

// Returns 0, meaning "not handled", when the caller has no hook. The null test covers messages
// that arrive before WM_INITDIALOG has stored the dialog's state.
UINT_PTR Hook(const FileDialog* d, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (d == nullptr || !(d->info->Flags & OFN_ENABLEHOOK) || d->info->lpfnHook == nullptr) return 0;
  return d->info->lpfnHook(dialog, message, wParam, lParam);
}

// A row of the file list: the file's picture from the system list, then its name.
void DrawFileRow(const DRAWITEMSTRUCT& dis) {
  HDC dc = dis.hDC;
  RECT r = dis.rcItem;
  const bool selected = (dis.itemState & ODS_SELECTED) != 0;
  std::vector<wchar_t> text(PATH_MAX + 1);
  // A failed read, as for a row that does not exist, is drawn with empty text.
  if (SendMessageW(dis.hwndItem, LB_GETTEXT, dis.itemID, reinterpret_cast<LPARAM>(text.data())) < 0) text[0] = 0;
  const int icon = GetSystemMetrics(SM_CXSMICON);
  // Clears the whole row first, so that a highlight drawn earlier does not remain.
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  // Every row is a file: the folders are the tree's.
  ImageList_Draw(plat::comdlg::SystemImageList(), plat::comdlg::kIconFile, dc, r.left + 2, r.top + (r.bottom - r.top - icon) / 2,
                 ILD_NORMAL);
  // With a 16 pixel icon and a row starting at 0, the text area starts at 21. The highlight then
  // runs from 20 to 24 plus the text's width, but not past the row's right edge.
  RECT t{r.left + 2 + icon + 3, r.top, r.right, r.bottom};
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(std::wcslen(text.data())), &extent);
  // The selection covers the name only, as the classic list's does.
  RECT mark{t.left - 1, t.top, std::min<LONG>(t.right, t.left + extent.cx + 3), t.bottom};
  if (selected) FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT inner{t.left + 1, t.top, t.right, t.bottom};
  DrawTextW(dc, text.data(), -1, &inner, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (dis.itemState & ODS_FOCUS) DrawFocusRect(dc, &mark);
}

// The caller's hook sees messages first and a non-zero answer ends their handling here.
// WM_INITDIALOG is the exception: the state must be stored before the hook can be found, so the
// hook gets it last.
LONG_PTR FileProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (message != WM_INITDIALOG && Hook(d, dialog, message, wParam, lParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG: {
      d = reinterpret_cast<FileDialog*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
      d->dialog = dialog;
      d->tree = GetDlgItem(dialog, plat::comdlg::kFileTreeId);
      d->list = GetDlgItem(dialog, plat::comdlg::kFileListId);
      d->name = GetDlgItem(dialog, plat::comdlg::kFileNameId);
      d->type = GetDlgItem(dialog, plat::comdlg::kFileTypeId);
      // The types must be in the box, and one selected, before a folder is shown, because FillList
      // filters by the current selection.
      for (const auto& f : d->filters) SendMessageW(d->type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.text.c_str()));
      const DWORD index = d->info->nFilterIndex;
      // nFilterIndex counts from 1: with three filters, 2 selects row 1, while 0 or 5 falls back
      // to row 0.
      SendMessageW(d->type, CB_SETCURSEL, index >= 1 && index <= d->filters.size() ? index - 1 : 0, 0);
      FillRoot(d->tree);
      // The start: the initial file's folder, else the initial folder, else the user's home.
      std::wstring initial = d->info->lpstrFile != nullptr ? d->info->lpstrFile : L"";
      std::wstring start = d->info->lpstrInitialDir != nullptr ? d->info->lpstrInitialDir : L"";
      if (!initial.empty() && initial[0] == L'/') {
        // "/a/b.txt" splits into the folder "/a" and the name "b.txt". For "/b.txt" the slash is
        // at 0, and the minimum length of 1 keeps the folder as "/" and not empty.
        start = initial.substr(0, std::max<std::size_t>(1, initial.rfind(L'/')));
        initial = initial.substr(initial.rfind(L'/') + 1);
      }
      if (start.empty()) start = plat::NativePathToWide(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/");
      SetWindowTextW(d->name, plat::PathForDisplay(initial).c_str());
      d->picked = initial;  // shown readably, it still stands for its own bytes
      LPITEMIDLIST ids = ILCreateFromPathW(start.c_str());
      if (ids != nullptr) SelectIds(d->tree, ids);
      ILFree(ids);
      // If selecting the start folder left no folder shown, the tree's current item supplies it.
      if (d->folder.empty()) OnFolderSelected(*d, Next(d->tree, nullptr, TVGN_CARET));
      if (HasReadOnlyBox(*d->info, d->save))
        SendMessageW(GetDlgItem(dialog, plat::comdlg::kFileReadOnlyId), BM_SETCHECK,
                     (d->info->Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED, 0);
      SetFocus(d->name);
      // The hook runs after the controls are filled, so it can change what they hold. Its answer
      // is not used here.
      Hook(d, dialog, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(d->info));
      // FALSE tells the dialog code that the focus has already been set and must stay on the name
      // edit.
      return FALSE;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (d == nullptr || header->hwndFrom != d->tree) return FALSE;
      // The folder pane's own handler goes first; a selection change refills the list only if that
      // handler did not take the notification.
      if (!OnNotify(d->tree, header) && header->code == TVN_SELCHANGEDW)
        OnFolderSelected(*d, reinterpret_cast<NMTREEVIEWW*>(lParam)->itemNew.hItem);
      // TRUE only says the message was handled. The answer the tree receives is this stored value.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (d == nullptr) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        OnOk(*d);
      } else if (LOWORD(wParam) == IDCANCEL) {
        // Leaves chosen false, so the call returns as cancelled.
        d->done = true;
      } else if (LOWORD(wParam) == plat::comdlg::kFileTypeId && HIWORD(wParam) == CBN_SELCHANGE) {
        FillList(*d);
      } else if (LOWORD(wParam) == plat::comdlg::kFileListId &&
                 (HIWORD(wParam) == LBN_SELCHANGE || HIWORD(wParam) == LBN_DBLCLK)) {
        // The row is negative when nothing is selected, and the bounds check then leaves the name
        // edit alone.
        const auto row = SendMessageW(d->list, LB_GETCURSEL, 0, 0);
        if (row >= 0 && static_cast<std::size_t>(row) < d->names.size()) {
          d->picked = d->names[static_cast<std::size_t>(row)];
          SetWindowTextW(d->name, plat::PathForDisplay(d->picked).c_str());
        }
        // Runs after the name has been set above, so a double click accepts the row it landed on.
        if (HIWORD(wParam) == LBN_DBLCLK) OnOk(*d);
      }
      return TRUE;
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (mis == nullptr || mis->CtlID != static_cast<UINT>(plat::comdlg::kFileListId)) return FALSE;
      // Makes room for the icon plus 2 pixels without shrinking a taller row: with a 16 pixel
      // icon, 13 becomes 18 and 20 stays 20. This does not use d, so it also works before
      // WM_INITDIALOG.
      mis->itemHeight = std::max<UINT>(mis->itemHeight, static_cast<UINT>(GetSystemMetrics(SM_CYSMICON) + 2));
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (dis == nullptr || dis->CtlID != static_cast<UINT>(plat::comdlg::kFileListId)) return FALSE;
      DrawFileRow(*dis);
      return TRUE;
    }
    case WM_CLOSE:
      if (d != nullptr) d->done = true;
      return TRUE;
    default:
      return FALSE;
  }
}

// Sizes and positions are in dialog units, so they scale with the font. The read-only box sits in
// an extra row at the bottom, which makes the dialog 234 high and not 220.
plat::ui::DialogTemplate MakeTemplate(const OPENFILENAMEW& info, bool save) {
  plat::ui::DialogTemplate tpl;
  tpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | DS_MODALFRAME | DS_SETFONT |
              ((info.Flags & OFN_ENABLESIZING) ? WS_THICKFRAME : 0);
  const bool readOnly = HasReadOnlyBox(info, save);
  tpl.cx = 340;
  tpl.cy = readOnly ? 234 : 220;
  tpl.caption = info.lpstrTitle != nullptr ? info.lpstrTitle : (save ? L"Save As" : L"Open");
  tpl.fontFace = L"MS Shell Dlg";
  auto add = [&tpl](const wchar_t* cls, const wchar_t* text, int id, DWORD style, short x, short y, short cx, short cy) {
    AddItem(tpl, cls, text, id, style, x, y, cx, cy);
  };
  add(WC_TREEVIEWW, L"", plat::comdlg::kFileTreeId,
      WS_BORDER | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 6, 6, 130, 160);
  // LBS_HASSTRINGS makes the owner-drawn list store its text, which DrawFileRow reads back.
  // LBS_SORT must stay out, or the rows would no longer line up with FileDialog::names.
  add(WC_LISTBOXW, L"", plat::comdlg::kFileListId,
      WS_BORDER | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS | LBS_OWNERDRAWFIXED, 142, 6, 192, 160);
  // Each label comes directly before its control, since a label's access key moves the focus to
  // the next control that can take it.
  add(WC_STATICW, L"File &name:", 0, 0, 6, 174, 60, 10);
  add(WC_EDITW, L"", plat::comdlg::kFileNameId, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 70, 172, 200, 12);
  add(WC_STATICW, save ? L"Save as &type:" : L"Files of &type:", 0, 0, 6, 192, 60, 10);
  add(WC_COMBOBOXW, L"", plat::comdlg::kFileTypeId, WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 70, 190, 200, 100);
  add(WC_BUTTONW, save ? L"&Save" : L"&Open", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 280, 171, 54, 14);
  add(WC_BUTTONW, L"Cancel", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, 280, 189, 54, 14);
  if (readOnly)
    add(WC_BUTTONW, L"Open as &read-only", plat::comdlg::kFileReadOnlyId, WS_TABSTOP | BS_AUTOCHECKBOX, 70, 208, 200, 10);
  return tpl;
}

// The error code is cleared first, so that a cancel leaves 0. A provider that answers decides the
// result alone, and no window is created.
BOOL RunFileDialog(OPENFILENAMEW* info, bool save) {
  plat::comdlg::detail::SetDialogError(0);
  if (info == nullptr || info->lStructSize < sizeof(OPENFILENAMEW)) {
    plat::comdlg::detail::SetDialogError(CDERR_STRUCTSIZE);
    return FALSE;
  }
  if ((info->Flags & OFN_ENABLEHOOK) && info->lpfnHook == nullptr) {
    plat::comdlg::detail::SetDialogError(CDERR_NOHOOK);
    return FALSE;
  }
  if (plat::comdlg::IDialogProvider* provider = plat::comdlg::GetDialogProvider()) {
    BOOL result = FALSE;
    if (save ? provider->GetSaveFileName(*info, result) : provider->GetOpenFileName(*info, result)) return result;
  }
  // The template names its controls by class, so the classes must exist before the dialog is
  // created.
  plat::comctl::RegisterButtonClass();
  plat::comctl::RegisterStaticClass();
  plat::comctl::RegisterEditClass();
  plat::comctl::RegisterTreeViewClass();
  plat::comctl::RegisterListBoxClass();
  plat::comctl::RegisterComboBoxClass();
  // Lives on this stack frame while the window and the loop's condition point to it, so the
  // function must not return before the dialog has ended.
  FileDialog d;
  d.info = info;
  d.save = save;
  d.filters = ParseFilters(info->lpstrFilter);
  // An owner that is a child window is replaced by its top-level window.
  HWND owner = info->hwndOwner != nullptr ? GetAncestor(info->hwndOwner, GA_ROOT) : nullptr;
  HWND focus = GetFocus();
  HWND dialog = plat::ui::CreateDialogFromTemplate(nullptr, MakeTemplate(*info, save), owner, &FileProc,
                                                   reinterpret_cast<LPARAM>(&d));
  if (dialog == nullptr) {
    plat::comdlg::detail::SetDialogError(CDERR_DIALOGFAILURE);
    return FALSE;
  }
  if (!plat::comctl::detail::RunModalDialog(dialog, owner, focus, [&d] { return d.done; })) return FALSE;
  return d.chosen ? TRUE : FALSE;
}

}  // namespace

BOOL GetOpenFileNameW(OPENFILENAMEW* info) { return RunFileDialog(info, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* info) { return RunFileDialog(info, true); }

// ---- The wrapper ------------------------------------------------------------

CFileDialog::CFileDialog(BOOL open, const wchar_t* defExt, const wchar_t* fileName, DWORD flags,
                         const wchar_t* filter, HWND parent)
    : m_bOpenFileDialog(open) {
  // wcsncpy writes no null when the name fills the space, so the last character is set by hand.
  if (fileName != nullptr) {
    std::wcsncpy(m_szFileName, fileName, PATH_MAX - 1);
    m_szFileName[PATH_MAX - 1] = L'\0';
  }
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hwndOwner = parent;
  // The filter and the default extension are kept as pointers, so the caller's strings must live
  // until DoModal has returned.
  m_ofn.lpstrFilter = filter;
  m_ofn.nFilterIndex = 1;
  // The same buffer passes the starting name in and brings the chosen path out, so a second run
  // starts from the last choice. As m_ofn points into this object, the object must not be moved.
  m_ofn.lpstrFile = m_szFileName;
  m_ofn.nMaxFile = PATH_MAX;
  m_ofn.lpstrFileTitle = m_szFileTitle;
  m_ofn.nMaxFileTitle = PATH_MAX;
  m_ofn.lpstrDefExt = defExt;
  m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING | OFN_ENABLEHOOK;
  m_ofn.lpfnHook = &CFileDialog::HookProc;
  // Lets the static HookProc find its way back to this object.
  m_ofn.lCustData = reinterpret_cast<LPARAM>(this);
}

INT_PTR CFileDialog::DoModal(HWND parent) {
  if (parent != nullptr) m_ofn.hwndOwner = parent;
  if (m_ofn.hwndOwner == nullptr) m_ofn.hwndOwner = GetActiveWindow();
  const BOOL chosen = m_bOpenFileDialog ? GetOpenFileNameW(&m_ofn) : GetSaveFileNameW(&m_ofn);
  // The dialog has ended by now, so its handle must not be used again.
  m_hWnd = nullptr;
  // An error also comes back as IDCANCEL; CommDlgExtendedError tells the two apart.
  return chosen ? IDOK : IDCANCEL;
}

// Acts only on WM_INITDIALOG, whose lParam is the OPENFILENAMEW, and leaves every message to the
// dialog by returning 0. m_hWnd is set before OnInitDialog so that an override can reach the
// window.
UINT_PTR CFileDialog::HookProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return 0;
  auto* info = reinterpret_cast<OPENFILENAMEW*>(lParam);
  auto* self = info != nullptr ? reinterpret_cast<CFileDialog*>(info->lCustData) : nullptr;
  if (self == nullptr) return 0;
  self->m_hWnd = hwnd;
  self->OnInitDialog();
  return 0;
}
