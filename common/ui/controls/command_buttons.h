// Three push buttons over CVrnButton that change only their type, measuring
// and a few messages: the command link (a large button with a glyph), the
// split button whose arrow part fires DropDownEvent, and the owner-drawn menu
// button whose rightmost 16 pixels open the menu it owns below itself. On a
// system older than 6.0 the first two are plain push buttons; the check is
// made at each use. UI thread only.
#pragma once

#include <memory>

#include "common/ui/controls/button.h"
#include "common/ui/core/theme.h"

class CVrnMenu;

namespace vrn::ui::controls {
// The system is 6.0 or later (asked again at every call).
bool HasModernButtons();
}  // namespace vrn::ui::controls

class CVrnCommandButton : public CVrnButton {
 public:
  CVrnCommandButton();
  // The system's ideal size; a width of 0 there is the text's width + the text margins + 44.
  void ResetMeasure() override;
  void GetDefaultStyles(DWORD& normal, DWORD& defaultType) override;
};

class CVrnSplitButton : public CVrnButton {
 public:
  vrn::CEvent<CWin32Args> DropDownEvent;

  CVrnSplitButton();
  ~CVrnSplitButton() override;

  BEGIN_MSG_MAP(CVrnSplitButton)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflectedNotify)
    CHAIN_MSG_MAP(CVrnButton)
  END_MSG_MAP()

  void GetDefaultStyles(DWORD& normal, DWORD& defaultType) override;

 private:
  LRESULT OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled);
};

class CVrnMenuButton : public CVrnButton {
 public:
  static constexpr int kArrowPart = 16;  // the rightmost pixels that open the menu

  // Takes the menu (deleted with the button).
  explicit CVrnMenuButton(CVrnMenu* menu);
  ~CVrnMenuButton() override;

  BEGIN_MSG_MAP(CVrnMenuButton)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_THEMECHANGED, OnThemeChanged)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(BM_SETSTYLE, OnSetStyle)
    CHAIN_MSG_MAP(CVrnButton)
  END_MSG_MAP()

  // The window text in the window's font + 30 by the system's ideal height.
  void ResetMeasure() override;
  void GetDefaultStyles(DWORD& normal, DWORD& defaultType) override;
  // The button keeps its own default flag: both of its types are BS_OWNERDRAW, so the window's type cannot
  // tell. The dialog manager's BM_SETSTYLE moves the flag too.
  void SetDefault(bool on) override;
  bool IsDefault() override { return m_default; }

  bool IsPressed() const { return m_pressed; }
  bool IsHot() const { return m_hot; }
  CVrnMenu* GetMenu() const { return m_menu.get(); }

  // The down-pointing triangle with its point at (x, y): 7 pixels wide, 4 rows; etched when disabled.
  static void DrawArrow(HDC dc, int x, int y, bool disabled);

 private:
  void SetPressed(bool pressed);
  void Repaint();
  bool ContainsClientPoint(LPARAM lParam);
  void FireClick();
  void CloseTheme();

  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetDlgCode(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnThemeChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnSetStyle(UINT, WPARAM wParam, LPARAM lParam, BOOL&);

  HTHEME m_theme = nullptr;
  bool m_pressed = false;
  bool m_hot = false;
  bool m_default = false;
  std::unique_ptr<CVrnMenu> m_menu;
};
