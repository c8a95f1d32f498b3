// The tab control ("CVrnTabControl"): a panel holding a tab bar and a page
// area (a switch panel that shows one child at a time). Every child added to
// the tab control becomes a page with its own tab; tab i belongs to page i
// and the bar's current tab is the page on view. The bar's events come back
// as the tab control's, sent by the tab control. UI thread only.
#pragma once

#include "common/app/event.h"
#include "common/ui/controls/panel.h"
#include "common/ui/controls/switch_panel.h"
#include "common/ui/core/event_args.h"
#include "common/ui/docking/tab_bar.h"

class CVrnTabControl : public CVrnPanel {
 public:
  // The page area's border for each placement: flat, open towards the tabs.
  static constexpr UINT kPageSidesTabsBelow = 0x4007;  // BF_FLAT, left, top, right
  static constexpr UINT kPageSidesTabsAbove = 0x400D;  // BF_FLAT, left, right, bottom

  // wParam the new index.
  vrn::CEvent<CWin32Args> SelChanged;
  // wParam the index to be selected, lParam the strip's record; result 1 refuses.
  vrn::CEvent<CWin32Args> SelChanging;
  // wParam the current index; the page stays (the handler removes it when it wants).
  vrn::CEvent<CWin32Args> CloseClicked;
  // The screen point of the right-button release on the bar.
  vrn::CEvent<CWin32PosArgs> TabContextMenu;

  CVrnTabControl();
  ~CVrnTabControl() override;

  // The page area's focus; without one the tab control's own window.
  HWND SetFocus() override;
  // 4, 6 and 19 as the bar's, through the tab control's own setters.
  bool GetIntProperty(int id, std::int32_t& value) override;
  bool SetIntProperty(int id, std::int32_t value) override;
  // A page with the child's text and, when it has one, a copy of its icon. The tab index.
  int AddChild(IVrnWindow* child) override;
  int InsertChild(int index, IVrnWindow* child) override;
  // Nothing for a window that is no page.
  void RemoveChild(IVrnWindow* child) override;
  void RemoveAllChildren() override;
  // The pages'.
  int GetChildCount() override;
  bool FindChild(IVrnWindow* child, int& index) override;
  IVrnWindow* GetChild(int index) override;
  IVrnWindow* GetChildAt(int index) { return GetChild(index); }
  // The bar raises nothing while the windows are made.
  HWND CreateWindowHandle(HWND parent) override;
  void OnCreated() override;

  virtual int AddPage(IVrnWindow* child, int image);
  // Below 0 the front, past the end appended.
  virtual int InsertPage(int index, IVrnWindow* child, int image);
  virtual void SetCloseButton(bool on);
  virtual void SetScrollButtons(bool on);
  // 0 tabs above the pages, 2 below.
  virtual void SetTabPlacement(int placement);

  bool GetCloseButton() const { return m_bar->GetCloseButton(); }
  bool GetScrollButtons() const { return m_bar->GetScrollButtons(); }
  int GetTabPlacement() const { return m_bar->GetTabPlacement(); }
  void SelectPage(int index);
  // Nothing for a window that is no page.
  void SelectPageWindow(IVrnWindow* child);
  // Outside the pages: nothing. The page goes back to the caller, who owns it from then on.
  void RemovePageAt(int index);
  IVrnWindow* GetCurrentPage();
  // Null outside the pages.
  IVrnWindow* GetPageAt(int index);
  // The tab's text := the page's; outside the pages nothing.
  void UpdatePageText(int index);
  void SetPageColor(int index, COLORREF color) { m_bar->SetItemColor(index, color); }
  int AddBitmap(HBITMAP bitmap) { return m_bar->AddBitmap(bitmap); }
  int AddIcon(HICON icon) { return m_bar->AddIcon(icon); }
  bool HasTabFocus() const;
  bool GetFocusOnClick() const { return m_focusOnClick; }
  void SetFocusOnClick(bool on) { m_focusOnClick = on; }

  CVrnTabBar* GetTabBar() const { return m_bar; }
  CVrnSwitchPanel* GetPageArea() const { return m_pages; }

 private:
  // Rows, alignment, weights and the page border for the placement.
  void ArrangeFor(int placement);
  // The container's own children (the bar and the page area), not the pages.
  void AddOwnChildren();
  void RemoveOwnChildren();
  void EnableBarEvents(bool on);
  // Raises the event with the tab control as sender and the values of the bar's; the handlers' result.
  LRESULT Forward(vrn::CEvent<CWin32Args>& event, const CWin32Args& from);
  void OnBarSelChanged(CWin32Args* args);
  void OnBarSelChanging(CWin32Args* args);
  void OnBarCloseClicked(CWin32Args* args);
  void OnBarContextMenu(CWin32PosArgs* args);

  bool m_focusOnClick = true;
  bool m_ownScope = false;  // FindChild answers the container's own children meanwhile
  CVrnTabBar* m_bar;        // a child of the panel
  CVrnSwitchPanel* m_pages; // a child of the panel
};
