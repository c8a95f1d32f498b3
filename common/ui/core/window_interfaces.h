// The interfaces through which builders, dialogs, containers and the layout
// engine drive a framework window: IVrnWindow (the window as a tree node with
// properties), IVrnLayoutableItem (the window as a cell of a grid layout) and
// IVrnLayoutManager (a container as the owner of a layout). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/window.h"

class CVrnLayout;
struct IActionHandler;
struct IMenuHandler;
struct IVrnDialog;
struct IVrnDockWindow;
struct IVrnLayoutableItem;
struct IVrnLayoutManager;

// Alignment codes of a layoutable item along one direction.
inline constexpr int kAlignLeading = 0;
inline constexpr int kAlignTrailing = 1;
inline constexpr int kAlignCenter = 2;
inline constexpr int kAlignFill = 3;

// One entry of a window's property list: the id and the character code of
// its type letter ('s', 'i', 'e', 'b', 'c').
struct VrnPropertyEntry {
  std::int32_t id;
  std::int32_t type;
  friend bool operator==(const VrnPropertyEntry&, const VrnPropertyEntry&) = default;
};

struct IVrnWindow {
  virtual void Delete() = 0;
  virtual void GetTypeName(std::string& name) = 0;
  // Makes the native window, or takes the one it already has, and its children's in it; that window's
  // handle (a window without one of its own answers the parent's), null when none could be made.
  virtual HWND Create(HWND parent) = 0;
  virtual bool Destroy() = 0;
  virtual HWND GetHwnd() = 0;
  virtual HWND SetFocus() = 0;
  virtual int Invalidate(bool children) = 0;
  virtual IActionHandler* GetActionHandler() = 0;
  virtual void SetActionHandler(IActionHandler* handler) = 0;
  virtual IMenuHandler* GetMenuHandler() = 0;
  virtual void SetMenuHandler(IMenuHandler* handler) = 0;
  virtual bool IsContainer() = 0;
  virtual IVrnLayoutManager* GetLayoutManager() = 0;
  virtual IVrnLayoutableItem* GetLayoutableItem() = 0;
  // Texts cross the property operations as UTF-8.
  virtual bool GetStringProperty(int id, std::string& value) = 0;
  virtual bool GetIntProperty(int id, std::int32_t& value) = 0;
  virtual bool SetStringProperty(int id, const std::string& value) = 0;
  virtual bool SetIntProperty(int id, std::int32_t value) = 0;
  virtual void GetPropertyList(std::vector<VrnPropertyEntry>& list) = 0;
  virtual bool GetPropertyType(int id, VrnPropertyEntry& entry) = 0;
  virtual IVrnWindow* GetParent() = 0;
  virtual void SetParent(IVrnWindow* parent) = 0;
  virtual std::wstring GetText() = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual HICON GetImage() = 0;
  virtual bool IsVisible() = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual COLORREF GetBackColor() = 0;
  virtual void SetBackColor(COLORREF color) = 0;
  virtual COLORREF GetEffectiveBackColor() = 0;
  virtual int AddChild(IVrnWindow* child) = 0;
  virtual int InsertChild(int index, IVrnWindow* child) = 0;
  virtual void RemoveChild(IVrnWindow* child) = 0;
  virtual void RemoveAllChildren() = 0;
  virtual int GetChildCount() = 0;
  virtual bool FindChild(IVrnWindow* child, int& index) = 0;
  virtual IVrnWindow* GetChild(int index) = 0;
  virtual int GetRowCount() = 0;
  virtual int GetColumnCount() = 0;
  virtual IVrnWindow* GetCellWindow(int column, int row) = 0;
  virtual bool GetCellRect(int column, int row, RECT& rect) = 0;
  virtual bool GetChildRect(IVrnWindow* child, RECT& rect) = 0;
  virtual void SwapChildren(IVrnWindow* first, IVrnWindow* second) = 0;
  // Links the column (row) sizes of this container's layout with those of the
  // other window's layout manager, both ways.
  virtual void LinkColumnAxis(IVrnWindow* other) = 0;
  virtual void LinkRowAxis(IVrnWindow* other) = 0;
  virtual IVrnDialog* GetDialog() = 0;
  virtual IVrnDockWindow* GetDockWindow() = 0;
  virtual void AssignLayoutRoots(int interval, int depth) = 0;

 protected:
  ~IVrnWindow() = default;  // windows go through Delete
};

// Flag bit of SetItemRect: place the item's children but leave its own native window where it is.
inline constexpr UINT kItemRectNoMove = 0x1;

struct IVrnLayoutableItem {
  virtual IVrnWindow* GetWindow() = 0;
  virtual void SetLayoutColumn(int column) = 0;
  virtual int GetLayoutColumn() = 0;
  virtual void SetLayoutRow(int row) = 0;
  virtual int GetRow() = 0;
  virtual int GetAlignX() = 0;
  virtual int GetAlignY() = 0;
  virtual int GetWeightX() = 0;
  virtual int GetWeightY() = 0;
  virtual int GetSpanX() = 0;
  virtual int GetSpanY() = 0;
  // Indents in pixels (steps times the indent unit).
  virtual int GetIndentX() = 0;
  virtual int GetIndentY() = 0;
  virtual bool IsLayoutVisible() = 0;
  virtual void InvalidateLayout() = 0;
  virtual bool IsLayoutInvalid() = 0;
  virtual bool IsLayoutMeasured() = 0;
  virtual bool IsLayoutArranged() = 0;
  virtual void ResetMeasure() = 0;
  // Copies the measured size into *size and returns size.
  virtual SIZE* GetMeasuredSize(SIZE* size) = 0;
  virtual bool GetClientRect(RECT* rect) = 0;
  virtual void SetItemRect(const RECT& rect, UINT flags) = 0;

 protected:
  ~IVrnLayoutableItem() = default;
};

struct IVrnLayoutManager {
  virtual CVrnLayout* GetLayout() = 0;
  // Invalidates the container as an item.
  virtual void InvalidateLayout() = 0;
  virtual void SetColumnLinkOwner(IVrnLayoutManager* owner) = 0;
  virtual IVrnLayoutManager* GetColumnLinkOwner() = 0;
  virtual void SetRowLinkOwner(IVrnLayoutManager* owner) = 0;
  virtual IVrnLayoutManager* GetRowLinkOwner() = 0;
  // Measures the container as an item.
  virtual void MeasureLayout() = 0;

 protected:
  ~IVrnLayoutManager() = default;
};
