// The framework's menus: a tree of objects over native menus. Popups hold
// children, items each present one action and follow its changes, the menu
// bar is the root the command bar shows. Objects exist before and apart from
// their native menus (Create builds them). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/app/event.h"
#include "common/ui/core/action.h"
#include "common/ui/core/event_args.h"
#include "common/ui/core/resources.h"
#include "platform/ui/menu.h"

class CVrnPopupMenu;
class CVrnMenuItem;

// Arguments of the menu events: the popup (opening, closed) or the item (click) concerned.
struct CMenuEventArgs : CWin32Args {
  CVrnPopupMenu* popup = nullptr;
  CVrnMenuItem* item = nullptr;
  std::intptr_t reserved = 0;
};
using CMenuEvent = vrn::CEvent<CMenuEventArgs>;

// Bits of UpdateItem.
inline constexpr int kMenuUpdateEnabled = 1;
inline constexpr int kMenuUpdateText = 2;
inline constexpr int kMenuUpdateChecked = 4;

class CVrnMenu {
 public:
  CVrnMenu() = default;
  CVrnMenu(const CVrnMenu& other)
      : order(other.order), separatorBefore(other.separatorBefore), separatorAfter(other.separatorAfter) {}
  CVrnMenu& operator=(const CVrnMenu&) = delete;
  virtual ~CVrnMenu() = default;

  virtual CVrnPopupMenu* AsPopupMenu() { return nullptr; }
  virtual CVrnMenuItem* AsMenuItem() { return nullptr; }
  virtual CVrnPopupMenu* GetParent() { return m_parent; }
  virtual void SetParent(CVrnPopupMenu* parent) { m_parent = parent; }
  virtual void Create() = 0;
  virtual void Destroy() = 0;
  virtual HMENU GetHandle() = 0;
  virtual CVrnMenuItem* FindItem(int id) = 0;
  virtual void SetText(const std::wstring& text) = 0;
  virtual std::wstring GetText() = 0;
  virtual void SetCheckable(bool) {}
  virtual bool IsCheckable() { return false; }
  virtual void SetChecked(bool) {}
  virtual bool IsChecked() { return false; }
  virtual bool IsEnabled() { return true; }
  virtual UINT GetMenuFlags() { return GetCheckFlags() | GetEnableFlags(); }
  virtual UINT GetEnableFlags() { return 0; }
  virtual void UpdateItem(CVrnMenu* /*child*/, int /*what*/) {}
  // Shows the menu at the point (client coordinates of window when client is set) and runs
  // the chosen command; the window takes the focus afterwards when focus is set. The command id, 0 for none.
  virtual int TrackPopup(HWND /*window*/, POINT /*point*/, bool /*client*/, bool /*focus*/) { return 0; }
  virtual UINT GetCheckFlags() { return 0; }

  // Puts the native entry into the parent's native menu: before the next sibling that has one, else at the end.
  void InsertIntoParent(UINT_PTR id);

  std::int32_t order = 100;
  bool separatorBefore = false;
  bool separatorAfter = false;

 protected:
  CVrnPopupMenu* m_parent = nullptr;
};

class CVrnPopupMenu : public CVrnMenu, public IMenuHandler {
 public:
  explicit CVrnPopupMenu(int textId);
  // Order, separator flags and text; no children, no native menu, no event handlers.
  CVrnPopupMenu(const CVrnPopupMenu& other);
  ~CVrnPopupMenu() override;

  CVrnPopupMenu* AsPopupMenu() override { return this; }
  void Create() override;
  void Destroy() override;
  HMENU GetHandle() override { return m_menu; }
  CVrnMenuItem* FindItem(int id) override;
  void SetText(const std::wstring& text) override;
  std::wstring GetText() override { return m_text.GetText(); }
  UINT GetMenuFlags() override { return CVrnMenu::GetMenuFlags() | MF_POPUP; }
  void UpdateItem(CVrnMenu* child, int what) override;
  int TrackPopup(HWND window, POINT point, bool client, bool focus) override;

  virtual void AddChild(CVrnMenu* child, bool rebuildSeparators);
  virtual bool RemoveChild(CVrnMenu* child, bool rebuildSeparators);
  virtual void DeleteChildren();
  virtual void Merge(CVrnPopupMenu* other);
  virtual void Unmerge(CVrnPopupMenu* other);

  bool OnCommand(int id, LRESULT* result, void* param) override;
  bool OnInitMenuPopup(HMENU menu) override;

  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  CVrnMenu* GetChild(int index) const;
  CVrnMenu* GetPrevSibling(CVrnMenu* child) const;
  CVrnMenu* GetNextSibling(CVrnMenu* child) const;
  CVrnMenuItem* FindChildItem(int id) const;
  CVrnMenuItem* FindItemAt(int position) const;
  CVrnPopupMenu* FindSubMenu(const std::wstring& text) const;
  CVrnPopupMenu* FindSubMenuById(int textId) const;
  // The child's position in the native menu; -1 when it is not there.
  int IndexOf(CVrnMenu* child) const;
  void RebuildSeparators();

  CStringResource& GetTextResource() { return m_text; }

  CMenuEvent OnOpening;
  CMenuEvent OnClosed;

 private:
  void FireTree(CMenuEvent CVrnPopupMenu::*event);

  CStringResource m_text;
  HMENU m_menu = nullptr;
  std::vector<CVrnMenu*> m_children;
};

// The root popup the command bar shows across the top of the main frame.
class CVrnMenuBar : public CVrnPopupMenu {
 public:
  explicit CVrnMenuBar(int textId) : CVrnPopupMenu(textId) {}
  void AddChild(CVrnMenu* child, bool rebuildSeparators) override {
    CVrnPopupMenu::AddChild(child, rebuildSeparators);
  }
};

class CVrnMenuItem : public CVrnMenu, public IObserver {
 public:
  // A null action makes one of the item's own, with an id from the pool when commandId is 0 or less.
  CVrnMenuItem(IVrnAction* action, int commandId);
  // Same action (not owned), cached text, clones of the click handlers.
  CVrnMenuItem(const CVrnMenuItem& other);
  ~CVrnMenuItem() override;

  CVrnMenuItem* AsMenuItem() override { return this; }
  void Create() override;
  void Destroy() override;
  HMENU GetHandle() override { return m_menu; }
  CVrnMenuItem* FindItem(int id) override { return id == GetId() ? this : nullptr; }
  void SetText(const std::wstring& text) override;
  std::wstring GetText() override;
  void SetCheckable(bool checkable) override;
  bool IsCheckable() override;
  void SetChecked(bool checked) override;
  bool IsChecked() override;
  bool IsEnabled() override;
  UINT GetEnableFlags() override { return IsEnabled() ? 0 : MF_GRAYED | MF_DISABLED; }
  UINT GetCheckFlags() override { return IsCheckable() && IsChecked() ? MF_CHECKED : 0; }

  int GetId() { return m_action ? m_action->GetId() : 0; }
  IVrnAction* GetAction() { return m_action; }
  void SetImageId(int id) {
    if (m_action) m_action->SetImageId(id);
  }
  int GetImageId() { return m_action ? m_action->GetImageId() : -1; }
  void SetEnabled(bool enabled) {
    if (m_action) m_action->SetEnabled(enabled);
  }
  void Invoke();
  void OnNotify(void* subject, DWORD bits) override;

  CMenuEvent OnClick;

 private:
  static constexpr std::uint8_t kOwnsAction = 1;
  static constexpr std::uint8_t kPooledId = 2;
  static constexpr std::uint8_t kCheckable = 4;

  HMENU m_menu = nullptr;
  UINT m_nativeId = 0;  // the command id it was inserted under, kept should its action go first
  IVrnAction* m_action = nullptr;
  std::wstring m_text;
  std::uint8_t m_flags = 0;
};

// Process-wide command ids for items without an action of their own, from 25000 up.
int AllocateCommandId();
// Gives the id back; an id that is free already or was never handed out is ignored.
void ReleaseCommandId(int id);
