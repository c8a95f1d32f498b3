// The framework's tree (class "VrnTreeView", a superclass of the common
// controls' "SysTreeView32"). It keeps eight style properties (set before the
// window exists they change only the stored style), an image list of its own,
// paints through a back buffer (WM_PRINT of the control and its label edit),
// turns the notifications its parent reflects (OCM_NOTIFY) into sixteen
// events, hooks the label edit (alternate map 10), answers the context menu
// itself and is origin and target of the framework's in-process drag and drop.
// An event whose handlers may change the default runs only when it has
// handlers; without them the control's own course stands, except that
// WM_CONTEXTMENU is swallowed and a label edit is discarded. UI thread only.
//
// The folder tree and the header tree list build on it: the item operations
// below and the plain TVM_ messages to GetHwnd() are its whole interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/drag_drop.h"
#include "common/ui/core/drag_drop_window_impl.h"
#include "common/ui/core/event_args.h"
#include "platform/comctl/control_codes.h"
#include "platform/comctl/treeview.h"
#include "platform/gdi/imagelist.h"

class CVrnTree : public CVrnDragDropWindowImpl<CVrnTree> {
 public:
  using ImplBase = CVrnDragDropWindowImpl<CVrnTree>;

  DECLARE_WND_SUPERCLASS(L"VrnTreeView", WC_TREEVIEWW)

  // The record of DeleteItem, ItemExpanding and ItemExpanded. handled starts false; afterwards it is the
  // message's answer and whether the message counts as handled.
  struct CNotifyArgs {
    IVrnWindow* sender = nullptr;
    bool handled = false;
    CVrnTree* tree = nullptr;
    NMTREEVIEWW* info = nullptr;
  };
  struct CInfoTipArgs {
    HTREEITEM item = nullptr;
    std::wstring text;  // a non-empty text becomes the tip
  };
  // A handler that allows the drag makes the drag record (with its payload) and stores it; the tree takes it.
  struct CBeginDragArgs {
    HTREEITEM item = nullptr;
    CVrnDragDrop* drag = nullptr;
  };
  struct CDropArgs {
    HTREEITEM target = nullptr;  // null: no item (DragOver), below the items (Drop)
    CVrnDragDrop* drag = nullptr;  // not owned
    bool accept = false;
  };

  CVrnTree();
  ~CVrnTree() override;

  // In declaration order; what each carries is in tree.cpp's handlers.
  vrn::CEvent<CWin32Args> Click;              // wParam the selected item; result: the message's answer
  vrn::CEvent<CWin32Args> DoubleClick;
  vrn::CEvent<CWin32Args> CheckChanged;       // wParam the item, lParam the NMTVITEMCHANGE
  vrn::CEvent<CWin32Args> ItemPaint;          // lParam the NMTVCUSTOMDRAW; result joins the answer
  vrn::CEvent<CWin32Args> ContextMenu;        // wParam the item or null, lParam the screen point packed
  vrn::CEvent<CWin32Args> SelectionChanged;   // wParam new item, lParam old item
  vrn::CEvent<CWin32Args> SelectionChanging;  // result non-zero keeps the old selection
  vrn::CEvent<CWin32Args> BeginLabelEdit;     // wParam the item; result non-zero refuses
  vrn::CEvent<CWin32Args> EndLabelEdit;       // wParam the item, lParam the text or null; result non-zero keeps
  vrn::CEvent<CNotifyArgs> DeleteItem;
  vrn::CEvent<CNotifyArgs> ItemExpanding;     // handled true keeps the item as it is
  vrn::CEvent<CNotifyArgs> ItemExpanded;
  vrn::CEvent<CInfoTipArgs> InfoTip;
  vrn::CEvent<CBeginDragArgs> BeginDrag;
  vrn::CEvent<CDropArgs> DragOver;            // accept highlights the target as the drop item
  vrn::CEvent<CDropArgs> Drop;

  BEGIN_MSG_MAP(CVrnTree)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDownMessage)
    MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRButtonDown)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenuMessage)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    CHAIN_MSG_MAP(ImplBase)
  ALT_MSG_MAP(10)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnEditGetDlgCode)
  END_MSG_MAP()

  // Style properties (ids 44, 45, 61, 77, 80, 102, 33, 55).
  virtual void SetHasButtons(bool on);
  virtual void SetHasLines(bool on);
  virtual void SetLinesAtRoot(bool on);
  virtual void SetShowSelAlways(bool on);
  virtual void SetSingleExpand(bool on);
  virtual void SetTrackSelect(bool on);
  virtual void SetEditLabels(bool on);
  virtual void SetInfoTip(bool on);
  virtual void SetDoubleBuffered(bool on);
  bool GetHasButtons() const { return (m_style & TVS_HASBUTTONS) != 0; }
  bool GetHasLines() const { return (m_style & TVS_HASLINES) != 0; }
  bool GetLinesAtRoot() const { return (m_style & TVS_LINESATROOT) != 0; }
  bool GetShowSelAlways() const { return (m_style & TVS_SHOWSELALWAYS) != 0; }
  bool GetSingleExpand() const { return (m_style & TVS_SINGLEEXPAND) != 0; }
  bool GetTrackSelect() const { return (m_style & TVS_TRACKSELECT) != 0; }
  bool GetEditLabels() const { return (m_style & TVS_EDITLABELS) != 0; }
  bool GetInfoTip() const { return (m_style & TVS_INFOTIP) != 0; }
  bool IsDoubleBuffered() const { return m_doubleBuffered; }
  bool IsEditingLabel() const { return m_editing; }

  // Label editing and drag and drop, the points a derived tree answers itself.
  virtual bool OnBeginLabelEdit(NMTVDISPINFOW* info);  // true: refused
  virtual LRESULT OnEndLabelEdit(NMTVDISPINFOW* info);
  virtual void FireBeginDrag(CBeginDragArgs& args);
  virtual void FireDragOver(CDropArgs& args);
  virtual void FireDrop(CDropArgs& args);

  // Items. With no window or a handle the control does not know, each does nothing (null, false, -1).
  HTREEITEM InsertItem(const TVINSERTSTRUCTW& insert);
  HTREEITEM InsertItem(const std::wstring& text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST,
                       LPARAM data = 0, int image = 0, int selectedImage = 0);
  bool RemoveItem(HTREEITEM item);  // TVI_ROOT: every item (DeleteItem is the event)
  bool DeleteAllItems();
  bool Expand(HTREEITEM item, UINT code = TVE_EXPAND);
  bool GetItem(TVITEMW& item);
  bool SetItem(const TVITEMW& item);
  // The whole text, however long.
  bool GetItemText(HTREEITEM item, std::wstring& text);
  bool SetItemText(HTREEITEM item, const std::wstring& text);
  LPARAM GetItemData(HTREEITEM item);
  bool SetItemData(HTREEITEM item, LPARAM data);
  UINT GetItemState(HTREEITEM item, UINT mask);
  bool SetItemState(HTREEITEM item, UINT state, UINT mask);
  bool SetItemOverlay(HTREEITEM item, int overlay);
  HTREEITEM GetNextItem(HTREEITEM item, WPARAM code);
  HTREEITEM GetRootItem() { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetParentItem(HTREEITEM item) { return GetNextItem(item, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() { return GetNextItem(nullptr, TVGN_CARET); }
  HTREEITEM GetDropHilightItem() { return GetNextItem(nullptr, TVGN_DROPHILITE); }
  bool SelectItem(HTREEITEM item);
  HTREEITEM HitTest(POINT client, UINT* flags = nullptr);
  bool GetItemRect(HTREEITEM item, RECT& rect, bool textOnly);
  bool EnsureVisible(HTREEITEM item);
  HWND EditLabel(HTREEITEM item);
  HWND GetEditControl();
  // Expands, depth first, every descendant that exists, then the item.
  void ExpandAll(HTREEITEM item);
  // The direct children of parent, by the comparison (TVM_SORTCHILDRENCB).
  bool SortChildren(HTREEITEM parent, PFNTVCOMPARE compare, LPARAM data);
  // The first item from start (the first top-level item when null) on whose data equals data; with recurse
  // each item's children before its next sibling. Null when none.
  HTREEITEM FindItemByData(LPARAM data, HTREEITEM start = nullptr, bool recurse = true);
  // Hit-tests the client point and selects the item found.
  void SelectItemAtPoint(POINT client);

  // The own image list: 16 x 16, made with the first image. The new index, or -1.
  int AddBitmap(UINT resourceId);
  int AddBitmap(HBITMAP bitmap);
  int AddIcon(UINT resourceId);
  int AddIcon(HICON icon);
  bool AddOverlayBitmap(UINT resourceId, int overlay);
  bool AddOverlayBitmap(HBITMAP bitmap, int overlay);
  bool AddOverlayIcon(HICON icon, int overlay);
  HIMAGELIST GetOwnImageList() const { return m_images; }

  // The window base's operations.
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  HWND CreateWindowHandle(HWND parent) override;
  HWND CreateAndInit(HWND parent) override;
  void OnCreated() override;

  // The drop target's operations.
  void OnDragEnter(CVrnDragDrop* drag) override;
  void OnDragOver(CVrnDragDrop* drag) override;
  void OnDragLeave(CVrnDragDrop* drag) override;
  void OnDrop(CVrnDragDrop* drag) override;

  // The drag image of the item: up to 20 rows of the bevelled colour with the image and the text. Null when
  // it cannot be made.
  HIMAGELIST CreateDragImage(HTREEITEM item);

 private:
  void SetStyleBit(DWORD bit, bool on);
  void HandOverImages();
  bool CanUseImages();
  void HighlightDrop(CVrnDragDrop* drag, HTREEITEM item);

  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDownMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnRButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnContextMenuMessage(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnEditGetDlgCode(UINT, WPARAM, LPARAM, BOOL&);

  LRESULT OnCustomDraw(NMTVCUSTOMDRAW* draw);
  LRESULT OnTreeNotify(vrn::CEvent<CNotifyArgs>& event, NMTREEVIEWW* info, BOOL& handled);
  LRESULT OnBeginDragNotify(NMTREEVIEWW* info, BOOL& handled);
  LRESULT OnInfoTip(NMTVGETINFOTIPW* info, BOOL& handled);

  bool m_doubleBuffered = true;
  HIMAGELIST m_images = nullptr;
  CContainedWindow m_editHook;
  bool m_editing = false;
  HTREEITEM m_dropItem = nullptr;
};
