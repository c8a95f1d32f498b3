// A window that answers every operation of IVrnWindow with nothing: no children, no properties, no native
// window, visible and enabled. Test doubles derive from it and answer what their test looks at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ui/core/window_interfaces.h"

namespace q7test::ui {

// Gives fixed answers and keeps no state, so a setter never changes what the matching getter
// returns. A double that needs a value to stick must override both halves of the pair. Related
// answers have to be overridden together too: a double with children needs the count, the access
// by index and the search to agree.
class CNullWindow : public IVrnWindow {
 public:
  // Frees nothing, so whoever creates a derived double must end its life by other means, or
  // override this.
  void Delete() override {}
  // Derived doubles report this same name unless they override it.
  void GetTypeName(std::string& name) override { name = "CNullWindow"; }
  HWND Create(HWND) override { return nullptr; }
  bool Destroy() override { return false; }
  HWND GetHwnd() override { return nullptr; }
  HWND SetFocus() override { return nullptr; }
  int Invalidate(bool) override { return 0; }
  IActionHandler* GetActionHandler() override { return nullptr; }
  void SetActionHandler(IActionHandler*) override {}
  IMenuHandler* GetMenuHandler() override { return nullptr; }
  void SetMenuHandler(IMenuHandler*) override {}
  bool IsContainer() override { return false; }
  IVrnLayoutManager* GetLayoutManager() override { return nullptr; }
  IVrnLayoutableItem* GetLayoutableItem() override { return nullptr; }
  // False comes with the output argument untouched, here and in the other getters that fill a
  // reference; callers must not read it then.
  bool GetStringProperty(int, std::string&) override { return false; }
  bool GetIntProperty(int, std::int32_t&) override { return false; }
  bool SetStringProperty(int, const std::string&) override { return false; }
  bool SetIntProperty(int, std::int32_t) override { return false; }
  void GetPropertyList(std::vector<VrnPropertyEntry>&) override {}
  bool GetPropertyType(int, VrnPropertyEntry&) override { return false; }
  IVrnWindow* GetParent() override { return nullptr; }
  void SetParent(IVrnWindow*) override {}
  std::wstring GetText() override { return {}; }
  void SetText(const std::wstring&) override {}
  HICON GetImage() override { return nullptr; }
  // Stays true even after SetVisible(false); IsEnabled behaves the same way with its setter.
  bool IsVisible() override { return true; }
  void SetVisible(bool) override {}
  bool IsEnabled() override { return true; }
  void SetEnabled(bool) override {}
  COLORREF GetBackColor() override { return 0xFF000000; }
  void SetBackColor(COLORREF) override {}
  // What a window without a colour of its own answers: the button face (its children paint with it).
  COLORREF GetEffectiveBackColor() override { return GetSysColor(COLOR_BTNFACE); }
  // The child is neither stored nor given a parent, and 0 is returned for every call, so it can't
  // be used to tell children apart.
  int AddChild(IVrnWindow*) override { return 0; }
  int InsertChild(int, IVrnWindow*) override { return 0; }
  void RemoveChild(IVrnWindow*) override {}
  void RemoveAllChildren() override {}
  // Zero keeps a loop over the children from ever reaching GetChild, which would hand it null.
  int GetChildCount() override { return 0; }
  bool FindChild(IVrnWindow*, int&) override { return false; }
  IVrnWindow* GetChild(int) override { return nullptr; }
  int GetRowCount() override { return 0; }
  int GetColumnCount() override { return 0; }
  IVrnWindow* GetCellWindow(int, int) override { return nullptr; }
  bool GetCellRect(int, int, RECT&) override { return false; }
  bool GetChildRect(IVrnWindow*, RECT&) override { return false; }
  void SwapChildren(IVrnWindow*, IVrnWindow*) override {}
  void LinkColumnAxis(IVrnWindow*) override {}
  void LinkRowAxis(IVrnWindow*) override {}
  IVrnDialog* GetDialog() override { return nullptr; }
  IVrnDockWindow* GetDockWindow() override { return nullptr; }
  void AssignLayoutRoots(int, int) override {}

 protected:
  // Protected, so code outside can't delete through a CNullWindow pointer or declare a plain
  // CNullWindow variable; a derived class decides how it is destroyed.
  virtual ~CNullWindow() = default;
};

}  // namespace q7test::ui
