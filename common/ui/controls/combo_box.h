// The framework's drop-down list (class "VrnComboBox", a superclass of the common controls' "COMBOBOX"). It
// keeps no copy of its rows: texts and 64-bit data live in the system control. Two numbered properties
// (32 editable: CBS_DROPDOWN rather than CBS_DROPDOWNLIST; 85 sorted), three events from the reflected
// notifications, selection by data or whole text, the window colour for its edit field and list whatever
// the parent paints, the wheel handed to the parent while the list is closed (and swallowed while open),
// and a fixed height in layouts. CVrnComboBoxOwnerDrawn is the same with variable-height owner-drawn rows
// and a tall drop-down area; it draws nothing itself. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/comctl/combobox.h"

class CVrnComboBox : public CVrnWindowImpl<CVrnComboBox> {
 public:
  using Impl = CVrnWindowImpl<CVrnComboBox>;

  DECLARE_WND_SUPERCLASS(L"VrnComboBox", WC_COMBOBOXW)

  CVrnComboBox();
  ~CVrnComboBox() override;

  // The list is about to drop down (CBN_DROPDOWN).
  vrn::CEvent<CWin32Args> DropDownEvent;
  // The user chose a row (CBN_SELCHANGE); never for selections made by code.
  vrn::CEvent<CWin32Args> SelChangeEvent;
  // The user changed the text of the edit field (CBN_EDITCHANGE).
  vrn::CEvent<CWin32Args> EditChangeEvent;

  BEGIN_MSG_MAP(CVrnComboBox)
    MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORLISTBOX, OnCtlColor)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
    CHAIN_MSG_MAP(Impl)
  END_MSG_MAP()

  virtual bool GetSelectedText(std::wstring& text);
  virtual bool GetSelectedData(std::uint64_t& value);
  virtual void SetEditable(bool editable);
  virtual void SetSorted(bool sorted);

  bool GetEditable() const { return (GetStyle() & CBS_DROPDOWNLIST) == CBS_DROPDOWN; }
  bool GetSorted() const { return (GetStyle() & CBS_SORT) != 0; }

  // The row operations need the window. AddItem answers CB_ADDSTRING's index, or CB_ERR / CB_ERRSPACE.
  LRESULT AddItem(const std::wstring& text, std::uint64_t data);
  // False for an index outside the list; text is then untouched.
  bool GetItemText(int index, std::wstring& text);
  // The first row carrying the value: CB_SETCURSEL's answer; -1 (selection kept) when none does.
  LRESULT SelectItemData(std::uint64_t value);
  // The row whose whole text is the given one (case ignored), selected; -1 (selection kept) when none is.
  LRESULT SelectString(const std::wstring& text);
  void GetEditText(std::wstring& text);
  bool IsDroppedDown();

  // The window base's operations.
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  HWND CreateWindowHandle(HWND parent) override;
  // The combo answers the drop-down query (WM_APP + 28) with its own state instead of asking up the chain.
  bool QueryParent() override { return IsDroppedDown(); }
  // The layout's rectangle keeps its top; the height is the preferred one (property 31).
  void SetItemRect(const RECT& rect, UINT flags) override;

 protected:
  // The text of a window or row through the buffer all combo boxes share (grown, zero-filled, kept).
  static std::vector<wchar_t>& SharedBuffer(std::size_t length);

 private:
  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnMouseWheel(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
};

class CVrnComboBoxOwnerDrawn : public CVrnComboBox {
 public:
  CVrnComboBoxOwnerDrawn();

  // The window height the layout gives: the face and the dropped list. Stored only; the next layout uses it.
  int GetDropDownHeight() const { return m_dropDownHeight; }
  void SetDropDownHeight(int height) { m_dropDownHeight = height; }

  void GetPropertyList(std::vector<VrnPropertyEntry>& list) override;
  void SetItemRect(const RECT& rect, UINT flags) override;

 private:
  int m_dropDownHeight = 400;
};
