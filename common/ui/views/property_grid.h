// The framework's property grid (factory name "CVrnPropertyGrid"): rows with a
// label left of a movable split and a value area right of it, grouped under
// category rows (the hidden root's children), with an optional description
// pane below. Five pieces: the framework control, which takes over the tree
// window's handle (it subclasses it, so its map runs first); the tree window
// ("CVrnPropTree"), which owns the items, focus, split, fonts and colours and
// sends the tree notifications (-1101 to -1110, only under style bit 0x1); the
// row list ("VrnPropTreeList"), which paints through a back buffer, scrolls
// and takes the input; the description pane (a STATIC superclass); the items.
//
// Positions come from the last painting: each painting rebuilds the
// visible-row list (every expanded row, also those scrolled out of view).
// That list is emptied on every removal and collapse, so nothing follows a
// link to a removed row; a focus move from a row the last painting did not
// reach starts from the first visible row. A child kept by a -1102 veto
// while its ancestor goes is detached: the tree frees it with itself and no
// walk, focus or row reaches it. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/drag_drop.h"
#include "common/ui/core/drag_drop_window_impl.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/window_templates.h"
#include "platform/comctl/control_codes.h"
#include "platform/comctl/static_control.h"
#include "platform/gdi/gdi.h"

class CPropTree;
class CVrnPropertyGrid;

// The tree notifications (WM_NOTIFY codes).
inline constexpr UINT PTN_INSERTITEM = static_cast<UINT>(-1101);
inline constexpr UINT PTN_DELETEITEM = static_cast<UINT>(-1102);
inline constexpr UINT PTN_ITEMCHANGED = static_cast<UINT>(-1105);
inline constexpr UINT PTN_SELCHANGE = static_cast<UINT>(-1107);
inline constexpr UINT PTN_ITEMEXPANDING = static_cast<UINT>(-1108);
inline constexpr UINT PTN_COLUMNCLICK = static_cast<UINT>(-1109);
inline constexpr UINT PTN_PROPCLICK = static_cast<UINT>(-1110);
// The style bit of the tree window under which they are sent.
inline constexpr DWORD PTS_NOTIFY = 0x1;

// Hit codes of CPropTree::HitTest.
inline constexpr int HTPT_NOWHERE = 1;
inline constexpr int HTPT_LABEL = 50;
inline constexpr int HTPT_COLUMN = 51;
inline constexpr int HTPT_EXPAND = 52;
inline constexpr int HTPT_VALUE = 53;

// The record of a tree notification.
struct NMPROPTREE {
  NMHDR hdr;
  class CPropTreeItem* item;
};

// The description pane's texts when no row has the focus.
inline constexpr UINT IDS_PROPGRID_NOSEL_TITLE = 16110;
inline constexpr UINT IDS_PROPGRID_NOSEL_TEXT = 16111;

inline constexpr COLORREF kPropNoColor = static_cast<COLORREF>(-1);

// The plus or minus box (9 x 9) and the dotted row separator.
void DrawExpandGlyph(HDC dc, int left, int top, bool expanded, COLORREF color);
void DrawDottedLine(HDC dc, int x, int y, int length);

class CPropTreeItem {
 public:
  static constexpr DWORD kSelected = 0x01;
  static constexpr DWORD kExpanded = 0x02;
  static constexpr DWORD kReadOnly = 0x20;
  static constexpr DWORD kMarked = 0x40;

  CPropTreeItem() = default;
  CPropTreeItem(const CPropTreeItem&) = delete;
  CPropTreeItem& operator=(const CPropTreeItem&) = delete;
  virtual ~CPropTreeItem() = default;

  virtual void SetReadOnly(bool on);
  virtual void SetMarked(bool on);
  virtual void PaintValue(HDC, const RECT&) {}
  virtual int GetHeight(HDC dc);
  virtual std::intptr_t GetValue() { return 0; }
  virtual void SetValue(std::intptr_t) {}
  virtual void OnMove() {}
  virtual void OnRefresh() {}
  virtual void OnCommit() {}
  virtual bool CanCommit() { return true; }
  virtual void OnActivate() {}

  void Activate();
  void Commit(bool force);
  // Paints the row and its expanded subtree at document origin (x, y) into rc; the height painted.
  int PaintRow(HDC dc, const RECT& rc, int x, int y);
  int GetSubtreeHeight(HDC dc);

  bool IsTopLevel() const;
  bool IsExpanded() const { return !m_collapsible || (m_flags & kExpanded) != 0; }
  void SetExpanded(bool on);
  bool IsSelected() const { return (m_flags & kSelected) != 0; }
  void SetSelected(bool on);
  bool IsReadOnly() const { return (m_flags & kReadOnly) != 0; }
  bool IsMarked() const { return (m_flags & kMarked) != 0; }
  bool IsActive() const { return m_active; }
  bool HitButton(POINT document) const;

  CPropTree* GetOwner() const { return m_owner; }
  const std::wstring& GetLabel() const { return m_label; }
  void SetLabel(const std::wstring& text) { m_label = text; }
  const std::wstring& GetDescription() const { return m_description; }
  void SetDescription(const std::wstring& text) { m_description = text; }
  COLORREF GetTextColor() const { return m_textColor; }
  void SetTextColor(COLORREF c);
  COLORREF GetBackColor() const { return m_backColor; }
  void SetBackColor(COLORREF c);
  COLORREF GetValueTextColor() const { return m_valueTextColor; }
  void SetValueTextColor(COLORREF c);
  COLORREF GetEffectiveTextColor() const;
  COLORREF GetEffectiveBackColor() const;
  COLORREF GetEffectiveValueTextColor() const;
  POINT GetLocation() const { return m_location; }
  const RECT& GetValueRect() const { return m_valueRect; }
  const RECT& GetButtonRect() const { return m_buttonRect; }
  int GetId() const { return m_id; }
  std::uint64_t GetUserData() const { return m_userData; }
  void SetUserData(std::uint64_t data) { m_userData = data; }
  DWORD GetFlags() const { return m_flags; }
  bool IsCollapsible() const { return m_collapsible; }
  void SetCollapsible(bool on);
  CPropTreeItem* GetParent() const { return m_parent; }
  CPropTreeItem* GetNextSibling() const { return m_nextSibling; }
  CPropTreeItem* GetFirstChild() const { return m_firstChild; }
  CPropTreeItem* GetNextVisible() const { return m_nextVisible; }

 private:
  friend class CPropTree;
  friend class CPropTreeList;
  void SetFlag(DWORD flag, bool on);
  void InvalidateOwner();

  CPropTree* m_owner = nullptr;
  std::wstring m_label;
  COLORREF m_textColor = kPropNoColor;
  COLORREF m_backColor = kPropNoColor;
  COLORREF m_valueTextColor = kPropNoColor;
  std::wstring m_description;
  POINT m_location{0, 0};
  RECT m_valueRect{0, 0, 0, 0};
  int m_id = 0;
  std::uint64_t m_userData = 0;
  DWORD m_flags = 0;
  bool m_active = false;
  bool m_committed = false;
  RECT m_buttonRect{0, 0, 0, 0};
  bool m_collapsible = true;
  CPropTreeItem* m_parent = nullptr;
  CPropTreeItem* m_nextSibling = nullptr;
  CPropTreeItem* m_firstChild = nullptr;
  CPropTreeItem* m_lastChild = nullptr;  // appending stays constant-time
  CPropTreeItem* m_nextVisible = nullptr;
};

class CPropTreeList
    : public CVrnDragDropTargetWindowImpl<CActionWindowImpl<CPropTreeList, CWindow>> {
 public:
  using ImplBase = CVrnDragDropTargetWindowImpl<CActionWindowImpl<CPropTreeList, CWindow>>;
  DECLARE_WND_CLASS_EX(L"VrnPropTreeList", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  CPropTreeList() = default;
  ~CPropTreeList() override;

  BEGIN_MSG_MAP(CPropTreeList)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
    CHAIN_MSG_MAP(ImplBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  IActionHandler* GetActionHandler() { return nullptr; }
  IMenuHandler* GetMenuHandler() { return nullptr; }

  void SetOwner(CPropTree* owner) { m_owner = owner; }
  CPropTree* GetOwner() const { return m_owner; }
  void UpdateScrollBar();
  // Repaint only marks the range stale; painting and scrolling bring it up to date first, so that
  // adding many rows stays linear.
  void MarkScrollBarStale() { m_scrollStale = true; }
  void Scroll(int code, int position);
  void ResizeBackBuffer(int width, int height);
  bool IsTracking() const { return m_tracking; }

  void OnDragEnter(CVrnDragDrop* drag) override;
  void OnDragOver(CVrnDragDrop* drag) override;
  void OnDragLeave(CVrnDragDrop* drag) override;
  void OnDrop(CVrnDragDrop* drag) override;

 private:
  void DrawTrackBar(int x);
  // Focuses and selects the row (null: none), sending -1107 when the focus changed.
  void FocusRow(CPropTreeItem* row);
  // Flips the row's expanded state unless -1108 vetoes; updates and drops a focus it hid.
  void Toggle(CPropTreeItem* row);
  void RaiseMouse(vrn::CEvent<CWin32PosArgs>& event, LPARAM lParam);

  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnSetFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnLButtonDblClk(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnGetDlgCode(UINT, WPARAM wParam, LPARAM, BOOL&);
  LRESULT OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&);

  CPropTree* m_owner = nullptr;
  HBITMAP m_backBuffer = nullptr;
  SIZE m_backBufferSize{0, 0};
  int m_trackX = 0;
  bool m_tracking = false;
  bool m_scrollStale = false;
};

class CPropTreeInfo : public CWindowImpl<CPropTreeInfo, CWindow> {
 public:
  DECLARE_WND_SUPERCLASS(nullptr, WC_STATICW)

  BEGIN_MSG_MAP(CPropTreeInfo)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
  END_MSG_MAP()

  void SetOwner(CPropTree* owner) { m_owner = owner; }

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  CPropTree* m_owner = nullptr;
};

class CPropTree : public CVrnDragDropTargetWindowImpl<CActionWindowImpl<CPropTree, CWindow>> {
 public:
  using ImplBase = CVrnDragDropTargetWindowImpl<CActionWindowImpl<CPropTree, CWindow>>;
  DECLARE_WND_CLASS_EX(L"CVrnPropTree", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  explicit CPropTree(CVrnPropertyGrid* grid);
  ~CPropTree() override;

  BEGIN_MSG_MAP(CPropTree)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ENABLE, OnInvalidate)
    MESSAGE_HANDLER(WM_SYSCOLORCHANGE, OnInvalidate)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  IActionHandler* GetActionHandler() { return nullptr; }
  IMenuHandler* GetMenuHandler() { return nullptr; }

  CPropTreeItem* AddItem(CPropTreeItem* item, CPropTreeItem* parent = nullptr);
  void RemoveItem(CPropTreeItem* item);
  void RemoveAllItems();
  CPropTreeItem* GetRootItem() const { return m_root; }
  CPropTreeItem* GetFocusItem() const { return m_focus; }
  void SetFocusItem(CPropTreeItem* item);
  CPropTreeItem* MoveFocusFirst();
  CPropTreeItem* MoveFocusLast();
  CPropTreeItem* MoveFocusUp();
  CPropTreeItem* MoveFocusDown();
  using ItemCallback = bool (*)(CPropTree* tree, CPropTreeItem* item, void* data);
  bool ForEachItem(CPropTreeItem* start, ItemCallback callback, void* data);
  CPropTreeItem* FindItemById(int id);
  void SelectSubtree(CPropTreeItem* start, bool state);
  void RefreshItems(CPropTreeItem* start);
  void NotifyItemsMoved();
  void Repaint();
  bool IsVisibleRow(const CPropTreeItem* item) const;
  CPropTreeItem* GetFirstVisibleRow() const { return m_firstVisible; }
  CPropTreeItem* GetLastVisibleRow() const;
  int HitTest(POINT list);
  CPropTreeItem* ItemAtPoint(POINT list);
  void EnsureItemVisible(CPropTreeItem* item);
  int GetSplitX() const { return m_splitX; }
  void SetSplitX(int x);
  void ShowDescriptionPane(bool on);
  bool IsDescriptionPaneShown() const { return m_showInfo; }
  int GetInfoHeight() const { return m_infoHeight; }
  void SetInputDisabled(bool on);
  bool IsInputDisabled() const { return m_inputDisabled; }
  bool HasKeyboardFocus() const;
  HWND GetListWindow() const { return m_list.m_hWnd; }
  HWND GetInfoWindow() const { return m_info.m_hWnd; }
  CPropTreeList& GetList() { return m_list; }
  LRESULT SendTreeNotify(UINT code, CPropTreeItem* item);
  int GetScrollY() const { return m_scrollY; }
  CVrnPropertyGrid* GetGrid() const { return m_grid; }
  HFONT GetFont() const { return m_font; }
  HFONT GetBoldFont() const { return m_boldFont; }
  HPEN GetFocusPen() const { return m_focusPen; }
  COLORREF CategoryBack() const { return m_categoryBack; }
  COLORREF CategoryText() const { return m_categoryText; }
  COLORREF ItemBack() const { return m_itemBack; }
  COLORREF ItemText() const { return m_itemText; }
  // Items a -1102 veto kept while their ancestor went; freed with the tree.
  std::size_t DetachedCount() const { return m_detached.size(); }

  void OnDragEnter(CVrnDragDrop* drag) override;
  void OnDragOver(CVrnDragDrop* drag) override;
  void OnDragLeave(CVrnDragDrop* drag) override;
  void OnDrop(CVrnDragDrop* drag) override;

 private:
  friend class CPropTreeItem;
  friend class CPropTreeList;
  void EmptyVisibleList();
  // RemoveItem without its repaint.
  void RemoveSubtree(CPropTreeItem* item);
  void AppendVisible(CPropTreeItem* item);
  // Drops the focus when a collapsed ancestor hides it (sending -1107 with null).
  void DropHiddenFocus();
  void MoveFocus(CPropTreeItem* next, CPropTreeItem* old);
  void LayoutPanes(int width, int height);
  // The font's tmHeight, measured once per font.
  int FontHeight(HDC dc);
  static void DestroySubtree(CPropTreeItem* item);

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnInvalidate(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFont(UINT, WPARAM wParam, LPARAM, BOOL&);

  CVrnPropertyGrid* m_grid;
  CPropTreeList m_list;
  CPropTreeInfo m_info;
  bool m_showInfo = true;
  int m_infoHeight = 50;
  CPropTreeItem* m_root;
  CPropTreeItem* m_firstVisible = nullptr;
  CPropTreeItem* m_lastVisible = nullptr;  // tail while painting appends
  CPropTreeItem* m_focus = nullptr;
  int m_splitX = 140;
  int m_scrollY = 0;
  int m_nextId = 1;
  bool m_inputDisabled = false;
  HFONT m_font = nullptr;
  HFONT m_boldFont = nullptr;
  HPEN m_focusPen = nullptr;
  COLORREF m_categoryBack, m_categoryText, m_itemBack, m_itemText;
  std::vector<CPropTreeItem*> m_detached;
  HFONT m_measuredFont = nullptr;
  int m_measuredHeight = -1;
  // While the list paints: the part of its buffer that reaches the screen (rows elsewhere are only recorded).
  bool m_painting = false;
  RECT m_paintBox{0, 0, 0, 0};
};

// The drag arguments of DragOver and Drop: the framework's drag and a flag the grid never reads back.
struct CPropGridDragArgs {
  CVrnDragDrop* drag = nullptr;
  bool flag = false;
};

class CVrnPropertyGrid : public CVrnDragDropWindowImpl<CVrnPropertyGrid> {
 public:
  using ImplBase = CVrnDragDropWindowImpl<CVrnPropertyGrid>;

  CVrnPropertyGrid();
  ~CVrnPropertyGrid() override;

  vrn::CEvent<CWin32Args> SelectionChanged;
  vrn::CEvent<CPropGridDragArgs> DragOver;
  vrn::CEvent<CPropGridDragArgs> Drop;
  vrn::CEvent<CWin32Args> KeyDown;
  vrn::CEvent<CWin32Args> KeyUp;
  vrn::CEvent<CWin32Args> ItemContextMenu;  // lParam the row

  BEGIN_MSG_MAP(CVrnPropertyGrid)
    MESSAGE_HANDLER(WM_KEYDOWN, OnGridKey)
    MESSAGE_HANDLER(WM_KEYUP, OnGridKey)
    CHAIN_MSG_MAP(ImplBase)
  END_MSG_MAP()

  HWND CreateWindowHandle(HWND parent) override;
  bool TranslateAcceleratorUp(MSG* msg, bool walk) override;

  CPropTree* GetTree() const { return m_tree; }
  CPropTreeItem* GetRootItem() const { return m_tree->GetRootItem(); }
  CPropTreeItem* GetFocusItem() const { return m_tree->GetFocusItem(); }
  CPropTreeItem* AddItem(CPropTreeItem* item, CPropTreeItem* parent = nullptr) { return m_tree->AddItem(item, parent); }
  void RemoveAllItems() { m_tree->RemoveAllItems(); }
  void Repaint() { m_tree->Repaint(); }
  bool ForEachItem(CPropTreeItem* start, CPropTree::ItemCallback callback, void* data) {
    return m_tree->ForEachItem(start, callback, data);
  }
  // The first item in pre-order whose user data is the 32-bit value.
  CPropTreeItem* FindItemByData(std::uint32_t value);
  virtual void SetTabAccelerator(bool on) { m_tabAccelerator = on; }
  bool GetTabAccelerator() const { return m_tabAccelerator; }

  void OnDragEnter(CVrnDragDrop* drag) override;
  void OnDragOver(CVrnDragDrop* drag) override;
  void OnDragLeave(CVrnDragDrop* drag) override;
  void OnDrop(CVrnDragDrop* drag) override;

 private:
  LRESULT OnGridKey(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

  bool m_tabAccelerator = true;
  CPropTree* m_tree;
};
