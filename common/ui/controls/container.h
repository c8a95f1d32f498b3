// The base of every framework window that holds children: it keeps them in
// the order they were added (the order their windows are made in, and with it
// the tab order), owns them, creates and destroys their windows with its own,
// and places them on the grid of a layout engine that the kind of container
// decides to have. Children added before the container's window exists get
// theirs when it is made. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "common/ui/core/layout.h"
#include "common/ui/core/vrn_window.h"

class CVrnContainer : public CVrnWindow, public IVrnLayoutManager {
 public:
  CVrnContainer();
  // Deletes every child (list order), then the layout engine.
  ~CVrnContainer() override;

  // IVrnLayoutManager.
  CVrnLayout* GetLayout() override;
  void InvalidateLayout() override;
  void SetColumnLinkOwner(IVrnLayoutManager* owner) override;
  IVrnLayoutManager* GetColumnLinkOwner() override;
  void SetRowLinkOwner(IVrnLayoutManager* owner) override;
  IVrnLayoutManager* GetRowLinkOwner() override;
  void MeasureLayout() override;

  // IVrnLayoutableItem.
  bool IsLayoutInvalid() override;
  bool IsLayoutMeasured() override;
  bool IsLayoutArranged() override;
  // The measure pass: the grid's total size, as far as SizeToContent takes it, at least the preferred size.
  void ResetMeasure() override;
  // Moves the window (unless flag bit 0), then arranges the children.
  void SetItemRect(const RECT& rect, UINT flags) override;

  // IVrnWindow.
  // The default child's answer, else the first child in grid order that takes the focus.
  HWND SetFocus() override;
  int Invalidate(bool children) override;
  bool IsContainer() override;
  IVrnLayoutManager* GetLayoutManager() override;
  bool GetStringProperty(int id, std::string& value) override;
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetStringProperty(int id, const std::string& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  // Also every child that is not a CVrnStatic (those too with EnableStatics).
  void SetEnabled(bool enabled) override;
  // The index it got; -1 for a null child.
  int AddChild(IVrnWindow* child) override;
  // Before the index; at or past the end (or below 0: the front) it is clamped. The index it got; -1 for null.
  int InsertChild(int index, IVrnWindow* child) override;
  // Destroys the child's window and hands the child back to the caller, who owns it from then on.
  void RemoveChild(IVrnWindow* child) override;
  // The same for every child.
  void RemoveAllChildren() override;
  int GetChildCount() override;
  bool FindChild(IVrnWindow* child, int& index) override;
  // Null for an index outside 0 .. count - 1.
  IVrnWindow* GetChild(int index) override;
  int GetRowCount() override;
  int GetColumnCount() override;
  IVrnWindow* GetCellWindow(int column, int row) override;
  // The cell less its spacing; false for a cell outside the grid.
  bool GetCellRect(int column, int row, RECT& rect) override;
  // The cells the child spans, less the spacing of the outer ones; false for a window that is no child.
  bool GetChildRect(IVrnWindow* child, RECT& rect) override;
  // Exchanges the two in the child list (not in the grid, nor their windows). Without a second window the
  // first one's next sibling, without a first the second one's previous sibling; nothing when a partner is
  // missing.
  void SwapChildren(IVrnWindow* first, IVrnWindow* second) override;
  // The other container's columns (rows) follow this one's.
  void LinkColumnAxis(IVrnWindow* other) override;
  void LinkRowAxis(IVrnWindow* other) override;
  // Passes (interval, depth + 1) on to every child.
  void AssignLayoutRoots(int interval, int depth) override;

  // CVrnWindow.
  void AdoptChild(IVrnWindow* child) override;
  void ReleaseChild(IVrnWindow* child) override;
  // Creates every child's window in that window, in list order.
  void OnAttach(HWND hwnd) override;
  // Destroys every child's window, in list order.
  void OnDetach() override;
  void OnCreated() override;

  // Its own operations. The setters store only; none lays out.
  // Invalidate, measure and arrange (flags 0), at once.
  virtual void Relayout();
  virtual void SetBorder(int border);
  virtual void SetCellSpacing(int spacing);
  virtual void SetCellSpacingMask(int mask);
  virtual void SetGap(int gap);
  virtual void SetGapMask(int mask);
  virtual void SetColumnLinkName(const std::wstring& name);
  virtual void SetRowLinkName(const std::wstring& name);
  virtual void SetLayoutHidden(bool layoutHidden);
  virtual void SetSizeToContent(int which);
  virtual void SetDeferredLayout(bool deferred);
  virtual void SetEnableStatics(bool enable);
  // Fits the grid into the container's client rectangle and places the children (always moved).
  virtual void Arrange(UINT flags);
  // After a change of size or content: nothing for a container its parent container places or while it is
  // being created; else a relayout, posted (WM_VRN_LAYOUT) with DeferredLayout.
  virtual void RequestLayout();

  int GetBorder() const { return m_border; }
  int GetCellSpacing() const { return m_cellSpacing; }
  int GetCellSpacingMask() const { return m_cellSpacingMask; }
  int GetGap() const { return m_gap; }
  int GetGapMask() const { return m_gapMask; }
  std::wstring GetColumnLinkName() const { return m_columnLinkName; }
  std::wstring GetRowLinkName() const { return m_rowLinkName; }
  bool GetLayoutHidden() const { return m_layoutHidden; }
  int GetSizeToContent() const { return m_sizeToContent; }
  bool GetDeferredLayout() const { return m_deferredLayout; }
  bool GetEnableStatics() const { return m_enableStatics; }
  IVrnWindow* GetDefaultChild() const { return m_defaultChild; }
  // The child that takes the focus for the container; not owned.
  void SetDefaultChild(IVrnWindow* child) { m_defaultChild = child; }

 protected:
  // WS_GROUP on the first CVrnRadioButton child, so each container starts a radio group of its own.
  void MarkRadioGroupStart();

  int m_border = 0;
  int m_cellSpacing = 4;
  int m_cellSpacingMask = 0x30;
  int m_gap = 0;
  int m_gapMask = 0;
  std::wstring m_columnLinkName;
  std::wstring m_rowLinkName;
  bool m_layoutHidden = true;
  int m_sizeToContent = 3;  // 1 the width, 2 the height, 3 both come from the content
  bool m_deferredLayout = false;
  bool m_enableStatics = false;
  std::vector<IVrnWindow*> m_children;  // owned
  IVrnWindow* m_defaultChild = nullptr;
  CVrnLayout* m_layout = nullptr;  // owned; made by the kinds of container that place by grid

 private:
  // Takes the child from its former parent and makes this container its parent, without listing it.
  void TakeChild(IVrnWindow* child);
  // Enters the child into the grid and makes its window when the container's window exists.
  void Place(IVrnWindow* child);
};
