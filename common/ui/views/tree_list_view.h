// The tree-list view: a report list view whose rows show a tree of items under an invisible root. Each
// visible item of an open branch takes one row, indented by its depth, its cells filling the columns;
// every row's item data is the item it shows. The expand-box glyphs (pictures 1110, 1111 and 1118) are
// the list's state image list, so the list's own hit test reports LVHT_ONITEMSTATEICON on the box.
// Callers change the tree (the items below) and then bring the rows up to date with Update; rows are
// reused, so a rebuild overwrites what is there and inserts or deletes only the difference, and opening
// or closing a branch touches only that branch's rows and renumbers those after it. During a drag a
// closed branch opens after its box has been hovered for 500 ms (timer 1600), and with insert drops the
// top and bottom 2 pixels of a row mean "before" and "after". UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/views/list_view.h"
#include "common/ui/views/list_view_column.h"

class CVrnTreeListViewEx : public CVrnListView {
 public:
  class CItem;
  class CRootItem;
  class CColumn;
  class CColorSwatchColumn;
  class CImageColumn;

  // Colours are COLORREF values; -1 is unset.
  static constexpr std::int32_t kNoColor = -1;

  // One column's content of an item.
  struct CCell {
    std::wstring text;
    std::int32_t image = -1;    // in the small image list; -1 none
    std::int32_t overlay = 0;   // overlay index, 0 none
    std::int32_t textColor = kNoColor;
    std::int32_t background = kNoColor;
    HFONT font = nullptr;       // not owned; null: the list's
    std::uint8_t borderRed = 0;
    std::uint8_t borderBlue = 0;
    std::uint8_t borderGreen = 0;
    std::uint8_t borderWidth = 0;  // 1-pixel frames inside the cell
  };

  // The view's colours, in this order; -1 leaves the default of each.
  struct CColors {
    std::int32_t text = kNoColor;
    std::int32_t background = kNoColor;
    std::int32_t gradientTop = kNoColor;
    std::int32_t gradientBottom = kNoColor;
    std::int32_t inactiveSelection = kNoColor;  // RGB(225, 225, 225)
    std::int32_t inactiveAlpha = kNoColor;      // 132
    std::int32_t activeSelection = kNoColor;    // RGB(206, 237, 244)
    std::int32_t activeAlpha = kNoColor;        // 132
    std::int32_t dropHighlight = kNoColor;      // RGB(206, 244, 206)
  };

  struct CItemEventArgs {
    CVrnTreeListViewEx* view = nullptr;
    CItem* item = nullptr;
  };
  struct CViewEventArgs {
    CVrnTreeListViewEx* view = nullptr;
  };
  struct CActiveQueryArgs {
    CVrnTreeListViewEx* view = nullptr;
    bool active = false;  // a handler sets it to have the selection drawn as active
  };

  // The expand-box pictures, 16 x 16 on the cyan key, loaded in this order into the state image list.
  static constexpr UINT kPlusBoxBitmap = 1110;
  static constexpr UINT kMinusBoxBitmap = 1111;
  static constexpr UINT kBulletBitmap = 1118;
  static constexpr UINT_PTR kHoverExpandTimer = 1600;
  static constexpr UINT kHoverExpandMs = 500;

  // Options, set by the dialogs after construction.
  bool expandingEnabled = true;  // the user may open and close branches
  bool glyphFlush = true;        // the box at the slot's left edge, a connector after it
  bool alwaysActive = false;     // the selection always drawn in the active colours
  bool focusRectangle = true;
  bool insertDrops = false;      // a drag over a row's top or bottom 2 pixels inserts before or after it
  bool topLevelRowsSpan = false;
  bool typingAllowed = true;     // false swallows character keys

  vrn::CEvent<CItemEventArgs> ExpandedChanged;
  vrn::CEvent<CViewEventArgs> PrePaint;
  vrn::CEvent<CViewEventArgs> PostPaint;
  vrn::CEvent<CActiveQueryArgs> ActiveQuery;

  CVrnTreeListViewEx();
  ~CVrnTreeListViewEx() override;

  BEGIN_MSG_MAP(CVrnTreeListViewEx)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedCustomDraw)
    MESSAGE_HANDLER(WM_NOTIFY, OnHeaderCustomDraw)
    MESSAGE_HANDLER(WM_KEYDOWN, OnTreeKeyDown)
    MESSAGE_HANDLER(WM_CHAR, OnTreeChar)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnTreeLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnTreeLButtonDown)
    MESSAGE_HANDLER(WM_RBUTTONDOWN, OnTreeRButtonDown)
    MESSAGE_HANDLER(WM_RBUTTONUP, OnTreeRButtonDown)
    MESSAGE_HANDLER(WM_RBUTTONDBLCLK, OnTreeRButtonDown)
    MESSAGE_HANDLER(WM_TIMER, OnTreeTimer)
    CHAIN_MSG_MAP(CVrnListView)
  END_MSG_MAP()

  // The window base and the list view.
  void OnCreated() override;
  bool TranslateAcceleratorUp(MSG* msg, bool walk) override;
  void OnDragEnter(CVrnDragDrop* drag) override;
  void OnDragOver(CVrnDragDrop* drag) override;
  void OnDragLeave(CVrnDragDrop* drag) override;
  void OnDrop(CVrnDragDrop* drag) override;
  void GetDropTarget(POINT client, UINT hitFlags, int row, CVrnDragDrop* drag, CDropArgs& args) override;
  void OnBeginLabelEdit(CWin32Args* args) override;
  void OnEndLabelEdit(CWin32Args* args) override;

  // 0 tree lines, 1 bullets, 2 boxes only, 3 nothing (no glyph slot). Leaving 3 loads the glyphs into the
  // state image list, entering it removes that list; neither repaints.
  virtual void SetExpanderStyle(std::int32_t style);
  std::int32_t GetExpanderStyle() const { return m_expanderStyle; }
  // The background of odd rows; -1 none.
  virtual void SetAltRowColor(std::int32_t color) { m_altRowColor = color; }
  std::int32_t GetAltRowColor() const { return m_altRowColor; }
  void SetColors(const CColors& colors);
  const CColors& GetColors() const { return m_colors; }
  // The set background and text colours into the list, which is invalidated; nothing without a window.
  void ApplyColors();

  CRootItem& GetRootItem() { return *m_root; }

  // Filling: SetNeedsRefresh, change the items, then Update with the bits: 2 rows appended after the last
  // top-level one shown (bit 1 is then dropped), 1 full rebuild, 8 columns (bit 4 follows), 4 invalidate.
  void SetNeedsRefresh() { m_updatePending = true; }
  bool NeedsRefresh() const { return m_updatePending; }
  void Update(std::int32_t bits);
  // Rows of the tree from scratch, the existing ones overwritten in place.
  void RebuildRows();
  // Rows of the top-level items added after the last one shown; surplus rows stay.
  void AppendRows();
  // After the item opened or closed: its branch's rows inserted after it or deleted, those below renumbered.
  void RefreshBranch(CItem* item);
  // The item's row written again from the item, at the depth the row has.
  void RefreshItem(CItem* item);
  void RedrawItem(CItem* item);
  void ToggleItem(CItem* item, bool recursive);
  // Opens the collapsed ancestors and scrolls the row into view; mode 1 centres it.
  void RevealItem(CItem* item, bool partial, int mode);
  void EditItemLabel(CItem* item);

  // Selection.
  bool SelectItem(CItem* item);
  void SelectItems(const std::vector<CItem*>& items);
  int GetSelectedIndex();
  CItem* GetSelectedItem();
  bool GetItemsAtRows(const std::vector<int>& rows, std::vector<CItem*>& items);
  // The item a row shows, null for none.
  CItem* GetItemAt(int row);

  // The arrow keys of the tree: Left closes or goes to the parent, Right opens or goes to the first child.
  // True when handled (both arrows always are).
  bool OnArrowKey(UINT key);

  // The row's part of the model: writes the item's row (cell 0 with the item and depth, then the other
  // cells' texts and images).
  void SetRowFromItem(CItem* item, int depth);

 protected:
  // Custom-draw stages (the drawing itself comes with the painting of the rows).
  virtual LRESULT OnPrePaint(int id, NMCUSTOMDRAW* cd);
  virtual LRESULT OnItemPrePaint(int id, NMCUSTOMDRAW* cd);
  virtual LRESULT OnPostPaint(int id, NMCUSTOMDRAW* cd);

 private:
  // The children of parent from index first on, each visible one at the next row (inserted past
  // lastExisting), open branches depth first one level deeper.
  void InsertRows(CItem* parent, std::size_t first, int lastExisting, int depth, int& row);
  void InsertRow(CItem* child, int lastExisting, int depth, int& row);
  static void ClearRows(CItem* item);
  static void ClearChildRows(CItem* item);
  int RowIndent(int row);
  void StopHoverExpand();
  LRESULT DispatchCustomDraw(NMCUSTOMDRAW* cd, BOOL& handled);

  LRESULT OnReflectedCustomDraw(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHeaderCustomDraw(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTreeKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTreeChar(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTreeLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTreeRButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTreeTimer(UINT, WPARAM, LPARAM, BOOL&);

  std::int32_t m_expanderStyle = 3;
  std::int32_t m_altRowColor = kNoColor;
  CColors m_colors;
  CRootItem* m_root = nullptr;
  bool m_updatePending = false;
  std::int32_t m_hoverRow = -1;
};

// One node of the tree: its cells, its children (owned, in display order), flags and the caller's data.
// The operations change the item only; the rows follow at the view's next update or branch refresh.
class CVrnTreeListViewEx::CItem {
 public:
  static constexpr std::int32_t kTopLevel = 0x01;      // the parent is the root
  static constexpr std::int32_t kExpanded = 0x02;
  static constexpr std::int32_t kLabelEditing = 0x04;  // the first cell's text is not painted
  static constexpr std::int32_t kVisible = 0x08;
  static constexpr std::int32_t kMarked = 0x10;        // painted with the view's gradient
  static constexpr std::int32_t kSeparator = 0x20;     // backgrounds, selection and focus only
  static constexpr std::int32_t kHasExpander = 0x40;
  static constexpr std::int32_t kInitialFlags = kExpanded | kVisible | kHasExpander;

  // With a first cell (a null text is empty).
  explicit CItem(const std::wstring& text, std::int32_t image = -1, std::int32_t textColor = kNoColor,
                 std::int32_t background = kNoColor);
  explicit CItem(const wchar_t* text, std::int32_t image = -1, std::int32_t textColor = kNoColor,
                 std::int32_t background = kNoColor);
  // create: that many default cells; else room for them, the caller adds the cells.
  CItem(std::size_t cellCount, bool create);
  CItem(const CItem&) = delete;
  CItem& operator=(const CItem&) = delete;
  // Deletes the children, then the cells.
  virtual ~CItem();
  // The owning view: the parent's, the root's own; null for an item outside a view's tree.
  virtual CVrnTreeListViewEx* GetView() const;

  // Cells. An index past the count does nothing.
  std::size_t AddCell();
  std::size_t AddCell(const std::wstring& text, std::int32_t image = -1, std::int32_t textColor = kNoColor,
                      std::int32_t background = kNoColor);
  std::size_t AddCellText(const wchar_t* text, std::int32_t image = -1, std::int32_t textColor = kNoColor,
                          std::int32_t background = kNoColor);
  void ResetCell(std::size_t index);
  void SetCell(std::size_t index, const std::wstring& text, std::int32_t image = -1,
               std::int32_t textColor = kNoColor, std::int32_t background = kNoColor);
  void SetCellText(std::size_t index, const wchar_t* text, std::int32_t image = -1,
                   std::int32_t textColor = kNoColor, std::int32_t background = kNoColor);
  // Grows to the other's count, then copies its cells from first on; the other's count.
  std::size_t CopyCells(const CItem& other, std::size_t first);
  void RemoveLastCells(std::size_t count);
  // Null past the count.
  CCell* GetCell(std::size_t index) { return index < cells.size() ? &cells[index] : nullptr; }
  const CCell* GetCell(std::size_t index) const { return index < cells.size() ? &cells[index] : nullptr; }
  // The cell's text, empty past the count.
  const std::wstring& GetText(std::size_t index = 0) const;

  // Children. An added child is owned by this item; a null one is ignored.
  void AddChild(CItem* child);
  CItem* AddChild(const std::wstring& text, std::int32_t image = -1, std::int32_t textColor = kNoColor,
                  std::int32_t background = kNoColor);
  CItem* AddChild(const wchar_t* text, std::int32_t image = -1, std::int32_t textColor = kNoColor,
                  std::int32_t background = kNoColor);
  CItem* AddChild(std::size_t cellCount, bool create);
  void InsertFirstChild(CItem* child);
  // Takes one of the children out without deleting it; the caller owns it again. A stranger is left alone.
  void RemoveChild(CItem* child);
  // The last child taken out (null when there is none); the caller owns it.
  void PopLastChild(CItem*& child);
  // All children appended to the vector in order, the children emptied; each moved item has no parent
  // and is no longer top level until it is added elsewhere, its other flags kept.
  void DetachChildren(std::vector<CItem*>& out);
  void DeleteChildren();
  CItem* GetParent() const { return m_parent; }
  const std::vector<CItem*>& GetChildren() const { return m_children; }
  std::size_t GetChildCount() const { return m_children.size(); }
  CItem* GetChild(std::size_t index) const { return index < m_children.size() ? m_children[index] : nullptr; }

  // Finding: exact text of the cell; from the last child with fromEnd. A child without that cell never matches.
  CItem* FindChild(const std::wstring& text, bool fromEnd = false, std::size_t cell = 0) const;
  CItem* FindChildByData(const void* data, bool fromEnd = false) const;
  bool IndexOfChild(const CItem* child, std::size_t* index = nullptr) const;
  bool IsDescendantOf(const CItem* ancestor) const;
  bool IsLeafChild() const { return m_parent && m_children.empty(); }
  CItem* GetFirstVisibleChild() const;
  // Among the children from the last backwards, separators skipped: 1 for the last other child, 0 for one
  // before it, 2 for a trailing separator (or when every child is one).
  int GetLastChildState(const CItem* child) const;
  bool AnyChildHasFlags(std::int32_t mask) const;
  bool AllChildrenHaveFlags(std::int32_t mask) const;

  // State.
  bool HasFlags(std::int32_t mask) const { return (flags & mask) != 0; }
  bool IsVisible() const { return HasFlags(kVisible); }
  bool SetVisible(bool visible);  // whether it changed
  bool IsExpanded() const { return HasFlags(kExpanded); }
  bool IsSeparator() const { return HasFlags(kSeparator); }
  bool IsTopLevel() const { return HasFlags(kTopLevel); }
  void Expand(bool recursive);
  void Collapse(bool recursive);
  void Toggle(bool recursive);
  void ResetFlags() { flags = kInitialFlags; }
  void NotifyExpandedChanged();
  // Scrolls the row into view with one more row under it when it is below the page.
  void ScrollIntoView();
  // The list row showing the item, -1 for none (kept by the view).
  std::int32_t GetRow() const { return m_row; }

  std::vector<CCell> cells;
  std::int32_t flags = kInitialFlags;
  void* data = nullptr;           // the caller's; never dereferenced or freed
  std::int32_t gradientMode = 0;  // 0 solid cell backgrounds, else the framework's gradient mode

 private:
  friend class CVrnTreeListViewEx;
  void Adopt(CItem* child);
  void SetExpanded(bool expanded, bool recursive);

  CItem* m_parent = nullptr;
  std::vector<CItem*> m_children;
  std::int32_t m_row = -1;
};

// The invisible root the view owns; its children are the top-level items.
class CVrnTreeListViewEx::CRootItem final : public CVrnTreeListViewEx::CItem {
 public:
  explicit CRootItem(CVrnTreeListViewEx* view) : CItem(L"Root"), m_view(view) {}
  CVrnTreeListViewEx* GetView() const override { return m_view; }

 private:
  CVrnTreeListViewEx* m_view;
};

// A list-view column with per-column colours, alignment, automatic width and a cell-drawing hook.
class CVrnTreeListViewEx::CColumn : public CVrnListViewColumn {
 public:
  static constexpr std::int32_t kAutoFitOn = 1;
  static constexpr std::int32_t kAutoFitPending = 2;

  // Sized to its header (size mode 1), base width 0.
  CColumn(const std::wstring& title, std::int32_t textFormat);
  // A base width and a stretch weight (size mode 0).
  CColumn(const std::wstring& title, int baseWidth, int weight, std::int32_t textFormat);

  // On: bits on and pending, a fixed width that fitting computes (size mode 0); off: bits cleared, sized to
  // the contents (size mode 2). Nothing when the on bit already has the value.
  void SetAutoFit(bool on);
  void SetAutoFitPending(bool pending);
  std::int32_t GetAutoFit() const { return m_autoFit; }

  // The sizing text's width, at least the minimum width, plus 12; false without a text or a measurement.
  virtual bool MeasureSizingText(HDC dc, int& width);
  // Before a cell's image and text are painted: true lets the view paint them, false means done here.
  virtual bool DrawCell(CItem* item, HDC dc, const RECT& cell);
  // A left press on a cell of the column: true consumes it.
  virtual bool OnClick(CItem* item, LVHITTESTINFO& hit);

  std::int32_t background = kNoColor;  // cells without one of their own
  std::int32_t textFormat = 0;         // 0 left, 1 centre, 2 right (DT_ values)
  std::int32_t imageAlignment = 0;     // bit 0 centre, bit 1 right
  std::int32_t minimumWidth = 0;
  std::wstring sizingText;             // measured in place of the rows when set

 private:
  std::int32_t m_autoFit = 0;
};

// A column whose cells show a 13 x 13 figure in the cell's text colour, framed grey, and nothing else.
class CVrnTreeListViewEx::CColorSwatchColumn : public CVrnTreeListViewEx::CColumn {
 public:
  static constexpr std::int32_t kPlain = 0;
  static constexpr std::int32_t kRectangle = 1;
  static constexpr std::int32_t kEllipse = 2;
  static constexpr int kSwatchSize = 13;

  CColorSwatchColumn(const std::wstring& title, std::int32_t textFormat);
  bool DrawCell(CItem* item, HDC dc, const RECT& cell) override;

  std::int32_t shape = kRectangle;
};

// A narrow fixed column titled with two spaces for a first cell that shows only its image.
class CVrnTreeListViewEx::CImageColumn : public CVrnTreeListViewEx::CColumn {
 public:
  explicit CImageColumn(int width);
};

// The column at that position of the list's column list when it is a tree-list column, else null.
CVrnTreeListViewEx::CColumn* GetTreeListColumn(CVrnListView& list, int position);
