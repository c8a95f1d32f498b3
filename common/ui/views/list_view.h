// The framework's list view (class "VrnListView", a superclass of "SysListView32", report view): a column
// list with an automatic width layout (list_view_column.h), boolean properties for the styles dialogs use,
// 24 events, a default button Enter presses and a delete button the Delete key presses, a context menu of
// its own ("Select All", "Clear Selection") in a multi-selection list nobody else serves, tool tips per
// cell, and image lists made on demand. The parent reflects its notifications (OCM_NOTIFY); the header's
// come to the list itself. Column layouts are posted to the list (WM_VRN_LIST_LAYOUT) and coalesced.
// Drag and drop inside the process, as origin (the owner's BeginDrag hands out the drag object, the list
// draws the dragged rows' picture) and as target (the owner's DragOver accepts a row, which the list marks,
// and a drag held at the upper or lower edge scrolls the list on timer 1601). UI thread only.
//
// The wrapper's DeleteItem and DeleteAllItems are hidden by the events of those names: call them as
// Ctrl::DeleteItem and Ctrl::DeleteAllItems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/controls/button.h"
#include "common/ui/core/drag_drop.h"
#include "common/ui/core/drag_drop_window_impl.h"
#include "common/ui/core/event_args.h"
#include "common/ui/views/list_view_column.h"
#include "platform/comctl/control_codes.h"
#include "platform/comctl/listview.h"

class CVrnPopupMenu;

// The list's own posted messages.
inline constexpr UINT WM_VRN_LIST_LAYOUT = WM_APP + 22;          // wParam: 1 distribute, 2 force auto-size, 4 always
inline constexpr UINT WM_VRN_LIST_DEFAULT_BUTTON = WM_APP + 23;  // hands the default button to the dialog

class CVrnListView
    : public CVrnDragDropWindowImpl<CVrnListView, CListViewCtrlT<CVrnWindow>,
                                    CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>> {
 public:
  using Ctrl = CListViewCtrlT<CVrnWindow>;
  using Base = CVrnDragDropWindowImpl<CVrnListView, Ctrl,
                                      CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0>>;

  DECLARE_WND_SUPERCLASS(L"VrnListView", WC_LISTVIEWW)

  struct CToolTipTextArgs {
    IVrnWindow* sender = nullptr;
    std::int32_t row = -1;
    std::int32_t column = -1;
    std::wstring text;
  };
  struct CInfoTipArgs {
    std::int32_t row = -1;
    std::wstring text;
  };
  struct CBeginDragArgs {
    std::vector<std::int32_t> rows;  // the row under the mouse, then the other selected rows in order
    CVrnDragDrop* drag = nullptr;    // a handler that wants the drag makes one; the list then owns it
  };
  struct CDropArgs {
    std::int32_t row = -1;
    CVrnDragDrop* drag = nullptr;
    bool accept = false;
    std::int32_t position = 0;  // 0 onto the row, -1 before it, +1 after it
    std::int32_t neighbour = -1;
  };
  struct CScrollArgs {
    IVrnWindow* sender = nullptr;
    bool handled = false;
    std::uint32_t code = 0;
    std::uint32_t position = 0;
    HWND scrollBar = nullptr;
  };
  struct CMouseWheelArgs {
    IVrnWindow* sender = nullptr;
    bool handled = false;
    std::uint32_t keys = 0;
    std::int32_t delta = 0;
    POINT point{};  // screen coordinates
  };

  // The events, in declaration order.
  vrn::CEvent<CWin32Args> ItemActivate;
  vrn::CEvent<CWin32Args> DoubleClick;
  vrn::CEvent<CWin32Args> DeleteItem;
  vrn::CEvent<CWin32Args> DeleteAllItems;
  vrn::CEvent<CWin32Args> EraseBackground;
  vrn::CEvent<CWin32Args> ItemPaint;
  vrn::CEvent<CWin32Args> SubItemPaint;
  vrn::CEvent<CWin32Args> ContextMenu;
  vrn::CEvent<CWin32Args> ItemChanged;
  vrn::CEvent<CWin32Args> CheckChanged;
  vrn::CEvent<CWin32Args> SelectionChanged;
  vrn::CEvent<CWin32KeyArgs> AcceleratorKey;
  vrn::CEvent<CWin32Args> ColumnClick;
  vrn::CEvent<CWin32Args> BeginLabelEdit;
  vrn::CEvent<CWin32Args> EndLabelEdit;
  vrn::CEvent<CWin32Args> Size;
  vrn::CEvent<CInfoTipArgs> InfoTip;
  vrn::CEvent<CBeginDragArgs> BeginDrag;
  vrn::CEvent<CDropArgs> DragOver;
  vrn::CEvent<CDropArgs> Drop;
  vrn::CEvent<CScrollArgs> VScroll;
  vrn::CEvent<CScrollArgs> HScroll;
  vrn::CEvent<CMouseWheelArgs> MouseWheel;
  vrn::CEvent<CToolTipTextArgs> ToolTipText;

  // Run after every column width layout; may be empty.
  std::function<void()> ColumnsLaidOut;

  CVrnListView();
  ~CVrnListView() override;

  BEGIN_MSG_MAP(CVrnListView)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDownMessage)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenuMessage)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_VRN_LIST_DEFAULT_BUTTON, OnDefaultButton)
    MESSAGE_HANDLER(WM_VRN_LIST_LAYOUT, OnLayout)
    MESSAGE_HANDLER(WM_VRN_TRANSLATE_ACCELERATOR, OnTranslateAccelerator)
    MESSAGE_HANDLER(WM_VRN_DRAG_ENDED, OnDragEnded)
    MESSAGE_HANDLER(WM_VRN_DRAG_CLAIM_NOTIFY, OnDragClaim)
    MESSAGE_HANDLER(WM_VSCROLL, OnScroll)
    MESSAGE_HANDLER(WM_HSCROLL, OnScroll)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    MESSAGE_HANDLER(WM_NOTIFY, OnHeaderNotify)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // IVrnWindow.
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  void SetBackColor(COLORREF color) override;
  HWND CreateWindowHandle(HWND parent) override;
  void OnCreated() override;

  // Styles, stored and applied at once when the window exists.
  virtual void SetViewStyle(std::uint32_t style) { m_viewStyle = style; }
  std::uint32_t GetViewStyle() const { return m_viewStyle; }
  virtual void SetExtendedStyle(std::uint32_t style) { m_extendedStyle = style; }
  std::uint32_t GetExtendedStyle() const { return m_extendedStyle; }
  virtual void SetHeaderFullDrag(bool on);
  virtual void SetFullRowSelect(bool on);
  virtual void SetGridLines(bool on);
  virtual void SetOwnerData(bool on);
  virtual void SetShowHeader(bool on);
  virtual void SetShowSelectionAlways(bool on);
  virtual void SetSingleSelection(bool on);
  virtual void SetOneClickActivate(bool on);
  virtual void SetCheckBoxes(bool on);
  virtual void SetEditLabels(bool on);
  virtual void SetOwnerKeys(bool on) { m_ownerKeys = on; }
  // Takes effect at the next creation.
  virtual void SetToolTips(bool on) { m_toolTips = on; }
  virtual bool GetToolTipText(int row, int column, std::wstring& text);
  // Raise the events; the number of handlers run.
  virtual int FireBeginDrag(CBeginDragArgs& args) { return BeginDrag.Fire(&args); }
  virtual int FireDragOver(CDropArgs& args) { return DragOver.Fire(&args); }
  virtual int FireDrop(CDropArgs& args) { return Drop.Fire(&args); }
  // The drop target at a client point, from the hit test's flags and row (-1 off the rows): the row and
  // drag, not accepted, onto the row (position 0), no neighbour. Derived views refine position and
  // neighbour.
  virtual void GetDropTarget(POINT client, UINT hitFlags, int row, CVrnDragDrop* drag, CDropArgs& args);
  virtual void OnBeginLabelEdit(CWin32Args*) {}
  virtual void OnEndLabelEdit(CWin32Args*) {}

  bool GetHeaderFullDrag() const { return m_headerFullDrag; }
  bool GetFullRowSelect() const { return (m_extendedStyle & LVS_EX_FULLROWSELECT) != 0; }
  bool GetGridLines() const { return (m_extendedStyle & LVS_EX_GRIDLINES) != 0; }
  bool GetOwnerData() const { return (GetStyle() & LVS_OWNERDATA) != 0; }
  bool GetShowHeader() const { return !(GetStyle() & LVS_NOCOLUMNHEADER); }
  bool GetShowSelectionAlways() const { return (GetStyle() & LVS_SHOWSELALWAYS) != 0; }
  bool GetSingleSelection() const { return (GetStyle() & LVS_SINGLESEL) != 0; }
  bool GetOneClickActivate() const { return (m_extendedStyle & LVS_EX_ONECLICKACTIVATE) != 0; }
  bool GetCheckBoxes() const { return (m_extendedStyle & LVS_EX_CHECKBOXES) != 0; }
  bool GetEditLabels() const { return (GetStyle() & LVS_EDITLABELS) != 0; }
  bool GetOwnerKeys() const { return m_ownerKeys; }
  bool GetToolTips() const { return m_toolTips; }
  void DisableExplorerTheme() { m_explorerTheme = false; }

  CVrnListViewColumnList& GetColumns() { return *m_columns; }
  // Posts WM_VRN_LIST_LAYOUT unless one is pending (always: post anyway); false without a window.
  bool RequestColumnLayout(bool distribute, bool forceAutoSize, bool always);
  // The columns of the list into the control's (Refresh and OnCreated run it).
  void RebuildColumns();
  // The widths: fitted columns sized by the control, weighted ones their base width plus a share.
  void LayoutColumns(bool distribute, bool force);

  // Rows and selection.
  using Ctrl::InsertItem;
  int InsertItem(int row, const std::wstring& text) { return Ctrl::InsertItem(row, text.c_str()); }
  LPARAM GetItemData(int row);
  int FindItemByData(LPARAM data, int start = -1);
  // LVM_GETITEMTEXTW into a buffer doubled from 256 characters until the text fits, at most 131072.
  bool GetItemText(int row, int column, std::wstring& text);
  using Ctrl::GetItemText;
  LRESULT SetItemOverlay(int row, int overlay);
  LRESULT GetSubItemRect(int row, int column, RECT& rect, int code);
  // Row and column under a client point; -1 and 0 for nothing.
  void HitTest(POINT point, int& row, int& column);
  int HitTestRaw(LVHITTESTINFO& info) { return Ctrl::HitTest(&info); }
  bool GetHeaderRect(RECT& rect);
  int GetTopIndex() { return m_hWnd ? Ctrl::GetTopIndex() : 0; }
  LRESULT SetTopIndex(int row);
  int SelectOnly(int row);
  // The item data of every selected row in row order, null data skipped, appended; the vector's size.
  template <class T>
  int GetSelectedItems(std::vector<T*>& items) {
    if (!m_hWnd) return static_cast<int>(items.size());
    for (int row = Ctrl::GetNextItem(-1, LVNI_SELECTED); row >= 0; row = Ctrl::GetNextItem(row, LVNI_SELECTED))
      if (LPARAM data = Ctrl::GetItemData(row)) items.push_back(reinterpret_cast<T*>(data));
    return static_cast<int>(items.size());
  }
  void ClearSelection();
  bool SelectAll(bool select);
  bool IsEditingLabel() const { return m_editing; }
  // Held, not owned: a button deleted meanwhile is let go of.
  void SetDefaultButton(IVrnPushButton* button) { m_defaultButton.Reset(button); }
  void SetDeleteButton(IVrnPushButton* button) { m_deleteButton.Reset(button); }
  IVrnPushButton* GetDefaultButton() const { return m_defaultButton.Get(); }

  // Image lists (slot 0 normal, 1 small, 2 state).
  void AttachImageList(HIMAGELIST list, int slot);
  void ShareImageList(HIMAGELIST list, int slot);
  int AddBitmap(HBITMAP bitmap, int slot);
  int AddIcon(HICON icon, int slot);
  int AddBitmapImages(UINT id, int slot);
  int AddIconImage(UINT id, int slot);
  int ReplaceBitmapImage(int index, HBITMAP bitmap, int slot);
  int ReplaceIconImage(int index, HICON icon, int slot);
  int ReplaceBitmapImageResource(int index, UINT id, int slot);
  int ReplaceIconImageResource(int index, UINT id, int slot);
  bool SetOverlayBitmapResource(UINT id, int overlay, int slot);
  bool SetOverlayBitmap(HBITMAP bitmap, int overlay, int slot);
  bool SetOverlayIcon(HICON icon, int overlay, int slot);
  int RemoveImageList(int slot);
  HIMAGELIST GetImageListOf(int slot) const { return slot >= 0 && slot < 3 ? m_images[slot].list : nullptr; }

  // The tool-tip window of the cells, null while tool tips are off.
  HWND GetToolTipWindow() const { return m_toolTip; }

  // Drag and drop as target (the drag-target template calls these for drags of this process).
  void OnDragEnter(CVrnDragDrop* drag) override;
  void OnDragOver(CVrnDragDrop* drag) override;
  void OnDragLeave(CVrnDragDrop* drag) override;
  void OnDrop(CVrnDragDrop* drag) override;
  // The picture of the rows (at most 20, the first row's size each), or null; the caller owns it.
  HIMAGELIST CreateDragImage(const std::vector<std::int32_t>& rows);
  // The accepted target: row (-1 none) and position (0 onto it, below 0 before, above 0 after).
  std::int32_t GetDropRow() const { return m_dropRow; }
  std::int32_t GetDropPosition() const { return m_dropPosition; }
  // Timer 1601 is scrolling the list under a drag.
  bool IsAutoScrolling() const { return m_autoScroll; }

 protected:
  // Hit test of the drag's cursor, auto-scroll armed at an edge, DragOver asked when the target under the
  // cursor changes, the mark moved. entering: the drag came in now.
  void TrackDrag(CVrnDragDrop* drag, bool entering);
  // Invalidates the row and its neighbour on the insertion side (position), erasing; nothing below row 0.
  void InvalidateDropMark(std::int32_t row, std::int32_t position);
  // One auto-scroll step (timer 1601): a line towards the edge the cursor is near, sooner the farther past it.
  void AutoScroll();
  void StopAutoScroll();

 private:
  struct ImageSlot {
    HIMAGELIST list = nullptr;
    bool shared = false;
  };

  void ApplyExtendedStyle();
  void SetWindowStyleBit(DWORD bit, bool on);
  void SetExtendedBit(DWORD bit, bool on);
  void SetSlot(HIMAGELIST list, int slot, bool shared);
  HIMAGELIST EnsureList(int slot);
  void UpdateToolTip(int row, int column);
  void RaiseDoubleClickForSelection();
  int ShowOwnMenu(LPARAM at);  // the command chosen, 0 for none

  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDownMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnContextMenuMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDefaultButton(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLayout(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTranslateAccelerator(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDragEnded(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDragClaim(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnScroll(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseWheel(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHeaderNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnBeginDragNotify(NMLISTVIEW* nm, BOOL& handled);
  LRESULT OnItemChanged(NMLISTVIEW* nm);
  // Moves the target to (row, position): the image hidden while the old and new marks repaint.
  void MoveDropMark(CVrnDragDrop* drag, std::int32_t row, std::int32_t position);
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW* cd);

  std::uint32_t m_viewStyle = LVS_REPORT;
  std::uint32_t m_extendedStyle = LVS_EX_DOUBLEBUFFER;
  bool m_headerFullDrag = true;
  bool m_ownerKeys = false;
  bool m_toolTips = false;
  bool m_explorerTheme = false;
  CVrnListViewColumnList* m_columns = nullptr;
  ImageSlot m_images[3];
  bool m_editing = false;
  CPushButtonRef m_defaultButton;
  CPushButtonRef m_deleteButton;
  std::int32_t m_dropRow = -1;
  std::int32_t m_dropPosition = 0;
  HWND m_toolTip = nullptr;
  int m_tipRow = -1;
  int m_tipColumn = -1;
  bool m_layoutPending = false;
  bool m_autoScroll = false;
  bool m_autoScrollArmed = false;  // timer 1601 runs (armed by a drag at an edge, or scrolling)
  CVrnPopupMenu* m_menu = nullptr;
};
