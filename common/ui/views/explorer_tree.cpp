/*
 * Shows the shell's folders as a tree under the desktop, reading the children of an item from its
 * shell folder when the item is expanded. Each item carries a CItemData with its id lists and
 * parent folder; the tree owns it from insertion until the delete notification frees it. A path is
 * turned into a selection by walking down one component at a time, expanding on the way, and a
 * selection is turned back into m_path. m_filled holds back that second direction while the tree
 * is being built, so Populate has to run before SetPath moves anything. A right click runs the
 * shell's context menu and then rebuilds the tree.
 */
#include "common/ui/views/explorer_tree.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "common/app/path_utils.h"
#include "common/ui/views/new_folder_dialog.h"
#include "platform/com/task_memory.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/scrollbar.h"

namespace {

// TVIF_PARAM is needed with the rest because the item's data pointer travels in lParam.
constexpr UINT kItemMask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;

// The file-system path of an absolute id list; empty when it has none.
std::wstring FileSystemPath(PCIDLIST_ABSOLUTE ids) {
  // SHGetPathFromIDListW is given no buffer length, so the buffer must be big enough for the
  // longest path it may write.
  std::vector<wchar_t> buffer(PATH_MAX);
  return SHGetPathFromIDListW(ids, buffer.data()) ? std::wstring(buffer.data()) : std::wstring();
}

template <class I>
void ReleaseAndClear(I*& p) {
  // Clearing the pointer makes a second call on it do nothing.
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The wait cursor for as long as the object lives.
class CWaitCursor {
 public:
  CWaitCursor() : m_old(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
  ~CWaitCursor() { ::SetCursor(m_old); }

 private:
  HCURSOR m_old;
};

}  // namespace

// The root item uses one id list for both fields, so absolute is freed only when it differs;
// otherwise the same block would be freed twice. The reference on parent was taken when the item
// was filled in.
CVrnExplorerTree::CItemData::~CItemData() {
  if (absolute != relative) CoTaskMemFree(absolute);
  CoTaskMemFree(relative);
  if (parent != nullptr) parent->Release();
}

// Paired with OleUninitialize in the destructor, so the object must be created and destroyed on
// the same thread.
CVrnExplorerTree::CVrnExplorerTree() { ::OleInitialize(nullptr); }

CVrnExplorerTree::~CVrnExplorerTree() {
  // The view is a COM object and must be let go before OLE is shut down on the next line.
  ReleaseAndClear(m_activeView);
  ::OleUninitialize();
}

// ------------------------------------------------------------------------------------------ path

void CVrnExplorerTree::SetPath(const std::wstring& path) {
  // Before the tree is filled the path is only stored; Populate selects it later.
  m_path = path;
  if (m_hWnd == nullptr || !m_filled) return;
  ::LockWindowUpdate(m_hWnd);
  // The walk selects and expands every folder on the way, and the lock around it keeps those steps
  // off the screen.
  SelectPath();
  ::LockWindowUpdate(nullptr);
}

std::wstring CVrnExplorerTree::GetPath() {
  // With nothing selected, or a selection that has no file-system path, m_path keeps its last
  // value.
  if (m_hWnd != nullptr) UpdatePathFromSelection();
  return m_path;
}

void CVrnExplorerTree::Populate() {
  ::LockWindowUpdate(m_hWnd);
  FillRoot(true);
  SelectPath();
  ::LockWindowUpdate(nullptr);
  // Set last: FillRoot selects the root, and with m_filled already true that selection would
  // replace m_path before SelectPath has read it.
  m_filled = true;
}

// Deletes and rebuilds the whole tree, then goes back to m_path. All CItemData pointers and item
// handles obtained before the call are invalid after it.
void CVrnExplorerTree::Refresh() {
  // Listeners hear nothing of the selections made during the rebuild; they get one event at the
  // end, when the tree is complete.
  SelectionChanged.Enable(false);
  // Keeps the selection changes caused by deleting and refilling from overwriting m_path, which
  // SelectPath still needs.
  m_filled = false;
  ::LockWindowUpdate(m_hWnd);
  ::SendMessageW(m_hWnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  FillRoot(false);
  SelectPath();
  ::LockWindowUpdate(nullptr);
  m_filled = true;
  SelectionChanged.Enable(true);
  CWin32Args args{this, true, 0, 0, 0};
  SelectionChanged.Fire(&args);
}

// The result belongs to the tree item and is good only until that item is deleted, which
// collapsing its parent also does.
CVrnExplorerTree::CItemData* CVrnExplorerTree::DataOf(HTREEITEM item) {
  if (item == nullptr) return nullptr;
  TVITEMW tv{};
  tv.mask = TVIF_PARAM;
  tv.hItem = item;
  if (!GetItem(tv)) return nullptr;
  return reinterpret_cast<CItemData*>(tv.lParam);
}

// Writes path only when it answers true, which lets UpdatePathFromSelection pass m_path directly.
bool CVrnExplorerTree::GetItemPath(HTREEITEM item, std::wstring& path) {
  CItemData* data = DataOf(item);
  if (data == nullptr || data->relative == nullptr) return false;
  // The root has no parent folder to ask, so it goes straight to the path lookup.
  if (data->parent != nullptr) {
    // The mask works both ways: it names the attributes asked for and comes back holding those the
    // item has.
    ULONG attrs = SFGAO_FILESYSTEM;
    PCUITEMID_CHILD one[] = {data->relative};
    if (FAILED(data->parent->GetAttributesOf(1, one, &attrs)) || !(attrs & SFGAO_FILESYSTEM)) return false;
  }
  std::wstring found = FileSystemPath(data->absolute);
  if (found.empty()) return false;
  path = found;
  return true;
}

void CVrnExplorerTree::UpdatePathFromSelection() { GetItemPath(GetSelectedItem(), m_path); }

void CVrnExplorerTree::SelectPath() {
  HTREEITEM item = FindPathItem(m_path, nullptr);
  if (item == nullptr) return;
  ::SendMessageW(m_hWnd, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  ::SendMessageW(m_hWnd, WM_HSCROLL, SB_LEFT, 0);
}

// Selects the child of start that matches the first component, expands it and calls itself with
// the rest. For "/home/docs" the top call finds the Computer item, the next finds "/" below it,
// then "/home", then "/home/docs". If a component is missing, the selection stays on the deepest
// folder found. The return value is the item under which the last search ran, or null when the top
// level matched nothing.
HTREEITEM CVrnExplorerTree::FindPathItem(const std::wstring& path, HTREEITEM start) {
  HTREEITEM result = start;
  if (path.compare(0, 2, L"//") == 0) return result;  // a network name: nothing here answers it
  // The copy is needed for more than the clean-up: path may be m_path itself, which SelectItem can
  // rewrite through the selection notification during the walk.
  std::wstring canonical = path;
  CanonicalizePath(canonical);
  const std::size_t slash = canonical.find(L'/');
  std::wstring first = canonical.substr(0, slash);
  if (slash == 0) first = L"/";  // "/..." begins at the file system's top, below the Computer
  const bool rootFirst = start == nullptr && slash == 0;

  HTREEITEM candidate = nullptr;
  LPITEMIDLIST computer = nullptr;
  IShellFolder* desktop = nullptr;
  if (start != nullptr) {
    // Items are compared by full path, so the component is joined to the path of start: "/home"
    // and "docs" give "/home/docs". A start without a path, such as a virtual folder, leaves the
    // component as it is.
    if (CItemData* data = DataOf(start)) {
      std::wstring base = FileSystemPath(data->absolute);
      if (!base.empty()) {
        CanonicalizePath(base);
        AppendPath(base, first);
        first = base;
      }
    }
    candidate = GetChildItem(start);
  } else {
    HTREEITEM root = GetRootItem();
    candidate = root != nullptr ? GetChildItem(root) : nullptr;
    LPITEMIDLIST desktopDir = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &desktopDir))) {
      std::wstring desk = FileSystemPath(desktopDir);
      CoTaskMemFree(desktopDir);
      if (!desk.empty() && desk == canonical) {
        result = root;
        candidate = root;  // the root matches no component: the selection stays
      }
    }
    // The Computer folder is recognised by its id list, not by a path, so both it and the desktop
    // folder that can compare id lists are fetched.
    if (rootFirst && candidate != root) {
      SHGetDesktopFolder(&desktop);
      SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer);
    }
  }

  for (; candidate != nullptr; candidate = GetNextSiblingItem(candidate)) {
    CItemData* data = DataOf(candidate);
    if (data == nullptr || data->relative == nullptr) continue;
    if (computer != nullptr && desktop != nullptr) {
      // CompareIDs puts its answer in the low 16 bits of the result; 0 there means the same item.
      if ((desktop->CompareIDs(SHCIDS_CANONICALONLY, computer, data->relative) & 0xFFFF) != 0) continue;
      SelectItem(candidate);
      // Expanding fills in the children through the expanding notification, so it must come before
      // the recursive call, which starts from the first child.
      Expand(candidate, TVE_EXPAND);
      // The whole path is passed on, because Computer itself uses up no component; "/" is matched
      // among its children.
      result = FindPathItem(canonical, candidate);
      break;
    }
    if (candidate == GetRootItem() && start == nullptr) break;
    const std::wstring candidatePath = FileSystemPath(data->absolute);
    if (candidatePath.empty() || candidatePath != first) continue;
    SelectItem(candidate);
    Expand(candidate, TVE_EXPAND);
    // Drops the component just matched and its slash: "home/docs" with the slash at 4 leaves
    // "docs". Without a slash this was the last component.
    if (slash != std::wstring::npos) result = FindPathItem(canonical.substr(slash + 1), candidate);
    break;
  }
  ReleaseAndClear(desktop);
  CoTaskMemFree(computer);
  return result;
}

// ------------------------------------------------------------------------------------------ filling

HTREEITEM CVrnExplorerTree::InsertFolder(HTREEITEM parent, CItemData* data, bool children) {
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = kItemMask;
  // Text and both images are callbacks, so the shell is asked for them only when the tree needs
  // them, in TVN_GETDISPINFOW.
  ins.item.pszText = LPSTR_TEXTCALLBACKW;
  ins.item.iImage = I_IMAGECALLBACK;
  ins.item.iSelectedImage = I_IMAGECALLBACK;
  // Controls the expand button before any child exists; the children are read on expansion.
  ins.item.cChildren = children ? 1 : 0;
  ins.item.lParam = reinterpret_cast<LPARAM>(data);
  HTREEITEM item = InsertItem(ins);
  if (item == nullptr) delete data;
  return item;
}

void CVrnExplorerTree::FillRoot(bool withImages) {
  ::SendMessageW(m_hWnd, TVM_SETSCROLLTIME, 100, 0);
  // Refresh passes false because the control keeps its image list when its items are deleted.
  if (withImages) {
    SHFILEINFOW info{};
    // This is the shell's shared system image list, so it must not be destroyed here. The icon
    // indexes given out later refer to it.
    auto list = SHGetFileInfoW(L"/", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
    ::SendMessageW(m_hWnd, TVM_SETIMAGELIST, TVSIL_NORMAL, static_cast<LPARAM>(list));
  }
  LPITEMIDLIST ids = nullptr;
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &ids)) || FAILED(SHGetDesktopFolder(&desktop))) {
    // The first call may have succeeded and the second failed; freeing a null list is harmless.
    CoTaskMemFree(ids);
    return;
  }
  auto* data = new CItemData;
  data->relative = ids;
  // The desktop is the top of the shell's namespace, so its relative and absolute lists are the
  // same block; the destructor allows for that.
  data->absolute = ids;
  HTREEITEM root = InsertFolder(TVI_ROOT, data, true);
  if (root != nullptr) {
    SelectItem(root);
    // Sends the expanding notification, which runs FillChildren for the root.
    Expand(root, TVE_EXPAND);
  }
  desktop->Release();
}

// Adds the subfolders of an item in the shell's order. It doesn't look for children already there,
// so it relies on a collapse having removed them.
void CVrnExplorerTree::FillChildren(HTREEITEM item) {
  CWaitCursor wait;
  CItemData* data = DataOf(item);
  if (data == nullptr) return;
  IShellFolder* folder = nullptr;
  // Only the root has no parent; its folder is the desktop folder itself.
  if (data->parent == nullptr) {
    if (FAILED(SHGetDesktopFolder(&folder))) return;
  } else if (FAILED(data->parent->BindToObject(data->relative, nullptr, uuidof<IShellFolder>(),
                                               reinterpret_cast<void**>(&folder)))) {
    return;
  }
  IEnumIDList* list = nullptr;
  if (FAILED(folder->EnumObjects(m_hWnd, SHCONTF_FOLDERS, &list)) || list == nullptr) {
    folder->Release();
    return;
  }
  std::vector<LPITEMIDLIST> ids;
  LPITEMIDLIST id = nullptr;
  ULONG fetched = 0;
  // At the end Next answers S_FALSE, which SUCCEEDED accepts, so the fetched count is what stops
  // the loop.
  while (SUCCEEDED(list->Next(1, &id, &fetched)) && fetched == 1 && id != nullptr) {
    ids.push_back(id);
    fetched = 0;
  }
  std::stable_sort(ids.begin(), ids.end(), [folder](LPITEMIDLIST a, LPITEMIDLIST b) {
    // The low 16 bits are a signed number: 0xFFFF becomes -1 and puts a before b, while 0x0001
    // leaves it after. Without the cast no result would be negative.
    return static_cast<std::int16_t>(folder->CompareIDs(0, a, b) & 0xFFFF) < 0;
  });
  for (LPITEMIDLIST child : ids) {
    auto* childData = new CItemData;
    // From here childData owns the id, so deleting it on any path below also frees the id and
    // drops the folder reference.
    childData->relative = child;
    childData->absolute = ILCombine(data->absolute, child);
    childData->parent = folder;
    // One reference for each item, released by its destructor; the local reference is released at
    // the end.
    folder->AddRef();
    ULONG attrs = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
    PCUITEMID_CHILD one[] = {child};
    // SHCONTF_FOLDERS is only a request to the enumerator, so each object is checked again for
    // being a folder.
    if (childData->absolute == nullptr || FAILED(folder->GetAttributesOf(1, one, &attrs)) || !(attrs & SFGAO_FOLDER)) {
      delete childData;
      continue;
    }
    InsertFolder(item, childData, (attrs & SFGAO_HASSUBFOLDER) != 0);
  }
  list->Release();
  folder->Release();
}

// ------------------------------------------------------------------------------------------ messages

LRESULT CVrnExplorerTree::OnMenuMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // m_activeMenu is set only while ShowContextMenu tracks a menu. The shell needs these messages
  // then to fill and draw its submenus.
  if (m_activeMenu == nullptr) {
    handled = FALSE;
    return 0;
  }
  return m_activeMenu->HandleMenuMsg(message, wParam, lParam);
}

LRESULT CVrnExplorerTree::OnExplorerNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  // Notifications sent by other windows are passed on.
  if (header == nullptr || header->hwndFrom != m_hWnd) {
    handled = FALSE;
    return 0;
  }
  switch (header->code) {
    case TVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMTVDISPINFOW*>(lParam);
      auto* data = reinterpret_cast<CItemData*>(info->item.lParam);
      if (data == nullptr) return 0;
      UINT flags = SHGFI_PIDL;
      if (info->item.mask & TVIF_TEXT) flags |= SHGFI_DISPLAYNAME;
      if (info->item.mask & TVIF_IMAGE) flags |= SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_LINKOVERLAY;
      if (info->item.mask & TVIF_SELECTEDIMAGE) flags |= SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_OPENICON;
      SHFILEINFOW file{};
      // With SHGFI_PIDL the first argument is an id list, not a string, hence the cast.
      if (SHGetFileInfoW(reinterpret_cast<const wchar_t*>(data->absolute), 0, &file, sizeof file, flags) == 0)
        return 0;
      if ((info->item.mask & TVIF_TEXT) && info->item.pszText != nullptr && info->item.cchTextMax > 0) {
        // Leaves room for the terminator: with cchTextMax 5, "Pictures" is cut to the 4 characters
        // "Pict".
        const std::size_t n = std::min<std::size_t>(std::wcslen(file.szDisplayName),
                                                    static_cast<std::size_t>(info->item.cchTextMax - 1));
        std::wmemcpy(info->item.pszText, file.szDisplayName, n);
        info->item.pszText[n] = L'\0';
      }
      if (info->item.mask & TVIF_IMAGE) {
        // The open picture is asked separately: the normal one must not take it.
        SHFILEINFOW normal{};
        SHGetFileInfoW(reinterpret_cast<const wchar_t*>(data->absolute), 0, &normal, sizeof normal,
                       SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_LINKOVERLAY);
        info->item.iImage = normal.iIcon;
      }
      if (info->item.mask & TVIF_SELECTEDIMAGE) info->item.iSelectedImage = file.iIcon;
      return 0;
    }
    case TVN_ITEMEXPANDINGW: {
      auto* info = reinterpret_cast<NMTREEVIEWW*>(lParam);
      // The reset deletes the children and clears the item's expanded-once state, so the next
      // expansion notifies again and reads the folder afresh.
      if (info->action == TVE_COLLAPSE)
        ::SendMessageW(m_hWnd, TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET,
                       reinterpret_cast<LPARAM>(info->itemNew.hItem));
      else if (info->action == TVE_EXPAND)
        FillChildren(info->itemNew.hItem);
      return 0;
    }
    case TVN_DELETEITEMW:
      // The one place where the data of an inserted item is freed, whether by collapse, refresh or
      // the end of the window.
      delete reinterpret_cast<CItemData*>(reinterpret_cast<NMTREEVIEWW*>(lParam)->itemOld.lParam);
      return 0;
    case TVN_SELCHANGEDW:
      // Skipped while the tree is being built, when m_path is still the goal of the walk.
      if (m_filled) UpdatePathFromSelection();
      // Marked unhandled so that the selection change travels on through the message map.
      handled = FALSE;
      return 0;
    case NM_RCLICK:
      OnRightClick();
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

void CVrnExplorerTree::OnRightClick() {
  POINT screen{};
  ::GetCursorPos(&screen);
  POINT client = screen;
  ::ScreenToClient(m_hWnd, &client);
  UINT flags = 0;
  HTREEITEM item = HitTest(client, &flags);
  // Clicks beside or below the items open no menu.
  if (item == nullptr || !(flags & TVHT_ONITEM)) return;
  CItemData* data = DataOf(item);
  if (data == nullptr) return;
  IShellFolder* folder = data->parent;
  // Holds the folder through the menu, and gives both branches a reference for the Release below.
  if (folder != nullptr) folder->AddRef();
  else if (FAILED(SHGetDesktopFolder(&folder))) return;
  PCUITEMID_CHILD one[] = {data->relative};
  const bool ran = ShowContextMenu(m_hWnd, folder, 1, one, CMF_EXPLORE, screen, nullptr, item);
  folder->Release();
  // The command may have created, renamed or removed folders. The rebuild frees data, so nothing
  // may use it afterwards.
  if (ran) Refresh();
}

// ------------------------------------------------------------------------------------------ menus

bool CVrnExplorerTree::ShowContextMenu(HWND owner, IShellFolder* folder, UINT count, PCUITEMID_CHILD_ARRAY ids,
                                       UINT flags, POINT screen, IVerbHandler* handler, HTREEITEM item) {
  if (folder == nullptr) return false;
  IContextMenu* shell = nullptr;
  if (FAILED(folder->GetUIObjectOf(owner, count, ids, uuidof<IContextMenu>(), nullptr,
                                   reinterpret_cast<void**>(&shell))) || shell == nullptr)
    return false;
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) {
    shell->Release();
    return false;
  }
  bool ran = false;
  if (SUCCEEDED(shell->QueryContextMenu(menu, 0, kFirstShellCommand, kLastShellCommand, flags))) {
    IContextMenu2* second = nullptr;
    // IContextMenu2 is optional: without it m_activeMenu stays null and menu messages take their
    // normal way.
    if (SUCCEEDED(shell->QueryInterface(uuidof<IContextMenu2>(), reinterpret_cast<void**>(&second))))
      m_activeMenu = second;

    enum class Own { None, NewFolder, OpenLocation } own = Own::None;
    std::wstring itemPath;
    if (item != nullptr && GetItemPath(item, itemPath)) {
      CanonicalizePath(itemPath);
      if (PathExists(itemPath) && IsDirectory(itemPath)) own = Own::NewFolder;
    }
    // Offered only when the item is not an existing directory, so the two own commands never
    // appear together.
    if (own == Own::None && handler != nullptr && handler->HasVerb("explore")) own = Own::OpenLocation;
    if (own != Own::None) {
      ::InsertMenuW(menu, static_cast<UINT>(-1), MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
      ::InsertMenuW(menu, static_cast<UINT>(-1), MF_BYPOSITION, kOwnCommand,
                    own == Own::NewFolder ? L"New Folder..." : L"Open file location");
    }
    // TPM_RETURNCMD makes the call return the chosen id instead of posting a command; 0 means the
    // menu was dismissed. The menu's messages go to m_hWnd, where OnMenuMessage forwards them.
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr));
    // Tracking is over, so the menu interface gets no more messages and its reference can go.
    ReleaseAndClear(m_activeMenu);

    if (chosen == kOwnCommand && own == Own::NewFolder) {
      CMakeNewFolderDialog dialog(itemPath);
      ran = dialog.DoModalHwnd(m_hWnd) == IDOK;
    } else if (chosen == kOwnCommand && own == Own::OpenLocation) {
      handler->HandleVerb("explore");
      ran = true;
    } else if (chosen != 0) {
      char verb[128] = {};
      // The shell counts commands from 0, so id 1 is its command 0. A command without a verb name
      // reaches the handler as an empty string.
      if (FAILED(shell->GetCommandString(chosen - 1, GCS_VERBA, nullptr, verb, sizeof verb))) verb[0] = '\0';
      // The handler is asked first; the shell runs the command only if the handler turns it down.
      if (handler == nullptr || !handler->HandleVerb(verb)) {
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof info;
        info.hwnd = owner;
        // Passing the offset instead of the name also works for commands that have no verb.
        info.lpVerb = MAKEINTRESOURCEA(chosen - 1);
        info.nShow = SW_SHOWNORMAL;
        shell->InvokeCommand(&info);
      }
      ran = true;
    }
  }
  ::DestroyMenu(menu);
  shell->Release();
  return ran;
}

bool CVrnExplorerTree::ShowBackgroundContextMenu(POINT, LPARAM) { return false; }

// Gives the selected item's folder, or the desktop folder for the root, for no selection or when
// binding fails. The caller receives a reference and must release it.
IShellFolder* CVrnExplorerTree::GetSelectedFolder() {
  IShellFolder* folder = nullptr;
  if (CItemData* data = DataOf(GetSelectedItem())) {
    if (data->parent != nullptr &&
        SUCCEEDED(data->parent->BindToObject(data->relative, nullptr, uuidof<IShellFolder>(),
                                             reinterpret_cast<void**>(&folder))))
      return folder;
  }
  SHGetDesktopFolder(&folder);
  return folder;
}

// ------------------------------------------------------------------------------------------ browser faces

HRESULT CVrnExplorerTree::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // IUnknown is answered through IShellBrowser, since the object has two interface bases and COM
  // wants one fixed IUnknown pointer per object.
  if (riid == uuidof<IUnknown>() || riid == uuidof<IShellBrowser>()) {
    *ppv = static_cast<IShellBrowser*>(this);
  } else if (riid == uuidof<ICommDlgBrowser>()) {
    *ppv = static_cast<ICommDlgBrowser*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// The object lives as long as its window object; the count only counts.
ULONG CVrnExplorerTree::AddRef() { return ++m_refs; }
ULONG CVrnExplorerTree::Release() { return --m_refs; }

HRESULT CVrnExplorerTree::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = m_hWnd;
  return S_OK;
}

HRESULT CVrnExplorerTree::QueryActiveShellView(IShellView** view) {
  if (view == nullptr) return E_POINTER;
  *view = m_activeView;
  // The caller gets its own reference. With no active view the answer is still S_OK, with a null
  // view.
  if (m_activeView != nullptr) m_activeView->AddRef();
  return S_OK;
}
