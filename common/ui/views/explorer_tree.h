// The folder tree: a CVrnTree of the shell namespace's folders from the Desktop down (class
// "CVrnExplorerTree"). Children are read when a folder is expanded and dropped when it is collapsed;
// texts and pictures are asked of the shell when an item is drawn. The tree keeps a file-system path
// that callers set (SetPath selects and expands each level) and read (the selected folder's path; a
// virtual folder keeps the last one). A right click opens the folder's shell menu with "New Folder...";
// after a command the tree rebuilds itself.
//
// Paths are Linux's: "/x/y" walks Computer, "/", x, y; the desktop folder's own path only makes the root
// visible; "//host/x" matches nothing. Names compare exactly, as the file system does. UI thread.
#pragma once

#include <string>

#include "common/ui/views/tree.h"
#include "platform/comdlg/shell_browser.h"

// A filter for the verbs of a shell context menu.
class IVerbHandler {
 public:
  virtual bool HasVerb(const char* verb) = 0;
  // True when the handler carried the verb out itself; false leaves it to the shell.
  virtual bool HandleVerb(const char* verb) = 0;

 protected:
  ~IVerbHandler() = default;
};

class CVrnExplorerTree : public CVrnTree, public IShellBrowser, public ICommDlgBrowser {
 public:
  // The data of each item (its TVIF_PARAM), owned by the item.
  struct CItemData {
    LPITEMIDLIST relative = nullptr;  // relative to the parent folder (the Desktop's list for the root)
    LPITEMIDLIST absolute = nullptr;  // from the Desktop; the root's is its relative list
    IShellFolder* parent = nullptr;   // one reference; null for the root
    ~CItemData();
  };

  static constexpr UINT kFirstShellCommand = 1;
  static constexpr UINT kLastShellCommand = 0x7FF0;
  static constexpr UINT kOwnCommand = 0x7FF1;

  CVrnExplorerTree();
  ~CVrnExplorerTree() override;

  BEGIN_MSG_MAP(CVrnExplorerTree)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnMenuMessage)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMenuMessage)
    MESSAGE_HANDLER(WM_DRAWITEM, OnMenuMessage)
    MESSAGE_HANDLER(OCM_NOTIFY, OnExplorerNotify)
    CHAIN_MSG_MAP(CVrnTree)
  ALT_MSG_MAP(10)
    CHAIN_MSG_MAP_ALT(CVrnTree, 10)
  END_MSG_MAP()

  virtual void SetPath(const std::wstring& path);
  std::wstring GetPath();
  void Populate();
  void Refresh();
  // One reference for the caller: the selected folder, or the Desktop.
  IShellFolder* GetSelectedFolder();
  // The shell menu of count items of one folder at the screen point; true when a command ran.
  bool ShowContextMenu(HWND owner, IShellFolder* folder, UINT count, PCUITEMID_CHILD_ARRAY ids, UINT flags,
                       POINT screen, IVerbHandler* handler, HTREEITEM item);
  bool ShowBackgroundContextMenu(POINT screen, LPARAM);

  // The item's file-system path; false (path unchanged) for a virtual folder or an item without data.
  bool GetItemPath(HTREEITEM item, std::wstring& path);
  // Walks the path from start (the root's children when null), selecting and expanding each folder found;
  // the folder in which the last component was looked up.
  HTREEITEM FindPathItem(const std::wstring& path, HTREEITEM start);
  bool IsFilled() const { return m_filled; }

  // IUnknown, IOleWindow, IShellBrowser, ICommDlgBrowser.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetWindow(HWND* window) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT InsertMenusSB(HMENU, void*) override { return E_NOTIMPL; }
  HRESULT SetMenuSB(HMENU, HANDLE, HWND) override { return E_NOTIMPL; }
  HRESULT RemoveMenusSB(HMENU) override { return E_NOTIMPL; }
  HRESULT SetStatusTextSB(const wchar_t*) override { return E_NOTIMPL; }
  HRESULT EnableModelessSB(BOOL) override { return E_NOTIMPL; }
  HRESULT TranslateAcceleratorSB(MSG*, WORD) override { return S_OK; }
  HRESULT BrowseObject(PCUIDLIST_RELATIVE, UINT) override { return E_NOTIMPL; }
  HRESULT GetViewStateStream(DWORD, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetControlWindow(UINT, HWND*) override { return E_NOTIMPL; }
  HRESULT SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
  HRESULT QueryActiveShellView(IShellView** view) override;
  HRESULT OnViewWindowActive(IShellView*) override { return E_NOTIMPL; }
  HRESULT SetToolbarItems(void*, UINT, UINT) override { return E_NOTIMPL; }
  HRESULT OnDefaultCommand(IShellView*) override { return E_NOTIMPL; }
  HRESULT OnStateChange(IShellView*, ULONG) override { return E_NOTIMPL; }
  HRESULT IncludeObject(IShellView*, PCUITEMID_CHILD) override { return S_OK; }

 private:
  void FillRoot(bool withImages);
  void FillChildren(HTREEITEM item);
  void SelectPath();
  void UpdatePathFromSelection();
  HTREEITEM InsertFolder(HTREEITEM parent, CItemData* data, bool children);
  CItemData* DataOf(HTREEITEM item);
  void OnRightClick();

  LRESULT OnMenuMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnExplorerNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);

  ULONG m_refs = 1;
  IShellView* m_activeView = nullptr;
  std::wstring m_path;
  IContextMenu2* m_activeMenu = nullptr;
  bool m_filled = false;
};
