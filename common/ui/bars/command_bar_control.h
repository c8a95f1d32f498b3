// The command bar's control: the native "VrnCommandBar" window over the tool
// bar, the buttons made from the menu, the images, the drawing of the
// buttons and menu items, and the tracking of menus with their hooks and
// keyboard handling. See command_bar.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ui/bars/command_bar.h"
#include "platform/comctl/toolbar.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/window_impl.h"

// The record a menu item carries as its data while the bar draws it.
struct CommandBarItemRecord {
  DWORD magic = kCommandBarItemMagic;
  std::wstring text;  // whole, with its mnemonic marks and the shortcut after a tab
  UINT type = 0;
  UINT state = 0;
  int image = -1;
};

class CVrnCommandBar::CVrnCommandBarImpl
    : public CWindowImpl<CVrnCommandBar::CVrnCommandBarImpl, CToolBarCtrlT<CWindow>> {
 public:
  DECLARE_WND_SUPERCLASS(L"VrnCommandBar", TOOLBARCLASSNAMEW)

  static constexpr UINT kControlId = 0xEB00;
  static constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CCS_NORESIZE |
                                  CCS_NOPARENTALIGN | CCS_NODIVIDER | TBSTYLE_FLAT | TBSTYLE_LIST;
  // Extended style bits.
  static constexpr DWORD kTransparent = 1;
  static constexpr DWORD kSharedMenu = 2;
  static constexpr DWORD kAlternateFocus = 4;
  static constexpr DWORD kTrackAlways = 8;
  static constexpr DWORD kNoSystemMenuBitmaps = 16;

  explicit CVrnCommandBarImpl(CVrnCommandBar* owner);
  ~CVrnCommandBarImpl() override;

  HWND CreateBar(HWND parent);

  // The buttons from the menu's top-level items; false for a handle that is no menu.
  bool SetMenu(HMENU menu);
  HMENU GetMenu() const { return m_menu; }
  bool AddImage(HBITMAP bitmap, int commandId);
  bool ReplaceImage(HBITMAP bitmap, int commandId);
  bool RemoveImage(int commandId);
  bool SetImageSize(int width, int height);
  bool SetAlphaImages(bool on);
  void ReadSystemSettings();
  // The index of the id among the images' ids (compared as 16-bit values), -1 when absent.
  int ImageIndexOf(int commandId) const;

  // Drawing of menus (the items' records) and of the bar's buttons.
  LRESULT PrepareMenu(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  void RestoreMenus();
  void AddMenuBitmap(int index);
  void RemoveMenuBitmaps();
  void MeasureMenuItem(MEASUREITEMSTRUCT* mis);
  void DrawMenuItem(const DRAWITEMSTRUCT* dis);
  LRESULT DrawBarButton(NMTBCUSTOMDRAW* cd, BOOL& handled);
  LRESULT StandardDraw(NMTBCUSTOMDRAW* cd, BOOL& handled);

  // Tracking and keyboard.
  void ShowPopup(int index, bool animate);
  int TrackMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params);
  int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, const TPMPARAMS* params);
  bool ShowChevronMenu();
  int NextButton(int index);
  int PreviousButton(int index);
  void TakeFocus();
  void ReturnFocus();
  void ShowKeyboardCues(bool show);

  // The parent hook's share of the top-level window's messages; handled false passes them on.
  LRESULT OnParentMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  // The message hook's hand-over of one message seen in the thread's queue.
  void OnHookMessage(const MSG& msg);

  // State the other objects and tests read.
  HIMAGELIST GetImageList() const { return m_images; }
  const std::vector<std::uint16_t>& GetCommandIds() const { return m_commandIds; }
  SIZE GetImageSize() const { return m_imageSize; }
  SIZE GetButtonSize() const { return m_buttonSize; }
  DWORD GetBarExtendedStyle() const { return m_extendedStyle; }
  void SetBarExtendedStyle(DWORD style) { m_extendedStyle = style; }
  DWORD m_drawFlags = 0;
  bool IsMenuActive() const { return m_menuActive; }
  bool KeyboardCuesShown() const { return m_showKeyboardCues; }
  bool KeyboardCuesUsed() const { return m_useKeyboardCues; }
  HWND GetTopLevel() const { return m_topLevel; }
  const std::vector<HWND>& GetMenuWindows() const { return m_menuWindows; }
  int GetPopupButton() const { return m_popupButton; }
  HFONT GetMenuFont() const { return m_menuFont; }

  BEGIN_MSG_MAP(CVrnCommandBarImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_INITMENU, OnInitMenu)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, PrepareMenu)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuSelect)
    MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
    MESSAGE_HANDLER(WM_MENUCHAR, OnMenuChar)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(CBRM_GETCMDBAR, OnGetCmdBar)
    MESSAGE_HANDLER(CBRM_GETMENU, OnGetMenu)
    MESSAGE_HANDLER(CBRM_TRACKPOPUPMENU, OnTrackPopupMenu)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(WM_FORWARDMSG, OnForwardMsg)
    if (OnRegisteredMessage(uMsg, wParam, lParam, lResult)) return TRUE;
  END_MSG_MAP()

 private:
  friend class CVrnCommandBar;

  bool OnRegisteredMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnInitMenu(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMenuSelect(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSettingChange(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMenuChar(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnChar(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetCmdBar(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(m_hWnd); }
  LRESULT OnGetMenu(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(m_menu); }
  LRESULT OnTrackPopupMenu(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnForwardMsg(UINT, WPARAM, LPARAM lParam, BOOL&);

  // Shared handlers of the bar and the top-level window.
  LRESULT MenuChar(WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnHotItemChange(NMTBHOTITEM* nm, BOOL& handled);
  LRESULT OnDropDown(NMTOOLBARW* nm, BOOL& handled);
  void OnHookMouseMove(const MSG& msg);
  void OnHookKeyDown(const MSG& msg);
  void OnHookSysKeyDown(const MSG& msg);

  bool HookParent();
  // The top-level window's own procedure, behind the bar's subclass.
  WNDPROC TopLevelProcedure() const;
  void UnhookParent();
  // A button that is enabled, shown and wholly inside the client area.
  bool Reachable(int index);
  bool ParentEnabled() const { return m_topLevel && ::IsWindowEnabled(m_topLevel); }
  bool ParentActive() const { return m_topLevel && ::GetActiveWindow() == m_topLevel; }
  bool FocusOnBar() const { return ::GetFocus() == m_hWnd; }
  int MenuItemCount() const;
  CommandBarItemRecord* RecordOf(ULONG_PTR data) const;
  int StepButton(int index, int step);
  HFONT BoldCopy(HFONT font, int extraWeight);

  class CParentHook;
  CVrnCommandBar* m_owner;
  std::vector<HWND> m_menuWindows;
  std::vector<HMENU> m_convertedMenus;
  HMENU m_menu = nullptr;
  HIMAGELIST m_images = nullptr;
  std::vector<std::uint16_t> m_commandIds;
  DWORD m_extendedStyle = 0x0B;
  std::unique_ptr<CParentHook> m_parentHook;
  HWND m_topLevel = nullptr;
  bool m_menuActive = false;
  bool m_popupItem = false;
  bool m_contextMenu = false;
  bool m_escapePressed = false;
  bool m_skipMessage = false;
  bool m_parentActive = true;
  bool m_flatMenus = false;
  bool m_useKeyboardCues = false;
  bool m_showKeyboardCues = false;
  bool m_allowKeyboardCues = true;
  bool m_keyboardInput = false;
  bool m_alphaImages = false;
  bool m_rightToLeft = false;
  bool m_skipPostedDown = false;
  bool m_systemMenuBitmaps = false;
  bool m_messageHooked = false;
  int m_popupButton = -1;
  int m_nextPopupButton = -1;
  SIZE m_imageSize{16, 15};
  SIZE m_buttonSize{22, 21};
  COLORREF m_maskColor = RGB(192, 192, 192);
  HFONT m_menuFont = nullptr;
  UINT m_systemKey = 0;
  HWND m_focusWindow = nullptr;
  int m_extraSpacing = 0;
  std::vector<HBITMAP> m_menuBitmaps;
};
