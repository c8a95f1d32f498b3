// The command bar: the main window's menu bar (one flat text button per
// top-level menu of a menu bar object, over the tool-bar control) and the one
// engine that shows every popup menu of the program, so that context menus
// get the actions' images and the same drawing as the bar's own menus.
//
// Two objects share one native window: the control (CVrnCommandBarImpl, a
// superclass "VrnCommandBar" of the tool bar) creates it and keeps the menu
// machinery; the framework window subclasses it and takes the reflected
// commands. The control watches the user through a subclass of the top-level
// window, a per-thread message hook shared by the thread's bars and, while a
// menu is tracked, a creation hook that records the "#32768" menu windows.
// UI thread only; the hook table and the tracking are guarded by a lock.
#pragma once

#include <cstdint>
#include <memory>

#include "common/ui/core/action.h"
#include "common/ui/core/command_handlers.h"
#include "common/ui/core/vrn_window.h"
#include "common/ui/core/vrn_window_impl.h"
#include "platform/ui/menu.h"

class CVrnMenu;
class CVrnMenuBar;
class CVrnPopupMenu;

// The public messages of the bar's window and of the top-level window it hooks.
inline constexpr UINT CBRM_GETCMDBAR = WM_USER + 301;
inline constexpr UINT CBRM_GETMENU = WM_USER + 302;
inline constexpr UINT CBRM_TRACKPOPUPMENU = WM_USER + 303;

// CBRM_TRACKPOPUPMENU's request; cbSize must be the record's own size.
struct CBRPOPUPMENU {
  int cbSize;
  HMENU hMenu;
  UINT uFlags;
  int x;
  int y;
  const TPMPARAMS* lptpm;
};

// The draw flags.
inline constexpr DWORD kCommandBarClassicHighlight = 1;
inline constexpr DWORD kCommandBarGradientMargin = 2;
inline constexpr DWORD kCommandBarUpdatesHeld = 4;

// The magic of a menu item's record while the bar draws the item itself.
inline constexpr DWORD kCommandBarItemMagic = 0x1313;

class CVrnCommandBar : public CVrnWindowImpl<CVrnCommandBar, CVrnWindow>, public IMenuHandler {
 public:
  class CVrnCommandBarImpl;
  using Base = CVrnWindowImpl<CVrnCommandBar, CVrnWindow>;

  CVrnCommandBar();
  CVrnCommandBar(const CVrnCommandBar&) = delete;
  CVrnCommandBar& operator=(const CVrnCommandBar&) = delete;
  ~CVrnCommandBar() override;

  IMenuHandler* GetMenuHandler() override { return this; }
  HWND CreateWindowHandle(HWND parent) override;
  void OnCreated() override { Rebuild(); }
  // The buttons side by side (each + 2), the tallest; never below the preferred size.
  void ResetMeasure() override;

  // Into the menu bar (when set), then its images; the buttons are not rebuilt.
  virtual void AddMenu(CVrnMenu* menu);
  virtual void UpdateImages(CVrnMenu* menu);
  virtual void UpdateActionImage(IVrnAction* action);
  virtual void MergeMenu(CVrnPopupMenu* menu);
  virtual void UnmergeMenu(CVrnPopupMenu* menu);
  virtual CVrnMenuBar* GetMenuBar() { return m_menuBar; }
  // Owned from now on; a menu bar set before is deleted. Null keeps the current one.
  virtual void SetMenuBar(CVrnMenuBar* menuBar);
  // 0 for a handle that is no menu; else the tracking's result (with TPM_RETURNCMD the command or 0).
  virtual int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params);
  virtual void SetDrawFlags(DWORD flags);

  DWORD BeginUpdate();
  void EndUpdate();
  bool IsMenuActive() const;
  DWORD GetDrawFlags() const;
  void Rebuild();

  CVrnCommandBarImpl* GetControl() { return m_control.get(); }
  // The owner of the menus tracked: the bar's window, or without one a hidden window of its own.
  HWND GetOwnerWindow();

  bool OnCommand(int id, LRESULT* result, void* param) override;
  bool OnInitMenuPopup(HMENU menu) override;

  BEGIN_MSG_MAP(CVrnCommandBar)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflectedCommand)
  END_MSG_MAP()

 private:
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);

  CVrnMenuBar* m_menuBar = nullptr;
  std::unique_ptr<CVrnCommandBarImpl> m_control;
  HWND m_owner = nullptr;  // only without a window of the bar
};

namespace commandbar::test {
// Threads that hold an entry in the process's message-hook table, and the sum of their use counts.
int HookedThreadCount();
int HookUseCount();
}  // namespace commandbar::test
